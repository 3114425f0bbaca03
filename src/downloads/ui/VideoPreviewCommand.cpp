#include "downloads/ui/VideoPreviewCommand.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <memory>

#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/ThreadFileDecoder.h"
#include "postprocess/ThreadStreamUnrar.h"
#include "postprocess/UnsplitBuilder.h"
#include "postprocess/ui/DialogStreamingChoice.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

enum ChoiceMode { RarChoice, VideoChoice, SplitChoice };

}  // namespace

VideoPreviewCommand::VideoPreviewCommand(DownloadListTreeWidget* list, DownloadNzbManager* manager,
                                         QWidget* window, QList<ThreadStreamUnrar*>& previewThreads,
                                         QAbstractButton* button, QAction* action, QObject* parent)
    : QObject(parent), list(list), manager(manager), window(window), previewThreads(previewThreads),
      button(button), action(action)
{}

NzbFiles* VideoPreviewCommand::selectedNzb() const
{
    const QList<QTreeWidgetItem*> rows = DownloadListSelection::nzbRows(list->selectedItems());
    if (rows.size() != 1)
        return nullptr;
    for (NzbFiles* nzb : manager->getNzbList()) {
        if (nzb && DownloadListRows::rowOf(nzb) == rows.first())
            return nzb;
    }
    return nullptr;
}

bool VideoPreviewCommand::stillOffered(const NzbFiles* nzb) const
{
    // Compared as an address first: an NZB that left is not looked into.
    const NzbFiles* now = selectedNzb();
    return now && now == nzb && !now->previewRunning && !now->postProcessing && now->previewAvailable;
}

void VideoPreviewCommand::showWidgets(bool stopOffered, bool enabled)
{
    const QString path = stopOffered ? QStringLiteral(":/images/streaming_stop.png")
                                     : QStringLiteral(":/images/streaming.png");
    const QString tip = stopOffered ? tr("Stop Video Preview") : tr("Video Preview");
    const QIcon icon = DownloadListRows::icon(path);
    if (button) {
        button->setIcon(icon);
        button->setToolTip(tip);
        button->setEnabled(enabled);
    }
    if (action) {
        action->setIcon(icon);
        action->setToolTip(tip);
        action->setEnabled(enabled);
    }
}

void VideoPreviewCommand::slotStream()
{
    NzbFiles* nzb = selectedNzb();
    if (!nzb)
        return;
    if (button)
        button->setEnabled(false);
    if (action)
        action->setEnabled(false);

    if (nzb->previewRunning) {
        stop(nzb);
    } else if (nzb->postProcessing) {
        showWidgets(false, false);
        MessageBoxSeam::information(
                window, tr("Gravelwick+"),
                tr("Gravelwick+ cannot start the Video at this time : end of the download"));
    } else if (!nzb->previewAvailable) {
        showWidgets(false, false);
        MessageBoxSeam::information(window, tr("Gravelwick+"),
                                    tr("Gravelwick+ cannot start the Video at this time"));
    } else {
        start(nzb);
    }
}

int VideoPreviewCommand::choose(int mode, const QString& label, const QStringList& choices)
{
    if (choices.size() < 2)
        return 0;
    DialogStreamingChoice dialog(window);
    dialog.rarMode = mode == RarChoice;
    dialog.videoMode = mode == VideoChoice;
    dialog.splitMode = mode == SplitChoice;
    dialog.setLabelText(label);
    dialog.setChoices(choices);
    dialog.setWindowFlags(Qt::Sheet);
    const int result = runChoice ? runChoice(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return -1;
    const int index = dialog.selectedIndex();
    return index >= 0 && index < choices.size() ? index : 0;
}

void VideoPreviewCommand::start(NzbFiles* nzb)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    // The player and the download folder may sit on a slow or hung mount:
    // looked at off the window's thread, which goes on meanwhile.
    const QString folder = nzb->tempFolder;
    QString player;
    bool playerFound = false;
    QStringList volumes;
    AsideWork::run([&]() {
        player = config->getVlcPath();
        playerFound = QFileInfo::exists(player);
        if (playerFound)
            volumes = RarFunctions::findFirstVolumes(folder);
    });
    if (!stillOffered(nzb))
        return;
    if (!playerFound) {
        MessageBoxSeam::information(window, tr("Gravelwick+"),
                                    tr("Gravelwick+ needs VLC in order to Preview a Video. Please select vlc "
                                       "program file in the following window."));
        // "*" rather than "*.*": the player on Linux has no extension.
        const QString chosen =
                MessageBoxSeam::getOpenFileName(window, tr("Select VLC program file"), QString(),
                                                tr("Vlc Program File (vlc);;All files (*)"));
        if (chosen.trimmed().isEmpty())
            return;
        config->setVlcPath(chosen);
        config->saveConfigurationInBackground();
        if (!stillOffered(nzb))
            return;
        player = chosen;
        AsideWork::run([&]() { volumes = RarFunctions::findFirstVolumes(folder); });
        if (!stillOffered(nzb))
            return;
    }

    const bool started = volumes.isEmpty() ? startSplit(nzb, player) : startRar(nzb, volumes, player);
    if (started)
        showWidgets(true, true);
}

