#include "postprocess/RarEarlyExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unrar/dll.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QsLog/QsLog.h"
#include "engine/ReservationGuard.h"
#include "platform/DeferredRemoval.h"
#include "platform/DiskSpace.h"
#include "platform/FolderMark.h"
#include "platform/SafeRemove.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/RarStoreCopy.h"
#include "postprocess/RarStoreReader.h"
#include "postprocess/UnrarArchive.h"

const char* const RarEarlyExtractor::kFolderPrefix = ".gravelwick-early-";

namespace {

const char kVolumes[] = "/volumes";
const char kFiles[] = "/files";

// How often a run waiting for a volume looks whether its folder still exists
// (a download removed from the list never reaches the extraction stage).
const unsigned long kFolderCheckMs = 5000;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// The library hands over what it unpacked in blocks of a megabyte or more;
// written in such blocks the kernel's copy into the page cache costs two to
// three times what it costs in pieces that stay in the processor's cache.
const size_t kWritePiece = 128 * 1024;

bool writeAll(int fd, const char* data, size_t size, QString* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kWritePiece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// What the library would give an entry it extracts: the archive's mode for
// a Unix archive (the file was made with 0666 under the umask otherwise) and
// its modification time.
bool applyAttributes(int fd, const RARHeaderDataEx& header)
{
    const unsigned int hostUnix = 3;
    if (header.HostOS == hostUnix && ::fchmod(fd, header.FileAttr & 0777) != 0)
        return false;
    const quint64 fileTime = (quint64(header.MtimeHigh) << 32) | header.MtimeLow;
    // 100 ns steps since 1601; nothing to set when the archive keeps none.
    const quint64 unixEpoch = 116444736000000000ULL;
    if (fileTime <= unixEpoch)
        return true;
    const quint64 since = fileTime - unixEpoch;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(since / 10000000ULL);
    times[1].tv_nsec = static_cast<long>((since % 10000000ULL) * 100);
    return ::futimens(fd, times) == 0;
}

}  // namespace

RarEarlyExtractor::~RarEarlyExtractor()
{
    QList<std::shared_ptr<Run>> all;
    {
        QMutexLocker locker(&mutex);
        ending = true;
        for (FolderState& state : folders) {
            for (const std::shared_ptr<Run>& run : qAsConst(state.runs)) {
                run->cancel = true;
                all << run;
            }
        }
        folders.clear();
        all << retired;
        retired.clear();
        changed.wakeAll();
    }
    for (const std::shared_ptr<Run>& run : qAsConst(all))
        finish(run);
}

QString RarEarlyExtractor::key(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool RarEarlyExtractor::stampOf(const QString& path, Stamp* stamp)
{
    struct stat st;
    if (::lstat(encoded(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->device = quint64(st.st_dev);
    stamp->inode = quint64(st.st_ino);
    stamp->size = quint64(st.st_size);
    stamp->mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void RarEarlyExtractor::finish(const std::shared_ptr<Run>& run)
{
    if (run->thread.joinable())
        run->thread.join();
    if (!run->earlyFolder.isEmpty())
        SafeRemove::removeTree(run->earlyFolder);
}

void RarEarlyExtractor::dropRun(FolderState& state, const std::shared_ptr<Run>& run)
{
    run->cancel = true;
    state.runs.removeAll(run);
    changed.wakeAll();
}

void RarEarlyExtractor::volumeReady(const QString& folder, const QString& path, const QString& password)
{
    offer(folder, path, &password);
}

void RarEarlyExtractor::volumeRepaired(const QString& folder, const QString& path)
{
    // A repair puts back any file of the set; only RAR volumes are read here.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(4).toUpper() != "RAR!")
        return;
    file.close();
    offer(folder, path, nullptr);
}

void RarEarlyExtractor::offer(const QString& folder, const QString& path, const QString* password)
{
    const QString k = key(folder);
    const QString name = QFileInfo(path).fileName();
    if (k.isEmpty() || name.isEmpty() || QFileInfo(path).absolutePath() != k)
        return;
    Stamp stamp;
    if (!stampOf(path, &stamp))
        return;
    const bool first = RarFunctions::isFirstVolume(path);

    std::shared_ptr<Run> replaced;
    QList<std::shared_ptr<Run>> ended;
    // Joined once the lock is let go, whichever way this returns.
    struct Reap
    {
        QList<std::shared_ptr<Run>>& runs;
        ~Reap()
        {
            for (const std::shared_ptr<Run>& run : qAsConst(runs))
                finish(run);
        }
    } reap{ended};
    {
        QMutexLocker locker(&mutex);
        ended << retired;
        retired.clear();
        if (ending)
            return;
        const auto known = folders.constFind(k);
        // A download of a folder whose earlier one was dropped starts afresh
        // once what that one left is taken.
        if (known != folders.constEnd() && known->dropped)
            takeRunsOfGoneFolders(&ended);
        const bool fresh = !folders.contains(k);
        if (fresh && !password)
            return;  // nothing of this folder is extracted early
        if (fresh && ended.isEmpty())
            takeRunsOfGoneFolders(&ended);
        FolderState& state = folders[k];
        if (state.closed)
            return;
        if (password)
            state.password = *password;
        if (fresh) {
            // Left by a process that ended before its extraction stage.
            for (const QString& stale : FolderMark::markedFolders(k, QString::fromLatin1(kFolderPrefix)))
                SafeRemove::removeTree(stale);
        }
        state.ready.insert(name, stamp);
        for (const std::shared_ptr<Run>& run : qAsConst(state.runs)) {
            if (run->state != Run::Reading && !(run->copying && run->state == Run::Done))
                continue;
            const quint64 before = run->links;
            linkReady(*run, name, stamp);
            if (run->links != before) {
                // New work: the run is not settled until it looked at it.
                run->waiting.clear();
                run->state = Run::Reading;
            }
        }
        changed.wakeAll();
        if (!first)
            return;
        for (const std::shared_ptr<Run>& run : qAsConst(state.runs)) {
            if (run->firstName != name)
                continue;
            if (!run->linked.contains(name) || run->linked.value(name) == stamp)
                return;  // about to be read from this very file, or already
            // The first volume was written again: what was read is stale.
            replaced = run;
            dropRun(state, run);
            break;
        }
        startRun(state, k, name);
    }
    if (replaced)
        finish(replaced);
}

void RarEarlyExtractor::startRun(FolderState& state, const QString& folder, const QString& name)
{
    auto run = std::make_shared<Run>();
    run->folder = folder;
    run->firstName = name;
    run->password = state.password;
    QString token;
    for (int i = 0; i < 2; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    run->earlyFolder = folder + QLatin1Char('/') + QString::fromLatin1(kFolderPrefix) + token;
    state.runs << run;
    run->thread = std::thread(&RarEarlyExtractor::work, this, run);
}

void RarEarlyExtractor::retryAfterRoom()
{
    // Called on the GUI thread: nothing here waits for a thread or the disk
    // beyond a rename.
    QMutexLocker locker(&mutex);
    if (ending)
        return;
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        FolderState& state = it.value();
        if (state.closed || state.dropped || !QFileInfo(it.key()).isDir())
            continue;
        const QList<std::shared_ptr<Run>> runs = state.runs;
        for (const std::shared_ptr<Run>& run : runs) {
            if (run->state != Run::Failed || !run->noRoom || run->cancel)
                continue;
            // Its output went when it failed; the volumes it read are still
            // ready and a new run links them again.
            QLOG_INFO() << "Extraction:" << run->firstName << "is tried early again";
            dropRun(state, run);
            DeferredRemoval::removeFolderLater(run->earlyFolder);
            retired << run;
            startRun(state, it.key(), run->firstName);
        }
    }
}

void RarEarlyExtractor::takeRunsOfGoneFolders(QList<std::shared_ptr<Run>>* ended)
{
    // A working folder that went before its extraction stage came leaves
    // runs that end by themselves (they see the folder go) but are never
    // taken: their threads would stay unjoined, and their folders' states
    // kept, for the life of the program.
    for (auto it = folders.begin(); it != folders.end();) {
        if (!it->dropped && QFileInfo(it.key()).isDir()) {
            ++it;
            continue;
        }
        for (int i = it->runs.size() - 1; i >= 0; --i) {
            if (it->runs.at(i)->state != Run::Reading)
                *ended << it->runs.takeAt(i);
        }
        if (it->runs.isEmpty())
            it = folders.erase(it);
        else
            ++it;
    }
}

void RarEarlyExtractor::work(std::shared_ptr<Run> run)
{
    // Named, so profiles and thread lists tell it from the decoder that
    // started it.
    pthread_setname_np(pthread_self(), "RarEarlyExtract");
    bool made = ::mkdir(encoded(run->earlyFolder).constData(), 0700) == 0;
    // Marked before anything goes in: a start after a kill removes it. A
    // disk too full for the mark is told as one too full for the output.
    if (made && !FolderMark::mark(run->earlyFolder)) {
        made = false;
        roomFor(*run, run->firstName,
                quint64(std::max<qint64>(1,
                                         QFileInfo(run->folder + QLatin1Char('/') + run->firstName).size())));
    }
    made = made && ::mkdir(encoded(run->earlyFolder + kVolumes).constData(), 0700) == 0 &&
           ::mkdir(encoded(run->earlyFolder + kFiles).constData(), 0700) == 0;
    bool first = false;
    if (made) {
        QMutexLocker locker(&mutex);
        const auto state = folders.constFind(run->folder);
        if (state != folders.constEnd()) {
            for (auto it = state->ready.constBegin(); it != state->ready.constEnd(); ++it)
                linkReady(*run, it.key(), it.value());
        }
        first = run->linked.contains(run->firstName);
        if (first)
            run->used << run->firstName;
    }
    // A set whose first volume holds only stored entries is copied.
    bool copying = false;
    if (first) {
        const int fd =
                ::open(encoded(run->earlyFolder + kVolumes + QLatin1Char('/') + run->firstName).constData(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        RarStoreReader::Volume volume;
        copying = fd >= 0 && RarStoreReader::readFile(fd, &volume).isEmpty();
        if (fd >= 0)
            ::close(fd);
        QMutexLocker locker(&mutex);
        run->copying = copying;
    }
    CallbackData data;
    data.owner = this;
    data.run = run.get();
    data.password = run->password.toStdWString();
    data.currentVolume = run->earlyFolder + kVolumes + QLatin1Char('/') + run->firstName;
    const bool ok = first && (copying ? copySet(*run) : extract(*run, data));
    if (!ok && made)
        SafeRemove::removeTree(run->earlyFolder + kFiles);  // its room back at once
    QMutexLocker locker(&mutex);
    run->waiting.clear();
    run->state = (ok && !run->cancel) ? Run::Done : Run::Failed;
    changed.wakeAll();
    if (run->dropped) {
        // Its download is gone: nobody takes or forgets what it made.
        locker.unlock();
        SafeRemove::removeTree(run->earlyFolder);
    }
}

void RarEarlyExtractor::setNoRoomReport(NoRoomReport report)
{
    QMutexLocker locker(&mutex);
    noRoom = std::move(report);
}

bool RarEarlyExtractor::roomFor(const Run& run, const QString& what, quint64 size)
{
    // The guard every write of a download obeys: the working folder keeps
    // its minimum free, and a shortage pauses the downloads with its text.
    const qint64 needed = qint64(std::min<quint64>(size, quint64(std::numeric_limits<qint64>::max())));
    QString refusal;
    if (ReservationGuard::roomFor(run.folder, needed, &refusal))
        return true;
    run.noRoom = true;
    QLOG_INFO() << "Extraction:" << run.firstName << "is not extracted early:" << refusal;
    NoRoomReport report;
    {
        QMutexLocker locker(&mutex);
        report = noRoom;
    }
    if (report)
        report(run.folder, what, size, refusal);
    return false;
}

void RarEarlyExtractor::tellIfFull(const Run& run, const QString& what, quint64 size, const QString& error)
{
    if (run.cancel || !DiskSpace::isNoSpace(error, run.folder, std::max<quint64>(size, 1)))
        return;
    run.noRoom = true;
    QLOG_INFO() << "Extraction:" << run.firstName << "is not extracted early:" << error;
    NoRoomReport report;
    {
        QMutexLocker locker(&mutex);
        report = noRoom;
    }
    if (report)
        report(run.folder, what, size, error);
}

void RarEarlyExtractor::drop(const QStringList& folderList)
{
    QMutexLocker locker(&mutex);
    for (const QString& folder : folderList) {
        const auto state = folders.find(key(folder));
        if (state == folders.end())
            continue;
        state->dropped = true;
        state->closed = true;
        for (const std::shared_ptr<Run>& run : qAsConst(state->runs)) {
            run->cancel = true;
            run->dropped = true;
            // One that ended writes nothing more: its folder goes aside now,
            // and is freed on a thread of its own.
            if (run->state != Run::Reading)
                DeferredRemoval::removeFolderLater(run->earlyFolder);
        }
    }
    changed.wakeAll();
}

void RarEarlyExtractor::linkReady(Run& run, const QString& name, const Stamp& stamp)
{
    const QString source = run.folder + QLatin1Char('/') + name;
    const QString target = run.earlyFolder + kVolumes + QLatin1Char('/') + name;
    if (run.linked.contains(name)) {
        // What the library read stays: a changed file shows at the stage.
        // A copy is simply made again from the new file.
        if (!run.copying || run.linked.value(name) == stamp)
            return;
        ::unlink(encoded(target).constData());
        run.linked.remove(name);
        ++run.links;
    }
    Stamp now;
    if (::link(encoded(source).constData(), encoded(target).constData()) == 0 && stampOf(target, &now) &&
        now == stamp) {
        run.linked.insert(name, now);
        ++run.links;
        return;
    }
    // Changed since it was checked, or cannot be linked: not arrived.
    ::unlink(encoded(target).constData());
}

bool RarEarlyExtractor::awaitVolume(Run& run, const QString& name, quint64* seenLinks)
{
    QMutexLocker locker(&mutex);
    for (;;) {
        if (run.cancel || ending)
            return false;
        const auto state = folders.constFind(run.folder);
        if (state == folders.constEnd())
            return false;
        if (run.linked.contains(name) || run.links != *seenLinks) {
            *seenLinks = run.links;
            run.waiting.clear();
            return true;
        }
        if (state->closed)
            return false;
        if (run.waiting != name) {
            run.waiting = name;
            changed.wakeAll();
        }
        if (!changed.wait(&mutex, kFolderCheckMs) && !QFileInfo(run.folder).isDir())
            return false;
    }
}

void RarEarlyExtractor::volumeOpened(Run& run, const QString& name)
{
    QMutexLocker locker(&mutex);
    run.waiting.clear();
    if (!run.used.contains(name))
        run.used << name;
}

bool RarEarlyExtractor::extract(Run& run, CallbackData& data)
{
    // The library turns names into file paths through this thread's locale.
    RarFunctions::Utf8Scope utf8;
    const QString files = QDir(run.earlyFolder + kFiles).canonicalPath();
    if (files.isEmpty())
        return false;
    UnrarArchive archive(run.earlyFolder + kVolumes + QLatin1Char('/') + run.firstName, RAR_OM_EXTRACT,
                         reinterpret_cast<UNRARCALLBACK>(&RarEarlyExtractor::callback),
                         reinterpret_cast<LPARAM>(&data));
    if (!archive.isOpen())
        return false;
    RARHeaderDataEx header;
    int readResult;
    QList<QPair<QString, quint64>> written;  // the files made, and their sizes
    while ((readResult = archive.readHeader(header)) == ERAR_SUCCESS) {
        const QString name = QString::fromWCharArray(header.FileNameW);
        const QString relative = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // What the stage would refuse makes it extract the set itself, and
        // say why.
        if (!RarFunctions::unsafeEntryReason(name, UnrarArchive::isLink(header)).isEmpty() ||
            !RarFunctions::landsInside(files, files + QLatin1Char('/') + relative))
            return false;
        // The library unpacks and checks; the bytes are written here, in
        // pieces the kernel copies cheaply.
        const QString target = files + QLatin1Char('/') + relative;
        if ((header.Flags & RHDF_DIRECTORY) != 0) {
            if (!RarFunctions::makeFoldersBelow(files, target) ||
                RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr) != ERAR_SUCCESS)
                return false;
            continue;
        }
        const quint64 size = (quint64(header.UnpSizeHigh) << 32) | header.UnpSize;
        if (!roomFor(run, relative, size))
            return false;
        if (!RarFunctions::makeFoldersBelow(files, QFileInfo(target).absolutePath())) {
            tellIfFull(run, relative, size, QString());
            return false;
        }
        const int fd = ::open(encoded(target).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            tellIfFull(run, relative, size, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        data.out = fd;
        data.outError.clear();
        data.outWritten = 0;
        data.writeBehind.begin(fd);
        bool whole = RARProcessFileW(archive.handle(), RAR_TEST, nullptr, nullptr) == ERAR_SUCCESS &&
                     data.outError.isEmpty();
        data.out = -1;
        data.writeBehind.startRest();
        data.writeBehind.clear();
        whole = applyAttributes(fd, header) && whole;
        if (::close(fd) != 0 && data.outError.isEmpty()) {
            data.outError = QString::fromLocal8Bit(std::strerror(errno));
            whole = false;
        }
        if (!data.outError.isEmpty())
            tellIfFull(run, relative, size, data.outError);
        if (!whole || run.cancel)
            return false;
        written << qMakePair(target, size);
    }
    if (readResult != ERAR_END_ARCHIVE)
        return false;
    // The stage deletes the volumes once it has placed this output: it
    // must be on the disk by then.
    for (const auto& file : qAsConst(written)) {
        if (run.cancel)
            return false;  // thrown away: nothing to wait for
        const int error = WriteBehind::syncFile(file.first);
        if (error != 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(error));
            QLOG_INFO() << "Extraction:" << run.firstName << "is not extracted early:" << why;
            tellIfFull(run, QDir(files).relativeFilePath(file.first), file.second, why);
            return false;
        }
    }
    return true;
}

bool RarEarlyExtractor::copySet(Run& run)
{
    const QString files = QDir(run.earlyFolder + kFiles).canonicalPath();
    if (files.isEmpty())
        return false;
    RarStoreCopy copy(files, run.firstName);
    QHash<QString, Stamp> seen;  // the linked files read, by name
    for (;;) {
        QList<QPair<QString, Stamp>> fresh;
        QStringList gone;
        {
            QMutexLocker locker(&mutex);
            for (;;) {
                if (run.cancel || ending)
                    return false;
                const auto state = folders.constFind(run.folder);
                if (state == folders.constEnd())
                    return false;
                for (auto it = run.linked.constBegin(); it != run.linked.constEnd(); ++it) {
                    const auto known = seen.constFind(it.key());
                    if ((known == seen.constEnd() || *known != it.value()) && copy.indexOf(it.key()) >= 0)
                        fresh << qMakePair(it.key(), it.value());
                }
                for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
                    if (!run.linked.contains(it.key()))
                        gone << it.key();
                }
                if (!fresh.isEmpty() || !gone.isEmpty()) {
                    run.waiting.clear();
                    run.state = Run::Reading;
                    break;
                }
                if (state->closed)
                    return run.state == Run::Done;
                if (run.state != Run::Done) {
                    QString missing = copy.firstMissing();
                    if (missing.isEmpty())
                        missing = run.firstName;
                    if (run.waiting != missing) {
                        run.waiting = missing;
                        changed.wakeAll();
                    }
                }
                if (!changed.wait(&mutex, kFolderCheckMs) && !QFileInfo(run.folder).isDir())
                    return false;
            }
        }
        for (const QString& name : qAsConst(gone)) {
            copy.dropVolume(copy.indexOf(name));
            seen.remove(name);
        }
        // Copied, the volumes' bytes take about their size again.
        quint64 needed = 0;
        for (const auto& volume : qAsConst(fresh))
            needed += volume.second.size;
        if (!roomFor(run, run.firstName, needed))
            return false;
        for (const auto& volume : qAsConst(fresh)) {
            seen.insert(volume.first, volume.second);
            QString error;
            if (!copy.addVolume(copy.indexOf(volume.first),
                                run.earlyFolder + kVolumes + QLatin1Char('/') + volume.first, &error)) {
                QLOG_DEBUG() << "Extraction: volume" << volume.first << "cannot be copied:" << error;
            }
        }
        QString error;
        if (!copy.copyReady(run.cancel, &error)) {
            if (!run.cancel) {
                QLOG_INFO() << "Extraction: copying" << run.firstName << "early failed:" << error;
                tellIfFull(run, run.firstName, needed, error);
            }
            return false;
        }
        if (copy.complete()) {
            if (!copy.finish(&error)) {
                QLOG_INFO() << "Extraction: copying" << run.firstName << "early failed:" << error;
                return false;
            }
            QMutexLocker locker(&mutex);
            run.used = copy.volumeNames();
            run.waiting.clear();
            run.state = Run::Done;
            changed.wakeAll();
        }
    }
}

int RarEarlyExtractor::callback(unsigned int msg, long userData, long p1, long p2)
{
    auto* data = reinterpret_cast<CallbackData*>(userData);
    if (!data || !data->run)
        return -1;
    Run& run = *data->run;
    switch (msg) {
    case UCM_CHANGEVOLUMEW: {
        const QFileInfo volume(QString::fromWCharArray(reinterpret_cast<const wchar_t*>(p1)));
        const bool ours = volume.absolutePath() == run.earlyFolder + kVolumes;
        if (p2 == RAR_VOL_ASK) {
            // A volume posted in another letter case is linked under its own
            // name: the library is given that name, and then asks no narrow
            // twin.
            bool renamed = false;
            bool answered = false;
            if (ours) {
                renamed = UnrarArchive::answerVolumeInAnotherCase(p1, data->currentVolume);
                answered = renamed || data->owner->awaitVolume(run, volume.fileName(), &data->seenLinks);
                if (answered && !renamed && !QFileInfo::exists(volume.absoluteFilePath()))
                    renamed = UnrarArchive::answerVolumeInAnotherCase(p1, data->currentVolume);
            }
            data->wideAnswered = answered && !renamed;
            return answered ? 1 : -1;
        }
        if (p2 == RAR_VOL_NOTIFY) {
            if (!ours)
                return -1;
            data->currentVolume = volume.absoluteFilePath();
            data->owner->volumeOpened(run, volume.fileName());
        }
        return run.cancel ? -1 : 1;
    }
    case UCM_CHANGEVOLUME:
        // The narrow twin of the wide ask, which did the waiting.
        return (p2 != RAR_VOL_ASK || data->wideAnswered) ? 1 : -1;
    case UCM_PROCESSDATA:
        if (run.cancel)
            return -1;
        if (data->out >= 0 && p2 > 0) {
            if (!writeAll(data->out, reinterpret_cast<const char*>(p1), static_cast<size_t>(p2),
                          &data->outError))
                return -1;
            data->outWritten += qint64(p2);
            data->writeBehind.writtenTo(data->outWritten);
        }
        return 1;
    case UCM_NEEDPASSWORDW:
        return UnrarArchive::answerPassword(data->password, p1, p2);
    default:
        return msg == UCM_NEEDPASSWORD ? -1 : 1;
    }
}

RarEarlyExtractor::Output RarEarlyExtractor::takeOutput(const QString& folder, const QString& firstVolume,
                                                        const QStringList& setVolumes,
                                                        const std::atomic<bool>& stop)
{
    const QString k = key(folder);
    const QString name = QFileInfo(firstVolume).fileName();
    std::shared_ptr<Run> run;
    Output out;
    {
        QMutexLocker locker(&mutex);
        const auto state = folders.find(k);
        if (state == folders.end())
            return out;
        state->closed = true;
        changed.wakeAll();
        for (const std::shared_ptr<Run>& candidate : qAsConst(state->runs)) {
            if (candidate->firstName == name)
                run = candidate;
        }
        if (!run)
            return out;
        // A run still reading goes on to its end; one waiting gives up now.
        while (run->state == Run::Reading && !stop)
            changed.wait(&mutex, 100);
        if (stop)
            return out;  // left for forget()
        // Looked up again: the state may have gone while the lock was let go.
        const auto now = folders.find(k);
        if (now != folders.end())
            now->runs.removeAll(run);
        QStringList names;
        for (const QString& volume : setVolumes)
            names << QFileInfo(volume).fileName();
        bool good = run->state == Run::Done && !run->dropped && names == run->used;
        for (const QString& used : qAsConst(run->used)) {
            Stamp now;
            if (!good || !stampOf(k + QLatin1Char('/') + used, &now) || now != run->linked.value(used)) {
                good = false;
                break;
            }
        }
        if (good) {
            out.earlyFolder = run->earlyFolder;
            out.files = run->earlyFolder + kFiles;
            out.volumes = run->used;
        } else if (run->state == Run::Done) {
            QLOG_INFO() << "Extraction: a volume of" << name
                        << "changed after it was extracted early; extracting it again";
        }
    }
    if (run->thread.joinable())
        run->thread.join();
    if (!out.isValid())
        SafeRemove::removeTree(run->earlyFolder);
    return out;
}

void RarEarlyExtractor::forget(const QString& folder)
{
    const QString k = key(folder);
    if (k.isEmpty())
        return;
    QList<std::shared_ptr<Run>> runs;
    {
        QMutexLocker locker(&mutex);
        const auto state = folders.find(k);
        if (state != folders.end()) {
            runs = state->runs;
            for (const std::shared_ptr<Run>& run : qAsConst(runs))
                run->cancel = true;
            folders.erase(state);
        }
        changed.wakeAll();
    }
    for (const std::shared_ptr<Run>& run : qAsConst(runs))
        finish(run);
    // Only folders a run made: one that merely has the name (an archive's,
    // placed here when the set is extracted into this folder) is the user's.
    for (const QString& left : FolderMark::markedFolders(k, QString::fromLatin1(kFolderPrefix)))
        SafeRemove::removeTree(left);
}

QString RarEarlyExtractor::waitingFor(const QString& folder) const
{
    QMutexLocker locker(&mutex);
    const auto state = folders.constFind(key(folder));
    if (state == folders.constEnd())
        return QString();
    for (const std::shared_ptr<Run>& run : state->runs) {
        if (!run->waiting.isEmpty())
            return run->waiting;
    }
    return QString();
}

bool RarEarlyExtractor::isSettled(const QString& folder) const
{
    QMutexLocker locker(&mutex);
    const auto state = folders.constFind(key(folder));
    if (state == folders.constEnd())
        return true;
    for (const std::shared_ptr<Run>& run : state->runs) {
        if (run->state == Run::Reading && run->waiting.isEmpty())
            return false;
    }
    return true;
}

int RarEarlyExtractor::keptFolders() const
{
    QMutexLocker locker(&mutex);
    return folders.size();
}
