/*
 * Deletes empty work folders and leftover job journals that no queue record names, and returns the
 * paths that went. Both sweeps first resolve their base with ownBase() and do nothing unless it
 * lies inside ownRoot. Each entry then has to pass a chain of checks, and one failed check leaves
 * it in place.
 */
#include "startup/UnnamedWorkFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"
#include "engine/SafeNames.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

bool UnnamedWorkFolders::isOwnName(const QString& name, Naming naming)
{
    // The number is what follows the last hyphen: "My-Show-12" passes, while "My-Show" and
    // ".My-Show-12" do not.
    static const QRegularExpression work(QStringLiteral("^[^.].*-[0-9]+$"));
    static const QRegularExpression raw(QStringLiteral("^[0-9]+-[0-9]+$"));
    return (naming == Naming::WorkFolder ? work : raw).match(name).hasMatch();
}

namespace {

// The folder inside ownRoot that base names (links resolved), or empty.
QString ownBase(const QString& base, const QString& ownRoot)
{
    // canonicalFilePath() is empty for a path that does not exist, so a missing root or base ends
    // in an empty result and nothing is swept.
    const QString root = QFileInfo(ownRoot).canonicalFilePath();
    const QString folder = QFileInfo(base).canonicalFilePath();
    if (root.isEmpty() || folder.isEmpty() || !SafeNames::isInside(root, folder))
        return QString();
    return folder;
}

}  // namespace

QStringList UnnamedWorkFolders::removeEmpty(const QString& base, const QString& ownRoot,
                                            const QSet<QString>& named, Naming naming)
{
    QStringList removed;
    // Links resolved: a base that only looks inside the data folder is not ours.
    const QString folder = ownBase(base, ownRoot);
    if (folder.isEmpty())
        return removed;
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!isOwnName(name, naming))
            continue;
        const QString path = dir.absoluteFilePath(name);
        // Named as a record names it: the base as configured, not resolved.
        const QString asNamed = QDir::cleanPath(QDir(base).absoluteFilePath(name));
        if (named.contains(path) || named.contains(asNamed))
            continue;
        const QString journal = JobJournal::pathFor(asNamed);
        if (!journal.isEmpty() && QFileInfo::exists(journal))
            continue;
        // lstat() describes the entry itself, not a link's target, so a link put there since the
        // listing fails S_ISDIR. A folder owned by another user is passed over as well.
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // Hidden and system entries count, so a folder holding just a dotfile or a broken link is
        // not empty.
        if (!QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            continue;
        // rmdir() itself refuses a folder that gained anything meanwhile.
        if (::rmdir(QFile::encodeName(path).constData()) == 0) {
            QLOG_INFO() << "Removed the empty folder" << path << "that no queued download names";
            removed << path;
        }
    }
    return removed;
}

QStringList UnnamedWorkFolders::removeOrphanJournals(const QString& base, const QString& ownRoot,
                                                     const QSet<QString>& named)
{
    QStringList removed;
    const QString folder = ownBase(base, ownRoot);
    if (folder.isEmpty())
        return removed;
    // The captured part is the work folder's name: ".Show-12.gravelwick-job" gives "Show-12",
    // which must then pass isOwnName() itself.
    static const QRegularExpression journalName(QStringLiteral("^\\.(.+)\\.gravelwick-job$"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = journalName.match(name);
        if (!match.hasMatch() || !isOwnName(match.captured(1), Naming::WorkFolder))
            continue;
        const QString workName = match.captured(1);
        const QString path = dir.absoluteFilePath(workName);
        const QString asNamed = QDir::cleanPath(QDir(base).absoluteFilePath(workName));
        if (named.contains(path) || named.contains(asNamed))
            continue;
        // Anything at the folder's name (a folder, a link, a file) keeps it:
        // the journal may still speak for what is there.
        struct stat st;
        // ENOENT alone proves the folder gone; another failure, such as a denied permission, keeps
        // the journal.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT)
            continue;
        const QString journal = dir.absoluteFilePath(name);
        if (!JobJournal::isJournalFile(journal))
            continue;
        // remove() is given the work folder's path and its outcome is not taken from the call: the
        // journal is reported as removed once no file is found at its own path.
        JobJournal::remove(path);
        if (!QFileInfo(journal).isFile()) {
            QLOG_INFO() << "Removed the job journal" << journal << "of a download no longer queued";
            removed << journal;
        }
    }
    return removed;
}
