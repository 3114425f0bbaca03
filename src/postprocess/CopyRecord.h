#pragma once

#include <QString>

#include "postprocess/CopyNotes.h"

// Keeps the copies across file systems of an NZB's extraction and clean-up in
// its job journal: the hidden files being written, and each whole copy among
// the files the job made, so that a run started again after a crash deletes a
// half-made copy and replaces (never doubles) one it had already placed.
class CopyRecord : public CopyNotes
{
public:
    explicit CopyRecord(const QString& workFolder);

    // Deletes the hidden files that copies of this job were writing when they
    // were stopped, and only those: a name written down and, where it was
    // noted, the same identity.
    void removeLeftovers();

    // False, the copy stopped, when the journal's folder is full or the
    // journal cannot be read; another failure is logged and the copy goes on.
    bool creating(const QString& hiddenPath) override;
    bool whole(const QString& hiddenPath) override;
    void gone(const QString& hiddenPath) override;

    // The journal's folder and the system's error of the first note that
    // stopped a copy (for lack of space, or an unreadable journal); empty
    // when none did.
    QString fullFolder() const { return full; }
    QString fullError() const { return fullWhy; }

private:
    bool written(const QString& error);

    QString workFolder;
    QString full;
    QString fullWhy;
};
