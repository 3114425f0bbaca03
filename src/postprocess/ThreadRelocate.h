#pragma once

#include <QString>
#include <QStringList>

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

    bool relocated() const { return moved; }
    // Where the files are now (absolute paths), when they all moved.
    QStringList movedFiles() const { return landed; }
    // Why the move failed, empty when it did not.
    QString errorText() const { return error; }
    // Files that could not be put back after a failure, with where they are.
    QStringList strayFiles() const { return strays; }

protected:
    void run() override;

private:
    bool moveAll(const QStringList& files, const QString& from);

    bool moved = false;
    QString error;
    QStringList strays;
    QStringList landed;
};
