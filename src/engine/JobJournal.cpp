#include "engine/JobJournal.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QsLog/QsLog.h"
#include "app/UtilsFilesFolders.h"
#include "engine/RecordFile.h"
#include "platform/DiskSpace.h"
#include "platform/SafeRemove.h"

namespace {

const quint32 kMagic = 0x47574a31;  // "GWJ1"
// How far past the moment a removal was asked a journal's time must lie to
// be taken for a later job's: well beyond the skew of file times, well
// below the time a new job of the folder takes to reach its first journal.
const qint64 kLaterWriteSlackMs = 1000;
// 2 added the joins' lists at the end, 3 the copies' hidden files, 4 the
// joined sets' parts, 5 the extracted volumes, 6 a file handle digest to
// every identity, 7 the move to a new destination, 8 the finished sets' files; an older
// journal is read without what it lacks.
const quint16 kVersion = 8;
// Far above any real journal: a damaged length never allocates much.
const qint64 kMaxSize = 64 * 1024 * 1024;

void writeEntries(QDataStream& out, const QList<JobJournal::Entry>& entries)
{
    out << quint32(entries.size());
    for (const JobJournal::Entry& e : entries)
        out << e.path << e.device << e.inode << e.handle;
}

bool readEntries(QDataStream& in, quint16 version, QList<JobJournal::Entry>* entries)
{
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        JobJournal::Entry e;
        in >> e.path >> e.device >> e.inode;
        if (version >= 6)
            in >> e.handle;
        entries->append(e);
    }
    return in.status() == QDataStream::Ok && quint32(entries->size()) == count;
}

const QLatin1String kReadErrorStart("the job journal ");
const QLatin1String kReadErrorMiddle(" could not be read: ");

std::function<int(const QString&, JobJournal::ReadStep)>& readFault()
{
    static std::function<int(const QString&, JobJournal::ReadStep)> fault;
    return fault;
}

int injected(const QString& path, JobJournal::ReadStep step)
{
    return readFault() ? readFault()(path, step) : 0;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(::strerror(error));
}

// The bytes of the journal at path: false with why when it is there but
// cannot be read, false with why empty when there is none.
bool readJournalBytes(const QString& path, QByteArray* bytes, QString* why)
{
    why->clear();
    int fault = injected(path, JobJournal::ReadStep::Open);
    const int fd = fault ? -1 : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = fault ? fault : errno;
        if (error != ENOENT)
            *why = errnoText(error);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0)
        *why = errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        *why = errnoText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    else if (st.st_size > kMaxSize)
        *why = QStringLiteral("%1 bytes, more than a journal holds").arg(qint64(st.st_size));
    if (!why->isEmpty()) {
        ::close(fd);
        return false;
    }
    bytes->resize(int(st.st_size) + 1);
    qint64 done = 0;
    // To its end, whatever size it had a moment ago.
    for (;;) {
        if (done == bytes->size())
            bytes->resize(bytes->size() + 4096);
        fault = injected(path, JobJournal::ReadStep::Read);
        const ssize_t got = fault ? -1 : ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
        if (got < 0 && !fault && errno == EINTR)
            continue;
        if (got < 0) {
            *why = errnoText(fault ? fault : errno);
            break;
        }
        if (got == 0)
            break;
        done += got;
        if (done > kMaxSize) {
            *why = QStringLiteral("more than a journal holds");
            break;
        }
    }
    ::close(fd);
    if (!why->isEmpty())
        return false;
    bytes->resize(int(done));
    return true;
}

// The lock of one journal path: a fixed set shared by hash, so it never
// grows; two journals that share one only wait for each other.
QMutex& lockFor(const QString& journalPath)
{
    static QMutex locks[64];
    return locks[qHash(journalPath) % 64];
}

// Absolute and clean: no empty, "." or ".." component and no slash at the
// end. One look at each character, no copies: a clear of thousands of NZBs
// names every work folder.
bool isPlainAbsolute(const QString& path)
{
    const int size = path.size();
    if (size < 2 || path.at(0) != QLatin1Char('/') || path.at(size - 1) == QLatin1Char('/'))
        return false;
    const QChar* c = path.constData();
    int componentStart = 1;
    for (int i = 1; i <= size; ++i) {
        if (i < size && c[i] != QLatin1Char('/'))
            continue;
        const int length = i - componentStart;
        if (length == 0)
            return false;
        if (c[componentStart] == QLatin1Char('.') &&
            (length == 1 || (length == 2 && c[componentStart + 1] == QLatin1Char('.'))))
            return false;
        componentStart = i + 1;
    }
    return true;
}

