/*
 * Rebuilds the files of a RAR set by copying byte ranges straight out of the volumes to their
 * offsets in the target files, whatever order the volumes come in. addVolume parses a volume and
 * files it under its index; copyReady then copies the pieces whose place can be worked out,
 * guessing across gaps. Once the chain is whole, settle computes true places and sends wrongly
 * placed pieces back for copying, and checkCrcs judges the result. finish may run only when
 * complete() holds. Adding or dropping a volume voids the settled places and the CRC verdict,
 * which rest on the whole chain.
 */
#include "postprocess/RarStoreCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "engine/Crc32.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/WriteBehind.h"

namespace {

// Blocks large enough to keep the system calls few, small enough to stay in
// the core's cache between their read, CRC and write; a megabyte only added
// to the memory a job holds while it downloads.
const int kBlock = 256 * 1024;

// Splits "a.part07.rar" into "a.part", "07" and ".rar".
const QRegularExpression& newStyle()
{
    static const QRegularExpression re(QStringLiteral("^(.+\\.part)(\\d+)(\\.rar)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Splits "a.r03" into "a." and "r03". It also accepts "a.part01.rar", so newStyle has to be tried
// first.
const QRegularExpression& oldStyle()
{
    static const QRegularExpression re(QStringLiteral("^(.+\\.)(rar|r\\d\\d)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}
// Splits "a.004" into "a." and "004"; fewer than three digits do not count.
const QRegularExpression& numbered()
{
    static const QRegularExpression re(QStringLiteral("^(.+\\.)(\\d{3,})$"));
    return re;
}

#ifndef RWF_DONTCACHE
// System headers may lack the flag; whether the kernel knows it shows only when a write is tried.
#define RWF_DONTCACHE 0x00000080
#endif

// Whether the kernel took an uncached write yet; cleared for good on the
// first refusal (an older kernel, or a file system without it).
std::atomic<bool> uncachedWrites{true};

// Writes a copied entry's bytes without keeping them in the page cache once
// they are on disk. Nothing of the job reads them again, and each page of
// an extracted file left cached is one that every later write of the job
// had to take fresh: on this kind of machine, fresh pages cost the copy
// into them three times what pages just freed do. The bytes are written
// either way; only the caching differs.
ssize_t writeCopied(int fd, const char* data, size_t size, off_t at)
{
    // Relaxed order is enough: the flag guards no other data, and a thread that sees an old value
    // only makes one more refused call.
    if (uncachedWrites.load(std::memory_order_relaxed)) {
        struct iovec v = {const_cast<char*>(data), size};
        const ssize_t n = ::pwritev2(fd, &v, 1, at, RWF_DONTCACHE);
        // Real failures such as a full disk go back to the caller with errno intact. Only the two
        // codes that stand for a refused flag fall through to the plain write.
        if (n >= 0 || (errno != EOPNOTSUPP && errno != EINVAL))
            return n;
        uncachedWrites.store(false, std::memory_order_relaxed);
    }
    return ::pwrite(fd, data, size, at);
}

// Identity of an opened file. copyPiece compares it with what addVolume saw, so that offsets
// parsed from one file are not applied to another, or to one rewritten since.
struct FileStamp
{
    quint64 device = 0, inode = 0, size = 0;
    qint64 mtimeNs = 0;
};

bool stampOfFd(int fd, FileStamp* stamp)
{
    struct stat st;
    // Asks the descriptor, not the path, so the stamp belongs to the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = quint64(st.st_dev);
    stamp->inode = quint64(st.st_ino);
    stamp->size = quint64(st.st_size);
    stamp->mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Owns a descriptor, so that each early return closes it; a negative value means none. Copying is
// forbidden because two owners would close one number twice, the second time perhaps hitting a
// file another thread has just opened.
class Fd
{
public:
    explicit Fd(int fd) : fd(fd) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    // Closes now, so that a failing close is seen.
    bool close()
    {
        // Forgets the number before closing, so the destructor does not close it again even when
        // this close fails.
        const int f = fd;
        fd = -1;
        return f < 0 || ::close(f) == 0;
    }

private:
    int fd;
};

}  // namespace

// The order of the tests matters, as a new-style name also fits the old-style pattern.
// "a.part01.rar" gives prefix "a.part", two digits and suffix ".rar"; "a.rar" gives "a." and
// "rar"; "a.001" gives "a." and three digits. Any other name is kept whole as the prefix.
RarStoreCopy::RarStoreCopy(const QString& filesFolder, const QString& firstName) : files(filesFolder)
{
    QRegularExpressionMatch m = newStyle().match(firstName);
    if (m.hasMatch()) {
        style = NewStyle;
        prefix = m.captured(1);
        digits = m.captured(2).size();
        suffix = m.captured(3);
    } else if ((m = oldStyle().match(firstName)).hasMatch()) {
        style = OldStyle;
        prefix = m.captured(1);
        suffix = m.captured(2);  // "rar" or "RAR": the case of the others
    } else if ((m = numbered().match(firstName)).hasMatch()) {
        style = Numbered;
        prefix = m.captured(1);
        digits = m.captured(2).size();
    } else {
        prefix = firstName;
    }
}

// Turns a volume's name into its zero-based place in the set, or -1 for a name that is not the
// set's. Apart from letter case it is the inverse of nameOf.
int RarStoreCopy::indexOf(const QString& name) const
{
    // Volumes posted with their names in another letter case are the set's,
    // as a system that ignores case finds them.
    const auto same = [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    };
    QRegularExpressionMatch m;
    bool ok = false;
    int n = 0;
    switch (style) {
    case NewStyle:
        m = newStyle().match(name);
        if (!m.hasMatch() || !same(m.captured(1), prefix) || !same(m.captured(3), suffix))
            return -1;
        n = m.captured(2).toInt(&ok);
        // Writing the number out again at the set's width admits one spelling per volume: with two
        // digits, "07" passes and "7" or "007" do not. "100" still passes, since padding does not
        // shorten.
        if (!ok || n < 1 || m.captured(2) != QString::number(n).rightJustified(digits, QLatin1Char('0')))
            return -1;
        return n - 1;
    case OldStyle:
        m = oldStyle().match(name);
        if (!m.hasMatch() || !same(m.captured(1), prefix))
            return -1;
        if (same(m.captured(2), suffix))
            return 0;
        // The "r" volumes start right after the first one: "r00" is index 1 and "r03" is index 4.
        n = m.captured(2).mid(1).toInt(&ok);
        return ok ? n + 1 : -1;
    case Numbered:
        m = numbered().match(name);
        if (!m.hasMatch() || !same(m.captured(1), prefix))
            return -1;
        n = m.captured(2).toInt(&ok);
        if (!ok || n < 1 || m.captured(2) != QString::number(n).rightJustified(digits, QLatin1Char('0')))
            return -1;
        return n - 1;
    case Single:
        break;
    }
    // A set of one file has index 0 alone, and here the letter case must match too.
    return name == prefix ? 0 : -1;
}

QString RarStoreCopy::nameOf(int index) const
{
    switch (style) {
    case NewStyle:
        // With two digits, index 6 gives "07" and index 99 gives "100".
        return prefix + QString::number(index + 1).rightJustified(digits, QLatin1Char('0')) + suffix;
    case OldStyle:
        if (index == 0)
            return prefix + suffix;
        // Index 100 is "r99", the last name the two-digit pattern can hold.
        if (index > 100)
            return QString();
        // Takes the letter from the first volume's suffix, so after "a.RAR" index 4 is "a.R03".
        return prefix + suffix.at(0) + QString::number(index - 1).rightJustified(2, QLatin1Char('0'));
    case Numbered:
        return prefix + QString::number(index + 1).rightJustified(digits, QLatin1Char('0'));
    case Single:
        break;
    }
    return index == 0 ? prefix : QString();
}

// The volume held at this index goes first, so a failed call leaves the index empty rather than
// keeping the old one. On failure error says why.
bool RarStoreCopy::addVolume(int index, const QString& path, QString* error)
{
    dropVolume(index);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = errnoText(errno);
        return false;
    }
    Fd guard(fd);
    FileStamp stamp;
    Volume volume;
    // Taken before the headers are read, so that a change made during the reading shows as a
    // different stamp in copyPiece.
    if (!stampOfFd(fd, &stamp)) {
        *error = QStringLiteral("not a file");
        return false;
    }
    *error = RarStoreReader::readFile(fd, &volume.info);
    if (!error->isEmpty())
        return false;
    const RarStoreReader::Volume& info = volume.info;
    // A volume is one link of a chain: only its first piece can go on from
    // the volume before, only its last one into the next.
    for (int p = 0; p < info.pieces.size(); ++p) {
        const RarStoreReader::Piece& piece = info.pieces.at(p);
        // Volume 0 has nothing before it and the end volume nothing after it. placeOf and settle
        // rely on this: at most one entry crosses each volume boundary, as the last piece on one
        // side and the first on the other.
        if ((piece.splitBefore && (p != 0 || index == 0)) ||
            (piece.splitAfter && p != info.pieces.size() - 1) || (piece.splitAfter && info.last)) {
            *error = QStringLiteral("entries split where a volume does not end");
            return false;
        }
    }
    // A volume without a number counts as number 0 and so fits index 0 only. A file named as the
    // third volume, index 2, must carry number 2.
    if ((info.numbered ? info.number : 0) != quint64(index) || (index > 0 && !info.multiVolume)) {
        *error = QStringLiteral("volume number does not match its name");
        return false;
    }
    volume.path = path;
    volume.device = stamp.device;
    volume.inode = stamp.inode;
    volume.size = stamp.size;
    volume.mtimeNs = stamp.mtimeNs;
    // One fresh record per piece: nothing is carried over from a volume held here before, so its
    // pieces are copied anew.
    volume.placed.resize(info.pieces.size());
    volumes.insert(index, volume);
    return true;
}

// The true places and the verdict depend on all volumes, so both are void once one goes. Bytes
// already copied stay in the target files, and created still lists those, so a new copy reopens
// them.
void RarStoreCopy::dropVolume(int index)
{
    volumes.remove(index);
    exact.clear();
    crcsMatch = false;
}

// The keys are distinct and start at 0, so the count shows a gap: volumes 0, 1 and 3 are three,
// not the four that a last key of 3 requires.
bool RarStoreCopy::allKnown() const
{
    if (volumes.isEmpty() || volumes.firstKey() != 0)
        return false;
    const int last = volumes.lastKey();
    return volumes.last().info.last && volumes.size() == last + 1;
}

// Finds the offset of a piece inside its entry's file. False means that it cannot be told yet and
// the piece has to wait; exactPlace turns false when the size of an absent volume was assumed.
bool RarStoreCopy::placeOf(int index, int piece, qint64* at, bool* exactPlace) const
{
    const auto it = volumes.constFind(index);
    const RarStoreReader::Piece& p = it->info.pieces.at(piece);
    *exactPlace = true;
    if (!p.splitBefore) {
        *at = 0;
        return true;
    }
    const auto known = exact.constFind(index);
    if (known != exact.constEnd()) {
        *at = known->at(piece);
        return true;
    }
    // What an unknown volume in between holds: as much as any middle piece
    // of the entry seen (volumes of a set are made the same size).
    qint64 middle = -1;
    for (const Volume& v : volumes) {
        if (v.info.pieces.size() == 1 && v.info.pieces.first().name == p.name &&
            v.info.pieces.first().splitBefore && v.info.pieces.first().splitAfter) {
            middle = qint64(v.info.pieces.first().size);
            break;
        }
    }
    qint64 total = 0;
    // Walks back to the entry's start, adding up what lies before the piece. With 90 bytes in
    // volume 0, volume 1 absent and a middle piece of 100 in volume 2, a piece in volume 3 is put
    // at 100 + 100 + 90 = 290. settle corrects this if volume 1 turns out different.
    for (int j = index - 1;; --j) {
        if (j < 0)
            return false;
        const auto v = volumes.constFind(j);
        if (v == volumes.constEnd()) {
            if (middle < 0)
                return false;
            total += middle;
            *exactPlace = false;
            continue;
        }
        if (v->info.pieces.isEmpty())
            return false;
        const RarStoreReader::Piece& last = v->info.pieces.last();
        // The volume before must end in this same entry, still going on; otherwise there is no
        // chain to measure.
        if (last.name != p.name || !last.splitAfter)
            return false;
        total += qint64(last.size);
        if (!last.splitBefore)
            break;
    }
    *at = total;
    // Keeps a wrong guess from writing past the entry's declared size.
    return total >= 0 && quint64(total) + p.size <= p.unpackedSize;
}

// Needs every volume present, as allKnown tells. Walks the pieces in set order with a running
// position, which gives each its true offset, and refuses volumes that do not join into whole
// entries.
bool RarStoreCopy::settle(QString* error)
{
    exact.clear();
    struct Misplaced
    {
        QString name;
        qint64 from, length;
    };
    QList<Misplaced> misplaced;
    QSet<QString> names;
    QString open;  // the entry going on into the next volume
    quint64 position = 0, size = 0;
    for (auto it = volumes.begin(); it != volumes.end(); ++it) {
        QVector<qint64> places;
        const QVector<RarStoreReader::Piece>& pieces = it->info.pieces;
        for (int p = 0; p < pieces.size(); ++p) {
            const RarStoreReader::Piece& piece = pieces.at(p);
            if (piece.splitBefore) {
                // A continued piece must name the entry left open and state the same full size as
                // its first piece.
                if (open != piece.name || piece.unpackedSize != size) {
                    *error = QStringLiteral("the volumes do not make one set");
                    return false;
                }
            } else {
                if (!open.isEmpty()) {
                    *error = QStringLiteral("an entry ends where it should go on");
                    return false;
                }
                // Two entries of one name would write one file.
                const QString key = piece.name.toCaseFolded();
                // Case is folded, so "A.txt" and "a.txt" count as one name too.
                if (names.contains(key)) {
                    *error = QStringLiteral("two entries of one name");
                    return false;
                }
                names.insert(key);
                position = 0;
                size = piece.unpackedSize;
            }
            places << qint64(position);
            Placed& placed = it->placed[p];
            // An earlier copy went to a guessed offset that proved wrong. Its old range is kept
            // for the pass below, and -1 makes copyReady copy the piece again.
            if (placed.at >= 0 && placed.at != qint64(position)) {
                misplaced << Misplaced{piece.name, placed.at, qint64(piece.size)};
                placed.at = -1;
            }
            position += piece.size;
            if (position > size) {
                *error = QStringLiteral("entry sizes do not match");
                return false;
            }
            if (piece.splitAfter) {
                open = piece.name;
            } else {
                open.clear();
                // The pieces of a finished entry must add up to its size exactly, neither more nor
                // less.
                if (position != size) {
                    *error = QStringLiteral("entry sizes do not match");
                    return false;
                }
            }
        }
        exact.insert(it.key(), places);
    }
    // What a misplaced copy wrote over is copied again as well.
    for (const Misplaced& m : qAsConst(misplaced)) {
        // Runs after the walk because a wrong copy may have hit pieces of later volumes, whose
        // places were not known before. Ranges are half-open: a stray copy over 290 to 390 spares
        // a piece at 190 to 290 but sends one at 380 to 480 back.
        for (auto it = volumes.begin(); it != volumes.end(); ++it) {
            const QVector<qint64>& places = exact.value(it.key());
            for (int p = 0; p < it->info.pieces.size(); ++p) {
                const RarStoreReader::Piece& piece = it->info.pieces.at(p);
                if (piece.name == m.name && places.at(p) < m.from + m.length &&
                    m.from < places.at(p) + qint64(piece.size))
                    it->placed[p].at = -1;
            }
        }
    }
    return true;
}

// Gives the path an entry is written to, or an empty string when its name or an existing link
// would lead outside the folder. It is asked anew for each piece and again in finish, since the
// folder may change in between. landsInside expects files to be a canonical path.
QString RarStoreCopy::targetOf(const QString& name) const
{
    const QString relative = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString target = files + QLatin1Char('/') + relative;
    if (!RarFunctions::unsafeEntryReason(name, false).isEmpty() || !RarFunctions::landsInside(files, target))
        return QString();
    return target;
}

// Copies one piece to offset at of its target. SourceFailed gives up this volume only, while
// TargetFailed ends the whole pass. The piece is recorded as placed at the very end, so a
// broken-off copy is repeated from its start.
RarStoreCopy::Copy RarStoreCopy::copyPiece(int index, int piece, qint64 at, const std::atomic<bool>& cancel,
                                           QString* error)
{
    Volume& volume = volumes[index];
    const RarStoreReader::Piece& p = volume.info.pieces.at(piece);
    const QString target = targetOf(p.name);
    if (target.isEmpty()) {
        *error = QStringLiteral("unsafe entry name");
        return Copy::TargetFailed;
    }
    if (p.directory) {
        if (!RarFunctions::makeFoldersBelow(files, target)) {
            *error = QStringLiteral("cannot make a folder");
            return Copy::TargetFailed;
        }
        volume.placed[piece].at = 0;
        return Copy::Done;
    }

    Fd source(::open(QFile::encodeName(volume.path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    FileStamp stamp;
    // The volume is opened by name again, and the parsed offsets hold only for the file addVolume
    // read.
    if (source.get() < 0 || !stampOfFd(source.get(), &stamp) || stamp.device != volume.device ||
        stamp.inode != volume.inode || stamp.size != volume.size || stamp.mtimeNs != volume.mtimeNs) {
        *error = QStringLiteral("the volume changed");
        return Copy::SourceFailed;
    }
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    // The first piece of a file must create it, so a file already there is never overwritten.
    // Later pieces open without O_CREAT: if the file has vanished, that is an error instead of a
    // new file lacking its earlier pieces.
    if (!created.contains(target)) {
        if (!RarFunctions::makeFoldersBelow(files, QFileInfo(target).absolutePath())) {
            *error = QStringLiteral("cannot make a folder");
            return Copy::TargetFailed;
        }
        flags |= O_CREAT | O_EXCL;
    }
    Fd out(::open(QFile::encodeName(target).constData(), flags, 0666));
    if (out.get() < 0) {
        *error = errnoText(errno);
        return Copy::TargetFailed;
    }
    // Noted before any byte is written, so that a retry after a failed copy reopens the file and
    // does not trip over O_EXCL.
    created.insert(target);
    ::posix_fadvise(source.get(), off_t(p.dataOffset), off_t(p.size), POSIX_FADV_SEQUENTIAL);

    // The buffer is kept between pieces to save allocations, so one object can run only one copy
    // at a time.
    if (buffer.size() != kBlock)
        buffer.resize(kBlock);
    quint32 crc = 0;
    quint64 done = 0;
    WriteBehind writeBehind;
    writeBehind.begin(out.get(), at);
    while (done < p.size) {
        // A stop counts as TargetFailed so that copyReady returns at once; SourceFailed would drop
        // the volume and carry on.
        if (cancel) {
            *error = QStringLiteral("stopped");
            return Copy::TargetFailed;
        }
        // A piece of 600 KiB goes in blocks of 256, 256 and 88 KiB.
        const size_t want = size_t(std::min<quint64>(quint64(kBlock), p.size - done));
        size_t got = 0;
        // A read may return less than asked, and the block must be full before its CRC is taken.
        // Reaching the end of the file here means that the volume is shorter than its headers say.
        while (got < want) {
            const ssize_t n =
                    ::pread(source.get(), buffer.data() + got, want - got, off_t(p.dataOffset + done + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *error = QStringLiteral("cannot read the volume");
                return Copy::SourceFailed;
            }
            got += size_t(n);
        }
        crc = Crc32::compute(crc, buffer.constData(), want);
        size_t put = 0;
        while (put < want) {
            const ssize_t n = writeCopied(out.get(), buffer.constData() + put, want - put,
                                          off_t(quint64(at) + done + put));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk instead
            // of being tried forever.
            if (n <= 0) {
                *error = errnoText(n < 0 ? errno : ENOSPC);
                return Copy::TargetFailed;
            }
            put += size_t(n);
        }
        done += want;
        // Expects an offset in the target file, not a count of bytes copied, hence the added
        // start.
        writeBehind.writtenTo(at + qint64(done));
    }
    writeBehind.startRest();
    // Closing can still report a failed write, so it has to succeed before the piece counts as
    // placed.
    if (!out.close()) {
        *error = errnoText(errno);
        return Copy::TargetFailed;
    }
    volume.placed[piece] = Placed{at, crc};
    return Copy::Done;
}

// Copies what can be placed now and may be called again after each new volume. True does not mean
// that the set is finished: pieces may still wait for volumes, which complete() tells.
bool RarStoreCopy::copyReady(const std::atomic<bool>& cancel, QString* error)
{
    // Settling comes before copying, so that pieces guessed wrongly are copied again in this same
    // pass. A filled exact means it is already done for these volumes.
    if (allKnown() && exact.isEmpty() && !settle(error))
        return false;
    QList<int> changed;
    for (auto it = volumes.begin(); it != volumes.end(); ++it) {
        // Copying a damaged volume again would give the same bytes; it stays out until addVolume
        // replaces it.
        if (it->damaged)
            continue;
        for (int p = 0; p < it->info.pieces.size(); ++p) {
            if (it->placed.at(p).at >= 0)
                continue;
            qint64 at;
            bool exactPlace;
            if (!placeOf(it.key(), p, &at, &exactPlace))
                continue;
            const Copy result = copyPiece(it.key(), p, at, cancel, error);
            if (result == Copy::TargetFailed)
                return false;
            if (result == Copy::SourceFailed) {
                // Only noted here, because dropVolume removes from the map this loop is walking.
                changed << it.key();
                break;
            }
        }
    }
    // Read again when the extractor links it anew.
    for (int index : qAsConst(changed))
        dropVolume(index);
    // A changed volume is no failure of the pass, so its text must not reach the caller.
    if (!changed.isEmpty())
        error->clear();
    checkCrcs();
    return true;
}

// Works in two stages: pieces with a CRC of their own are checked in every pass, so a bad volume
// is known long before the set is whole. Entry CRCs follow only when all pieces sit at settled
// places. Until then the verdict stays false.
void RarStoreCopy::checkCrcs()
{
    // A piece that goes on into the next volume has a CRC of its own bytes.
    for (Volume& v : volumes) {
        for (int p = 0; p < v.info.pieces.size(); ++p) {
            const RarStoreReader::Piece& piece = v.info.pieces.at(p);
            if (piece.splitAfter && piece.hasCrc && v.placed.at(p).at >= 0 && v.placed.at(p).crc != piece.crc)
                v.damaged = true;
        }
    }
    crcsMatch = false;
    if (!allKnown() || exact.isEmpty())
        return;
    for (const Volume& v : qAsConst(volumes)) {
        if (v.damaged)
            return;
        for (const Placed& placed : v.placed) {
            if (placed.at < 0)
                return;
        }
    }
    // Every piece placed: the last piece of each entry holds its whole CRC.
    bool match = true;
    quint32 crc = 0;
    QList<int> entryVolumes;
    for (auto it = volumes.begin(); it != volumes.end(); ++it) {
        for (int p = 0; p < it->info.pieces.size(); ++p) {
            const RarStoreReader::Piece& piece = it->info.pieces.at(p);
            if (!piece.splitBefore) {
                crc = 0;
                entryVolumes.clear();
            }
            // Joins the CRCs of the pieces by arithmetic, without reading the files back, which is
            // why the pieces could be copied in any order. For pieces of 90 and 100 bytes the
            // result is the CRC of all 190.
            crc = Crc32::combine(crc, it->placed.at(p).crc, size_t(piece.size));
            entryVolumes << it.key();
            if (piece.splitAfter || piece.directory || !piece.hasCrc || crc == piece.crc)
                continue;
            match = false;
            // The pieces before checked by their own CRCs; this one is the
            // damaged one, or one that carried none.
            it->damaged = true;
            for (int j : qAsConst(entryVolumes)) {
                // In an earlier volume of this entry its piece is the last one, as a piece that
                // goes on must be. Without a CRC of its own it was never checked, so it is suspect
                // as well.
                const RarStoreReader::Piece& first = volumes[j].info.pieces.last();
                if (j != it.key() && !first.hasCrc)
                    volumes[j].damaged = true;
            }
        }
    }
    crcsMatch = match;
}

bool RarStoreCopy::complete() const
{
    return crcsMatch;
}

// Gives the copied files their final length, mode and time and puts them on the disk. Returns
// false without a text when the set is not complete.
bool RarStoreCopy::finish(QString* error)
{
    if (!complete())
        return false;
    for (const Volume& v : qAsConst(volumes)) {
        for (const RarStoreReader::Piece& piece : v.info.pieces) {
            // Each file is handled once, at the piece that ends its entry.
            if (piece.directory || piece.splitAfter)
                continue;
            const QString target = targetOf(piece.name);
            Fd out(target.isEmpty() ? -1
                                    : ::open(QFile::encodeName(target).constData(),
                                             O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
            // Mode and time as the library gives an entry it extracts.
            bool ok = out.get() >= 0 && ::ftruncate(out.get(), off_t(piece.unpackedSize)) == 0 &&
                      (!piece.unixHost || ::fchmod(out.get(), piece.attributes & 0777) == 0);
            if (ok && piece.hasMtime && piece.mtimeNs > 0) {
                struct timespec times[2];
                // The access time is left as it is. A time of 1500000000 ns becomes 1 s and
                // 500000000 ns.
                times[0].tv_sec = 0;
                times[0].tv_nsec = UTIME_OMIT;
                times[1].tv_sec = time_t(piece.mtimeNs / 1000000000);
                times[1].tv_nsec = long(piece.mtimeNs % 1000000000);
                ok = ::futimens(out.get(), times) == 0;
            }
            // Whole only once on the disk: the volumes go after it is placed.
            if (ok) {
                // Returns an error number, 0 for success. It comes after length, mode and time so
                // that these are set before the file is synced.
                const int failed = WriteBehind::sync(out.get());
                if (failed != 0) {
                    *error = errnoText(failed);
                    return false;
                }
            }
            if (!out.close() || !ok) {
                *error = errnoText(errno);
                return false;
            }
        }
    }
    return true;
}

// Names the first volume that is absent or damaged. With 0, 1 and 3 held it is index 2; with 0 to
// 3 held it is index 4, unless volume 3 is marked as the last, which gives an empty name. With
// none held it is the first volume.
QString RarStoreCopy::firstMissing() const
{
    const int end = volumes.isEmpty() ? 0 : volumes.lastKey() + 1;
    for (int i = 0; i <= end; ++i) {
        const auto it = volumes.constFind(i);
        if (it == volumes.constEnd())
            return (i == end && end > 0 && volumes.last().info.last) ? QString() : nameOf(i);
        if (it->damaged)
            return nameOf(i);
    }
    return QString();
}

QStringList RarStoreCopy::volumeNames() const
{
    QStringList names;
    for (auto it = volumes.constBegin(); it != volumes.constEnd(); ++it)
        names << QFileInfo(it->path).fileName();  // as they are on the disk
    return names;
}
