#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Whole-file writes for records: the bytes go to a temporary file beside the
// target, are flushed and synced to disk, checked for their full size and
// only then renamed over it, so a crash or a full disk never leaves a
// half-written record. Record files are
// owner-only (they may hold passwords).
class RecordFile
{
public:
    static bool write(const QString& path, const QByteArray& data, QString* error);
    // As write, for a file made of head then tail; tail() is asked for once
    // head is written (so it can be computed meanwhile).
    static bool write(const QString& path, const QByteArray& head, const std::function<QByteArray()>& tail,
                      QString* error);
    // Copies a whole file the same way (in the kernel where it can).
    static bool copy(const QString& source, const QString& destination, QString* error);
    // Reads a whole file; false when it cannot be opened or read.
    static bool read(const QString& path, QByteArray* data);
    // A name the file of a write to path may have until it is renamed over
    // path: "<path>.XXXXXX", six letters or digits, the name a start takes
    // for a write cut short and removes.
    static QString temporaryName(const QString& path);

    // Fault injection for tests: writes to paths for which the function
    // answers true fail as a full disk would. Empty function: no faults.
    static void setWriteFault(const std::function<bool(const QString&)>& fault);
    // Finer fault injection: the step of a write (or copy) at which it fails,
    // for the steps a real full disk cannot be made to fail on demand.
    enum class Step { Open, Write, Flush, Sync, Verify, Commit };
    static void setStepFault(const std::function<bool(const QString&, Step)>& fault);

private:
    RecordFile() = delete;
};