void keepDamagedAside(const QString& path)
{
    const QString aside = UtilsFilesFolders::keepDamagedAside(path);
    if (!aside.isEmpty())
        QLOG_WARN() << qPrintable(QStringLiteral("The job journal %1 is damaged; it was kept as %2 and the "
                                                 "job starts its stages afresh")
                                          .arg(path, aside));
    else
        QLOG_WARN() << qPrintable(QStringLiteral("The job journal %1 is damaged and could not be moved "
                                                 "aside; the job starts its stages afresh")
                                          .arg(path));
}

}  // namespace

QString JobJournal::pathFor(const QString& workFolder)
{
    if (workFolder.isEmpty())
        return QString();
    // Work folders are kept absolute and clean: those are split without
    // asking the file system's path classes.
    if (isPlainAbsolute(workFolder)) {
        const int slash = workFolder.lastIndexOf(QLatin1Char('/'));
        static const QLatin1String prefix("/.");
        static const QLatin1String suffix(".gravelwick-job");
        const QStringRef name = workFolder.midRef(slash + 1);
        QString path;
        path.reserve(qMax(slash, 1) + prefix.size() + name.size() + suffix.size());
        if (slash == 0)
            path.append(QLatin1Char('/'));  // as the parent "/" always gave
        else
            path.append(workFolder.leftRef(slash));
        path.append(prefix).append(name).append(suffix);
        return path;
    }
    QString folder = QDir::cleanPath(QDir(workFolder).absolutePath());
    const QFileInfo info(folder);
    const QString name = info.fileName();
    if (name.isEmpty() || info.absolutePath() == folder)
        return QString();
    return info.absolutePath() + QStringLiteral("/.") + name + QStringLiteral(".gravelwick-job");
}

bool JobJournal::identify(const QString& path, Entry* entry)
{
    if (!FileIdentity::of(path, entry))
        return false;
    entry->path = path;
    return true;
}

bool JobJournal::isSame(const Entry& entry)
{
    FileIdentity now;
    return FileIdentity::of(entry.path, &now) && now.sameObject(entry);
}

bool JobJournal::isLeftover(const Entry& entry, bool folder)
{
    if (entry.isKnown())
        return isSame(entry);
    const QFileInfo info(entry.path);
    if (info.isSymLink() || info.ownerId() != ::getuid())
        return false;
    return folder ? info.isDir() : info.isFile();
}

void JobJournal::removeLeftovers(QList<Entry>& entries, bool folders, const char* what)
{
    for (const Entry& old : qAsConst(entries)) {
        if (isLeftover(old, folders) && SafeRemove::removeTree(old.path)) {
            QLOG_INFO() << "Removed the" << what << "left by an interrupted run:" << old.path;
        }
    }
    entries.clear();
}

bool JobJournal::load(const QString& workFolder, QString* readError)
{
    *this = JobJournal();
    if (readError)
        readError->clear();
    file = pathFor(workFolder);
    if (file.isEmpty())
        return false;
    QByteArray bytes;
    QString why;
    if (!readJournalBytes(file, &bytes, &why)) {
        if (!why.isEmpty()) {
            QLOG_WARN() << "The job journal" << file << "could not be read:" << why;
            if (readError)
                *readError = kReadErrorStart + file + kReadErrorMiddle + why;
        }
        return false;
    }
    JobJournal read;
    const auto decode = [&bytes, &read]() {
        QDataStream in(bytes);
        in.setVersion(QDataStream::Qt_4_8);
        quint32 magic = 0;
        quint16 version = 0;
        quint8 stageValue = 0;
        in >> magic >> version;
        if (magic != kMagic || version < 1 || version > kVersion)
            return false;
        in >> stageValue >> read.vouched >> read.unrepaired >> read.success >> read.extracted;
        if (!readEntries(in, version, &read.staging) || !readEntries(in, version, &read.owned))
            return false;
        in >> read.placed;
        if (!readEntries(in, version, &read.originals) || stageValue > quint8(Stage::Ended))
            return false;
        if (version >= 2) {
            if (!readEntries(in, version, &read.joining) || !readEntries(in, version, &read.joined))
                return false;
        }
        if (version >= 3 && !readEntries(in, version, &read.copying))
            return false;
        if (version >= 4 && !readEntries(in, version, &read.joinedParts))
            return false;
        if (version >= 5 && !readEntries(in, version, &read.extractedVolumes))
            return false;
        if (version >= 7) {
            in >> read.move.from >> read.move.to >> read.move.base >> read.move.removeEmptiedFrom;
            if (!readEntries(in, version, &read.move.files))
                return false;
        }
        if (version >= 8 && !readEntries(in, version, &read.finished))
            return false;
        read.stage = Stage(stageValue);
        return true;
    };
    if (!decode()) {
        // Written afresh, it would be gone with whatever it held; a newer
        // program's journal is kept for it as well.
        keepDamagedAside(file);
        return false;
    }
    read.file = file;
    *this = read;
    return true;
}

