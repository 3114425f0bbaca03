#include "postprocess/ThreadUnsplit.h"

#include <QDir>
#include <QFile>

#include <memory>

#include "engine/JobJournal.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/JoinRecord.h"
#include "postprocess/UnsplitBuilder.h"

ThreadUnsplit::ThreadUnsplit(QObject* parent) : UnsplitWorker(parent)
{
    qRegisterMetaType<UnsplitJob>("UnsplitJob");
}

ThreadUnsplit::~ThreadUnsplit() = default;

void ThreadUnsplit::addJob(const UnsplitJob& job)
{
    jobs.add(job);
}

void ThreadUnsplit::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    jobs.clear();
    stopRequested = false;
    QThread::start(priority);
}

void ThreadUnsplit::slotProgress(quint32 part, quint32 parts)
{
    emit UpdateProgressSignal(currentJobId.loadAcquire(), part, parts);
}

void ThreadUnsplit::run()
{
    while (!stopRequested) {
        UnsplitJob job;
        if (!jobs.takeNext(job)) {
            jobs.waitForJob(stopRequested);
            continue;
        }

        job.joinedParts.clear();
        currentJobId.storeRelease(job.jobId);
        const JobJournal::JobScope scope(job.workFolder, job.removed);

        // What a killed run of this job was writing goes before anything else,
        // and so do the parts of a set it had joined but not yet deleted.
        std::unique_ptr<JoinRecord> record;
        bool joinedBefore = false;
        if (job.journaled) {
            record.reset(new JoinRecord(job.workFolder));
            record->removeLeftovers();
            joinedBefore = record->finishPartDeletion(&job.joinedParts);
        }

        std::unique_ptr<AbstractSplit> split;
        if (!job.workFolder.isEmpty() && QDir(job.workFolder).exists()) {
            split.reset(UnsplitBuilder::createXtremSplit(job.workFolder, job.pendingSets));
            if (!split)
                split.reset(UnsplitBuilder::createGenericSplit(job.workFolder, job.pendingSets));
        }
        if (!split) {
            // The sets were joined before the program stopped: that is the outcome.
            if (joinedBefore)
                emit unsplitDoneSignal(job, Joined, QString());
            else
                emit unsplitDoneSignal(job, NoSplitSet, tr("Unsplit: no split file found"));
            continue;
        }

        // The id travels with each report: the queued receivers may see it
        // after this thread has moved on to the next job.
        const quint32 jobId = job.jobId;
        split->cancelFlag = &stopRequested;
        split->removedFlag = job.removed.get();
        split->record = record.get();
        const QMetaObject::Connection progress = connect(
                split.get(), &AbstractSplit::signalProgress, split.get(),
                [this, jobId](quint32 part, quint32 parts) { emit UpdateProgressSignal(jobId, part, parts); },
                Qt::DirectConnection);

        // What the journal could not note stops the job before the step it
        // guards; the run after Play joins again from what is left.
        const auto journalFull = [&job, &record, this] {
            if (!record || record->fullFolder().isEmpty())
                return false;
            job.noSpaceFolder = record->fullFolder();
            const QString why = record->fullError();
            emit unsplitDoneSignal(job, NoSpace,
                                   JobJournal::isReadError(why)
                                           ? tr("Unsplit: the job journal was not written: %1").arg(why)
                                           : tr("Unsplit: not enough space in %1 for the job journal: %2")
                                                     .arg(record->fullFolder(), why));
            return true;
        };
        for (;;) {
            if (split->unsplit(job.targetFolder)) {
                if (journalFull())
                    break;
                if (!split->noSpaceFolder.isEmpty()) {
                    // The parts stay; the join runs again once there is room.
                    job.noSpaceFolder = split->noSpaceFolder;
                    emit unsplitDoneSignal(job, NoSpace, split->errorText);
                } else {
                    emit unsplitDoneSignal(job, JoinFailed, split->errorText);
                }
                break;
            }
            job.joinedParts.append(split->partFiles);
            // Its NZB left the list: its parts and its next sets stay as they are.
            if (job.removed && *job.removed) {
                emit unsplitDoneSignal(job, JoinFailed, tr("Unsplit: stopped"));
                break;
            }
            if (deleteSourceFiles && !job.keepParts) {
                // Written down first: a run killed half-way through the
                // deletion finishes it instead of finding half a set.
                if (record && !record->partsJoined(split->partFiles,
                                                   job.targetFolder + QLatin1Char('/') + split->outputName)) {
                    journalFull();
                    break;
                }
                for (const QString& part : qAsConst(split->partFiles))
                    QFile::remove(part);  // a part that stays behind does not fail the job
                if (record)
                    record->partsDeleted(split->partFiles);
            }
            if (!job.pendingSets.isEmpty())
                job.pendingSets.removeFirst();
            if (job.pendingSets.isEmpty()) {
                emit unsplitDoneSignal(job, Joined, QString());
                break;
            }
            split->setFile(job.pendingSets.first());
        }

        disconnect(progress);
        split.reset();
        // A failed join has removed its hidden file; its note goes too.
        if (record)
            record->removeLeftovers();
    }
}
