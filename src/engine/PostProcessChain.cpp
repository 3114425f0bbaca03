#include "engine/PostProcessChain.h"

#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityWorker.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"
#include "platform/DiskSpace.h"
#include "platform/ParInterface.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>

#include <functional>
#include <mutex>

#include "QsLog/QsLog.h"

namespace {

// What new downloads make of a journal: the stages decided no longer hold.
// False when there was nothing to forget.
bool forgetDecidedStages(JobJournal& journal)
{
    if (journal.stage == JobJournal::Stage::Running && journal.joinedParts.isEmpty() &&
        journal.extractedVolumes.isEmpty())
        return false;
    journal.stage = JobJournal::Stage::Running;
    journal.vouched = journal.unrepaired = journal.success = journal.extracted = false;
    // Parts and volumes that download again belong to a join or an
    // extraction still to come.
    journal.joinedParts.clear();
    journal.extractedVolumes.clear();
    return true;
}

QString par2CodeText(int code)
{
    switch (code) {
    case ParInterface::StatusRepairPossible:
        return DownloadNzbManager::tr("Data files are damaged and there is enough recovery data "
                                      "available to repair them");
    case ParInterface::StatusInvalidArguments:
        return DownloadNzbManager::tr("There was something wrong with the command line arguments");
    case ParInterface::StatusInsufficientCriticalData:
        return DownloadNzbManager::tr("The PAR2 files did not contain sufficient information about "
                                      "the data files to be able to verify them");
    case ParInterface::StatusRepairFailed:
        return DownloadNzbManager::tr("Repair completed but the data files still appear to be "
                                      "damaged");
    case ParInterface::StatusFileIOError:
        return DownloadNzbManager::tr("An error occured when accessing files");
    case ParInterface::StatusLogicError:
        return DownloadNzbManager::tr("An internal error occurred");
    case ParInterface::StatusMemoryError:
        return DownloadNzbManager::tr("Out of memory");
    case ParInterface::StatusFailedToStart:
        return DownloadNzbManager::tr("Failed to start PAR2: you may have insufficient permissions "
                                      "to invoke the program");
    case ParInterface::StatusCancelled:
        // The PAR2 worker was stopped while it verified (shutdown).
        return DownloadNzbManager::tr("Verification stopped by user");
    default:
        return QString();
    }
}

QString unrarErrorText(int code)
{
    switch (code) {
    case UnrarWorker::DestinationFailed:
        return DownloadNzbManager::tr("Failed to create extract directory");
    case UnrarWorker::OpenFailed:
        return DownloadNzbManager::tr("Failed to open file");
    case UnrarWorker::ListFailed:
        return DownloadNzbManager::tr("Failed to list archives");
    case UnrarWorker::HeaderFailed:
        return DownloadNzbManager::tr("Failed to parse RAR archive file");
    case UnrarWorker::Stopped:
        return DownloadNzbManager::tr("Stop required by user");
    case UnrarWorker::FilesFailed:
        return DownloadNzbManager::tr("Unrar error encountered while processing files");
    case UnrarWorker::PasswordNeeded:
        return DownloadNzbManager::tr("Unrar error : password needed in order to extract");
    default:
        return QString();
    }
}

QString targetFolderOf(const NzbFiles* nzb)
{
    return nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
}

QString journalFolder(const NzbFiles* nzb)
{
    return QFileInfo(JobJournal::pathFor(nzb->tempFolder)).absolutePath();
}

// The folder a journal write that failed with error holds its NZB for, or
// empty when it goes on: a full folder waits for room, and a journal that is
// there but cannot be read would, written afresh, lose the stages it holds.
QString heldFolder(const NzbFiles* nzb, const QString& error)
{
    const QString full = JobJournal::fullFolder(nzb->tempFolder, error);
    if (!full.isEmpty() || !JobJournal::isReadError(error))
        return full;
    return journalFolder(nzb);
}

// The folder a journal write that failed with error is told for: the full
// one, or the journal's own.
QString heldJournalFolder(const NzbFiles* nzb, const QString& error)
{
    const QString folder = heldFolder(nzb, error);
    return folder.isEmpty() ? journalFolder(nzb) : folder;
}

}  // namespace

// The writer's thread posts its replies to the manager under this lock; the
// chain going clears the target, so a write that lands later reports nothing.
struct PostProcessChain::Replies
{
    std::mutex lock;
    QObject* target = nullptr;
    // Writes that forget an NZB's stages, asked for and not yet on disk.
    QHash<const NzbFiles*, int> forgetting;
    // NZBs whose stages could not be forgotten, with why: their journal
    // still holds verdicts on other bytes until Play writes it.
    QHash<const NzbFiles*, QString> unforgotten;
};

PostProcessChain::PostProcessChain(DownloadNzbManager* owner)
    : manager(owner), replies(std::make_shared<Replies>())
{
    replies->target = owner;
}

PostProcessChain::~PostProcessChain()
{
    std::lock_guard<std::mutex> guard(replies->lock);
    replies->target = nullptr;
}

