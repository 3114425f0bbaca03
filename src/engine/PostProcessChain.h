#pragma once

#include "engine/ParityJob.h"
#include "engine/PostProcessJobs.h"
#include "engine/PostProcessJournalWriter.h"
#include "engine/PostProcessVerdicts.h"
#include "engine/PostProcessWorkers.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <functional>

class DownloadNzbManager;
class JobJournal;
class QMutexLocker;
class NzbFile;
class NzbFiles;
class NzbToProcess;
class ParityWorker;
class UnrarWorker;
class UnsplitWorker;

// What happens to an NZB once its files are decoded: the post-processing
// list, of which only the head runs, and the stages PAR2, extraction and
// joining, each handed to its worker, each report deciding the next stage.
// Owned by the download manager, whose slots and signals are its public face:
// the slots forward here, the reports go out as the manager's signals.
//
// The list is guarded by the chain's own mutex, taken after the manager's
// queue mutexes and before a worker's job queue. The job tables and the
// stage outcomes are touched in the GUI thread only.
class PostProcessChain
{
public:
    explicit PostProcessChain(DownloadNzbManager* manager);
    // List entries are left: queued events may still point at them. Journal
    // writes still queued land, but their reports are no longer delivered.
    ~PostProcessChain();

    PostProcessChain(const PostProcessChain&) = delete;
    PostProcessChain& operator=(const PostProcessChain&) = delete;

    // The workers the stages go to (null: the stage's jobs are dropped, and
    // a PAR2 entry waits). Their reports are connected to the manager's slots.
    void setWorkers(ParityWorker* parity, UnrarWorker* unrar, UnsplitWorker* unsplit);
    void startWorkers();
    // Disconnects them, raises their stop flags and joins them within boundMs.
    void stopWorkers(int boundMs);

    // A decoded file (processDecodedFile): queues its NZB once all its files
    // are finished.
    void fileDecoded(NzbFile* file);
    // The NZB's files were queued for download again.
    void allowAgain(NzbFiles* nzb);
    // Files of the NZB download again: what its journal says an earlier
    // post-processing decided no longer holds (what it made stays known).
    // Written after the journal writes asked for before, off this thread.
    void forgetStages(NzbFiles* nzb);
    // The NZB was taken off the list: its journal writes not yet made are
    // dropped, so a removal of its journal asked for now finds nothing
    // written after it.
    void dropJournalWrites(NzbFiles* nzb);
    // The NZBs of these working folders left the list: the workers end what
    // they do ahead of their stages. Does not wait.
    void downloadsGone(const QStringList& workFolders);
    // The queue step: starts the head entry, drops done and doubled entries.
    void step();
    int count();
    QStringList getExtractedFiles(NzbFiles* nzb) const;
    // The NZB is about to be freed: everything kept about it goes. False,
    // keeping everything, while one of its stages still waits or runs.
    bool forget(NzbFiles* nzb);
    // The NZB ended and downloads again: the verdicts and extracted files
    // of its last run no longer speak for its files.
    void forgetRun(NzbFiles* nzb);

