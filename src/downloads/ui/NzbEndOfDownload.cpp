#include "downloads/ui/NzbEndOfDownload.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTableWidget>
#include <QTreeWidget>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/PostProcessEvents.h"
#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "postprocess/ThreadClean.h"
#include "postprocess/ThreadFileDecoder.h"
#include "postprocess/ThreadRelocate.h"

using Rows = DownloadListRows;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

const QString kClean = QStringLiteral(":/images/clean_balai.png");

}  // namespace

NzbEndOfDownload::NzbEndOfDownload(QTreeWidget* l, QTableWidget* table, QList<ThreadClean*>& threads,
                                   NzbConfiguration* q, QObject* parentOfWorkers, Hooks h, QObject* parent)
    : QObject(parent), list(l), serverThreads(table), cleanThreads(threads), queue(q),
      workerParent(parentOfWorkers), hooks(std::move(h))
{}

void NzbEndOfDownload::nzbFinished(NzbFiles* nzb)
{
    if (!nzb || nzb->deleted)
        return;
    QTreeWidgetItem* row = Rows::rowOf(nzb);
    Rows::setIcon(row, kClean);
    Rows::setMessage(row, tr("Cleaning ") + nzb->title);
    PostProcessEvents::setPostProcessRow(serverThreads, kClean, tr(" Cleaning ") + nzb->title);

    ThreadClean* clean = hooks.createCleanWorker ? hooks.createCleanWorker(nzb, workerParent) : nullptr;
    if (!clean) {
        QLOG_ERROR() << "No clean-up worker for" << nzb->title;
        return;
    }
    cleanThreads.append(clean);
    nzb->cleanUpRunning = true;
    // It moves the files into the destination it reads now.
    nzb->destinationPinned = true;
    if (!nzb->unfinishedMoveFolder.isEmpty()) {
        // Its files were moving when the program stopped: the move goes on
        // once this clean-up has ended, to the folder it was going to.
        const QString folder = nzb->unfinishedMoveFolder;
        placementOf(nzb);  // one left by a freed NZB at this address goes
        Placement& placement = placements[nzb];
        placement.nzb = nzb;
        if (QDir::cleanPath(folder) != QDir::cleanPath(nzb->destinationFolder)) {
            placement.unfinishedBase = nzb->unfinishedMoveBase;
            placement.unfinishedFolder = folder;
            if (!placement.wanted) {
                placement.wanted = true;
                placement.base = nzb->unfinishedMoveBase;
                placement.folder = folder;
            }
            QLOG_INFO() << qPrintable(QStringLiteral("The files of %1 were moving from %2 to %3 when the "
                                                     "program stopped; the move goes on")
                                              .arg(nzb->title, nzb->getDestinationFolder(), folder));
        }
        nzb->unfinishedMoveBase.clear();
        nzb->unfinishedMoveFolder.clear();
    }
    // The one-second poll still runs; a clean-up that ended need not wait for it.
    connect(clean, &QThread::finished, this, &NzbEndOfDownload::finishedAndCleaned, Qt::QueuedConnection);
    clean->start(QThread::InheritPriority);
}

void NzbEndOfDownload::finishedAndCleaned()
{
    ThreadClean* ended = nullptr;
    for (ThreadClean* clean : cleanThreads) {
        if (clean->isFinished() && !clean->handled) {
            ended = clean;
            break;
        }
    }
    if (!ended)
        return;

    PostProcessEvents::setPostProcessRow(serverThreads, QStringLiteral(":/images/download_wait.png"),
                                         tr(" Idle"));
    ended->handled = true;
    NzbFiles* nzb = ended->nzb;
    // The worker has ended and its report is taken: nothing needs it more.
    cleanThreads.removeOne(ended);
    ended->deleteLater();
    if (!nzb)
        return;
    nzb->cleanUpRunning = false;
    // Deleted while its files moved: its record and journal went with it,
    // and the engine frees it now that nothing reads it.
    if (nzb->deleted) {
        placements.remove(nzb);
        return;
    }

    QTreeWidgetItem* row = Rows::rowOf(nzb);
    if (const auto* move = dynamic_cast<const ThreadRelocate*>(ended)) {
        moveEnded(move, nzb, row);
        return;
    }
    placementOf(nzb);  // one left by a freed NZB at this address goes
    Placement& placement = placements[nzb];
    placement.nzb = nzb;
    placement.placed << ended->getPlacedFiles();
    if (!ended->getMoveResult()) {
        unplaced(ended, nzb, row);
        return;
    }
    if (startMove(nzb, ended->extractedFiles))
        return;
    placedAll(nzb, row);
}

