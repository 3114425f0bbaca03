#include "downloads/ui/NzbIntake.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QPair>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/TemporaryFolders.h"
#include "downloads/NzbHistoryWriter.h"
#include "downloads/NzbReadQueue.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/NzbSaveToDisk.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/SafeNames.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

NzbIntake::NzbIntake(Hooks h) : hooks(std::move(h)), history(new NzbHistoryWriter), reader(new NzbReadQueue)
{}

NzbIntake::~NzbIntake()
{
    // What the copies still report is logged, not shown: the window goes.
    closing = true;
    // A read under way is finished and dropped; the file stays where it was
    // (a handed-over file goes only once its NZB is queued).
    reader.reset();
    for (const auto& item : pending)
        delete item->nzb;
    pending.clear();
    // One whose record was being made is not queued: its names go back.
    if (queueingItem && queueingItem->queueing)
        DownloadNzbManager::getInstance()->discardNzbFiles(queueingItem->queueing);
    queueingItem.reset();
    history.reset();
}

void NzbIntake::renameHistory(const QString& oldTitle, const QString& newTitle)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (config->getAutoSaveHistoNzb())
        history->rename(config->getHistoNzbFolder(), oldTitle, newTitle);
}

void NzbIntake::finishHistoryCopies()
{
    history->finish();
}

QString NzbIntake::handOverFolder()
{
    return AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB");
}

void NzbIntake::addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                           const QString& destination, bool silent, const Finished& finished)
{
    enqueue(nzbPath, bringWindowToFront, nzbTitle, destination, silent, Road::Given, finished);
}

void NzbIntake::enqueue(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                        const QString& destination, bool silent, Road road, const Finished& finished)
{
    // Forward at once, before the file is read, as when it was read here.
    if (bringWindowToFront && hooks.bringToFront)
        hooks.bringToFront();
    std::unique_ptr<Pending> item(new Pending);
    item->path = nzbPath;
    item->title = nzbTitle;
    item->destination = destination;
    item->silent = silent;
    item->road = road;
    item->finished = finished;
    Pending* waiting = item.get();
    pending.push_back(std::move(item));
    reader->read(waiting->path, DownloadNzbManager::getInstance()->readSettings(),
                 [this, waiting](NzbFiles* nzb, const QString& error, const QString& detail) {
                     waiting->nzb = nzb;
                     waiting->error = error;
                     waiting->detail = detail;
                     waiting->read = true;
                     takeReady();
                 });
}

void NzbIntake::takeReady()
{
    // A dialog or a box of the NZB being taken runs the event loop, and a
    // queued NZB's record is encoded off this thread: what is read
    // meanwhile waits, so NZBs keep the order they came in.
    if (taking)
        return;
    taking = true;
    while (!closing && !pending.empty() && pending.front()->read) {
        std::unique_ptr<Pending> item = std::move(pending.front());
        pending.pop_front();
        if (closeDrain && !needsNoDialog(*item)) {
            delete item->nzb;  // its file stays where it was
            continue;
        }
        const Outcome outcome = take(*item);
        if (item->queueing) {
            startQueue(std::move(item));
            return;  // goes on once its record is encoded
        }
        settle(*item, outcome);
    }
    taking = false;
}

bool NzbIntake::needsNoDialog(const Pending& item)
{
    return item.silent &&
           (!item.destination.isEmpty() || AppConfiguration::getInstance()->getAutoDownloadNzb());
}