void PostProcessChain::offThread(NzbFiles* nzb, std::function<std::function<void()>()> task)
{
    {
        QMutexLocker locker(&mutex);
        ++journalWork[nzb];
    }
    const std::shared_ptr<Replies> to = replies;
    const QPointer<NzbFiles> alive(nzb);
    NzbConfiguration::getInstance()->performAfterWrites([this, to, alive, nzb, task]() {
        const std::function<void()> reply = task();
        std::lock_guard<std::mutex> guard(to->lock);
        if (!to->target)
            return;
        QMetaObject::invokeMethod(
                to->target,
                [this, to, alive, nzb, reply]() {
                    {
                        QMutexLocker locker(&mutex);
                        auto it = journalWork.find(nzb);
                        if (it != journalWork.end() && --it.value() <= 0) {
                            journalWork.erase(it);
                            // Kept while a write forgetting its stages may
                            // still need dropping.
                            std::lock_guard<std::mutex> guard(to->lock);
                            if (!to->forgetting.contains(nzb))
                                journalDrops.remove(nzb);
                        }
                    }
                    if (alive && reply)
                        reply();
                },
                Qt::QueuedConnection);
    });
}

void PostProcessChain::writeJournal(NzbFiles* nzb, const std::function<bool(JobJournal&)>& change,
                                    std::function<void(const QString&)> landed)
{
    const std::shared_ptr<std::atomic<bool>> dropped = dropFlag(nzb);
    const QString workFolder = nzb->tempFolder;
    offThread(nzb, [workFolder, change, dropped, landed]() -> std::function<void()> {
        QString error;
        // Asked under the journal's lock, which its removal takes too: a
        // removal asked after the drop never finds this write after it.
        const bool written = JobJournal::update(
                workFolder, [&](JobJournal& journal) { return !*dropped && change(journal); }, &error);
        if (written)
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("the journal could not be written");
        return [landed, error]() {
            if (landed)
                landed(error);
        };
    });
}

std::shared_ptr<std::atomic<bool>> PostProcessChain::dropFlag(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    std::shared_ptr<std::atomic<bool>>& flag = journalDrops[nzb];
    if (!flag)
        flag = std::make_shared<std::atomic<bool>>(false);
    if (nzb->deleted)
        *flag = true;
    return flag;
}

void PostProcessChain::dropJournalWrites(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    if (const std::shared_ptr<std::atomic<bool>> flag = journalDrops.take(nzb))
        *flag = true;
}

void PostProcessChain::downloadsGone(const QStringList& workFolders)
{
    if (ParityWorker* worker = parity)
        worker->downloadsGone(workFolders);
    if (UnrarWorker* worker = unrar)
        worker->downloadsGone(workFolders);
}

void PostProcessChain::setWorkers(ParityWorker* parityWorker, UnrarWorker* unrarWorker,
                                  UnsplitWorker* unsplitWorker)
{
    for (QThread* old : {static_cast<QThread*>(parity.load()), static_cast<QThread*>(unrar.load()),
                         static_cast<QThread*>(unsplit.load())})
        if (old)
            QObject::disconnect(old, nullptr, manager, nullptr);
    // Automatic connections: the reports arrive in the manager's (GUI) thread.
    if (parityWorker) {
        QObject::connect(parityWorker, &ParityWorker::parityDoneSignal, manager,
                         &DownloadNzbManager::par2DoneSlot);
        QObject::connect(parityWorker, &ParityWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::par2ProgressSignal);
    }
    if (unrarWorker) {
        QObject::connect(unrarWorker, &UnrarWorker::unrarDoneSignal, manager,
                         &DownloadNzbManager::unrarDoneSlot);
        QObject::connect(unrarWorker, &UnrarWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::unrarProgressSignal);
    }
    if (unsplitWorker) {
        QObject::connect(unsplitWorker, &UnsplitWorker::unsplitDoneSignal, manager,
                         &DownloadNzbManager::unsplitDoneSlot);
        QObject::connect(unsplitWorker, &UnsplitWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::unsplitProgress);
    }
    parity = parityWorker;
    unrar = unrarWorker;
    unsplit = unsplitWorker;
}

void PostProcessChain::startWorkers()
{
    if (ParityWorker* worker = parity)
        worker->start(QThread::HighPriority);
    if (UnrarWorker* worker = unrar)
        worker->start(QThread::HighPriority);
    if (UnsplitWorker* worker = unsplit)
        worker->start(QThread::NormalPriority);
}

void PostProcessChain::stopWorkers(int boundMs)
{
    ParityWorker* parityWorker = parity;
    UnrarWorker* unrarWorker = unrar;
    UnsplitWorker* unsplitWorker = unsplit;
    const QList<QThread*> workers = {parityWorker, unrarWorker, unsplitWorker};
    for (QThread* worker : workers)
        if (worker)
            QObject::disconnect(worker, nullptr, manager, nullptr);
    if (parityWorker)
        parityWorker->requestStop();
    if (unrarWorker)
        unrarWorker->requestStop();
    if (unsplitWorker)
        unsplitWorker->requestStop();
    // Asked at once, so one bound covers all three; whoever owns them never
    // deletes one that is still running.
    const QDeadlineTimer deadline(boundMs);
    for (QThread* worker : workers)
        if (worker)
            worker->wait(deadline);
}

void PostProcessChain::allowAgain(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    queuedNzbs.remove(nzb);
    // A stage still waiting for its turn would start on files that are
    // downloading again: the last of them to arrive queues it anew.
    bool tookHead = false;
    for (int i = list.size() - 1; i >= 0; --i) {
        NzbToProcess* entry = list.at(i);
        if (entry->nzb != nzb || entry->state != NzbToProcess::StateWaiting)
            continue;
        if (entry->step == NzbToProcess::StepPar2)
            par2Jobs.remove(entry->parityJob.jobId);
        tookHead = tookHead || i == 0;
        delete list.takeAt(i);
    }
    if (tookHead && !list.isEmpty())
        emit manager->signalPostProcessStepWanted();
    // A start that waited for its journal starts again once its files are,
    // and so does a stage held for room: Play would run it on files that
    // are downloading again. Its held record speaks of the files as they were.
    auto held = heldForSpace.find(nzb);
    if (held != heldForSpace.end()) {
        if (held.value() != kStepBegin)
            unwrittenRecords.remove(nzb);
        heldForSpace.erase(held);
    }
}

