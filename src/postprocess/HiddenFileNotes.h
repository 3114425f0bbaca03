#pragma once

#include <QString>
#include <functional>

#include "engine/JobJournal.h"

// What the copy and join records share: the job journal's list of the hidden
// files they are writing, and the first note that stopped for lack of space.
class HiddenFileNotes
{
public:
    // Deletes the hidden files that this job was writing when it was
    // stopped, and only those: a name written down and, where it was noted,
    // the same identity.
    void removeLeftovers() { JobJournal::removeHiddenLeftovers(workFolder, list, what, writer); }

    // The journal's folder and the system's error of the first note that
    // stopped the work (for lack of space, or an unreadable journal); empty
    // when none did.
    QString fullFolder() const { return full; }
    QString fullError() const { return fullWhy; }

protected:
    HiddenFileNotes(const QString& workFolder, JobJournal::HiddenFiles list, const char* what,
                    const char* writer)
        : workFolder(workFolder), list(list), what(what), writer(writer)
    {}

    // The hidden file's name, before the file is made.
    bool noteCreating(const QString& hiddenPath)
    {
        return written(JobJournal::noteHiddenFile(workFolder, list, hiddenPath, writer));
    }
    // The error of the change, empty when it was written; logged.
    QString update(const std::function<bool(JobJournal&)>& change)
    {
        return JobJournal::updateOrLog(workFolder, change, writer);
    }
    // False when the note's folder is full or the journal cannot be read;
    // the work then waits for Play.
    bool written(const QString& error) { return JobJournal::noteWritten(workFolder, error, &full, &fullWhy); }

    const QString workFolder;

private:
    const JobJournal::HiddenFiles list;
    const char* const what;
    const char* const writer;
    QString full;
    QString fullWhy;
};
