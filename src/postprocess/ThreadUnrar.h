#pragma once

#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <string>

#include "engine/JobJournal.h"
#include "engine/UnrarWorker.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/WorkerJobQueue.h"
#include "postprocess/WriteBehind.h"

class CopyRecord;
class ThreadUnrar;

// User data of the UnRAR callback while a set is walked.
struct UnrarVolumeProgress
{
    ThreadUnrar* owner = nullptr;
    quint64 volumesOpened = 0;
    quint64 volumesTotal = 0;
    std::wstring password;
    QString currentVolume;  // the volume the library reads
    // The file the library is writing, its data handed on to the disk as
    // it comes (the library writes each block once told of it).
    QString writingPath;
    int writingFd = -1;
    qint64 writingTold = 0;
    WriteBehind writeBehind;

    void beginEntry(const QString& path);
    void dataComing(qint64 size);
    void endEntry();
};

// Extracts every RAR set of a job's source folder (workFolder) into its
// destination (extractFolder), one job after the other. Each job is reported
// once by unrarDoneSignal with one of the UnrarWorker codes.
// Entries that are absolute, climb with "..", are links, or would land outside
// the destination are never written; they fail their set with -8.
// A set is extracted into a private folder inside the destination, then its
// files are renamed in without ever replacing a file already there: a taken
// name gets the clean-up's collision name (movie.avi -> movie1.avi). The job's
// archiveFiles lists the files placed, as absolute paths, and nothing else.
class ThreadUnrar : public UnrarWorker
{
    Q_OBJECT
public:
    explicit ThreadUnrar(QObject* parent = nullptr);
    ~ThreadUnrar() override;

    // Queues a copy for the current run (or the next start()).
    void addJob(const UnrarJob& job) override;

    // Begins a run: drops every job left from before it and clears the stop
    // flag, before the thread runs, so a job queued right after start()
    // returns is worked. A running worker is left as it is.
    void start(QThread::Priority priority = QThread::InheritPriority) override;

    // Owner's stop: the file being written is abandoned (the library's data
    // callback answers -1) and never moves in; the files already whole do.
    // The job is reported -7.
    std::atomic<bool> stopRequested{false};
    void requestStop() override
    {
        stopRequested = true;
        jobs.wake();
    }
    void downloadsGone(const QStringList& workFolders) override;
    // Delete the volumes of each extracted set (unless AlwaysKeepUnrarFiles).
    std::atomic<bool> deleteSourceFiles{true};

    // A download's sets extracted while it arrived: a set whose early output
    // is whole and still matches its volumes is only moved in (journaled
    // jobs alone; null for none).
    std::shared_ptr<RarEarlyExtractor> earlyExtractor;

    QStringList collectFirstVolumes(const QString& folder);
    void emitVolumeProgress();

    // Problems of the last set walked (library codes, skipped entries).
    QStringList getLastSetErrors() const;

    static int unrarCallback(unsigned int msg, long userData, long p1, long p2);

signals:
    void beginUnrarSignal(UnrarJob job);
    void ErrorUnrarSignal(QString text);

protected:
    void run() override;

private:
    // The job's NZB left the list: its extraction ends, as a stop does, and
    // nothing more of it moves in.
    bool jobRemoved() const { return currentJob.removed && *currentJob.removed; }
    bool halted() const { return stopRequested || jobRemoved(); }
    // Deletes what is left of the volumes of sets an interrupted run of this
    // job extracted (noted in its journal); true when there were any.
    bool finishVolumeDeletion();
    Code processJob();
    // The job's no-space report: the folder, what could not be written, its size.
    void noteNoSpace(const QString& folder, const QString& what, quint64 size);
    Code extractSet(const QString& volume, const QStringList& setVolumes);
    // volumePaths: the set's volumes to note as extracted with the files
    // placed (none when they are kept); volumesNoted says whether they were.
    Code placeEarlySet(const RarEarlyExtractor::Output& early, const QStringList& setVolumes,
                       const QStringList& volumePaths, bool* volumesNoted);
    // Waits until every file of staging is on the disk; one that cannot get
    // there is removed, with its text in errors (and the job's no-space
    // report, full set, when the disk was full). False when one failed.
    bool syncStaged(const QString& staging, const QString& destination, QStringList& errors, bool* full);
    // True, with the job's no-space report, when a journal write failed
    // (error, empty when it did not) because the journal's folder is full.
    bool journalFull(const QString& error);
    // Moves what staging holds into destination without replacing a user's
    // file, noting it in the job's journal; false when something stayed.
    // notedStaging, when given, leaves the journal in the same write.
    // journalWasFull: set when nothing moved because the files could not be
    // noted first for lack of space (staging is then removed).
    // volumePaths, when given, are noted as extracted volumes in the write
    // that notes the files placed, once every file moved in (volumesNoted
    // set then; journalWasFull when that write found no room).
    bool placeStaged(const QString& staging, const QString& destination, CopyRecord* copies,
                     QStringList& errors, const QString& notedStaging, bool* journalWasFull,
                     const QStringList& volumePaths = QStringList(), bool* volumesNoted = nullptr);
    void report(int code);

    WorkerJobQueue<UnrarJob> jobs;
    UnrarVolumeProgress volumeProgress;
    UnrarJob currentJob;
    QStringList firstVolumes;
    // The identities of the files this job placed: a later set's file of the
    // same name takes a collision name beside them, never their place.
    QList<JobJournal::Entry> placedThisJob;
    // Those of the set placed last, noted as finished with its volumes.
    QList<JobJournal::Entry> setPlaced;
    QStringList setErrors;
    mutable QMutex errorsMutex;
};