void PostProcessChain::forgetStages(NzbFiles* nzb)
{
    if (!nzb || JobJournal::pathFor(nzb->tempFolder).isEmpty())
        return;
    // Nothing here waits for it, and it names the NZB by its folder only:
    // the NZB may be freed before it lands.
    const std::shared_ptr<std::atomic<bool>> dropped = dropFlag(nzb);
    const std::shared_ptr<Replies> to = replies;
    {
        std::lock_guard<std::mutex> guard(to->lock);
        ++to->forgetting[nzb];
    }
    const QString workFolder = nzb->tempFolder;
    const QString title = nzb->title;
    const QPointer<NzbFiles> alive(nzb);
    NzbConfiguration::getInstance()->performAfterWrites([this, workFolder, title, dropped, to, nzb, alive]() {
        QString error;
        const bool written = JobJournal::update(
                workFolder, [&](JobJournal& journal) { return !*dropped && forgetDecidedStages(journal); },
                &error);
        if (!written && error.isEmpty())
            error = QStringLiteral("the journal could not be written");
        std::lock_guard<std::mutex> guard(to->lock);
        const auto done = [to, nzb]() {
            auto it = to->forgetting.find(nzb);
            if (it != to->forgetting.end() && --it.value() <= 0)
                to->forgetting.erase(it);
        };
        if (written) {
            to->unforgotten.remove(nzb);
            done();
            return;
        }
        QLOG_WARN() << "The post-processing journal of" << title << "was not written:" << error;
        // Marked before the count drops: a start in between never reads the
        // stale stages as its own.
        if (!*dropped)
            to->unforgotten.insert(nzb, error);
        done();
        if (!to->target || *dropped)
            return;
        QMetaObject::invokeMethod(
                to->target, [this, alive, error]() { holdUnforgotten(alive, error); }, Qt::QueuedConnection);
    });
}

void PostProcessChain::oweForgetLocked(NzbFiles* nzb)
{
    // Written again on Play, after whatever change was held before it.
    const std::function<bool(JobJournal&)> before = unwrittenRecords.value(nzb);
    unwrittenRecords.insert(nzb, [before](JobJournal& journal) {
        const bool changed = before && before(journal);
        return forgetDecidedStages(journal) || changed;
    });
}

void PostProcessChain::holdUnforgotten(NzbFiles* nzb, const QString& error)
{
    if (!nzb || nzb->deleted)
        return;
    {
        std::lock_guard<std::mutex> guard(replies->lock);
        if (!replies->unforgotten.contains(nzb))
            return;  // a later write forgot them
    }
    {
        QMutexLocker locker(&mutex);
        oweForgetLocked(nzb);
    }
    manager->stopForSpace(
            nzb, heldJournalFolder(nzb, error),
            DownloadNzbManager::tr("%1 - Downloads are paused")
                    .arg(DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                                 .arg(nzb->title, error)));
}

void PostProcessChain::fileDecoded(NzbFile* pNzbFile)
{
    if (!pNzbFile)
        return;
    NzbFiles* nzb = pNzbFile->getNzbFiles();
    if (!nzb || nzb->deleted || pNzbFile->removed)
        return;
    QMutexLocker locker(&mutex);
    emit manager->signalFileDecoded(pNzbFile);
    // Decoders set the flag before they report: another decoder may have
    // finished the job's last file while this report still travels.
    if (!nzb->allFilesFinished || queuedNzbs.contains(nzb) || nzb->hasUnreportedDecode())
        return;
    queuedNzbs.insert(nzb);
    // A new run: an earlier verification no longer speaks for the files.
    par2Vouched.remove(nzb);
    begin(nzb, locker);
}