bool JobJournal::save(QString* error) const
{
    if (file.isEmpty()) {
        if (error)
            *error = QStringLiteral("no place for the journal");
        return false;
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_8);
    out << kMagic << kVersion << quint8(stage) << vouched << unrepaired << success << extracted;
    writeEntries(out, staging);
    writeEntries(out, owned);
    out << placed;
    writeEntries(out, originals);
    writeEntries(out, joining);
    writeEntries(out, joined);
    writeEntries(out, copying);
    writeEntries(out, joinedParts);
    writeEntries(out, extractedVolumes);
    out << move.from << move.to << move.base << move.removeEmptiedFrom;
    writeEntries(out, move.files);
    writeEntries(out, finished);
    if (out.status() != QDataStream::Ok) {
        if (error)
            *error = QStringLiteral("the journal could not be put together");
        return false;
    }
    // Flushed, synced and its size checked before it replaces the last
    // journal: on a full disk a plain save renamed an empty file over it.
    return RecordFile::write(file, bytes, error);
}

bool JobJournal::isJournalFile(const QString& path)
{
    const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    quint32 magic = 0;
    uchar head[4];
    const bool own = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                     ::read(fd, head, sizeof head) == ssize_t(sizeof head);
    ::close(fd);
    if (own)
        magic = (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    return own && magic == kMagic;
}

void JobJournal::remove(const QString& workFolder)
{
    remove(QStringList{workFolder});
}

void JobJournal::remove(const QStringList& workFolders, const QDateTime& askedAt)
{
    // Journal names by the folder they lie in.
    QHash<QString, QSet<QString>> byFolder;
    // Work folders mostly share their parent: the last one's set is kept.
    QString lastParent;
    QSet<QString>* lastNames = nullptr;
    for (const QString& workFolder : workFolders) {
        if (isPlainAbsolute(workFolder)) {
            // The journal's place as pathFor gives it, without making the
            // whole path and splitting it again.
            const int slash = workFolder.lastIndexOf(QLatin1Char('/'));
            const QStringRef parent = slash == 0 ? QStringRef() : workFolder.leftRef(slash);
            if (!lastNames || parent != lastParent) {
                lastParent = slash == 0 ? QStringLiteral("/") : parent.toString();
                lastNames = &byFolder[lastParent];
                if (slash == 0)
                    lastParent.clear();  // compared with the empty parent of the next one
            }
            const QStringRef name = workFolder.midRef(slash + 1);
            QString journal;
            journal.reserve(name.size() + 17);
            journal.append(QLatin1Char('.')).append(name).append(QLatin1String(".gravelwick-job"));
            lastNames->insert(journal);
            continue;
        }
        const QString path = pathFor(workFolder);
        if (path.isEmpty())
            continue;
        // An absolute, clean path: split at its last slash.
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = path.left(slash);
        byFolder[folder.isEmpty() || folder == QLatin1String("/") ? QStringLiteral("/") : folder].insert(
                path.mid(slash + 1));
    }
    const auto isTempSuffix = [](const QStringRef& suffix) {
        if (suffix.size() != 7 || suffix.at(0) != QLatin1Char('.'))
            return false;
        for (int i = 1; i < suffix.size(); ++i) {
            const QChar c = suffix.at(i);
            if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
                return false;
        }
        return true;
    };
    // File times run a little ahead of this process's clock (a millisecond
    // and more was seen under load): a journal written just before the ask
    // must not pass for one a later job wrote, or it would stay behind for
    // the next job of that folder to resume from.
    const QDateTime laterThan = askedAt.isValid() ? askedAt.addMSecs(kLaterWriteSlackMs) : QDateTime();
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        const QDir folder(it.key());
        const QSet<QString>& journals = it.value();
        // One listing for all of them: a clear of thousands of NZBs would
        // otherwise list the folder once per NZB.
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names) {
            QString journal;
            bool temporary = false;
            if (journals.contains(name))
                journal = name;
            // A write cut short (killed, disk full) leaves the temporary file
            // it went through, "<journal>.XXXXXX"; it goes with the journal.
            else if (name.size() > 7 && isTempSuffix(name.midRef(name.size() - 7)) &&
                     journals.contains(name.left(name.size() - 7))) {
                journal = name.left(name.size() - 7);
                temporary = true;
            } else
                continue;
            const QString entry = folder.filePath(name);
            QMutexLocker locker(&lockFor(folder.filePath(journal)));
            const QFileInfo info(entry);
            if (askedAt.isValid() && info.lastModified() > laterThan)
                continue;
            if (!temporary || !info.isSymLink())
                QFile::remove(entry);
        }
    }
}

