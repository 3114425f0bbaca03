#include "postprocess/CopyRecord.h"

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"

CopyRecord::CopyRecord(const QString& workFolder) : workFolder(workFolder) {}

void CopyRecord::removeLeftovers()
{
    JobJournal::removeHiddenLeftovers(workFolder, &JobJournal::copying, "hidden file of a copy", "Copy");
}

bool CopyRecord::written(const QString& error)
{
    return JobJournal::noteWritten(workFolder, error, &full, &fullWhy);
}

bool CopyRecord::creating(const QString& hiddenPath)
{
    return written(JobJournal::noteHiddenFile(workFolder, &JobJournal::copying, hiddenPath, "Copy"));
}

bool CopyRecord::whole(const QString& hiddenPath)
{
    return written(JobJournal::updateOrLog(
            workFolder,
            [&hiddenPath](JobJournal& journal) {
                JobJournal::Entry entry;
                if (!JobJournal::identify(hiddenPath, &entry))
                    return false;
                const int i = JobJournal::indexOf(journal.copying, hiddenPath);
                if (i >= 0)
                    journal.copying[i] = entry;
                // A rename keeps the identity: under its final name it is still known.
                if (!journal.owns(entry))
                    journal.owned << entry;
                return true;
            },
            "Copy"));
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