void PostProcessChain::begin(NzbFiles* nzb, QMutexLocker& locker)
{
    QString unforgotten;
    {
        std::lock_guard<std::mutex> guard(replies->lock);
        unforgotten = replies->unforgotten.value(nzb);
    }
    if (!unforgotten.isEmpty()) {
        // Its journal still holds the stages decided on the files before
        // they downloaded again: it waits for Play to forget them.
        oweForgetLocked(nzb);
        locker.unlock();
        holdForSpace(nzb, kStepBegin, heldJournalFolder(nzb, unforgotten),
                     DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                             .arg(nzb->title, unforgotten));
        return;
    }
    // A run killed after a stage that changed the files (a repair, an
    // extraction that deleted its volumes, a clean-up that moved files) goes
    // on from the journal: doing that stage again would find its inputs gone.
    JobJournal journal;
    QString readError;
    const bool loaded = journal.load(nzb->tempFolder, &readError);
    if (!readError.isEmpty()) {
        // Nothing is known of the stages behind it: it waits for Play.
        locker.unlock();
        holdForSpace(nzb, kStepBegin, journalFolder(nzb),
                     DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                             .arg(nzb->title, readError));
        return;
    }
    if (loaded) {
        // Forgotten stages whose write has not landed yet are forgotten here
        // too: the files came down again since.
        bool forgetting = false;
        {
            std::lock_guard<std::mutex> guard(replies->lock);
            forgetting = replies->forgetting.contains(nzb);
        }
        if (forgetting)
            forgetDecidedStages(journal);
        if (journal.stage != JobJournal::Stage::Running) {
            locker.unlock();
            resumeFromJournal(nzb, journal);
            return;
        }
    }

    nzb->par2FileInfos = DownloadNzbManager::listPar2IndexFiles(nzb->tempFolder);

    if (manager->autoPar2 && !nzb->par2FileInfos.isEmpty()) {
        auto* entry = new NzbToProcess;
        entry->nzb = nzb;
        entry->step = NzbToProcess::StepPar2;
        entry->state = NzbToProcess::StateWaiting;
        entry->parityJob = newParityJob(nzb, true);
        list.append(entry);
        emit manager->signalPostProcessStepWanted();
        return;
    }

    emit manager->signalPar2Finished(manager->autoPar2
                                             ? DownloadNzbManager::tr("No par2 file found!")
                                             : DownloadNzbManager::tr("Par2 parity test is disabled"),
                                     QStringLiteral("0"), nzb);
    int step = -1;
    if (nzb->unrarChosen) {
        if (!nzb->unrarNotToDo)
            step = NzbToProcess::StepUnrar;
    } else if (manager->autoUnrar) {
        step = NzbToProcess::StepUnrar;
    } else if (manager->autoUnsplit) {
        step = NzbToProcess::StepUnsplit;
    }
    if (step < 0) {
        nzb->extracted = false;
        // Nothing checked the files after their download.
        nzb->postProcessOk = nzb->allFilesClean();
        nzb->setFinished(true);
        // Its receiver starts the clean-up and may call back in here.
        locker.unlock();
        emit manager->signalNzbFinished(nzb);
        return;
    }
    locker.unlock();
    // Queued once the record is on disk; a full disk holds the NZB. Removed
    // meanwhile, or downloading again, it is not queued: a later decode does.
    recordPar2Verdict(nzb, step, [this, nzb, step]() {
        QMutexLocker relocker(&mutex);
        if (!nzb->allFilesFinished || !queuedNzbs.contains(nzb))
            return;
        auto* entry = new NzbToProcess;
        entry->nzb = nzb;
        entry->step = step;
        entry->state = NzbToProcess::StateWaiting;
        list.append(entry);
        emit manager->signalPostProcessStepWanted();
    });
}

void PostProcessChain::resumeFromJournal(NzbFiles* nzb, const JobJournal& journal)
{
    // A run killed after it placed files in the destination goes on there.
    if (!journal.placed.isEmpty() || !journal.joined.isEmpty())
        nzb->destinationPinned = true;
    if (journal.vouched)
        par2Vouched.insert(nzb);
    if (journal.unrepaired)
        par2Unrepaired.insert(nzb);
    if (!journal.placed.isEmpty()) {
        extractedFiles.insert(nzb, journal.placed);
        extractedOwners.insert(nzb, QPointer<NzbFiles>(nzb));
    }
    if (journal.stage == JobJournal::Stage::Ended) {
        QLOG_INFO() << "Post-processing of" << nzb->title
                    << "had ended before the program stopped; it is finished";
        par2Unrepaired.remove(nzb);
        if (journal.success)
            par2Vouched.insert(nzb);
        else
            par2Vouched.remove(nzb);
        const bool success = journal.success;
        const bool extracted = journal.extracted;
        // Later, from the event loop: the receivers of the end may not be
        // connected yet while the queue is being restored.
        QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive, success, extracted] {
                    if (alive && !alive->deleted)
                        endNzb(alive, success, extracted);
                },
                Qt::QueuedConnection);
        return;
    }
    QLOG_INFO() << "Post-processing of" << nzb->title << "goes on after its PAR2 check";
    int step = -1;
    switch (stageAfterPar2(nzb)) {
    case NextStage::Extraction:
        step = NzbToProcess::StepUnrar;
        break;
    case NextStage::Joining:
        step = NzbToProcess::StepUnsplit;
        break;
    case NextStage::None:
        break;
    }
    if (step < 0) {
        QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive] {
                    if (alive && !alive->deleted)
                        endNzb(alive, true, false);
                },
                Qt::QueuedConnection);
        return;
    }
    auto* entry = new NzbToProcess;
    entry->nzb = nzb;
    entry->step = step;
    entry->state = NzbToProcess::StateWaiting;
    QMutexLocker locker(&mutex);
    list.append(entry);
    emit manager->signalPostProcessStepWanted();
}

void PostProcessChain::recordPar2Verdict(NzbFiles* nzb, int step, std::function<void()> next)
{
    const bool vouched = par2Vouched.contains(nzb);
    const bool unrepaired = par2Unrepaired.contains(nzb);
    recordThen(
            nzb, step,
            [vouched, unrepaired](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Par2Done;
                journal.vouched = vouched;
                journal.unrepaired = unrepaired;
                return true;
            },
            std::move(next));
}

void PostProcessChain::recordThen(NzbFiles* nzb, int step, const std::function<bool(JobJournal&)>& change,
                                  std::function<void()> next, std::function<void()> held)
{
    writeJournal(nzb, change, [this, nzb, step, change, next, held](const QString& error) {
        if (nzb->deleted) {
            // Its stage ends here, as a report of a removed NZB does.
            QMutexLocker locker(&mutex);
            dropDeletedNzb(nzb);
            return;
        }
        if (!error.isEmpty()) {
            QLOG_WARN() << "The post-processing journal of" << nzb->title << "was not written:" << error;
            const QString folder = heldFolder(nzb, error);
            if (!folder.isEmpty()) {
                {
                    QMutexLocker locker(&mutex);
                    unwrittenRecords.insert(nzb, change);
                }
                if (held)
                    held();
                holdForSpace(nzb, step, folder,
                             DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                                     .arg(nzb->title, error));
                return;
            }
        }
        if (next)
            next();
    });
}

