#pragma once

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class JobJournal;
class NzbFiles;
class QMutex;
class QObject;

// The post-processing journal writes of the chain: made on the queue
// records' writer, in their place among its writes, their replies delivered
// on the manager's thread. What it counts per NZB is guarded by the chain's
// mutex, so the chain can tell under its own lock whether an NZB still has
// a write on its way.
class PostProcessJournalWriter
{
public:
    // unforgotten is told, on the manager's thread, of an NZB whose stages
    // could not be forgotten and why.
    PostProcessJournalWriter(QObject* target, QMutex& chainMutex,
                             std::function<void(NzbFiles*, const QString&)> unforgotten);
    // Writes still queued land, but their replies are no longer delivered.
    ~PostProcessJournalWriter();

    PostProcessJournalWriter(const PostProcessJournalWriter&) = delete;
    PostProcessJournalWriter& operator=(const PostProcessJournalWriter&) = delete;

    // What new downloads make of a journal: the stages decided no longer
    // hold. False when there was nothing to forget.
    static bool forgetDecidedStages(JobJournal& journal);

    // Runs change on the NZB's journal on the queue records' writer, in its
    // place among their writes and after every journal write asked before;
    // then landed gets, on the manager's thread, the write's error (empty
    // when written or nothing changed). Until then the NZB counts as busy.
    void write(NzbFiles* nzb, const std::function<bool(JobJournal&)>& change,
               std::function<void(const QString&)> landed);
    // Forgets the stages the NZB's journal holds, written after the writes
    // asked for before. Nothing waits for it: it names the NZB by its folder.
    void forgetStages(NzbFiles* nzb);
    // Drops the NZB's writes not yet made (it was taken off the list).
    void dropWrites(NzbFiles* nzb);

    // Chain's mutex held: a write or read of the NZB's journal is on its way.
    bool busyLocked(NzbFiles* nzb) const;
    // Chain's mutex held: the NZB is freed; nothing is kept about it.
    void forgetLocked(NzbFiles* nzb);

    // The error of the failed write that was to forget the NZB's stages;
    // empty when none failed, or a later one forgot them.
    QString unforgottenError(const NzbFiles* nzb) const;
    bool isUnforgotten(const NzbFiles* nzb) const;
    void clearUnforgotten(const NzbFiles* nzb);
    // A write forgetting the NZB's stages is asked for and not yet on disk.
    bool isForgetting(const NzbFiles* nzb) const;

private:
    // The flag that drops the NZB's writes not yet made (set once it is removed).
    std::shared_ptr<std::atomic<bool>> dropFlag(NzbFiles* nzb);
    // Runs task on the writer's thread; its reply, on the manager's thread.
    void offThread(NzbFiles* nzb, std::function<std::function<void()>()> task);

    QMutex& mutex;
    const std::function<void(NzbFiles*, const QString&)> unforgotten;
    // Journal reads and writes asked for and not yet reported back, per NZB,
    // and the flag that drops an NZB's writes; chain's mutex.
    QHash<NzbFiles*, int> journalWork;
    QHash<NzbFiles*, std::shared_ptr<std::atomic<bool>>> journalDrops;
    // Where the writer's thread sends its replies; cleared when this goes.
    struct Replies;
    std::shared_ptr<Replies> replies;
};
