#pragma once

#include <QString>

#include "postprocess/CopyNotes.h"
#include "postprocess/HiddenFileNotes.h"

// Keeps the copies across file systems of an NZB's extraction and clean-up in
// its job journal: the hidden files being written, and each whole copy among
// the files the job made, so that a run started again after a crash deletes a
// half-made copy and replaces (never doubles) one it had already placed.
class CopyRecord : public CopyNotes, public HiddenFileNotes
{
public:
    explicit CopyRecord(const QString& workFolder);

    // False, the copy stopped, when the journal's folder is full or the
    // journal cannot be read; another failure is logged and the copy goes on.
    bool creating(const QString& hiddenPath) override;
    bool whole(const QString& hiddenPath) override;
    void gone(const QString& hiddenPath) override;
};