int PostProcessChain::count()
{
    QMutexLocker locker(&mutex);
    return list.size();
}

void PostProcessChain::step()
{
    ParityWorker* worker = parity;
    QMutexLocker locker(&mutex);
    if (list.isEmpty())
        return;
    NzbToProcess* head = list.first();
    if (head->state != NzbToProcess::StateDone) {
        QSet<NzbFiles*> seen;
        for (int i = 0; i < list.size();) {
            NzbToProcess* entry = list.at(i);
            if (entry->nzb && seen.contains(entry->nzb) && entry->state == NzbToProcess::StateWaiting) {
                delete list.takeAt(i);
                continue;
            }
            if (entry->nzb)
                seen.insert(entry->nzb);
            ++i;
        }
    }
    switch (head->state) {
    case NzbToProcess::StateWaiting:
        if (head->nzb && head->nzb->previewRunning)
            return;
        if (head->step == NzbToProcess::StepPar2 && !worker)
            return;  // no PAR2 worker registered: the entry waits
        if (head->nzb)
            head->nzb->postProcessing = true;
        head->state = NzbToProcess::StateRunning;
        if (head->step == NzbToProcess::StepPar2) {
            worker->addJob(head->parityJob);
        } else if (head->step == NzbToProcess::StepUnrar) {
            emit manager->signalStartUnrar(head->nzb);
        } else if (head->step == NzbToProcess::StepUnsplit) {
            emit manager->signalStartUnsplit(head->nzb);
        } else {
            delete list.takeFirst();
        }
        break;
    case NzbToProcess::StateDone:
        delete list.takeFirst();
        if (!list.isEmpty())
            emit manager->signalPostProcessStepWanted();
        break;
    default:
        break;
    }
}

bool PostProcessChain::forget(NzbFiles* nzb)
{
    bool tookEntry = false;
    {
        QMutexLocker locker(&mutex);
        for (const NzbToProcess* entry : qAsConst(list))
            if (entry->nzb == nzb && entry->state != NzbToProcess::StateDone)
                return false;
        for (auto it = par2Jobs.cbegin(); it != par2Jobs.cend(); ++it)
            if (it.value() == nzb)
                return false;
        // Its journal is still being written or read: the reply names it.
        if (journalWork.contains(nzb))
            return false;
        for (int i = 0; i < list.size();) {
            if (list.at(i)->nzb == nzb) {
                delete list.takeAt(i);
                tookEntry = true;
                continue;
            }
            ++i;
        }
        queuedNzbs.remove(nzb);
        heldForSpace.remove(nzb);
        unwrittenRecords.remove(nzb);
        journalDrops.remove(nzb);
        std::lock_guard<std::mutex> guard(replies->lock);
        replies->unforgotten.remove(nzb);
    }
    heldEnds.remove(nzb);
    for (auto it = unrarJobs.begin(); it != unrarJobs.end();)
        it = it.value() == nzb ? unrarJobs.erase(it) : std::next(it);
    for (auto it = unsplitJobs.begin(); it != unsplitJobs.end();)
        it = it.value() == nzb ? unsplitJobs.erase(it) : std::next(it);
    extractedFiles.remove(nzb);
    extractedOwners.remove(nzb);
    par2Unrepaired.remove(nzb);
    par2Vouched.remove(nzb);
    // Its ended entry may have been the head the next NZB waits behind.
    if (tookEntry)
        emit manager->signalPostProcessStepWanted();
    return true;
}

void PostProcessChain::forgetRun(NzbFiles* nzb)
{
    extractedFiles.remove(nzb);
    extractedOwners.remove(nzb);
    par2Unrepaired.remove(nzb);
    par2Vouched.remove(nzb);
    QMutexLocker locker(&mutex);
    queuedNzbs.remove(nzb);
}

QStringList PostProcessChain::getExtractedFiles(NzbFiles* nzb) const
{
    if (!nzb || !extractedOwners.value(nzb))
        return QStringList();
    return extractedFiles.value(nzb);
}

PostProcessChain::NextStage PostProcessChain::stageAfterPar2(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return nzb->unrarNotToDo ? NextStage::None : NextStage::Extraction;
    if (manager->autoUnrar)
        return NextStage::Extraction;
    if (manager->autoUnsplit)
        return NextStage::Joining;
    return NextStage::None;
}

bool PostProcessChain::joinAfterUnrar(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return !nzb->unrarNotToDo;
    return manager->autoUnsplit;
}

void PostProcessChain::markHeadDone(NzbFiles* nzb)
{
    // Only the head runs; a report for another NZB must not end the head.
    if (!list.isEmpty() && list.first()->nzb == nzb) {
        list.first()->state = NzbToProcess::StateDone;
        emit manager->signalPostProcessStepWanted();
    }
}

void PostProcessChain::holdForSpace(NzbFiles* nzb, int step, const QString& folder, const QString& text)
{
    {
        QMutexLocker locker(&mutex);
        heldForSpace.insert(nzb, step);
        markHeadDone(nzb);
    }
    nzb->postProcessing = false;
    manager->stopForSpace(nzb, folder, DownloadNzbManager::tr("%1 - Downloads are paused").arg(text));
}

