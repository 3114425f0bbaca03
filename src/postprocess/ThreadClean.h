#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

class CopyNotes;
class JobJournal;
class NzbFiles;

// Finishes one NZB after its post-processing: moves its files from the
// temporary folder into the destination (a taken name gets the collision
// name; none of the user's files is replaced), deletes
// its PAR2 files after a success and the files matching the user's removal
// patterns, removes the emptied temporary folder and runs the user's program.
//
// Only files this NZB brought are ever deleted: the files it moved in, the
// files of its own temporary folder when nothing is moved, and the files its
// extraction wrote (extractedFiles). Other files of a shared destination stay.
// A failed move keeps the temporary folder with everything left in it (its
// PAR2 files and the pattern's files too) and skips the program;
// getMoveResult(), getFailedFiles() and getFailReason() tell the owner.
class ThreadClean : public QThread
{
public:
    explicit ThreadClean(QObject* parent = nullptr);
    ~ThreadClean() override;

    NzbFiles* nzb = nullptr;
    std::atomic<bool> cleaned{false};
    bool handled = false;

    // Absolute paths of the files the extraction wrote for this NZB (the RAR
    // worker's archiveFiles); set by the owner before start(), may stay empty.
    QStringList extractedFiles;
    // How long the program run after the clean-up is waited for.
    int programWaitMs = 30000;
    // Run first, on the worker's thread: what still works on the NZB's
    // files for a stage that will not come ends (set by the owner before
    // start(), may stay empty).
    std::function<void()> endWorkOnFiles;

    bool getMoveResult() const { return moveResult; }
    QStringList getFailedFiles() const;
    // Where the files it moved in were placed (absolute paths), also when
    // not every file could be. A file of the user's that already held the
    // very bytes of one of them is not among them.
    QStringList getPlacedFiles() const;
    // Why the last move failed (the system's error text), empty when none did.
    QString getFailReason() const;
    // The folder a move found full (the destination, or the journal's
    // folder when a copy's note could not be written), empty when no move
    // failed for lack of space; getFailReason() gives the system's text.
    QString getNoSpaceFolder() const;
    // -1 not run, 0 ended within the wait, 1 still running after it, 2 failed to start.
    int getProgramOutcome() const { return programOutcome; }

protected:
    void run() override;

private:
    static int folderCreationError(const QString& folder);
    // known: the job's journal as it was before this run, when there is one.
    bool moveOneFile(const QString& source, const QString& folder, CopyNotes* notes, const JobJournal* known);
    void deleteFile(const QString& path);
    void launchProgram();

    std::atomic<bool> moveResult{true};
    std::atomic<int> programOutcome{-1};
    QStringList failedFiles;
    QStringList placedFiles;
    QString failReason;
    QString noSpaceFolder;
    mutable QMutex failedMutex;
};