void NzbIntake::finishQuietOnesBeforeClose(int boundMs)
{
    // A watched folder's last file has left that folder: dropped here it
    // would lie in the cache unseen.
    closeDrain = true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::sendPostedEvents(reader.get(), QEvent::MetaCall);
        takeReady();
        const bool waiting =
                queueingItem || std::any_of(pending.begin(), pending.end(), [](const auto& item) {
                    return !item->read || needsNoDialog(*item);
                });
        // A dialog open under the close keeps its NZB: the bound ends the wait.
        if (!waiting || clock.elapsed() >= boundMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void NzbIntake::settle(Pending& item, Outcome outcome)
{
    const QString& path = item.path;
    if (item.road == Road::HandedOver) {
        // A file that could not be read stays for the user to look at; and
        // only the program's own hand-over folder is ever emptied.
        if (outcome != Outcome::Rejected && SafeNames::isInside(handOverFolder(), path))
            removeTaken(path, outcome);
    } else if (item.road == Road::Fetched) {
        const bool ours = SafeNames::isInside(handOverFolder(), path) ||
                          SafeNames::isInside(TemporaryFolders::privateBase(), path);
        if (ours)
            removeTaken(path, outcome);
    }
    if (item.finished)
        item.finished(outcome);
}

NzbIntake::Outcome NzbIntake::take(Pending& item)
{
    const QString& nzbPath = item.path;
    const QString& destination = item.destination;
    const bool silent = item.silent;

    AppConfiguration* config = AppConfiguration::getInstance();
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    const QString& error = item.error;
    const QString& detail = item.detail;
    // Until queued, an NZB that goes gives its title and folders back.
    auto discard = [manager](NzbFiles* built) { manager->discardNzbFiles(built); };
    std::unique_ptr<NzbFiles, decltype(discard)> nzb(item.nzb, discard);
    item.nzb = nullptr;
    if (nzb)
        manager->nameNzbFiles(nzb.get(), item.title, QString());
    if (!nzb || nzb->getNbFiles() == 0) {
        const QString text = tr("Error while importing file: %1").arg(error);
        // Logged before the box, which waits for the user.
        QLOG_ERROR() << (detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')'));
        if (!silent)
            MessageBoxSeam::critical(hooks.window, tr("Gravelwick+"), text, detail);
        return Outcome::Rejected;
    }
    // A download folder that is a file, on a drive that is not mounted or
    // without permission would only fail once the NZB runs (or, for root,
    // fill the system disk): refused here with the reason.
    const QString dataFolder = config->getDataFolder();
    const QList<QPair<QString, QString>> folders{{tr("download"), manager->downloadFolder},
                                                 {tr("cache"), manager->cacheFolder}};
    for (const auto& folder : folders) {
        const QString problem = NzbBuilder::unusableFolder(folder.second, dataFolder);
        if (problem.isEmpty())
            continue;
        const QString text = tr("NZB %1 not added: the %2 folder cannot be used (%3)")
                                     .arg(nzb->title, folder.first, problem);
        if (!silent)
            MessageBoxSeam::critical(hooks.window, tr("Gravelwick+"), text);
        QLOG_ERROR() << text;
        return Outcome::Rejected;
    }
    QLOG_INFO() << tr("Adding new NZB: %1...").arg(nzb->title);
    nzb->keepPar2Files = config->getAutoKeepPar2Files();
    nzb->useDestination = config->getDestinationEnabled();
    nzb->decodeInMemory = config->getDecodeSegmentsInMemory();

    if (!destination.isEmpty()) {
        // A road that names its destination: silent roads stay silent.
        prepareQueue(item, nzb.release(), destination, !silent, !silent);
        return Outcome::Queued;
    }
    if (config->getAutoDownloadNzb()) {
        prepareQueue(item, nzb.release(), QString(), true, true);
        return Outcome::Queued;
    }

    DialogDownloadNzb dialog(hooks.window);
    dialog.setDestinationPath(config->getDestinationEnabled() ? lastDestination : nzb->tempFolder);
    dialog.setWindowFlags(Qt::Sheet);
    dialog.setNzb(nzb.get());
    const int result = hooks.runDialog ? hooks.runDialog(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return Outcome::Cancelled;  // the NZB goes with its pointer

    lastDestination = dialog.getDestinationPath();
    if (hooks.updateDestinationMenus)
        hooks.updateDestinationMenus();
    if (dialog.isDownloadSelected()) {
        prepareQueue(item, nzb.release(), dialog.getDestinationPath(), true, true);
        return Outcome::Queued;
    }
    const QString savePath = dialog.getSavePath();
    QLOG_INFO() << tr("NZB %1 saved to disk: %2").arg(nzb->title, savePath);
    // Its own boxes and log line: the success box whatever the notification
    // settings say, an error box when the copy failed.
    NzbSaveToDisk::save(hooks.window, nzbPath, nzb->title, savePath, dialog.isReplaceConfirmed());
    return Outcome::SavedToDisk;
}

void NzbIntake::prepareQueue(Pending& item, NzbFiles* nzb, const QString& chosenFolder,
                             bool historyBoxAllowed, bool successBoxAllowed)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!chosenFolder.isEmpty())
        nzb->setDestinationFolder(chosenFolder, config->getAutoCreateSubFolderInDestination());
    nzb->sortPar2Files(false);
    item.queueing = nzb;
    item.historyBoxAllowed = historyBoxAllowed;
    item.successBoxAllowed = successBoxAllowed;
}

void NzbIntake::startQueue(std::unique_ptr<Pending> item)
{
    // Its record is the one long step of queueing a large NZB: made on the
    // reader's thread for the id the store will give it, while nothing else
    // knows the NZB.
    Pending* waiting = item.get();
    queueingItem = std::move(item);
    const int id = NzbConfiguration::getInstance()->newRecordId();
    reader->encode(waiting->queueing, id, [this, waiting, id](const QByteArray& record) {
        NzbFiles* nzb = waiting->queueing;
        waiting->queueing = nullptr;
        queue(nzb, waiting->path, waiting->historyBoxAllowed, waiting->successBoxAllowed, record, id);
        std::unique_ptr<Pending> done = std::move(queueingItem);
        settle(*done, Outcome::Queued);
        taking = false;
        takeReady();
    });
}