void PostProcessChain::resumeHeldForSpace()
{
    QHash<NzbFiles*, std::function<bool(JobJournal&)>> records;
    {
        QMutexLocker locker(&mutex);
        records.swap(unwrittenRecords);
    }
    // A held stage goes on only once the record it waits for is on disk.
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        NzbFiles* nzb = it.key();
        if (nzb->deleted)
            continue;
        replaying.insert(nzb);
        const std::function<bool(JobJournal&)> change = it.value();
        writeJournal(nzb, change, [this, nzb, change](const QString& error) {
            replaying.remove(nzb);
            if (nzb->deleted)
                return;
            if (error.isEmpty()) {
                std::lock_guard<std::mutex> guard(replies->lock);
                replies->unforgotten.remove(nzb);
            }
            if (!error.isEmpty()) {
                QLOG_WARN() << "The post-processing journal of" << nzb->title << "was not written:" << error;
                bool unforgotten;
                {
                    std::lock_guard<std::mutex> guard(replies->lock);
                    unforgotten = replies->unforgotten.contains(nzb);
                }
                // Stages that could not be forgotten wait whatever the error.
                const QString folder = unforgotten ? heldJournalFolder(nzb, error) : heldFolder(nzb, error);
                if (!folder.isEmpty()) {
                    {
                        QMutexLocker locker(&mutex);
                        unwrittenRecords.insert(nzb, change);
                    }
                    manager->stopForSpace(
                            nzb, folder,
                            DownloadNzbManager::tr("%1 - Downloads are paused")
                                    .arg(DownloadNzbManager::tr(
                                                 "Post-processing of %1: the job journal was not written: %2")
                                                 .arg(nzb->title, error)));
                    return;
                }
            }
            QList<QPair<NzbFiles*, HeldEnd>> ends;
            {
                QMutexLocker locker(&mutex);
                auto held = heldForSpace.find(nzb);
                if (held == heldForSpace.end())
                    return;
                const int step = held.value();
                heldForSpace.erase(held);
                releaseHeld(nzb, step, &ends);
            }
            for (const auto& end : qAsConst(ends))
                finishEnd(end.first, end.second.success, end.second.result, end.second.report);
            emit manager->signalPostProcessStepWanted();
        });
    }

    QList<QPair<NzbFiles*, HeldEnd>> ends;
    QMutexLocker locker(&mutex);
    if (heldForSpace.isEmpty())
        return;
    QHash<NzbFiles*, int> kept;
    for (auto it = heldForSpace.cbegin(); it != heldForSpace.cend(); ++it) {
        NzbFiles* nzb = it.key();
        if (nzb->deleted)
            continue;
        // Its record is being written again: it goes on once that lands.
        if (replaying.contains(nzb)) {
            kept.insert(nzb, it.value());
            continue;
        }
        releaseHeld(nzb, it.value(), &ends);
    }
    heldForSpace.swap(kept);
    locker.unlock();
    for (const auto& end : qAsConst(ends))
        finishEnd(end.first, end.second.success, end.second.result, end.second.report);
    emit manager->signalPostProcessStepWanted();
}

void PostProcessChain::releaseHeld(NzbFiles* nzb, int step, QList<QPair<NzbFiles*, HeldEnd>>* ends)
{
    if (step == kStepEnd) {
        *ends << qMakePair(nzb, heldEnds.take(nzb));
        return;
    }
    if (step == kStepBegin) {
        // Its journal is read again, from the event loop: the lock is held here.
        const QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive]() {
                    if (!alive || alive->deleted)
                        return;
                    QMutexLocker locker(&mutex);
                    if (!alive->allFilesFinished || !queuedNzbs.contains(alive) ||
                        heldForSpace.contains(alive))
                        return;
                    begin(alive, locker);
                },
                Qt::QueuedConnection);
        return;
    }
    auto* entry = new NzbToProcess;
    entry->nzb = nzb;
    entry->step = step;
    entry->state = NzbToProcess::StateWaiting;
    if (entry->step == NzbToProcess::StepPar2) {
        // The check starts over from the first index file.
        nzb->par2FileInfos = DownloadNzbManager::listPar2IndexFiles(nzb->tempFolder);
        if (nzb->par2FileInfos.isEmpty()) {
            delete entry;
            return;
        }
        entry->parityJob = newParityJob(nzb, true);
    }
    list.append(entry);
}

// A report for an NZB taken off the list only ends its stage.
void PostProcessChain::dropDeletedNzb(NzbFiles* nzb)
{
    markHeadDone(nzb);
    par2Unrepaired.remove(nzb);
    par2Vouched.remove(nzb);
}

void PostProcessChain::endNzb(NzbFiles* nzb, bool success, bool result, const std::function<void()>& report)
{
    // A repair that was needed and could not be made leaves damaged files
    // behind; only an extraction that checked every file clears that.
    if (par2Unrepaired.remove(nzb))
        success = false;
    // Missing or damaged articles leave a success only to a PAR2 check.
    if (!par2Vouched.remove(nzb) && !nzb->allFilesClean())
        success = false;
    // The outcome is settled: a restart only finishes the clean-up. The end
    // is told once that is on disk; on a full disk it waits for room: a
    // clean-up started without the record would, after a crash, run the
    // stages again on moved files.
    const HeldEnd end{success, result, report};
    recordThen(
            nzb, kStepEnd,
            [success, result](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Ended;
                journal.success = success;
                journal.extracted = result;
                return true;
            },
            [this, nzb, end]() { finishEnd(nzb, end.success, end.result, end.report); },
            [this, nzb, end]() { heldEnds.insert(nzb, end); });
}

