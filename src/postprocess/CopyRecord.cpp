#include "postprocess/CopyRecord.h"

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"

CopyRecord::CopyRecord(const QString& workFolder) : workFolder(workFolder) {}

void CopyRecord::removeLeftovers()
{
    JobJournal::updateOrLog(
            workFolder,
            [](JobJournal& journal) {
                if (journal.copying.isEmpty())
                    return false;
                JobJournal::removeLeftovers(journal.copying, false, "hidden file of a copy");
                return true;
            },
            "Copy");
}

void CopyRecord::creating(const QString& hiddenPath)
{
    JobJournal::updateOrLog(
            workFolder,
            [&hiddenPath](JobJournal& journal) {
                JobJournal::Entry entry;
                entry.path = hiddenPath;
                journal.copying << entry;
                return true;
            },
            "Copy");
}

void CopyRecord::whole(const QString& hiddenPath)
{
    JobJournal::updateOrLog(
            workFolder,
            [&hiddenPath](JobJournal& journal) {
                JobJournal::Entry entry;
                if (!JobJournal::identify(hiddenPath, &entry))
                    return false;
                const int i = JobJournal::indexOf(journal.copying, hiddenPath);
                if (i >= 0)
                    journal.copying[i] = entry;
                // A rename keeps the identity: under its final name it is still known.
                if (!journal.owns(entry.device, entry.inode))
                    journal.owned << entry;
                return true;
            },
            "Copy");
}

void CopyRecord::gone(const QString& hiddenPath)
{
    JobJournal::updateOrLog(
            workFolder,
            [&hiddenPath](JobJournal& journal) {
                const int i = JobJournal::indexOf(journal.copying, hiddenPath);
                if (i < 0)
                    return false;
                journal.copying.removeAt(i);
                return true;
            },
            "Copy");
}
