#pragma once

#include <QString>

// One program per data folder: an exclusive lock on a file inside the data
// folder itself, so two sessions, or two starts with different runtime
// folders, never run on the same queue and cache. The kernel lets go of it
// when the process ends however it ends, so a kill leaves no stale lock.
class DataFolderLock
{
public:
    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    enum Result { Locked, HeldByAnother, Failed };

    // Makes the folder when missing, then takes the lock without waiting.
    // Failed (with errorText) when the lock file cannot be opened at all.
    Result acquire(const QString& dataFolder);
    QString errorText() const { return error; }

    static QString lockFileName() { return QStringLiteral(".lock"); }

private:
    int fd = -1;
    QString error;
};
