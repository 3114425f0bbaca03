#pragma once

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>

struct OutputFileHandle;

// The output files that connections write decoded parts into. Each file is
// opened once (inside its folder, never through a symbolic link), its space
// reserved, and kept open for the parts that follow; every piece is one
// positioned write, so connections writing into the same file neither seek
// nor reopen it. One thread at a time writes a file: the kernel would
// serialise the writes anyway, and its waiters spin; a connection may ask
// to write only if nobody is (tryWrite) and do something else meanwhile.
// A file is closed once its last part is written, when it is found
// replaced or removed on disk, when too many are open, or when the
// connections go idle. Thread-safe.
class OutputFileWriter
{
public:
    // Writes size bytes at offset into folder/name, name being one safe
    // component. reserveBytes (0 = unknown) is the file's final size, set
    // aside on disk at the first open without changing the file's size;
    // partsExpected (0 = unknown) is the number of parts after which the
    // file is complete and closed. On failure (short writes included)
    // errorText says why. Busy: another thread writes the file, nothing
    // was written (tryWrite only). NoRoom: the file's reservation would
    // leave less than the configured minimum free on its file system, so
    // it was not created; errorText holds the free-space guard's message.
    enum Result { Written, OpenFailed, WriteFailed, Busy, NoRoom };
    static Result writeAt(const QString& folder, const QString& name, qint64 offset, const char* data,
                          qint64 size, qint64 reserveBytes, int partsExpected, QString* errorText);

    // The same for a piece of a part that arrives in pieces: the part
    // counts once, by a last writeAt (which may write nothing).
    static Result writePieceAt(const QString& folder, const QString& name, qint64 offset, const char* data,
                               qint64 size, qint64 reserveBytes, QString* errorText);

    // One part's view of its output file, for a part written in pieces:
    // the file is looked up (or opened) once, every piece is one
    // positioned write, and the part counts once, at endPart.
    class Target
    {
    public:
        Target();
        ~Target();
        Target(const Target&) = delete;
        Target& operator=(const Target&) = delete;

        Result open(const QString& folder, const QString& name, qint64 reserveBytes, QString* errorText);
        bool isOpen() const { return m_output != nullptr; }
        const QString& name() const { return m_name; }
        // Waits while another thread writes the file.
        Result write(qint64 offset, const char* data, qint64 size, QString* errorText);
        // Busy, having written nothing, while another thread writes the file.
        Result tryWrite(qint64 offset, const char* data, qint64 size, QString* errorText);
        // The part is complete; the file closes after partsExpected (0 = unknown).
        void endPart(int partsExpected);
        void reset();

    private:
        int writeLocked(qint64 offset, const char* data, qint64 size);
        Result finishWrite(int error, QString* errorText);

        std::shared_ptr<OutputFileHandle> m_output;
        QString m_key;
        QString m_name;
    };

    // Closes the files no part was written into for idleMs; 0 closes all.
    static void closeIdle(qint64 idleMs);
    // Threads asleep on a file another thread writes (after their short poll).
    static int writersAsleep();
    // Closes folder/name if it is open.
    static void closeFile(const QString& folder, const QString& name);
    static int openFileCount();

    // Writes size bytes at offset of a file opened elsewhere, by the same
    // positioned write as the files kept open here (the tests' one when
    // set); 0 or the errno of the failure, a short write being one.
    static int writeWholeAt(int fd, const char* data, qint64 size, qint64 offset);

    // Tests replace the positioned write of the files opened from now on
    // and of writeWholeAt (an empty function restores pwrite).
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size, off_t offset)>;
    static void setWriteFunctionForTests(WriteFunction write);

private:
    OutputFileWriter() = delete;
};
