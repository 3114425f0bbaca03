#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Writes queue records and their change logs on a thread of its own, in the
// order they were asked for, so the GUI thread never waits on the disk.
// Appends that arrive together share one sync per file; a whole record is
// written as RecordFile writes it. flush() waits until everything asked so
// far is on disk. A failed append leaves the file as it was and stops later
// appends to it until a whole record replaces it, so a log never holds a gap.
class RecordWriter
{
public:
    RecordWriter();
    // Writes what is queued, then ends its thread.
    ~RecordWriter();

    // Adds bytes to the end of a file (owner-only, made when missing);
    // fresh: the file is emptied first.
    void append(const QString& path, const QByteArray& bytes, bool fresh);
    // Writes a whole record, then its backup copy, then removes the files
    // named (the log the record takes in). On failure nothing is removed
    // and later appends to those files are refused. owner (non-zero) names
    // the queued NZB the record is of, whatever its id (see below).
    void replace(const QString& path, const QByteArray& data, const QString& backup,
                 const QStringList& removeAfter, quint64 owner = 0);

    // Removes files, in the order given, after what is queued before. A
    // file that stays (anything but a missing one) is a failed write.
    void remove(const QStringList& paths);
    // The same, the names made by names() on the writer's thread: thousands
    // of records leaving at once cost the caller nothing to name.
    void remove(std::function<QStringList()> names);
    // Removes files once a record of owner is on disk: after what is queued
    // before when the last write of one landed, else after the next that
    // lands, under whatever id (records are renumbered). Until then they
    // are all there is of that NZB (a handed-over NZB file).
    void removeOnceRecorded(const QStringList& paths, quint64 owner);
    // A record of owner was written by the caller itself: what waits for it
    // goes, after what is queued before.
    void recordLanded(quint64 owner);
    // Owner left the queue (deleted, or ended): what waited for its record
    // goes, now and when asked later.
    void releaseOwner(quint64 owner);
    // Runs work on the writer's thread, after what is queued before and
    // before what comes after: disk work that must keep its place among
    // the records' writes, off the caller's thread.
    void perform(std::function<void()> task);
    // Whether the last whole write of path failed (and it was not removed
    // since); as of the writes done so far, so exact on the writer's thread
    // (in a task, a removal's names or the listener).
    bool lastWriteFailed(const QString& path) const;
    // Why that write failed; empty when it did not.
    QString lastWriteError(const QString& path) const;

    // Waits until every write asked for so far is done and synced.
    void flush();
    // As flush, giving up after timeoutMs; true when everything is done.
    bool flush(int timeoutMs);
    bool idle() const;
    // The writes asked for so far, and those done (synced or failed): a
    // write asked for is done once written() reaches the ticket() read
    // right after asking.
    quint64 ticket() const;
    quint64 written() const;
    // Called on the writer's thread after each batch, with written(). Once
    // this returns, the listener it replaced is not running and will not
    // be called again.
    void setWrittenListener(std::function<void(quint64)> listener);
    // The failed writes since the last call: (path, error text).
    QList<QPair<QString, QString>> takeErrors();
    // Syncs done so far (appends grouped per batch and file).
    quint64 syncCount() const;
    // Whole records written so far.
    quint64 recordCount() const;

private:
    struct Job
    {
        bool whole = false;
        bool removal = false;
        std::function<void()> task;
        std::function<QStringList()> names;  // a removal's names, made when it runs
        QString path;
        QByteArray data;
        bool fresh = false;
        QString backup;
        QStringList removeAfter;
        quint64 owner = 0;  // the NZB a record or a waiting removal is of
        bool landed = false;
        bool release = false;
    };

    // Queues a job after what is asked before, and wakes the writer.
    void push(Job job);
    void run();
    void writeBatch(std::deque<Job>& jobs);
    void fail(const QString& path, const QString& error);
    void removeOwed(quint64 owner);

    mutable std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<Job> queue;
    quint64 asked = 0;
    quint64 finished = 0;
    quint64 syncs = 0;
    quint64 wholeWrites = 0;
    bool stopping = false;
    QList<QPair<QString, QString>> errors;
    QSet<QString> refused;  // touched by the writer thread only
    // By owner, writer thread only: the files waiting for a record of it,
    // the owners whose last record write landed, and those that left.
    QHash<quint64, QStringList> owedRemovals;
    QSet<quint64> recordedOwners;
    QSet<quint64> goneOwners;
    // Whole records whose last write failed, with why; written by the writer
    // thread, under lock.
    QHash<QString, QString> failedWhole;
    std::function<void(quint64)> writtenListener;
    bool listenerRunning = false;
    std::thread thread;
};