bool VideoPreviewCommand::startRar(NzbFiles* nzb, const QStringList& volumes, const QString& player)
{
    const int volumeIndex =
            choose(RarChoice, tr("Several RAR volumes found: please choose one volume to process."), volumes);
    if (volumeIndex < 0 || !stillOffered(nzb))
        return false;
    const QString volume = volumes.at(volumeIndex);

    // The later volumes are still downloading: the entries that begin in
    // the volumes at hand are enough, the preview waits for the rest. The
    // archive is read off the window's thread, which goes on meanwhile.
    const QString password = nzb->password;
    QStringList files;
    RarFunctions::Listing listing = RarFunctions::Listing::Failed;
    AsideWork::run([&]() { listing = RarFunctions::listArrivedFilesFromArchive(volume, password, files); });
    if (!stillOffered(nzb))
        return false;
    if (listing == RarFunctions::Listing::Failed) {
        MessageBoxSeam::critical(
                window, tr("Gravelwick+"),
                tr("Gravelwick+ cannot start the Video : an error occured while listing Video "
                   "files"));
        return false;
    }
    QStringList videos;
    for (const QString& name : qAsConst(files)) {
        if (isMediaFileName(name))
            videos.append(name);
    }
    if (videos.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("Gravelwick+ cannot start the Video : no Video found"));
        return false;
    }
    const int videoIndex =
            choose(VideoChoice, tr("Several Videos found: please choose one Video to play."), videos);
    if (videoIndex < 0 || !stillOffered(nzb))
        return false;

    auto* thread = new ThreadStreamUnrar(window);
    thread->setStreamFile(volume);
    thread->password = password;
    thread->context.fileToPlay = videos.at(videoIndex);
    thread->context.playerPath = player;
    thread->rarMode = true;
    thread->splitMode = false;
    launch(nzb, thread);
    return true;
}

bool VideoPreviewCommand::startSplit(NzbFiles* nzb, const QString& player)
{
    // The folder and the chosen part are read off the window's thread,
    // which goes on meanwhile; the joiner is handed back to this thread.
    const QString folder = nzb->tempFolder;
    QThread* const home = QThread::currentThread();
    QStringList firstParts;
    std::unique_ptr<AbstractSplit> split;
    AsideWork::run([&]() {
        split.reset(UnsplitBuilder::createSplit(folder, firstParts));
        if (split)
            split->moveToThread(home);
    });
    if (!stillOffered(nzb))
        return false;
    if (!split || firstParts.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("Gravelwick+ cannot start the Video : no SPLITTED volume found"));
        return false;
    }
    const int partIndex =
            choose(SplitChoice, tr("Several SPLITTED volumes found: please choose one volume to process."),
                   firstParts);
    if (partIndex < 0 || !stillOffered(nzb))
        return false;
    const QString part = firstParts.at(partIndex);
    QString output;
    AsideWork::run([&]() {
        split->setFile(part);
        output = split->outputFileName();
    });
    split.reset();
    if (!stillOffered(nzb))
        return false;
    if (!isMediaFileName(output)) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("Gravelwick+ cannot start the Video : no Video found"));
        return false;
    }

    auto* thread = new ThreadStreamUnrar(window);
    thread->setStreamFile(part);
    thread->context.fileToPlay = output;
    thread->context.playerPath = player;
    thread->rarMode = false;
    thread->splitMode = true;
    launch(nzb, thread);
    return true;
}

void VideoPreviewCommand::launch(NzbFiles* nzb, ThreadStreamUnrar* thread)
{
    nzb->previewRunning = true;
    thread->setNzb(nzb);
    thread->context.missingVolumePollMs = missingVolumePollMs;
    thread->context.volumeStablePollMs = volumeStablePollMs;
    // Deleting the NZB ends its preview (the thread sees the NZB's flag);
    // the rest then goes as for a stop: its player and its folder.
    QPointer<ThreadStreamUnrar> guarded(thread);
    connect(thread, &QThread::finished, this, [this, guarded]() {
        if (guarded && guarded->wait(QDeadlineTimer(stopWaitMs)) && guarded->context.nzbRemoved &&
            guarded->context.nzbRemoved->load())
            finishStop(guarded.data());
    });
    thread->start(QThread::InheritPriority);
    previewThreads.append(thread);
}

void VideoPreviewCommand::stop(NzbFiles* nzb)
{
    bool stillEnding = false;
    for (ThreadStreamUnrar* thread : qAsConst(previewThreads)) {
        // A thread whose NZB was freed is never taken for a new NZB that
        // got the same address.
        if (thread->previewedNzb() != nzb)
            continue;
        // Asked by flag: its waits and the library's callback then give up.
        thread->context.stopRequested.storeRelease(1);
        if (thread->wait(QDeadlineTimer(qMax(0, stopWaitMs)))) {
            finishStop(thread);
            continue;
        }
        // Still ending: its player and folder are dealt with once it is over.
        QPointer<ThreadStreamUnrar> guarded(thread);
        connect(thread, &QThread::finished, this, [this, guarded]() {
            // finished() comes just before the thread is over: join it first.
            if (guarded && guarded->wait(QDeadlineTimer(stopWaitMs)))
                finishStop(guarded.data());
        });
        if (thread->isFinished())
            finishStop(thread);
        else
            stillEnding = true;
    }
    // A thread still ending reads and writes its NZB until its last step,
    // which clears the flag: until then the flag keeps the NZB from being
    // let go.
    if (!stillEnding)
        nzb->previewRunning = false;
    showWidgets(false, true);
}

void VideoPreviewCommand::finishStop(ThreadStreamUnrar* thread)
{
    if (thread->isRunning())
        return;
    // Only the player this preview started, and only while it still runs;
    // the window does not wait for it to go.
    ThreadStreamUnrar::endPlayerSoon(thread->context, this);
    const QString folder = thread->getPreviewFolder();
    if (folder.isEmpty())
        return;
    // Folder names are reused once a folder is gone: one that another
    // preview holds now is not ours to delete.
    for (ThreadStreamUnrar* other : qAsConst(previewThreads)) {
        if (other != thread && other->getPreviewFolder() == folder)
            return;
    }
    thread->deletePreviewFolder();
}
