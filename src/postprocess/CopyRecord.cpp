#include "postprocess/CopyRecord.h"

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"

namespace {

void update(const QString& workFolder, const std::function<bool(JobJournal&)>& change)
{
    QString error;
    if (!JobJournal::update(workFolder, change, &error)) {
        QLOG_WARN() << "A copy's note in the job journal was not written:" << error;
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
    update(workFolder, [](JobJournal& journal) {
        if (journal.copying.isEmpty())
            return false;
        JobJournal::removeLeftovers(journal.copying, false, "hidden file of a copy");
        return true;
    });
}

void CopyRecord::creating(const QString& hiddenPath)
{
    update(workFolder, [&hiddenPath](JobJournal& journal) {
        JobJournal::Entry entry;
        entry.path = hiddenPath;
        journal.copying << entry;
        return true;
    });
}

void CopyRecord::whole(const QString& hiddenPath)
{
    update(workFolder, [&hiddenPath](JobJournal& journal) {
        JobJournal::Entry entry;
        if (!JobJournal::identify(hiddenPath, &entry))
            return false;
        const int i = indexOf(journal.copying, hiddenPath);
        if (i >= 0)
            journal.copying[i] = entry;
        // A rename keeps the identity: under its final name it is still known.
        if (!journal.owns(entry.device, entry.inode))
            journal.owned << entry;
        return true;
    });
}

void CopyRecord::gone(const QString& hiddenPath)
{
    update(workFolder, [&hiddenPath](JobJournal& journal) {
        const int i = indexOf(journal.copying, hiddenPath);
        if (i < 0)
            return false;
        journal.copying.removeAt(i);
        return true;
    });
}