void NzbIntake::queue(NzbFiles* nzb, const QString& nzbPath, bool historyBoxAllowed, bool successBoxAllowed,
                      const QByteArray& record, int recordId)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (config->getAutoSaveHistoNzb()) {
        // Read, compressed and written by the history's own thread, in the
        // order NZBs come; a failure is told when it is known.
        history->save(config->getHistoNzbFolder(), nzbPath, nzb->title,
                      [this, historyBoxAllowed](const QString& historyError) {
                          if (historyError.isEmpty())
                              return;
                          const QString text =
                                  tr("Error while saving NZB history file: %1").arg(historyError);
                          QLOG_ERROR() << text;
                          if (historyBoxAllowed && !closing)
                              MessageBoxSeam::notice(hooks.window, MessageBoxSeam::Critical,
                                                     tr("Gravelwick+"), text);
                      });
    }
    QLOG_INFO() << tr("NZB %1 added to download list").arg(nzb->title);
    if (hooks.addRows)
        hooks.addRows(nzb);

    // From here the queue store and the manager own the NZB.
    NzbConfiguration* store = NzbConfiguration::getInstance();
    // Named before the record is asked for: a handed-over file waits for a
    // record of this NZB, whichever write of it lands.
    queuedOwner = store->recordOwner(nzb);
    // Nothing is downloaded before the record is on disk: a kill in between
    // would leave data no record names. One that could not be queued holds
    // the NZB until Play writes it.
    if (!store->addNzbLater(nzb, record, recordId)) {
        QLOG_ERROR() << "The queue record of" << nzb->title << "was not written:" << store->getLastError();
    }
    // Made at once, while the record waits for the writer: a run ended in
    // between leaves them empty and unnamed, and the next start removes them.
    QString folderError;
    if (!NzbBuilder::reserveFolders(nzb, &folderError)) {
        QLOG_ERROR() << "NZB" << nzb->title << ":" << folderError;
    }
    QString error;
    DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
    if (!error.isEmpty()) {
        QLOG_ERROR() << "NZB" << nzb->title << "not queued:" << error;
    }

    if (config->getAutoSwitchDownloadTabNzbAdded()) {
        if (hooks.showDownloadsPage)
            hooks.showDownloadsPage();
    } else if (config->getAutoNotificationsEnabled() && successBoxAllowed) {
        // Not waited for: NZBs given together (a command line, a drop) are
        // all queued while the user reads the first box.
        MessageBoxSeam::notice(hooks.window, MessageBoxSeam::Information, tr("Gravelwick+"),
                               tr("NZB %1 successfully added to Download list").arg(nzb->title));
    }
}

void NzbIntake::addDroppedUrls(const QList<QUrl>& urls)
{
    const QList<QUrl> taken = urls.mid(0, kMaxDroppedFiles);
    for (const QUrl& url : taken) {
        const QString path = url.toLocalFile();
        addNzbFile(path, true, QFileInfo(path).completeBaseName(), QString(), false);
    }
}

void NzbIntake::addHandedOverFile(const QString& nzbPath, bool bringWindowToFront, const QString& destination,
                                  bool silent, const Finished& finished)
{
    enqueue(nzbPath, bringWindowToFront, QFileInfo(nzbPath).completeBaseName(), destination, silent,
            Road::HandedOver, finished);
}

void NzbIntake::addFetchedFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                               const QString& destination, bool silent, const Finished& finished)
{
    enqueue(nzbPath, bringWindowToFront, nzbTitle, destination, silent, Road::Fetched, finished);
}

void NzbIntake::removeTaken(const QString& nzbPath, Outcome outcome)
{
    // A queued NZB's file goes only once its queue record is on disk: a
    // crash in between must leave one of the two.
    // The history copy reads it too: it goes after that copy as well.
    // A link is never followed nor removed.
    if (outcome == Outcome::Queued) {
        if (QFileInfo(nzbPath).isSymLink())
            return;
        const quint64 owner = queuedOwner;
        history->afterQueued(
                [nzbPath, owner]() { NzbConfiguration::getInstance()->removeAfterWrites({nzbPath}, owner); });
    } else {
        // Off the window's thread: a disk busy with a download's data can
        // hold even one removal.
        history->removeFile(nzbPath);
    }
}
