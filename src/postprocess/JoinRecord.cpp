#include "postprocess/JoinRecord.h"

#include <QFile>

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"

namespace {

void save(const JobJournal& journal)
{
    QString error;
    if (!journal.save(&error)) {
        QLOG_WARN() << "Unsplit: the job journal was not written:" << error;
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

JoinRecord::JoinRecord(const QString& workFolder) : workFolder(workFolder) {}

void JoinRecord::removeLeftovers()
{
    JobJournal journal;
    journal.load(workFolder);
    if (journal.joining.isEmpty())
        return;
    JobJournal::removeLeftovers(journal.joining, false, "hidden file of a join");
    save(journal);
}

void JoinRecord::creating(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    JobJournal::Entry entry;
    entry.path = hiddenPath;
    journal.joining << entry;
    save(journal);
}

void JoinRecord::created(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    const int i = indexOf(journal.joining, hiddenPath);
    if (i < 0 || !JobJournal::identify(hiddenPath, &journal.joining[i]))
        return;
    save(journal);
}

void JoinRecord::whole(const QString& hiddenPath)
{
    JobJournal journal;
    journal.load(workFolder);
    JobJournal::Entry entry;
    if (!JobJournal::identify(hiddenPath, &entry))
        return;
    if (!JobJournal::holds(journal.joined, entry.device, entry.inode))
        journal.joined << entry;
    save(journal);
}

void JoinRecord::placed(const QString& hiddenPath, const QString& finalPath)
{
    JobJournal journal;
    journal.load(workFolder);
    const int i = indexOf(journal.joining, hiddenPath);
    if (i >= 0)
        journal.joining.removeAt(i);
    JobJournal::Entry entry;
    if (JobJournal::identify(finalPath, &entry)) {
        placedNow << qMakePair(entry.device, entry.inode);
        for (JobJournal::Entry& e : journal.joined) {
            if (e.device == entry.device && e.inode == entry.inode)
                e.path = finalPath;
        }
    }
    save(journal);
}

void JoinRecord::partsJoined(const QStringList& parts)
{
    JobJournal journal;
    journal.load(workFolder);
    for (const QString& part : parts) {
        JobJournal::Entry entry;
        if (JobJournal::identify(part, &entry))
            journal.joinedParts << entry;
    }
    save(journal);
}

void JoinRecord::partsDeleted(const QStringList& parts)
{
    JobJournal journal;
    journal.load(workFolder);
    for (JobJournal::Entry& entry : journal.joinedParts) {
        if (parts.contains(entry.path))
            entry.device = entry.inode = 0;
    }
    save(journal);
}

bool JoinRecord::finishPartDeletion(QStringList* parts)
{
    JobJournal journal;
    journal.load(workFolder);
    if (journal.joinedParts.isEmpty())
        return false;
    bool changed = false;
    for (JobJournal::Entry& entry : journal.joinedParts) {
        if (entry.inode == 0)
            continue;
        if (JobJournal::isSame(entry) && QFile::remove(entry.path)) {
            QLOG_INFO() << "Removed a part of a joined set left by an interrupted run:" << entry.path;
        }
        entry.device = entry.inode = 0;
        changed = true;
    }
    for (const JobJournal::Entry& entry : qAsConst(journal.joinedParts)) {
        if (parts && !parts->contains(entry.path))
            *parts << entry.path;
    }
    if (changed)
        save(journal);
    return true;
}

bool JoinRecord::owns(quint64 device, quint64 inode) const
{
    if (placedNow.contains(qMakePair(device, inode)))
        return false;
    JobJournal journal;
    journal.load(workFolder);
    return JobJournal::holds(journal.joined, device, inode);
}
