/*
 * Notes each stage of a join in the job journal, so that a later run can tell its own files from
 * others and finish what was interrupted. A hidden output is listed in joining, then in joined
 * once whole; partsJoined adds its parts to joinedParts and the output to finished. Methods
 * returning the result of written give false when the work must wait.
 */
#include "postprocess/JoinRecord.h"

#include "engine/JobJournal.h"

JoinRecord::JoinRecord(const QString& workFolder)
    : HiddenFileNotes(workFolder, &JobJournal::joining, "hidden file of a join", "Unsplit")
{}

bool JoinRecord::creating(const QString& hiddenPath)
{
    return noteCreating(hiddenPath);
}

bool JoinRecord::created(const QString& hiddenPath)
{
    return written(update([&hiddenPath](JobJournal& journal) {
        // The name must have been listed by creating first; the file's identity is then filled
        // into that entry.
        const int i = JobJournal::indexOf(journal.joining, hiddenPath);
        return i >= 0 && JobJournal::identify(hiddenPath, &journal.joining[i]);
    }));
}

bool JoinRecord::whole(const QString& hiddenPath)
{
    return written(update([&hiddenPath](JobJournal& journal) {
        JobJournal::Entry entry;
        if (!JobJournal::identify(hiddenPath, &entry))
            return false;
        if (!JobJournal::holds(journal.joined, entry))
            journal.joined << entry;
        return true;
    }));
}

void JoinRecord::placed(const QString& hiddenPath, const QString& finalPath)
{
    // The identity is taken at the final path, since the file has already been moved there.
    JobJournal::Entry entry;
    const bool known = JobJournal::identify(finalPath, &entry);
    if (known)
        placedNow << entry;
    update([&](JobJournal& journal) {
        const int i = JobJournal::indexOf(journal.joining, hiddenPath);
        if (i >= 0)
            journal.joining.removeAt(i);
        if (known) {
            // The entry is found by identity, as its path is still the one from before the move.
            for (JobJournal::Entry& e : journal.joined) {
                if (e.isKnown() && e.sameObject(entry))
                    e.path = finalPath;
            }
        }
        return true;
    });
}

bool JoinRecord::partsJoined(const QStringList& parts, const QString& joinedPath)
{
    return written(update([&parts, &joinedPath](JobJournal& journal) {
        // A part that cannot be identified is left out, so finishPartDeletion will not delete it
        // later.
        for (const QString& part : parts) {
            JobJournal::Entry entry;
            if (JobJournal::identify(part, &entry))
                journal.joinedParts << entry;
        }
        JobJournal::Entry done;
        if (JobJournal::identify(joinedPath, &done) && !JobJournal::holds(journal.finished, done))
            journal.finished << done;
        return true;
    }));
}

void JoinRecord::partsDeleted(const QStringList& parts)
{
    update([&parts](JobJournal& journal) {
        JobJournal::forgetPaths(journal.joinedParts, parts);
        return true;
    });
}

bool JoinRecord::finishPartDeletion(QStringList* parts)
{
    bool noted = false;
    update([&](JobJournal& journal) {
        if (journal.joinedParts.isEmpty())
            return false;
        noted = true;
        // The paths are collected before the removal, which works on the same list; parts may be
        // null.
        for (const JobJournal::Entry& entry : qAsConst(journal.joinedParts)) {
            if (parts && !parts->contains(entry.path))
                *parts << entry.path;
        }
        return JobJournal::removeNotedFiles(journal.joinedParts,
                                            "Removed a part of a joined set left by an interrupted run:");
    });
    return noted;
}

bool JoinRecord::owns(const FileIdentity& identity) const
{
    // A file placed through this object is refused, though the journal lists it as joined.
    if (JobJournal::holds(placedNow, identity))
        return false;
    JobJournal journal;
    journal.load(workFolder);
    // A set whose parts went is not joined again: its file is not the one
    // this join makes.
    return JobJournal::holds(journal.joined, identity) && !JobJournal::holds(journal.finished, identity);
}
