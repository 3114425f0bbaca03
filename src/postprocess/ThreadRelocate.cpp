#include "postprocess/ThreadRelocate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "QsLog/QsLog.h"
#include "app/UtilsFilesFolders.h"
#include "engine/JobJournal.h"
#include "postprocess/CopyRecord.h"
#include "postprocess/NoReplaceMove.h"

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Makes folder and every missing folder above it, noting the ones made (top
// first) in made; 0 or the errno of the first that could not be made.
int makeFolders(const QString& folder, QStringList* made)
{
    QStringList missing;
    for (QString at = QDir::cleanPath(folder); !QFileInfo(at).isDir();) {
        if (pathTaken(at))
            return ENOTDIR;
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& path : qAsConst(missing)) {
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
            return errno;
        made->append(path);
    }
    return 0;
}

void removeIfEmpty(const QString& folder)
{
    // rmdir takes an empty real folder only: never a link, never contents.
    ::rmdir(QFile::encodeName(folder).constData());
}

// Puts a moved file back under its own name (one that took a collision name
// in the new folder too), never over a file that took that name since.
bool putBack(const QString& placed, const QString& source)
{
    if (UtilsFilesFolders::renameNoReplace(placed, source))
        return true;
    if (errno == EXDEV) {
        // Across file systems: a copy under a hidden name, then that name.
        QString at;
        const QString folder = QFileInfo(source).path();
        if (NoReplaceMove::moveFileInto(placed, folder, &at) != 0)
            return false;
        if (at != source)
            UtilsFilesFolders::renameNoReplace(at, source);
        return true;
    }
    if (errno != EEXIST)
        return false;
    QString at;
    return NoReplaceMove::moveFileInto(placed, QFileInfo(source).path(), &at) == 0;
}

bool longerFirst(const QString& a, const QString& b)
{
    return a.size() > b.size();
}

}  // namespace

ThreadRelocate::ThreadRelocate(QObject* parent) : ThreadClean(parent) {}

QList<JobJournal::Entry> ThreadRelocate::ownFiles(const JobJournal* journal, const QString& from) const
{
    QStringList candidates = placedFiles;
    if (journal) {
        candidates << journal->placed;
        for (const JobJournal::Entry& entry : qAsConst(journal->joined))
            candidates << entry.path;
    }
    QStringList files;
    QSet<QString> seen;
    // An old folder that is gone holds nothing to move.
    if (!from.isEmpty()) {
        const QString prefix = from + QLatin1Char('/');
        for (const QString& path : qAsConst(candidates)) {
            const QFileInfo info(path);
            if (info.isSymLink() || !info.isFile())
                continue;
            // The folder it lies in, through no link out of the old folder.
            const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
            if (parent != from && !parent.startsWith(prefix))
                continue;
            const QString file = parent + QLatin1Char('/') + info.fileName();
            if (!seen.contains(file)) {
                seen.insert(file);
                files << file;
            }
        }
    }
    files.sort();
    QList<JobJournal::Entry> entries;
    for (const QString& file : qAsConst(files)) {
        JobJournal::Entry entry;
        // Known by its identity: after a restart only the very file noted
        // moves, never another one at its name.
        if (JobJournal::identify(file, &entry))
            entries << entry;
    }
    return entries;
}

void ThreadRelocate::run()
{
    if (endWorkOnFiles)
        endWorkOnFiles();
    // Deleted meanwhile, its journal went: the note does not bring it back.
    const JobJournal::JobScope scope(workFolder, removed);
    JobJournal journal;
    QString unreadable;
    const bool loaded = !workFolder.isEmpty() && journal.load(workFolder, &unreadable);
    if (!unreadable.isEmpty()) {
        // Nothing is known of a move it may hold: nothing moves.
        error = unreadable;
        cleaned = true;
        return;
    }
    const QString to = QDir::cleanPath(QFileInfo(toFolder).absoluteFilePath());
    const QString fromNow = QFileInfo(fromFolder).canonicalFilePath();
    QString from = fromNow;
    QList<JobJournal::Entry> files;
    const JobJournal::Move& noted = journal.move;
    if (loaded && noted.pending() && noted.to == to && (fromNow.isEmpty() || noted.from == fromNow)) {
        // The same move, stopped half-way: what it noted is what moves.
        goesOn = true;
        from = noted.from;
        files = noted.files;
        removeEmptiedFrom = noted.removeEmptiedFrom;
    } else {
        files = ownFiles(loaded ? &journal : nullptr, from);
        JobJournal::Move move;
        move.from = from;
        move.to = to;
        move.base = toBase;
        move.removeEmptiedFrom = removeEmptiedFrom;
        move.files = files;
        const bool fresh = !loaded;
        const bool succeeded = jobSucceeded;
        const bool extractedFiles = jobExtracted;
        QString why;
        // Synced before the first file moves: a stop from here on is
        // finished at the next start, never left split between two folders.
        const bool written = JobJournal::update(
                workFolder,
                [&](JobJournal& j) {
                    if (fresh && j.stage == JobJournal::Stage::Running) {
                        // Only its end was left: a restart ends it, and runs no stage again.
                        j.stage = JobJournal::Stage::Ended;
                        j.success = succeeded;
                        j.extracted = extractedFiles;
                    }
                    j.move = move;
                    return true;
                },
                &why);
        if (!written) {
            if (why.isEmpty())
                why = QStringLiteral("the job journal was not written");
            error = QStringLiteral("the move could not be noted: %1").arg(why);
            cleaned = true;
            return;
        }
    }
    moved = moveAll(files, from, journal);
    if (!moved) {
        // The files are back in the old folder: a restart must not move them.
        JobJournal::updateOrLog(
                workFolder,
                [](JobJournal& j) {
                    if (!j.move.pending())
                        return false;
                    j.move = JobJournal::Move();
                    return true;
                },
                "Move");
    }
    cleaned = true;
}