bool NzbEndOfDownload::changeDestination(NzbFiles* nzb, const std::function<void(NzbFiles*)>& change)
{
    const Placement* known = placementOf(nzb);
    // The files on their way to another folder: a change starts from there
    // (a new title names a sub-folder of the base they go to).
    const bool moving = known && !known->movingFolder.isEmpty();
    const bool waiting = known && (known->wanted || moving);
    if (!nzb->useDestination || (!nzb->destinationPinned && !waiting))
        return false;
    const QString folder = nzb->destinationFolder;
    // Where they end unless asked otherwise.
    const QString landing = moving ? known->movingFolder : folder;
    // Worked out aside: a clean-up running on another thread reads the
    // NZB's own folders. A second change starts from the first.
    NzbFiles asked;
    asked.title = nzb->title;
    asked.baseDestinationFolder = waiting ? known->base : nzb->baseDestinationFolder;
    asked.destinationFolder = waiting ? known->folder : folder;
    change(&asked);
    const QString newBase = asked.baseDestinationFolder;
    const QString newFolder = asked.destinationFolder;
    const bool sameAsWaiting = waiting && known->folder == newFolder;
    Placement& placement = placements[nzb];
    placement.nzb = nzb;
    placement.wanted = newFolder != landing;
    placement.base = newBase;
    placement.folder = newFolder;
    if (!placement.wanted) {
        // A move under way sets the folders once it has ended.
        if (!moving)
            nzb->baseDestinationFolder = newBase;
    } else if (!sameAsWaiting) {
        QLOG_INFO() << qPrintable(
                QStringLiteral("The files of %1 move from %2 to %3 once its post-processing "
                               "has ended")
                        .arg(nzb->title, folder, newFolder));
    }
    return true;
}

NzbEndOfDownload::Placement* NzbEndOfDownload::placementOf(NzbFiles* nzb)
{
    auto it = placements.find(nzb);
    if (it == placements.end())
        return nullptr;
    if (!it->nzb) {
        placements.erase(it);
        return nullptr;
    }
    return &*it;
}

bool NzbEndOfDownload::startMove(NzbFiles* nzb, const QStringList& extracted)
{
    const Placement* placement = placementOf(nzb);
    if (!placement || (!placement->wanted && placement->unfinishedFolder.isEmpty()))
        return false;
    ThreadRelocate* move =
            hooks.createMoveWorker ? hooks.createMoveWorker(workerParent) : new ThreadRelocate(workerParent);
    // One a stopped run left half-done is finished first, to its folder; a
    // folder chosen since follows once it has.
    const bool unfinished = !placement->unfinishedFolder.isEmpty();
    move->nzb = nzb;
    move->fromFolder = nzb->getDestinationFolder();
    move->toBase = unfinished ? placement->unfinishedBase : placement->base;
    move->toFolder = unfinished ? placement->unfinishedFolder : placement->folder;
    // The sub-folder named after its title was its alone.
    move->removeEmptiedFrom =
            QDir::cleanPath(nzb->destinationFolder) != QDir::cleanPath(nzb->baseDestinationFolder);
    move->workFolder = nzb->tempFolder;
    move->placedFiles = placement->placed + extracted;
    move->removed = nzb->removedFlag;
    move->jobSucceeded = nzb->postProcessOk;
    move->jobExtracted = nzb->extracted;
    // A change made while it moves is a new one, from where they land.
    Placement& started = placements[nzb];
    started.wanted = unfinished && QDir::cleanPath(started.folder) != QDir::cleanPath(move->toFolder);
    started.movingFolder = move->toFolder;
    started.unfinishedBase.clear();
    started.unfinishedFolder.clear();
    cleanThreads.append(move);
    nzb->cleanUpRunning = true;
    connect(move, &QThread::finished, this, &NzbEndOfDownload::finishedAndCleaned, Qt::QueuedConnection);
    move->start(QThread::InheritPriority);
    return true;
}