void PostProcessChain::finishEnd(NzbFiles* nzb, bool success, bool result,
                                 const std::function<void()>& report)
{
    nzb->postProcessOk = success;
    nzb->setFinished(true);
    {
        QMutexLocker locker(&mutex);
        markHeadDone(nzb);
    }
    nzb->extracted = result;
    if (report)
        report();
    // Outside the lock: the receiver starts the clean-up and may call back.
    emit manager->signalNzbFinished(nzb);
}

// The caller holds mutex and has checked that the NZB still has a
// PAR2 index file to verify with. Only the first job of an NZB carries the
// folder listing it was decided on.
ParityJob PostProcessChain::newParityJob(NzbFiles* nzb, bool withFolderFiles)
{
    const QFileInfoList folderFiles =
            QDir(nzb->tempFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    ParityJob job;
    job.jobId = par2JobCounter++;
    par2Jobs.insert(job.jobId, nzb);
    job.par2FileCount = nzb->par2FileInfos.size();
    job.dataFileCount = folderFiles.size() - nzb->par2FileInfos.size();
    job.par2File = nzb->takeFirstPar2FileInfo().absoluteFilePath();
    job.appFolder = QCoreApplication::applicationDirPath();
    job.workFolder = nzb->tempFolder;
    job.resultText = QStringLiteral("0");
    job.journaled = true;
    job.removed = nzb->removedFlag;
    if (withFolderFiles)
        job.folderFiles = folderFiles;
    return job;
}

bool PostProcessChain::queueNextParityJob(NzbFiles* nzb)
{
    ParityJob job;
    {
        QMutexLocker locker(&mutex);
        if (nzb->par2FileInfos.isEmpty())
            return false;
        job = newParityJob(nzb, false);
    }
    if (ParityWorker* worker = parity)
        worker->addJob(job);
    return true;
}

void PostProcessChain::par2Done(const ParityJob& job, int code)
{
    NzbFiles* nzb;
    {
        QMutexLocker locker(&mutex);
        nzb = par2Jobs.value(job.jobId, nullptr);
        if (!nzb)
            return;
        if (nzb->deleted) {
            dropDeletedNzb(nzb);
            return;
        }
    }
    const QString base = QFileInfo(job.par2File).completeBaseName();

    if (code == ParityWorker::StatusNoSpace) {
        // Also a journal that could not be read before a repair.
        const bool unreadable = JobJournal::isReadError(job.resultText);
        holdForSpace(nzb, NzbToProcess::StepPar2, unreadable ? journalFolder(nzb) : job.workFolder,
                     unreadable ? DownloadNzbManager::tr(
                                          "Post-processing of %1: the job journal was not written: %2")
                                          .arg(nzb->title, job.resultText)
                                : DownloadNzbManager::tr("Par2: not enough space to repair - %1: %2")
                                          .arg(base, job.resultText));
        return;
    }
    if (code == ParInterface::StatusRepairNotPossible) {
        const quint64 needed = job.resultText.toULongLong();
        const QList<NzbFile*> volumes = nzb->selectPar2Volumes(needed, base);
        const QList<NzbFile*> resumed =
                manager->resumeFilesFirst(volumes, [this, nzb](const QList<NzbFile*>& files) {
                    // Set before a connection can take one of the segments, so a
                    // quick decode cannot have its flag overwritten.
                    nzb->addToSizeToDownload(files);
                    nzb->updateFinishedFlag();
                    QMutexLocker locker(&mutex);
                    markHeadDone(nzb);
                    nzb->postProcessing = false;
                });
        // Emitted without the queue lock: the panel's slots run directly here.
        for (NzbFile* volume : qAsConst(resumed))
            emit manager->signalFileResumed(volume);
        if (!resumed.isEmpty()) {
            // Everything is verified again once the volumes are decoded.
            par2Unrepaired.remove(nzb);
            par2Vouched.remove(nzb);
            emit manager->signalPar2Finished(
                    DownloadNzbManager::tr("Par2: need more par2 volumes to repair - %1").arg(base),
                    job.resultText, nzb);
            return;
        }
        par2Unrepaired.insert(nzb);
        par2Vouched.remove(nzb);
        emit manager->signalPar2Finished(
                DownloadNzbManager::tr("Par2: repair is not possible (No more Par2 file(s) to download) - %1")
                        .arg(base),
                job.resultText, nzb);
    } else if (code == ParInterface::StatusSuccess) {
        if (!par2Unrepaired.contains(nzb))
            par2Vouched.insert(nzb);
        emit manager->signalPar2Finished(DownloadNzbManager::tr("Par2: success - %1").arg(base),
                                         QStringLiteral("0"), nzb);
    } else {
        const QString message = DownloadNzbManager::tr("%1: ").arg(base) + par2CodeText(code);
        nzb->postProcessOk = false;
        nzb->setFinished(true);
        emit manager->signalPar2Finished(message, job.resultText, nzb);
        endNzb(nzb, false, false);
        return;
    }

    if (queueNextParityJob(nzb))
        return;
    // The next stage starts once the verdict is on disk.
    switch (stageAfterPar2(nzb)) {
    case NextStage::Extraction:
        recordPar2Verdict(nzb, NzbToProcess::StepUnrar, [this, nzb]() { emit manager->signalStartUnrar(nzb); });
        break;
    case NextStage::Joining:
        recordPar2Verdict(nzb, NzbToProcess::StepUnsplit,
                          [this, nzb]() { emit manager->signalStartUnsplit(nzb); });
        break;
    case NextStage::None:
        endNzb(nzb, true, false);
        break;
    }
}

void PostProcessChain::par2Progress(quint32 jobId, const QString& text)
{
    NzbFiles* nzb;
    {
        QMutexLocker locker(&mutex);
        nzb = par2Jobs.value(jobId, nullptr);
    }
    emit manager->signalPar2Progress(text, nzb);
}

void PostProcessChain::startUnrar(NzbFiles* nzb)
{
    if (!nzb)
        return;
    nzb->destinationPinned = true;
    UnrarJob job;
    job.appFolder = QCoreApplication::applicationDirPath();
    job.jobId = unrarJobCounter++;
    unrarJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.extractFolder = targetFolderOf(nzb);
    job.archivePassword = nzb->password;
    job.journaled = true;
    job.removed = nzb->removedFlag;
    if (UnrarWorker* worker = unrar)
        worker->addJob(job);
}

void PostProcessChain::unrarProgress(const QString& text, quint32 jobId)
{
    emit manager->signalUnrarProgress(text, unrarJobs.value(jobId, nullptr));
}

void PostProcessChain::unrarDone(const UnrarJob& job, int code, quint32 status)
{
    NzbFiles* nzb = unrarJobs.value(job.jobId, nullptr);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&mutex);
        dropDeletedNzb(nzb);
        return;
    }
    // Whatever the outcome, what the extraction wrote belongs to this NZB,
    // also what a run killed before this one had placed.
    QStringList written = job.archiveFiles;
    JobJournal journal;
    if (journal.load(nzb->tempFolder)) {
        for (const QString& path : qAsConst(journal.placed)) {
            if (!written.contains(path))
                written << path;
        }
    }
    extractedFiles.insert(nzb, written);
    extractedOwners.insert(nzb, QPointer<NzbFiles>(nzb));

    switch (code) {
    case UnrarWorker::Extracted:
        emit manager->signalUnrarFinished(nzb, true);
        // Every extracted file passed the archive's own checks.
        par2Unrepaired.remove(nzb);
        endNzb(nzb, true, true);
        return;
    case UnrarWorker::NoSpace:
        holdForSpace(nzb, NzbToProcess::StepUnrar, job.noSpaceFolder, job.errorText);
        return;
    case UnrarWorker::NoArchive:
        nzb->postProcessOk = true;
        nzb->extracted = false;
        emit manager->signalUnrarNoFileFound(nzb);
        break;
    case UnrarWorker::DestinationFailed:
    case UnrarWorker::OpenFailed:
    case UnrarWorker::ListFailed:
    case UnrarWorker::HeaderFailed:
    case UnrarWorker::Stopped:
    case UnrarWorker::FilesFailed:
    case UnrarWorker::PasswordNeeded: {
        const QString text = unrarErrorText(code);
        endNzb(nzb, false, false, [this, nzb, text] { emit manager->signalUnrarError(text, nzb); });
        return;
    }
    default:
        emit manager->signalUnrarError(
                DownloadNzbManager::tr("Unrar error: exit code: %1, exit status: %2").arg(code).arg(status),
                nzb);
        nzb->postProcessOk = false;
        nzb->extracted = false;
        break;
    }
    if (joinAfterUnrar(nzb))
        emit manager->signalStartUnsplit(nzb);
    else
        endNzb(nzb, nzb->postProcessOk, false);
}

