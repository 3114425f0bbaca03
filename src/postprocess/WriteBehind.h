#pragma once

#include <QString>
#include <QtGlobal>

// Hands a file's data to the disk while the file is being written, so that
// the sync that must come before its sources (split parts, RAR volumes) are
// deleted waits only for the last stretch: each time a window of bytes has
// been written, write-back of that stretch starts, without waiting for it.
class WriteBehind
{
public:
    static constexpr qint64 kWindow = 16 * 1024 * 1024;

    // fd (not owned) is written from offset start on, without gaps.
    void begin(int fd, qint64 start = 0);
    // Everything below end has been written.
    void writtenTo(qint64 end);
    // Starts write-back of what was written since the last window; the
    // file may be closed afterwards.
    void startRest();
    // Forgets the file.
    void clear() { file = -1; }

    // Waits until the data of fd is on disk: 0, or the errno of the failure
    // (an error met by an earlier write-back, EIO or ENOSPC, shows here).
    static int sync(int fd);
    // The same for the file at path (a link there is not followed).
    static int syncFile(const QString& path);

private:
    int file = -1;
    qint64 handed = 0;  // write-back was started below this offset
    qint64 written = 0;
};
