#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <functional>

#include "postprocess/Par2Set.h"

// Verifies and repairs the files of one PAR2 recovery set in one folder:
// slices checked in place, looked for by their checksums in the folder's
// other files, the missing ones computed from the recovery slices of every
// volume at hand. Repaired files are written under new names and renamed
// into place only when whole and checked, so an interrupted repair leaves
// the damaged files as they were.
//
// What it does not handle (a set it cannot read or match whole, a system it
// cannot solve, a failed write) it refuses, for the par2 program to try.
class Par2Repairer
{
public:
    enum class Outcome {
        Intact,     // every file was whole
        Repaired,   // files were repaired or put together and verified
        NeedMore,   // too few recovery slices: missingBlocks more are needed
        Refused,    // not handled here: reason says why
        Cancelled,  // the stop flag was set; nothing was replaced
        NoSpace,    // a repaired file did not fit on the disk; nothing was replaced
    };
    struct Result
    {
        Outcome outcome = Outcome::Refused;
        quint64 missingBlocks = 0;
        QString reason;
        // Bytes read to check slices in place (not those vouched for).
        quint64 checkedBytes = 0;
        // The most bytes the repair's slice and read buffers held at once.
        quint64 heldBytesPeak = 0;
        // Repaired: the files now at their names that were not there whole
        // before (written anew or renamed into place), as absolute paths.
        QStringList placed;
    };

    // What is already known of a file of the folder, checked when it was
    // written: for each slice of file, whether it matches. False when
    // nothing is known of the file as it stands now; it is then read.
    using KnownSlices = std::function<bool(const QString& path, const Par2FileDescription& file,
                                           quint64 sliceSize, QVector<bool>* good)>;

    Par2Repairer(const QString& indexFile, const QString& folder);

    void setStopFlag(const std::atomic<bool>* flag) { m_stop = flag; }
    // Texts in the form the par2 program prints them; called on the caller's thread.
    void setProgress(std::function<void(const QString&)> progress) { m_progress = std::move(progress); }
    // Worker threads; 0 = every thread of the machine.
    void setThreads(int threads) { m_threads = threads; }
    void setKnownSlices(KnownSlices known) { m_known = std::move(known); }
    // Told of each file of result.placed the moment it is at its name, whole
    // and checked (on a worker thread, before run() returns), so a reader
    // waiting for it need not wait for the rest of the repair.
    void setPlaced(std::function<void(const QString& path)> placed) { m_placed = std::move(placed); }

    Result run();

    // The name prefix of the files a repair writes before they take their place.
    static const char* const kTemporaryPrefix;

private:
    // One run's state and its steps.
    class Run;

    bool stopped() const { return m_stop && m_stop->load(); }

    QString m_index;
    QString m_folder;
    const std::atomic<bool>* m_stop = nullptr;
    std::function<void(const QString&)> m_progress;
    int m_threads = 0;
    KnownSlices m_known;
    std::function<void(const QString&)> m_placed;
};