namespace {
thread_local const JobJournal::JobScope* currentScope = nullptr;
}

JobJournal::JobScope::JobScope(const QString& folder, std::shared_ptr<const std::atomic<bool>> flag)
    : workFolder(folder), removed(std::move(flag)), outer(currentScope)
{
    currentScope = this;
}

JobJournal::JobScope::~JobScope()
{
    currentScope = outer;
}

bool JobJournal::removedInScope(const QString& workFolder)
{
    const JobScope* scope = currentScope;
    return scope && scope->removed && *scope->removed && scope->workFolder == workFolder;
}

bool JobJournal::update(const QString& workFolder, const std::function<bool(JobJournal&)>& change,
                        QString* error)
{
    const QString path = pathFor(workFolder);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no place for the journal");
        return false;
    }
    QMutexLocker locker(&lockFor(path));
    // Its job left the list: nothing changes, as for a change that changed nothing.
    if (removedInScope(workFolder))
        return true;
    JobJournal journal;
    QString readError;
    if (!journal.load(workFolder, &readError) && !readError.isEmpty()) {
        // Written afresh, it would lose the stages it holds.
        if (error)
            *error = readError;
        return false;
    }
    if (!change(journal))
        return true;
    return journal.save(error);
}

bool JobJournal::removeNotedFiles(QList<Entry>& entries, const char* what)
{
    bool changed = false;
    for (Entry& entry : entries) {
        if (!entry.isKnown())
            continue;
        if (isSame(entry) && QFile::remove(entry.path)) {
            QLOG_INFO() << what << entry.path;
        }
        entry.forget();
        changed = true;
    }
    return changed;
}

void JobJournal::forgetPaths(QList<Entry>& entries, const QStringList& paths)
{
    for (Entry& entry : entries) {
        if (paths.contains(entry.path))
            entry.forget();
    }
}

bool JobJournal::owns(const FileIdentity& identity) const
{
    return holds(owned, identity);
}

bool JobJournal::holds(const QList<Entry>& entries, const FileIdentity& identity)
{
    for (const Entry& e : entries) {
        if (e.isKnown() && e.sameObject(identity))
            return true;
    }
    return false;
}

bool JobJournal::hasOriginal(const Entry& entry) const
{
    for (const Entry& e : originals) {
        if (e.path == entry.path && e.sameObject(entry))
            return true;
    }
    return false;
}

QString JobJournal::updateOrLog(const QString& workFolder, const std::function<bool(JobJournal&)>& change,
                                const char* what)
{
    QString error;
    if (update(workFolder, change, &error))
        return QString();
    QLOG_WARN() << QString::fromLatin1(what) + QStringLiteral(": the job journal was not written:") << error;
    return error.isEmpty() ? QStringLiteral("the journal could not be written") : error;
}

bool JobJournal::isReadError(const QString& error)
{
    return error.startsWith(kReadErrorStart) && error.contains(kReadErrorMiddle);
}

void JobJournal::setReadFault(const std::function<int(const QString&, ReadStep)>& fault)
{
    readFault() = fault;
}

QString JobJournal::fullFolder(const QString& workFolder, const QString& error)
{
    if (error.isEmpty())
        return QString();
    const QString folder = QFileInfo(pathFor(workFolder)).absolutePath();
    return !folder.isEmpty() && DiskSpace::isNoSpace(error, folder) ? folder : QString();
}

bool JobJournal::noteWritten(const QString& workFolder, const QString& error, QString* full, QString* fullWhy)
{
    QString folder = fullFolder(workFolder, error);
    // A journal that cannot be read took no note either: what the note
    // would make waits, as for room.
    if (folder.isEmpty() && isReadError(error))
        folder = QFileInfo(pathFor(workFolder)).absolutePath();
    if (folder.isEmpty())
        return true;
    if (full->isEmpty()) {
        *full = folder;
        *fullWhy = error;
    }
    return false;
}

int JobJournal::indexOf(const QList<Entry>& entries, const QString& path)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).path == path)
            return i;
    }
    return -1;
}

QString JobJournal::noteHiddenFile(const QString& workFolder, HiddenFiles list, const QString& path,
                                   const char* writer)
{
    return updateOrLog(
            workFolder,
            [list, &path](JobJournal& journal) {
                Entry entry;
                entry.path = path;
                (journal.*list) << entry;
                return true;
            },
            writer);
}

void JobJournal::removeHiddenLeftovers(const QString& workFolder, HiddenFiles list, const char* what,
                                       const char* writer)
{
    updateOrLog(
            workFolder,
            [list, what](JobJournal& journal) {
                if ((journal.*list).isEmpty())
                    return false;
                removeLeftovers(journal.*list, false, what);
                return true;
            },
            writer);
}
