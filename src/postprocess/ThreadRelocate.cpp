#include "postprocess/ThreadRelocate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/JobJournal.h"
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

bool longerFirst(const QString& a, const QString& b)
{
    return a.size() > b.size();
}

}  // namespace

ThreadRelocate::ThreadRelocate(QObject* parent) : ThreadClean(parent) {}

void ThreadRelocate::run()
{
    if (endWorkOnFiles)
        endWorkOnFiles();
    QStringList candidates = placedFiles;
    JobJournal journal;
    if (!workFolder.isEmpty() && journal.load(workFolder)) {
        candidates << journal.placed;
        for (const JobJournal::Entry& entry : qAsConst(journal.joined))
            candidates << entry.path;
    }
    const QString from = QFileInfo(fromFolder).canonicalFilePath();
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
    moved = moveAll(files, from);
    cleaned = true;
}

bool ThreadRelocate::moveAll(const QStringList& files, const QString& from)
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
    int failure = makeFolders(to, &made);
    if (failure != 0)
        error = QStringLiteral("cannot create %1: %2").arg(to, systemText(failure));
    for (const QString& file : files) {
        if (failure != 0)
            break;
        const QFileInfo info(file);
        const QString folder = to + info.path().mid(from.size());
        failure = makeFolders(folder, &made);
        if (failure != 0) {
            error = QStringLiteral("cannot create %1: %2").arg(folder, systemText(failure));
            break;
        }
        const bool taken = pathTaken(folder + QLatin1Char('/') + info.fileName());
        QString placed;
        failure = NoReplaceMove::moveFileInto(file, folder, &placed);
        if (failure != 0) {
            error = QStringLiteral("cannot move %1 into %2: %3").arg(file, folder, systemText(failure));
            break;
        }
        done.append({file, placed, !(taken && placed == folder + QLatin1Char('/') + info.fileName())});
    }

    if (failure == 0) {
        for (const Placed& entry : qAsConst(done))
            landed << entry.placed;
        // The folders its files came from go once they are empty.
        QStringList emptied;
        for (const QString& file : files) {
            for (QString folder = QFileInfo(file).path(); folder.size() > from.size();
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
            QString at;
            back = NoReplaceMove::moveFileInto(entry.placed, QFileInfo(entry.source).path(), &at) == 0;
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