    void par2Done(const ParityJob& job, int code);
    void par2Progress(quint32 jobId, const QString& text);
    void startUnrar(NzbFiles* nzb);
    void unrarProgress(const QString& text, quint32 jobId);
    void unrarDone(const UnrarJob& job, int code, quint32 status);
    void startUnsplit(NzbFiles* nzb);
    void unsplitProgress(quint32 jobId, quint32 part, quint32 parts);
    void unsplitDone(const UnsplitJob& job, int code, const QString& text);
    // Play after a full disk: the stages that stopped for lack of space run again.
    void resumeHeldForSpace();

private:
    struct HeldEnd
    {
        bool success = false;
        bool result = false;
        std::function<void()> report;
    };
    // The folder of the NZB's journal, and the folders a journal write that
    // failed with error holds the NZB for and tells (PostProcessChain.cpp).
    static QString journalFolder(const NzbFiles* nzb);
    static QString heldFolder(const NzbFiles* nzb, const QString& error);
    static QString heldJournalFolder(const NzbFiles* nzb, const QString& error);
    enum class NextStage { Extraction, Joining, None };
    NextStage stageAfterPar2(const NzbFiles* nzb) const;
    bool joinAfterUnrar(const NzbFiles* nzb) const;
    // A restarted NZB whose journal has a stage behind it.
    void resumeFromJournal(NzbFiles* nzb, const JobJournal& journal);
    // Keeps the PAR2 verdict, then goes on to the next stage, step, with
    // next; on a full disk the NZB waits for room instead (see recordThen).
    void recordPar2Verdict(NzbFiles* nzb, int step, std::function<void()> next);
    // Writes a stage's change to the journal off this thread, then runs next
    // here; on a full disk the NZB is held at step (kStepEnd: only its end
    // is left; held is run first) and the change kept to be written again
    // after Play. Other failures are only logged: the journal speaks only
    // for a crash. An NZB removed meanwhile only has its stage ended.
    void recordThen(NzbFiles* nzb, int step, const std::function<bool(JobJournal&)>& change,
                    std::function<void()> next, std::function<void()> held = nullptr);
    static constexpr int kStepEnd = -1;
    // Held before its first stage: its journal could not be read.
    static constexpr int kStepBegin = -2;
    // Decides the first stage of an NZB whose files are all decoded, from
    // its journal (mutex held by locker; it may be unlocked).
    void begin(NzbFiles* nzb, QMutexLocker& locker);
    // The stage of a held NZB whose record is now written goes on (mutex held);
    // an end is added to ends.
    void releaseHeld(NzbFiles* nzb, int step, QList<QPair<NzbFiles*, HeldEnd>>* ends);
    // The write forgetting the NZB's stages failed with error: it is told,
    // and held until Play writes it (manager's thread).
    void holdUnforgotten(NzbFiles* nzb, const QString& error);
    // Keeps the forgetting of the NZB's stages to be written on Play (mutex held).
    void oweForgetLocked(NzbFiles* nzb);
    void markHeadDone(NzbFiles* nzb);  // mutex held
    // A stage that found its disk full: the NZB keeps every file and waits
    // for Play (or a restart, through its journal) to run the stage again.
    void holdForSpace(NzbFiles* nzb, int step, const QString& folder, const QString& text);
    void dropDeletedNzb(NzbFiles* nzb);  // mutex held
    // Ends the NZB: flags, head entry done, then the stage's report (when
    // given) and signalNzbFinished.
    void endNzb(NzbFiles* nzb, bool success, bool result, const std::function<void()>& report = nullptr);
    // The end once its outcome is in the journal.
    void finishEnd(NzbFiles* nzb, bool success, bool result, const std::function<void()>& report);
    bool queueNextParityJob(NzbFiles* nzb);
    // Tells the PAR2 worker that no parity job of nzb's folder is to come.
    void par2StageOver(NzbFiles* nzb);

    DownloadNzbManager* const manager;
    PostProcessWorkers workers;

    QMutex mutex;
    QList<NzbToProcess*> list;  // mutex
    // NZBs whose post-processing was queued (or ended) since their files
    // were last queued for download (mutex): decoders finishing the last two
    // files at once must not queue an NZB twice.
    QSet<NzbFiles*> queuedNzbs;
    // NZBs whose stage (an NzbToProcess step) waits for room; mutex.
    QHash<NzbFiles*, int> heldForSpace;
    // Journal changes of held NZBs still to be written before they go on; mutex.
    QHash<NzbFiles*, std::function<bool(JobJournal&)>> unwrittenRecords;
    QHash<NzbFiles*, HeldEnd> heldEnds;  // held NZBs whose end waits for its record; GUI thread
    // Held NZBs whose record is being written again after Play; GUI thread.
    QSet<NzbFiles*> replaying;
    // The journal's writes; its counts are guarded by mutex, declared before it.
    PostProcessJournalWriter journalWriter;
    PostProcessJobs jobs;          // PAR2 jobs: mutex; the others: GUI thread
    PostProcessVerdicts verdicts;  // GUI thread
};
