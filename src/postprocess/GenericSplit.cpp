/*
 * Joins a numbered set of split files into one output by appending part 1, part 2 and so on until
 * no next part is found. A join starts with resetForJoin, then beginJoin and createOutput; a part
 * that will not open goes to setEndsAt, which tells a complete set from a broken one. The two
 * entry points report in opposite senses: unsplit returns true on failure, unsplitStream returns
 * true on success.
 */
#include "postprocess/GenericSplit.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "postprocess/StreamingContext.h"

GenericSplit::GenericSplit(const QString& firstPart, QObject* parent) : AbstractSplit(parent)
{
    GenericSplit::setFile(firstPart);
}

void GenericSplit::setFile(QString firstPart)
{
    const QFileInfo info(firstPart);
    firstPartPath = firstPart;
    folder = info.absolutePath();
    // Only the last suffix is dropped: Movie.avi.001 gives Movie.avi, which is both the output
    // name and the stem of the part names.
    baseName = info.completeBaseName();
}

QString GenericSplit::outputFileName()
{
    return baseName;
}

QString GenericSplit::partPath(quint64 number) const
{
    const QString name = baseName + QLatin1Char('.') + partSuffix(number);
    const QString path = folder + QLatin1Char('/') + name;
    const QFileInfo info(path);
    // exists() follows links, so a dangling link needs the second test to count as a present part.
    if (info.exists() || info.isSymLink())
        return path;
    // A part posted with its name in another letter case is that part, as a
    // system that ignores case finds it; unless two such files, or two
    // first parts, tell of two sets.
    const QString first = QFileInfo(firstPartPath).fileName();
    QString found;
    int firsts = 0;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : entries) {
        if (entry.compare(first, Qt::CaseInsensitive) == 0 && ++firsts > 1)
            return path;
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return path;
        found = entry;
    }
    // With no match the expected name is returned all the same, so callers can test it or show it
    // in an error.
    return found.isEmpty() ? path : folder + QLatin1Char('/') + found;
}

void GenericSplit::resetForJoin()
{
    outputName = baseName;
    // Part 1 is counted here, as the counting loop in unsplit starts at 2.
    partCount = 1;
    totalSize = 0;
    headerFlag = false;
}

bool GenericSplit::setEndsAt(quint64 number)
{
    const QString path = partPath(number);
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return fail(tr("Unsplit: failed to open source file %1").arg(path));
    // Without this a gap would pass for the end: if 003 is absent but 004 exists, the output would
    // be cut short after 002.
    if (higherPartExists(folder + QLatin1Char('/') + baseName, QString(), number))
        return fail(tr("Unsplit: part %1 is missing").arg(QFileInfo(path).fileName()));
    return true;
}

bool GenericSplit::unsplit(QString destination)
{
    Join join;
    resetForJoin();
    if (!beginJoin(join, destination) || !createOutput(join, destination))
        return true;

    for (quint64 n = 2; QFileInfo::exists(partPath(n)); ++n)
        ++partCount;  // for the progress reports only

    const QString readError = tr("Unsplit: failed to read source file - %1");
    // One running total for the whole set; it is not reset between parts.
    quint64 written = 0;
    emit signalProgress(1, partCount);
    if (!copySource(join, -1, written, readError))
        return true;

    for (quint64 n = 2;; ++n) {
        if (!openSource(join, partPath(n))) {
            if (!setEndsAt(n))
                return true;
            break;
        }
        partFiles.append(join.sourcePath);
        emit signalProgress(quint32(n), partCount);
        if (!copySource(join, -1, written, readError))
            return true;
    }
    return !finishOutput(join);
}

bool GenericSplit::unsplitStream(StreamingContext* context)
{
    Join join;
    resetForJoin();
    if (!context)
        return fail(tr("Unsplit: no extract path!"));
    const QString destination = context->previewFolder;
    if (!beginJoin(join, destination) || !createOutput(join, destination, true))
        return false;

    const QString readError = tr("Unsplit: failed to read source file - %1");
    quint64 written = 0;
    for (quint64 n = 1;; ++n) {
        if (!copySource(join, -1, written, readError))
            return false;
        playerCheck(context, join.outputPath, n != 1);

        const QString next = partPath(n + 1);
        // The player is checked once more before the wait, as the data copied so far may be all
        // there is for a while. With two parts, n is 2 here and the wait is for part 3.
        if (!openSource(join, next)) {
            playerCheck(context, join.outputPath, true);
            bool finished = false;
            if (!waitForPart(context, next, finished)) {
                if (!finished)
                    return fail(tr("Unsplit: preview stopped"));
                // No part will come: the set is complete, unless a gap says otherwise.
                if (!setEndsAt(n + 1))
                    return false;
                return finishOutput(join);
            }
            // Once the wait has reported the part, a second failure to open it is a read error,
            // not the end of the set.
            if (!openSource(join, next))
                return fail(readError.arg(join.sourceError));
        }
        partFiles.append(next);
    }
}