void PostProcessChain::startUnsplit(NzbFiles* nzb)
{
    if (!nzb)
        return;
    nzb->destinationPinned = true;
    UnsplitJob job;
    job.jobId = unsplitJobCounter++;
    unsplitJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.targetFolder = targetFolderOf(nzb);
    job.journaled = true;
    job.removed = nzb->removedFlag;
    if (UnsplitWorker* worker = unsplit)
        worker->addJob(job);
}

void PostProcessChain::unsplitProgress(quint32 jobId, quint32 part, quint32 parts)
{
    NzbFiles* nzb = unsplitJobs.value(jobId, nullptr);
    if (!nzb || nzb->deleted)
        return;
    emit manager->signalUnsplitProgress(nzb, part, parts);
}

void PostProcessChain::unsplitDone(const UnsplitJob& job, int code, const QString& text)
{
    NzbFiles* nzb = unsplitJobs.value(job.jobId, nullptr);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&mutex);
        dropDeletedNzb(nzb);
        return;
    }
    if (code == UnsplitWorker::NoSpace) {
        holdForSpace(nzb, NzbToProcess::StepUnsplit, job.noSpaceFolder, text);
        return;
    }
    bool success = nzb->postProcessOk;
    if (code == UnsplitWorker::Joined)
        success = true;
    else if (code != UnsplitWorker::NoSplitSet)
        success = false;
    if (code == UnsplitWorker::NoSplitSet) {
        endNzb(nzb, success, false, [this, nzb] { emit manager->signalUnsplitNoFileFound(nzb); });
        return;
    }
    const QString shown = code == UnsplitWorker::Joined ? QString() : text;
    endNzb(nzb, success, code == UnsplitWorker::Joined,
           [this, nzb, shown] { emit manager->signalUnsplitDone(nzb, shown); });
}
