/*
 * Notes in the job journal how a copy's hidden file fares: its name in copying first, its identity
 * in copying and owned once whole, and its removal from copying at the end.
 */
#include "postprocess/CopyRecord.h"

#include "engine/JobJournal.h"

CopyRecord::CopyRecord(const QString& workFolder)
    : HiddenFileNotes(workFolder, &JobJournal::copying, "hidden file of a copy", "Copy")
{}

bool CopyRecord::creating(const QString& hiddenPath)
{
    return noteCreating(hiddenPath);
}

bool CopyRecord::whole(const QString& hiddenPath)
{
    return written(update([&hiddenPath](JobJournal& journal) {
        JobJournal::Entry entry;
        if (!JobJournal::identify(hiddenPath, &entry))
            return false;
        // A path missing from copying is not added there, but its identity still goes into owned.
        const int i = JobJournal::indexOf(journal.copying, hiddenPath);
        if (i >= 0)
            journal.copying[i] = entry;
        // A rename keeps the identity: under its final name it is still known.
        if (!journal.owns(entry))
            journal.owned << entry;
        return true;
    }));
}

void CopyRecord::gone(const QString& hiddenPath)
{
    update([&hiddenPath](JobJournal& journal) {
        const int i = JobJournal::indexOf(journal.copying, hiddenPath);
        if (i < 0)
            return false;
        // The owned entry stays, so a placed copy remains recognisable.
        journal.copying.removeAt(i);
        return true;
    });
}