QString ThreadRelocate::landedAt(const JobJournal::Entry& entry, const QString& folder,
                                 const JobJournal& journal, QHash<QString, Listing>* listings)
{
    const QString name = QFileInfo(entry.path).fileName();
    // Listed once per folder: a job of thousands of files would otherwise
    // look at every file of it once for each.
    auto listed = listings->find(folder);
    if (listed == listings->end()) {
        Listing listing;
        const QStringList present =
                QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& other : present) {
            FileIdentity identity;
            const QString path = folder + QLatin1Char('/') + other;
            if (!QFileInfo(path).isSymLink() && FileIdentity::of(path, &identity))
                listing.append(qMakePair(path, identity));
        }
        listed = listings->insert(folder, listing);
    }
    // Renamed in: the very file, under its name or a collision name.
    for (const QPair<QString, FileIdentity>& present : qAsConst(*listed))
        if (present.second.sameObject(entry))
            return present.first;
    // Copied in from another file system: a copy the journal knows as the
    // job's own, at its name or the first collision names.
    for (quint32 n = 0; n < 1000; ++n) {
        const QString path =
                folder + QLatin1Char('/') + (n == 0 ? name : UtilsFilesFolders::collisionName(name, n));
        if (!pathTaken(path))
            break;
        FileIdentity identity;
        if (!QFileInfo(path).isSymLink() && FileIdentity::of(path, &identity) &&
            JobJournal::holds(journal.owned, identity))
            return path;
    }
    return QString();
}

bool ThreadRelocate::moveAll(const QList<JobJournal::Entry>& files, const QString& from,
                             const JobJournal& journal)
{
    struct Placed
    {
        QString source;
        QString placed;
        bool ours;  // false: the user's file of the very same bytes took its place
    };
    const QString to = QDir::cleanPath(QFileInfo(toFolder).absoluteFilePath());
    QStringList made;
    QList<Placed> done;
    int movedHere = 0;
    QHash<QString, Listing> listings;
    int failure = makeFolders(to, &made);
    if (failure != 0)
        error = QStringLiteral("cannot create %1: %2").arg(to, systemText(failure));
    // A run stopped half-way may have left a copy across file systems
    // unfinished: its hidden file goes.
    std::unique_ptr<CopyRecord> copies;
    if (!workFolder.isEmpty()) {
        copies.reset(new CopyRecord(workFolder));
        if (goesOn)
            copies->removeLeftovers();
    }
    for (const JobJournal::Entry& entry : files) {
        if (failure != 0)
            break;
        const QString& file = entry.path;
        const QFileInfo info(file);
        const QString folder = to + info.path().mid(from.size());
        if (goesOn && !JobJournal::isSame(entry)) {
            // Moved before the stop: it stays where it landed.
            const QString at = landedAt(entry, folder, journal, &listings);
            if (at.isEmpty())
                QLOG_WARN() << "Move:" << file << "is no longer in" << from << "nor found in" << folder;
            else
                done.append({file, at, true});
            continue;
        }
        if (beforeFileForTesting)
            beforeFileForTesting(movedHere);
        failure = makeFolders(folder, &made);
        if (failure != 0) {
            error = QStringLiteral("cannot create %1: %2").arg(folder, systemText(failure));
            break;
        }
        const bool taken = pathTaken(folder + QLatin1Char('/') + info.fileName());
        QString placed;
        failure = NoReplaceMove::moveFileInto(file, folder, &placed, copies.get());
        if (failure != 0) {
            error = QStringLiteral("cannot move %1 into %2: %3").arg(file, folder, systemText(failure));
            break;
        }
        ++movedHere;
        // A taken name whose file holds the same bytes is the user's, unless
        // it is the copy a stopped run of this move had placed.
        bool ours = !(taken && placed == folder + QLatin1Char('/') + info.fileName());
        FileIdentity identity;
        if (!ours && goesOn && FileIdentity::of(placed, &identity))
            ours = JobJournal::holds(journal.owned, identity);
        done.append({file, placed, ours});
    }
    if (failure == 0 && beforeFileForTesting)
        beforeFileForTesting(movedHere);

    if (failure == 0) {
        for (const Placed& entry : qAsConst(done))
            landed << entry.placed;
        // The folders its files came from go once they are empty.
        QStringList emptied;
        for (const JobJournal::Entry& entry : files) {
            for (QString folder = QFileInfo(entry.path).path(); folder.size() > from.size();
                 folder = QFileInfo(folder).path()) {
                if (!emptied.contains(folder))
                    emptied << folder;
            }
        }
        std::sort(emptied.begin(), emptied.end(), longerFirst);
        for (const QString& folder : qAsConst(emptied))
            removeIfEmpty(folder);
        if (removeEmptiedFrom && !from.isEmpty())
            removeIfEmpty(from);
        return true;
    }

    // Everything goes back where it was: the NZB keeps the folder its files are in.
    for (int i = done.size() - 1; i >= 0; --i) {
        const Placed& entry = done.at(i);
        bool back = false;
        if (entry.ours) {
            QStringList remade;
            // Moved before a stop, its folder may have gone since.
            back = makeFolders(QFileInfo(entry.source).path(), &remade) == 0 &&
                   putBack(entry.placed, entry.source);
        } else {
            back = QFile::copy(entry.placed, entry.source);
        }
        if (!back)
            strays << entry.placed;
    }
    std::sort(made.begin(), made.end(), longerFirst);
    for (const QString& folder : qAsConst(made))
        removeIfEmpty(folder);
    return false;
}
