#include "postprocess/CopyRecord.h"

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"

namespace {

void save(const JobJournal& journal)
{
    QString error;
    if (!journal.save(&error)) {
        QLOG_WARN() << "Extraction: the job journal was not written:" << error;
    }
}

int indexOf(const QList<JobJournal::Entry>& entries, const QString& path)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).path == path)
            return i;
    }
    return -1;
}

}  // namespace

CopyRecord::CopyRecord(const QString& workFolder) : workFolder(workFolder) {}

void CopyRecord::removeLeftovers()
{
    JobJournal journal;
    journal.load(workFolder);
    if (journal.copying.isEmpty())
        return;
    JobJournal::removeLeftovers(journal.copying, false, "hidden file of a copy");
    save(journal);
}

void CopyRecord::creating(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    JobJournal::Entry entry;
    entry.path = hiddenPath;
    journal.copying << entry;
    save(journal);
}

void CopyRecord::whole(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    JobJournal::Entry entry;
    if (!JobJournal::identify(hiddenPath, &entry))
        return;
    const int i = indexOf(journal.copying, hiddenPath);
    if (i >= 0)
        journal.copying[i] = entry;
    // A rename keeps the identity: under its final name it is still known.
    if (!journal.owns(entry.device, entry.inode))
        journal.owned << entry;
    save(journal);
}

void CopyRecord::gone(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    const int i = indexOf(journal.copying, hiddenPath);
    if (i < 0)
        return;
    journal.copying.removeAt(i);
    save(journal);
}