void NzbEndOfDownload::moveEnded(const ThreadRelocate* move, NzbFiles* nzb, QTreeWidgetItem* row)
{
    if (Placement* placement = placementOf(nzb))
        placement->movingFolder.clear();
    const QString from = nzb->getDestinationFolder();
    if (move->relocated()) {
        nzb->baseDestinationFolder = move->toBase;
        nzb->destinationFolder = move->toFolder;
        if (row)
            row->setText(Rows::ColumnDestination, nzb->getDestinationFolder());
        QLOG_INFO() << qPrintable(QStringLiteral("The files of %1 have been moved from %2 to %3")
                                          .arg(nzb->title, from, move->toFolder));
        if (Placement* placement = placementOf(nzb))
            placement->placed = move->movedFiles();
    } else {
        QLOG_ERROR() << qPrintable(QStringLiteral("The files of %1 could not be moved to %2 (%3); "
                                                  "they stay in %4")
                                           .arg(nzb->title, move->toFolder, move->errorText(), from));
        const QStringList strays = move->strayFiles();
        if (!strays.isEmpty())
            QLOG_ERROR() << qPrintable(QStringLiteral("Files of %1 could not be put back in %2: %3")
                                               .arg(nzb->title, from, strays.join(QStringLiteral(", "))));
    }
    // Another folder chosen while they moved: they follow on.
    const Placement* placement = placementOf(nzb);
    if (placement && placement->wanted && placement->folder != nzb->destinationFolder &&
        startMove(nzb, QStringList()))
        return;
    placedAll(nzb, row);
}

void NzbEndOfDownload::placedAll(NzbFiles* nzb, QTreeWidgetItem* row)
{
    placements.remove(nzb);
    const QString folder = Rows::folderShown(nzb);
    const bool success = nzb->postProcessOk;
    // The outcome is in the log before the record goes: a kill between the
    // two then leaves the record, and the restart ends the job again,
    // instead of a job gone from the queue that never said how it ended.
    if (success) {
        QLOG_INFO() << tr("NZB %1 has been successfully downloaded in %2").arg(nzb->title, folder);
    } else {
        QLOG_ERROR() << tr("NZB %1 has been downloaded with error(s) in %2").arg(nzb->title, folder);
    }
    // The journal only once the record is gone: a restart before would not
    // know the post-processing had ended. Both on the record writer's
    // thread, in that order; a journal a later job of that folder wrote by
    // then is that job's.
    if (queue) {
        queue->removeNzb(nzb);
        const QStringList folders{nzb->tempFolder};
        const QDateTime askedAt = QDateTime::currentDateTime();
        queue->performAfterWrites([folders, askedAt]() { JobJournal::remove(folders, askedAt); });
    } else {
        JobJournal::remove(nzb->tempFolder);
    }
    for (NzbFile* file : qAsConst(nzb->files))
        ThreadFileDecoder::removeRawArticles(file);
    Rows::setProgress(row, 100);

    if (hooks.setTrayFolder)
        hooks.setTrayFolder(folder);

    AppConfiguration* config = AppConfiguration::getInstance();
    const QString text = showOutcome(row, nzb);
    bool removed = false;
    if (success) {
        if (config->getAutoNotificationsEnabled() && hooks.trayMessage)
            hooks.trayMessage(tr("Information"), text, QSystemTrayIcon::Information, 10000);
        if (config->getRemoveNzbSuccessfullyDownloaded() && row) {
            QLOG_INFO() << tr("NZB %1 removed from download list").arg(row->text(Rows::ColumnSubject));
            removed = true;
        }
    } else {
        if (config->getAutoNotificationsEnabled() && hooks.trayMessage)
            hooks.trayMessage(tr("Error"), text, QSystemTrayIcon::Critical, 10000);
    }

    if (config->getSoundDownloadEnds() && hooks.playSound)
        hooks.playSound(QStringLiteral("./MP3/downloadok.mp3"), false);
    if (config->getMailEnabled())
        sendMail(nzb->title, folder, success);

    nzb->cleaned = true;
    if (removed) {
        // Row and NZB go together: an NZB left with a row pointer but no row
        // made the engine refuse every later reorder, and one kept in the
        // engine was never freed.
        Rows::unbind(nzb);
        for (NzbFile* file : nzb->getFilesList())
            Rows::unbind(file);
        delete row;
        if (hooks.releaseNzb) {
            if (hooks.releaseNzb(nzb))
                ++takenOut;
            else
                QLOG_WARN() << "NZB" << nzb->title << "is still in use; it stays in memory";
        }
    }
    if (hooks.selectionChanged)
        hooks.selectionChanged();
}

