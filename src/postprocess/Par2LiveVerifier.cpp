/*
 * Keeps, per folder, the PAR2 sets read from index files and a checksum record for each data file,
 * and compares the two on request. Decoders either hand a finished file to fileDecoded, which
 * reads it from disk, or ask planFor first, checksum while writing and pass the result to
 * fileWritten, which falls back on fileDecoded when that result can't be used. Each record carries
 * a stamp of the file's identity, size and time, and verdict and knownSlices trust the record only
 * while a fresh stamp equals it. applyRenames acts on the renames a verdict lists. One mutex
 * guards the folder map and is released while file contents are read.
 */
#include "postprocess/Par2LiveVerifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "engine/NzbFiles.h"
#include "engine/SafeNames.h"
#include "postprocess/Par2PacketReader.h"

// Makes the map keys: an absolute path with "." and ".." removed textually, so "/d/x/../a" and
// "/d/a" meet in one entry. Links are not resolved, so a folder reached through a link has a key
// of its own.
QString Par2LiveVerifier::key(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool Par2LiveVerifier::isPar2FileName(const QString& name)
{
    return name.endsWith(QLatin1String(".par2"), Qt::CaseInsensitive);
}

bool Par2LiveVerifier::isIndexFileName(const QString& name)
{
    return isPar2FileName(name) && !NzbFiles::isPar2VolumeName(name);
}

// Uses lstat so that a symbolic link is refused rather than followed to its target. On false the
// stamp is left as it was.
bool Par2LiveVerifier::stampOf(const QString& path, Stamp* stamp)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = static_cast<quint64>(st.st_dev);
    stamp->inode = static_cast<quint64>(st.st_ino);
    stamp->size = static_cast<quint64>(st.st_size);
    // Seconds and nanoseconds are joined into one number, 5 s and 7 ns giving 5000000007, so that
    // two writes within one second can still be told apart.
    stamp->mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Finds or creates the folder's entry and marks it the latest used. The caller must hold the mutex
// and drop the reference with it, since another thread's call may erase the entry.
Par2LiveVerifier::Folder& Par2LiveVerifier::folderFor(const QString& folderKey)
{
    auto it = folders.find(folderKey);
    if (it == folders.end()) {
        // Room is made before the insert, so the map never exceeds kMaxFolders. The entry with the
        // smallest lastUse goes, with its sets, records and index answer; a later file of that
        // folder starts from an empty entry.
        if (folders.size() >= kMaxFolders) {
            auto oldest = folders.begin();
            for (auto f = folders.begin(); f != folders.end(); ++f) {
                if (f->lastUse < oldest->lastUse)
                    oldest = f;
            }
            folders.erase(oldest);
        }
        it = folders.insert(folderKey, Folder());
    }
    it->lastUse = ++uses;
    return *it;
}

// Call without the mutex held. An index file replaces the set stored under its path, recovery
// volumes are ignored, and a data file gets a record only if it stayed unchanged from before the
// first read to after the last.
void Par2LiveVerifier::fileDecoded(const QString& folder, const QString& path, const IndexExpected& hasIndex)
{
    const QString folderKey = key(folder);
    const QString pathKey = key(path);
    const QString name = QFileInfo(pathKey).fileName();
    QString error;

    if (isPar2FileName(name)) {
        if (!isIndexFileName(name))
            return;
        Par2Set set;
        // Parsed before the lock is taken, so other decoder threads are not held up by the read.
        bool read = Par2PacketReader::readFile(pathKey, &set, &error);
        // More slices or files than a set can have: not a set to keep.
        quint64 slices = 0;
        for (const Par2FileDescription& file : qAsConst(set.files))
            slices += quint64(file.slices.size());
        if (slices > Par2Set::kMaxSlices || quint64(set.files.size()) > Par2Set::kMaxSlices)
            read = false;
        QMutexLocker lock(&mutex);
        // An index that can't be used also removes the set an earlier reading of the same path
        // left, so that no verdict rests on outdated contents.
        Folder& f = folderFor(folderKey);
        if (read)
            f.sets.insert(pathKey, set);
        else
            f.sets.remove(pathKey);
        return;
    }

    if (hasIndex) {
        // The answer is stored with the folder and matters only while it has no set. hasIndex runs
        // with the mutex held, so it must not call back into this object: the mutex is not
        // recursive.
        QMutexLocker lock(&mutex);
        Folder& f = folderFor(folderKey);
        if (f.sets.isEmpty() && f.index == Folder::Unasked)
            f.index = hasIndex() ? Folder::Expected : Folder::NotExpected;
        if (f.sets.isEmpty() && f.index == Folder::NotExpected)
            return;
    }

    // This stamp is compared with one taken after the full scan; a write in between shows as a
    // difference and the record is dropped.
    Stamp before;
    Par2FileScan head;
    if (!stampOf(pathKey, &before) || !Par2FileScan::scanHead(pathKey, &head, &error)) {
        QMutexLocker lock(&mutex);
        folderFor(folderKey).files.remove(pathKey);
        return;
    }

    // The slice size of a set that already names this file, by its first
    // bytes or by its name; without one the whole file's MD5 is kept for an
    // index that comes later.
    quint64 sliceSize = 0;
    {
        // The lock covers only the lookup. An index arriving during the scan below does no harm:
        // the record then holds the whole file's MD5, which check can compare with that set too.
        QMutexLocker lock(&mutex);
        sliceSize = namingSliceSize(folderFor(folderKey), name, head.length, head.md5First);
    }

    Record record;
    record.path = pathKey;
    Stamp after;
    const bool scanned = Par2FileScan::scan(pathKey, sliceSize, &record.scan, &error);
    const bool same = stampOf(pathKey, &after) && after == before;
    record.stamp = after;
    QMutexLocker lock(&mutex);
    // Looked up anew, because the folder may have been evicted or forgotten while the file was
    // read.
    Folder& f = folderFor(folderKey);
    if (scanned && same)
        f.files.insert(pathKey, record);
    else
        f.files.remove(pathKey);
}

// A matching name is enough even when the contents differ, so a damaged file is still hashed slice
// by slice and its bad slices can be counted. If several complete sets name the file, the first
// one met in the hash's order decides.
quint64 Par2LiveVerifier::namingSliceSize(const Folder& f, const QString& name, quint64 length,
                                          const QByteArray& md5First)
{
    const QByteArray encoded = QFile::encodeName(name);
    for (const Par2Set& set : f.sets) {
        if (!set.isComplete())
            continue;
        for (const Par2FileDescription& file : set.files) {
            if ((file.length == length && file.md5First == md5First) || file.name == encoded)
                return set.sliceSize;
        }
    }
    return 0;
}

// Both outputs are written only on success. Complete sets with slices of 4096 and 8192 bytes in
// one folder give false, as no single size describes them.
bool Par2LiveVerifier::layout(const QString& folder, quint64* sliceSize,
                              QHash<QString, quint64>* lengths) const
{
    QMutexLocker lock(&mutex);
    const auto f = folders.constFind(key(folder));
    if (f == folders.constEnd())
        return false;
    quint64 size = 0;
    QHash<QString, quint64> found;
    for (const Par2Set& set : f->sets) {
        if (!set.isComplete())
            continue;
        if (size && set.sliceSize != size)
            return false;
        size = set.sliceSize;
        for (const QByteArray& id : set.recoveryFileIds) {
            const Par2FileDescription& file = set.files[id];
            found.insert(QString::fromUtf8(file.name), file.length);
        }
    }
    if (size == 0)
        return false;
    *sliceSize = size;
    *lengths = found;
    return true;
}

// The division ignores a last partial slice: a hint of 10500 with slices of 1000 counts as 10. A
// hint of 0 passes the limit, so an unknown length still gets slices. With no complete set read,
// size stays 0 and the plan is a whole-file MD5.
Par2LiveVerifier::WritePlan Par2LiveVerifier::planFor(const QString& folder, const IndexExpected& hasIndex,
                                                      quint64 sizeHint)
{
    WritePlan plan;
    QMutexLocker lock(&mutex);
    Folder& f = folderFor(key(folder));
    if (hasIndex && f.sets.isEmpty() && f.index == Folder::Unasked)
        f.index = hasIndex() ? Folder::Expected : Folder::NotExpected;
    if (hasIndex && f.sets.isEmpty() && f.index == Folder::NotExpected)
        return plan;
    plan.check = true;
    quint64 size = 0;
    for (const Par2Set& set : f.sets) {
        if (!set.isComplete())
            continue;
        if (size && set.sliceSize != size)
            return plan;  // which set names the file is known only once written
        size = set.sliceSize;
    }
    if (size > Par2PacketReader::kMaxSliceSize)
        return plan;
    // From here the writer can checksum as it goes; the earlier returns with check set leave
    // stream false, which means reading the file back.
    plan.stream = true;
    // Slices of a set of small files (an .nfo's) are no measure for a
    // volume: it is none of that set's files, and its whole MD5 serves the
    // set that comes for it.
    plan.sliceSize = size && sizeHint / size <= Par2Set::kMaxSlices ? size : 0;
    return plan;
}

// A plan is made before the file's first bytes are known, so its slice size may belong to a set
// that doesn't name the file. Such a scan is discarded here and the file read back, which yields
// its whole MD5 instead.
void Par2LiveVerifier::fileWritten(const QString& folder, const QString& path, const Par2FileScan& scan,
                                   const IndexExpected& hasIndex)
{
    const QString folderKey = key(folder);
    const QString pathKey = key(path);
    const QString name = QFileInfo(pathKey).fileName();
    Record record;
    record.path = pathKey;
    record.scan = scan;
    // The bytes seen must be the whole file: an output that held more
    // before it was written, or anything else, is read back.
    bool whole = !isPar2FileName(name) && stampOf(pathKey, &record.stamp) && record.stamp.size == scan.length;
    if (whole) {
        QMutexLocker lock(&mutex);
        Folder& f = folderFor(folderKey);
        // Slices count only for the set that names the file; a whole-file
        // MD5 serves an index that comes later.
        if (scan.sliceSize == 0 ? scan.md5.isEmpty()
                                : namingSliceSize(f, name, scan.length, scan.md5First) != scan.sliceSize)
            whole = false;
        else
            f.files.insert(pathKey, record);
    }
    // The lock above has ended with its block, which fileDecoded needs because it locks the same
    // mutex. PAR2 files land here as well, to be parsed there.
    if (!whole)
        fileDecoded(folder, path, hasIndex);
}

// Compares recorded checksums only and doesn't look at the disk, so callers test the stamp
// themselves. A wrong length gives Damaged with a count of 0, as does a wrong whole MD5, since
// neither tells which slices are bad. Slices of another size without an MD5 give Unknown.
Par2LiveVerifier::Match Par2LiveVerifier::check(const Record& record, const Par2FileDescription& file,
                                                const Par2Set& set, int* damaged)
{
    *damaged = 0;
    const Par2FileScan& scan = record.scan;
    if (scan.length != file.length)
        return Match::Damaged;
    if (scan.sliceSize == set.sliceSize && scan.slices.size() == file.slices.size()) {
        for (int i = 0; i < scan.slices.size(); ++i) {
            if (scan.slices[i].md5 != file.slices[i].md5 || scan.slices[i].crc32 != file.slices[i].crc32)
                ++*damaged;
        }
        return *damaged ? Match::Damaged : Match::Whole;
    }
    if (!scan.md5.isEmpty())
        return scan.md5 == file.md5 ? Match::Whole : Match::Damaged;
    return Match::Unknown;
}

// Matches each protected file to a record by contents first and by name second. File contents are
// not read, only fresh stamps taken. Check verified before using renames, which can be filled even
// when other files are missing or damaged.
Par2LiveVerifier::Verdict Par2LiveVerifier::verdict(const QString& folder, const QString& indexPath) const
{
    Verdict v;
    QMutexLocker lock(&mutex);
    const auto fit = folders.constFind(key(folder));
    if (fit == folders.constEnd()) {
        v.reason = QStringLiteral("no file of the folder was checked while it downloaded");
        return v;
    }
    const Folder& f = *fit;
    const auto sit = f.sets.constFind(key(indexPath));
    if (sit == f.sets.constEnd()) {
        v.reason = QStringLiteral("the index file was not read while it downloaded");
        return v;
    }
    const Par2Set& set = *sit;
    if (!set.isComplete() || set.recoveryFileIds.isEmpty()) {
        v.reason = QStringLiteral("the index file does not describe every file of its set");
        return v;
    }

    auto current = [](const Record& r) {
        Stamp now;
        return stampOf(r.path, &now) && now == r.stamp;
    };
    // A record can stand for one protected file only: if the set lists two files with equal
    // contents, two copies must have arrived.
    QSet<QString> used;
    int unknown = 0;
    for (const QByteArray& id : set.recoveryFileIds) {
        const Par2FileDescription& file = set.files[id];
        const Record* found = nullptr;
        const Record* named = nullptr;
        bool foundAtName = false;
        for (const Record& r : f.files) {
            if (used.contains(r.path))
                continue;
            const bool atName = QFile::encodeName(QFileInfo(r.path).fileName()) == file.name;
            if (atName)
                named = &r;
            if (r.scan.length != file.length || r.scan.md5First != file.md5First)
                continue;
            int damaged = 0;
            // Checksums are compared first, so the disk is asked for a stamp only when the record
            // already matches.
            if (check(r, file, set, &damaged) != Match::Whole || !current(r))
                continue;
            // A whole copy under its own name wins over one found earlier under another name,
            // which avoids a needless rename.
            if (!found || atName) {
                found = &r;
                foundAtName = atName;
            }
            if (atName)
                break;
        }
        if (found) {
            used.insert(found->path);
            if (!foundAtName)
                v.renames << qMakePair(found->path, QFile::decodeName(file.name));
            continue;
        }
        // Missing means that no unused record has the contents or the name.
        if (!named) {
            ++v.missingFiles;
            continue;
        }
        int damaged = 0;
        // A file changed since its checksums were taken, or whose checksums can't be compared,
        // counts as not checked rather than damaged. Either way the set is not verified.
        if (current(*named) && check(*named, file, set, &damaged) == Match::Damaged) {
            ++v.damagedFiles;
            v.damagedSlices += damaged;
        } else {
            ++unknown;
        }
    }

    if (v.missingFiles || v.damagedFiles || unknown) {
        v.reason = QStringLiteral("%1 file(s) missing, %2 damaged (%3 slice(s)), %4 not checked")
                           .arg(v.missingFiles)
                           .arg(v.damagedFiles)
                           .arg(v.damagedSlices)
                           .arg(unknown);
        return v;
    }
    // Renames are applied to the letter, so a name that cleaning would alter, or that is no safe
    // single component, withholds the verdict.
    for (const auto& rename : v.renames) {
        if (!SafeNames::isSafeComponent(rename.second) ||
            SafeNames::cleanFileName(rename.second) != rename.second) {
            v.reason = QStringLiteral("the index names a file with a name not used as it stands");
            return v;
        }
    }
    v.verified = true;
    return v;
}

// True means the slices' state is known, not that they are good: with three slices and the second
// one bad, good becomes true, false, true. On false, good is left untouched.
bool Par2LiveVerifier::knownSlices(const QString& folder, const QString& path,
                                   const Par2FileDescription& file, quint64 sliceSize,
                                   QVector<bool>* good) const
{
    QMutexLocker lock(&mutex);
    const auto fit = folders.constFind(key(folder));
    if (fit == folders.constEnd())
        return false;
    const auto rit = fit->files.constFind(key(path));
    if (rit == fit->files.constEnd())
        return false;
    const Par2FileScan& scan = rit->scan;
    Stamp now;
    if (!stampOf(rit->path, &now) || !(now == rit->stamp) || scan.length != file.length)
        return false;
    const int count = file.slices.size();
    if (scan.sliceSize == sliceSize && sliceSize > 0 && scan.slices.size() == count) {
        good->resize(count);
        for (int i = 0; i < count; ++i)
            (*good)[i] =
                    scan.slices[i].md5 == file.slices[i].md5 && scan.slices[i].crc32 == file.slices[i].crc32;
        return true;
    }
    // Only the whole file's MD5: it vouches for every slice when it matches.
    if (!scan.md5.isEmpty() && scan.md5 == file.md5) {
        good->fill(true, count);
        return true;
    }
    return false;
}

// Stops at the first failure, leaving earlier renames in place with their records already moved to
// the new paths.
bool Par2LiveVerifier::applyRenames(const QString& folder, const Verdict& verdict, QString* error)
{
    const QString folderKey = key(folder);
    for (const auto& rename : verdict.renames) {
        const QString target = SafeNames::childPath(folderKey, rename.second);
        if (target.isEmpty() || !SafeNames::isInside(folderKey, rename.first)) {
            *error = QStringLiteral("refused name: %1").arg(rename.second);
            return false;
        }
        // RENAME_NOREPLACE makes the check for a taken name and the rename one step, so a file
        // that appears at the last moment is not overwritten; the call fails with EEXIST.
        if (::renameat2(AT_FDCWD, QFile::encodeName(rename.first).constData(), AT_FDCWD,
                        QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
            *error =
                    QStringLiteral("%1: %2").arg(rename.second, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        QMutexLocker lock(&mutex);
        // The folder or record may be gone by now; the rename on disk stands all the same.
        auto fit = folders.find(folderKey);
        if (fit == folders.end())
            continue;
        if (!fit->files.contains(rename.first))
            continue;
        // The stamp is kept, because a rename changes neither inode, size nor modification time.
        // The record therefore still counts as current under its new path.
        Record record = fit->files.take(rename.first);
        record.path = key(target);
        fit->files.insert(record.path, record);
    }
    return true;
}

// Drops the stored answer of hasIndex too, so the next file of the folder asks again.
void Par2LiveVerifier::forget(const QString& folder)
{
    QMutexLocker lock(&mutex);
    folders.remove(key(folder));
}
