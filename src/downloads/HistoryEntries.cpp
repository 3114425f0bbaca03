/*
 * Chooses history entries by day and name, and writes a selection out as a new file. select()
 * reads the dates once and passes them to selectIndexes(), which filters and sorts positions
 * rather than the entries themselves. For writing, downloadName() turns a subject into a bare
 * name, and writeNewFile() stores bytes under a given name or a free variant of it. Nothing is
 * kept between calls.
 */
#include "downloads/HistoryEntries.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "app/UtilsFilesFolders.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "engine/SafeNames.h"

namespace {

const int kNameLength = 50;
// Counts every try, the wanted name included: the plain name, then the numbers 1 to 999.
const quint32 kMaxCollisions = 1000;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

QDateTime HistoryEntries::dateAdded(const QFileInfo& entry)
{
    const QDateTime birth = entry.birthTime();
    return birth.isValid() ? birth.toLocalTime() : entry.lastModified().toLocalTime();
}

QString HistoryEntries::shownName(const QString& fileName)
{
    const int length = fileName.size() - UtilsNzbCompressUncompress::kSuffixLength;
    return length >= 0 ? fileName.left(length) : fileName;
}

QFileInfoList HistoryEntries::select(const QFileInfoList& entries, const QDate& from, const QDate& to,
                                     const QString& filter, const DateFunction& date)
{
    QVector<QDateTime> added;
    added.reserve(entries.size());
    for (const QFileInfo& entry : entries)
        added.append(date(entry));
    QFileInfoList out;
    for (const int i : selectIndexes(entries, added, from, to, filter))
        out.append(entries.at(i));
    return out;
}

QList<int> HistoryEntries::selectIndexes(const QFileInfoList& entries, const QVector<QDateTime>& added,
                                         const QDate& from, const QDate& to, const QString& filter)
{
    QList<int> kept;
    for (int i = 0; i < entries.size(); ++i) {
        // value() gives an invalid date for an index past the end of added, and that sorts before
        // a valid from, so such an entry is left out.
        const QDate day = added.value(i).date();
        if (day < from || day > to)
            continue;
        if (!filter.isEmpty() && !shownName(entries.at(i).fileName()).contains(filter, Qt::CaseInsensitive))
            continue;
        kept.append(i);
    }
    // Stable, so entries with the same time keep the order they came in: times 10:00, 12:00, 10:00
    // give the indexes 1, 0, 2.
    std::stable_sort(kept.begin(), kept.end(), [&added](int a, int b) { return added.at(a) > added.at(b); });
    return kept;
}

QString HistoryEntries::downloadName(const QString& firstSubject)
{
    QString name = firstSubject;
    QString part;
    if (SafeNames::quotedPart(name, &part))
        name = SafeNames::cleanFileName(part);
    // Only the last extension goes: movie.part01.rar becomes movie.part01. A name without a dot
    // stays whole.
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot >= 0)
        name = name.left(lastDot);
    // Every subject is outside text: cleaned and shortened whichever rule
    // applied, so it names one file inside the hand-over folder.
    name = SafeNames::cleanFileName(name).left(kNameLength).trimmed();
    if (!SafeNames::isSafeComponent(name))
        name = tr("Unknown NZB Subject");
    return name;
}

QString HistoryEntries::writeNewFile(const QString& folder, const QString& fileName, const QByteArray& data,
                                     QString* error)
{
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QString();
    };
    if (!SafeNames::isSafeComponent(fileName))
        return fail(tr("Refused the file name %1").arg(fileName));
    // The descriptor pins the folder: creating, renaming and deleting below go through it, so they
    // stay in one directory even if its path is renamed meanwhile.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return fail(tr("Cannot open folder %1: %2").arg(folder, systemError(errno)));

    QByteArray tempName;
    const int fd = UtilsFilesFolders::createTemporaryAt(dir, &tempName);
    if (fd < 0) {
        // Saved first, as close() may change errno.
        const int code = errno;
        ::close(dir);
        return fail(tr("Cannot create a file in %1: %2").arg(folder, systemError(code)));
    }
    QFile out;
    // QFile owns the descriptor only once open() succeeds; otherwise it is closed by hand.
    bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!ok)
        ::close(fd);
    QString writeError;
    if (ok && out.write(data) != data.size()) {
        ok = false;
        writeError = out.errorString();
    }
    // flush() empties Qt's buffer and fsync() the system's. Both come before the rename, or a
    // crash could leave the final name on incomplete data.
    if (ok && (!out.flush() || ::fsync(out.handle()) != 0)) {
        ok = false;
        writeError = out.errorString();
    }
    if (out.isOpen())
        out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        ok = false;
        writeError = out.errorString();
    }

    QString written;
    if (ok) {
        const QByteArray wanted = QFile::encodeName(fileName);
        QByteArray target = wanted;
        for (quint32 n = 1; n <= kMaxCollisions; ++n) {
            if (UtilsFilesFolders::renameNoReplaceAt(dir, tempName, dir, target)) {
                written = folder + QLatin1Char('/') + QFile::decodeName(target);
                break;
            }
            if (errno != EEXIST) {
                writeError = systemError(errno);
                break;
            }
            // Built from wanted rather than from the last try, so the number grows instead of
            // piling up: movie1.nzb, then movie2.nzb.
            target = UtilsFilesFolders::collisionName(wanted, n);
        }
        if (written.isEmpty() && writeError.isEmpty())
            writeError = tr("no free name");
    }
    if (written.isEmpty())
        ::unlinkat(dir, tempName.constData(), 0);
    ::close(dir);
    if (written.isEmpty())
        return fail(tr("Failed to write %1: %2").arg(folder + QLatin1Char('/') + fileName, writeError));
    return written;
}
