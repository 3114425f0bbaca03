#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "engine/JobJournal.h"
#include "postprocess/ThreadClean.h"

// Moves the files one NZB placed in its destination into the destination the
// user chose since, once its clean-up has ended (no worker writes there any
// more). It runs as one of the window's clean-up workers, so the close waits
// for it and the end of the NZB is polled the same way.
//
// Only the NZB's own files move: those its clean-up placed and its
// extraction and joins wrote (plus the ones its journal names), each a real
// file lying in the old folder or below it, links never followed. They keep
// their place below the folder; a taken name gets the collision name, none of
// the user's files is replaced. When one cannot be placed, those already
// moved go back and the NZB keeps its old folder. The thread never reads the
// NZB itself: the owner fills everything in before start().
//
// Before the first file moves, the move (both folders and the files, by
// identity) is noted in the NZB's journal, synced: a run stopped half-way
// (closed or killed) is started again with the same folders after the
// restart and goes on from the note, the files still in the old folder
// moving and those already moved staying where they landed.
class ThreadRelocate : public ThreadClean
{
public:
    explicit ThreadRelocate(QObject* parent = nullptr);

    QString fromFolder;
    QString toFolder;
    // The base folder toFolder was made from, kept for the owner.
    QString toBase;
    // The old folder goes too once emptied: it was made for this NZB alone
    // (its sub-folder named after the title).
    bool removeEmptiedFrom = false;
    // The NZB's working folder, whose journal names what it placed.
    QString workFolder;
    // Absolute paths of files this NZB placed (clean-up and extraction).
    QStringList placedFiles;
    // Set once the NZB is deleted: its journal is gone and stays gone.
    std::shared_ptr<const std::atomic<bool>> removed;
    // The outcome a journal made for the note keeps, should there be none
    // (a restart then ends the NZB as it would have ended).
    bool jobSucceeded = false;
    bool jobExtracted = false;
    // Tests: told before each file moves and once after the last, with how
    // many this run moved (a test kills its process there).
    std::function<void(int moved)> beforeFileForTesting;

    bool relocated() const { return moved; }
    // Where the files are now (absolute paths), when they all moved.
    QStringList movedFiles() const { return landed; }
    // Why the move failed, empty when it did not.
    QString errorText() const { return error; }
    // Files that could not be put back after a failure, with where they are.
    QStringList strayFiles() const { return strays; }
    // True when it went on from the note of a stopped run.
    bool resumed() const { return goesOn; }

protected:
    void run() override;

private:
    QList<JobJournal::Entry> ownFiles(const JobJournal* journal, const QString& from) const;
    bool moveAll(const QList<JobJournal::Entry>& files, const QString& from, const JobJournal& journal);
    // The files of a folder with their identities, links left out.
    using Listing = QList<QPair<QString, FileIdentity>>;
    // Where a file that a stopped run had moved out of the old folder now
    // lies in folder (listed once in listings), or empty.
    static QString landedAt(const JobJournal::Entry& entry, const QString& folder, const JobJournal& journal,
                            QHash<QString, Listing>* listings);

    bool moved = false;
    bool goesOn = false;
    QString error;
    QStringList strays;
    QStringList landed;
};