void NzbEndOfDownload::unplaced(const ThreadClean* ended, NzbFiles* nzb, QTreeWidgetItem* row)
{
    // Files left in the working folder (a full destination, most often): the
    // queue record, the journal and the working folder stay, so a restart
    // runs the clean-up again, and nothing calls the job a success.
    nzb->setFinished(false);
    if (!unplacedNzbs.contains(nzb))
        unplacedNzbs.append(nzb);
    const QString folder = nzb->tempFolder;
    QStringList names;
    for (const QString& path : ended->getFailedFiles())
        names << QFileInfo(path).fileName();
    // Nothing was tried when the destination's folder could not be made.
    if (names.isEmpty())
        names << nzb->title;
    const QString reason = ended->getFailReason();
    const QString target = nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
    const QString fullFolder = ended->getNoSpaceFolder();
    if (!fullFolder.isEmpty()) {
        // A full disk is no end: the downloads pause as for any other full
        // folder, and Play runs the clean-up again.
        QLOG_ERROR() << qPrintable(
                QStringLiteral(
                        "Clean-up of %1 could not place %2 into %3 (%4); "
                        "the files stay in %5 and the clean-up runs again with Play or at the next start")
                        .arg(nzb->title, names.join(QStringLiteral(", ")), target, reason, folder));
        const QString text = tr("Not enough space in %1 to place %2: %3 - Downloads are paused")
                                     .arg(fullFolder, names.join(QStringLiteral(", ")), reason);
        Rows::setIcon(row, QStringLiteral(":/images/download_warning.png"));
        Rows::setMessage(row, text);
        if (hooks.stopForSpace)
            hooks.stopForSpace(nzb, fullFolder, text);
        if (hooks.selectionChanged)
            hooks.selectionChanged();
        return;
    }
    QLOG_ERROR() << tr("NZB %1 has been downloaded with error(s) in %2").arg(nzb->title, folder);
    QLOG_ERROR() << qPrintable(
            QStringLiteral("Clean-up of %1 could not place %2 into %3 (%4); "
                           "the files stay in %5 and the clean-up runs again with Play or at the next start")
                    .arg(nzb->title, names.join(QStringLiteral(", ")), target, reason, folder));
    Rows::setIcon(row, QStringLiteral(":/images/download_warning.png"));
    const QString text = nzb->title + tr(" has been downloaded with error(s)") +
                         QStringLiteral(": %1 not placed (%2)").arg(names.join(QStringLiteral(", ")), reason);
    Rows::setMessage(row, text);
    if (hooks.setTrayFolder)
        hooks.setTrayFolder(folder);
    AppConfiguration* config = AppConfiguration::getInstance();
    if (config->getAutoNotificationsEnabled() && hooks.trayMessage)
        hooks.trayMessage(tr("Error"), text, QSystemTrayIcon::Critical, 10000);
    if (config->getMailEnabled())
        sendMail(nzb->title, folder, false);
    if (hooks.selectionChanged)
        hooks.selectionChanged();
}

void NzbEndOfDownload::retryUnplaced()
{
    const QList<QPointer<NzbFiles>> waiting = unplacedNzbs;
    unplacedNzbs.clear();
    for (NzbFiles* nzb : waiting) {
        if (!nzb || !queue || !queue->getQueuedNzbs().contains(nzb) || nzb->deleted || nzb->cleaned)
            continue;
        // Its files download again: the end of its next post-processing
        // places them, not a clean-up under the download.
        if (!nzb->allFilesFinished)
            continue;
        bool running = false;
        for (const ThreadClean* clean : qAsConst(cleanThreads))
            running = running || (clean->nzb == nzb && !clean->handled);
        if (running)
            continue;
        QLOG_INFO() << "The clean-up of" << nzb->title << "runs again";
        nzb->setFinished(true);
        nzbFinished(nzb);
    }
}

QString NzbEndOfDownload::showOutcome(QTreeWidgetItem* row, const NzbFiles* nzb)
{
    if (nzb->postProcessOk) {
        Rows::setTitleColour(row, Qt::darkGreen);
        Rows::setIcon(row, QStringLiteral(":/images/download_ok.png"));
        const QString text = nzb->title + tr(" has been successfully downloaded");
        Rows::setMessage(row, text);
        return text;
    }
    Rows::setIcon(row, QStringLiteral(":/images/download_warning.png"));
    const QString text = nzb->title + tr(" has been downloaded with error(s)");
    Rows::setMessage(row, text);
    return text;
}

void NzbEndOfDownload::sendMail(const QString& title, const QString& folder, bool success)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const NzbEndMail mail =
            NzbEndMail::compose(title, folder, success, config->getMailRecipients(), config->getMailUser());
    QString error;
    if (!hooks.sendMail) {
        error = QStringLiteral("no mail client");
    } else if (hooks.sendMail(mail, &error)) {
        return;
    }
    QLOG_ERROR() << tr("Failed to send Mail Notification : %1").arg(error);
}
