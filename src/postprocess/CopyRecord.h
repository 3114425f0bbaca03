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

    void creating(const QString& hiddenPath) override;
    void whole(const QString& hiddenPath) override;
    void gone(const QString& hiddenPath) override;

private:
    QString workFolder;
};
