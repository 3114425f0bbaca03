#pragma once

#include "engine/UnrarJob.h"

#include <QString>
#include <QStringList>
#include <QThread>

// The RAR extraction worker of the post-processing chain: one job after the
// other, each reported once with its extraction code.
class UnrarWorker : public QThread
{
    Q_OBJECT

public:
    // The codes of unrarDoneSignal.
    enum Code {
        Extracted = 0,           // every set extracted
        DestinationFailed = -1,  // the destination could not be created
        NoArchive = -2,          // no RAR set in the folder
        OpenFailed = -4,         // a first volume could not be opened
        ListFailed = -5,         // a set's volumes could not be listed
        HeaderFailed = -6,       // reading a header failed
        Stopped = -7,            // stopped by the owner
        FilesFailed = -8,        // files of a set failed, or unsafe entries were skipped
        PasswordNeeded = -9,     // a set needs a password and none was given
        NoSpace = -10            // the destination is full (or the journal cannot be read): nothing
                                 // lost, run again after Play
    };

    using QThread::QThread;

    virtual void addJob(const UnrarJob& job) = 0;
    // Begins a run; jobs left from an earlier run are dropped.
    virtual void start(QThread::Priority priority = QThread::InheritPriority) = 0;
    // The file being written is abandoned, the job reported, then the thread returns.
    virtual void requestStop() = 0;
    // The downloads of these working folders left the list: what reads
    // their sets ahead of a stage that will not come ends. Does not wait.
    virtual void downloadsGone(const QStringList& workFolders) { Q_UNUSED(workFolders) }

signals:
    void unrarDoneSignal(UnrarJob job, int code, quint32 status);
    void UpdateProgressSignal(QString text, quint32 jobId);
};
