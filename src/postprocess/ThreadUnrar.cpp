#include "postprocess/ThreadUnrar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <unrar/dll.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/JobJournal.h"
#include "platform/DeferredRemoval.h"
#include "platform/DiskSpace.h"
#include "platform/SafeRemove.h"
#include "postprocess/CopyRecord.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/UnrarArchive.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ThreadUnrar", text);
}

QString codeText(int code, const QString& volume)
{
    static const char* const names[] = {
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_NO_MEMORY %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_BAD_DATA %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_BAD_ARCHIVE %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_UNKNOWN_FORMAT %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_EOPEN %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_ECREATE %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_ECLOSE %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_EREAD %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_EWRITE %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_SMALL_BUF %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_UNKNOWN %1"),
            QT_TRANSLATE_NOOP("ThreadUnrar", "ERAR_MISSING_PASSWORD %1"),
    };
    const char* text = (code >= ERAR_NO_MEMORY && code <= ERAR_MISSING_PASSWORD)
                               ? names[code - ERAR_NO_MEMORY]
                               : "ERAR_UNKNOWN %1";
    return tr(text).arg(volume);
}

// One update of the journal (when the job keeps one): what the chain or a
// copy's notes write meanwhile is kept. The error when it was not written.
QString editJournal(const UnrarJob& job, const std::function<void(JobJournal&)>& change)
{
    if (!job.journaled)
        return QString();
    QString error;
    const bool written = JobJournal::update(
            job.workFolder,
            [&change](JobJournal& journal) {
                change(journal);
                return true;
            },
            &error);
    if (written)
        return QString();
    QLOG_WARN() << "Extraction: the job journal was not written:" << error;
    return error.isEmpty() ? QStringLiteral("the journal could not be written") : error;
}

void dropEntry(QList<JobJournal::Entry>& entries, const QString& path)
{
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries.at(i).path == path)
            entries.removeAt(i);
    }
}

// Notes the volumes at paths as extracted: their deletion may go on after a
// kill. The files placed from them are then all that is left of their set.
void notePaths(JobJournal& journal, const QStringList& paths, const QList<JobJournal::Entry>& placed)
{
    for (const QString& path : paths) {
        JobJournal::Entry entry;
        if (JobJournal::identify(path, &entry)) {
            dropEntry(journal.extractedVolumes, path);
            journal.extractedVolumes << entry;
        }
    }
    for (const JobJournal::Entry& entry : placed) {
        if (!JobJournal::holds(journal.finished, entry))
            journal.finished << entry;
    }
}

// Every regular file below folder, links not followed.
void collectFiles(const QString& folder, QList<JobJournal::Entry>& into)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& info : entries) {
        JobJournal::Entry entry;
        if (info.isDir())
            collectFiles(info.absoluteFilePath(), into);
        else if (info.isFile() && JobJournal::identify(info.absoluteFilePath(), &entry))
            into << entry;
    }
}

}  // namespace

void UnrarVolumeProgress::beginEntry(const QString& path)
{
    endEntry();
    writingPath = path;
    writingTold = 0;
}

void UnrarVolumeProgress::dataComing(qint64 size)
{
    // The library has made the file by its first block.
    if (writingFd < 0 && !writingPath.isEmpty()) {
        writingFd = ::open(QFile::encodeName(writingPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        writingPath.clear();
        if (writingFd >= 0)
            writeBehind.begin(writingFd);
    }
    // What it told before is written by now.
    writeBehind.writtenTo(writingTold);
    writingTold += size;
}

void UnrarVolumeProgress::endEntry()
{
    writingPath.clear();
    if (writingFd < 0)
        return;
    writeBehind.writtenTo(writingTold);
    writeBehind.startRest();
    writeBehind.clear();
    ::close(writingFd);
    writingFd = -1;
}

ThreadUnrar::ThreadUnrar(QObject* parent) : UnrarWorker(parent) {}

ThreadUnrar::~ThreadUnrar() = default;

void ThreadUnrar::addJob(const UnrarJob& job)
{
    jobs.add(job);
}

void ThreadUnrar::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    jobs.clear();
    stopRequested = false;
    QThread::start(priority);
}

QStringList ThreadUnrar::collectFirstVolumes(const QString& folder)
{
    firstVolumes = RarFunctions::findFirstVolumes(folder);
    return firstVolumes;
}

void ThreadUnrar::emitVolumeProgress()
{
    if (stopRequested)
        return;
    const quint64 total = volumeProgress.volumesTotal;
    const quint64 percent = total ? 100 * volumeProgress.volumesOpened / total : 0;
    emit UpdateProgressSignal(QString::number(percent) + QStringLiteral(" %"), currentJob.jobId);
}

QStringList ThreadUnrar::getLastSetErrors() const
{
    QMutexLocker locker(&errorsMutex);
    return setErrors;
}

int ThreadUnrar::unrarCallback(unsigned int msg, long userData, long p1, long p2)
{
    auto* progress = reinterpret_cast<UnrarVolumeProgress*>(userData);
    switch (msg) {
    case UCM_CHANGEVOLUMEW:
        if (p2 == RAR_VOL_ASK)  // a missing volume ends the set, never a wait
            return UnrarArchive::answerVolumeInAnotherCase(p1, progress ? progress->currentVolume : QString())
                           ? 1
                           : -1;
        if (p2 == RAR_VOL_NOTIFY && progress) {
            if (p1)
                progress->currentVolume = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(p1));
            ++progress->volumesOpened;
            if (progress->owner)
                progress->owner->emitVolumeProgress();
        }
        return 1;
    case UCM_CHANGEVOLUME:
        // The narrow twin of the message above, already counted there.
        return p2 == RAR_VOL_ASK ? -1 : 1;
    case UCM_PROCESSDATA:
        // Answering -1 abandons the file being written: how a stop gets through.
        if (progress && progress->owner && progress->owner->halted())
            return -1;
        if (progress && p2 > 0)
            progress->dataComing(qint64(p2));
        return 1;
    case UCM_NEEDPASSWORDW:
        return progress ? UnrarArchive::answerPassword(progress->password, p1, p2) : -1;
    case UCM_NEEDPASSWORD:
        return -1;
    default:
        return 1;
    }
}

void ThreadUnrar::noteNoSpace(const QString& folder, const QString& what, quint64 size)
{
    currentJob.noSpaceFolder = folder;
    currentJob.errorText = size ? tr("Not enough space in %1 to extract %2 (%3 needed): %4")
                                           .arg(folder, what, QLocale::c().formattedDataSize(qint64(size)),
                                                DiskSpace::noSpaceText())
                                : tr("Not enough space in %1: %2").arg(folder, what);
    QLOG_WARN() << qPrintable(currentJob.errorText);
}

bool ThreadUnrar::journalFull(const QString& error)
{
    if (error.isEmpty())
        return false;
    const QString folder = QFileInfo(JobJournal::pathFor(currentJob.workFolder)).absolutePath();
    // A journal that cannot be read took no note either: the extraction
    // waits for Play as it does for room.
    const bool unreadable = JobJournal::isReadError(error);
    if (folder.isEmpty() || (!unreadable && !DiskSpace::isNoSpace(error, folder)))
        return false;
    currentJob.noSpaceFolder = folder;
    currentJob.errorText = unreadable ? tr("Extraction: the job journal was not written: %1").arg(error)
                                      : tr("Not enough space in %1 for the job journal of the extraction: %2")
                                                .arg(folder, error);
    QLOG_WARN() << qPrintable(currentJob.errorText);
    return true;
}

void ThreadUnrar::report(int code)
{
    emit unrarDoneSignal(currentJob, code, 0);
}

void ThreadUnrar::downloadsGone(const QStringList& workFolders)
{
    if (earlyExtractor)
        earlyExtractor->drop(workFolders);
}

void ThreadUnrar::run()
{
    if (stopRequested)
        return;

    do {
        if (jobs.takeNext(currentJob)) {
            // A stopped job may have left sets behind: they are not this job's.
            firstVolumes.clear();
            placedThisJob.clear();
            setPlaced.clear();
            emit UpdateProgressSignal(QString(), currentJob.jobId);
            Code code;
            {
                const JobJournal::JobScope scope(currentJob.workFolder, currentJob.removed);
                code = processJob();
            }
            // What was extracted early and not taken is of no use any more.
            if (earlyExtractor && currentJob.journaled)
                earlyExtractor->forget(currentJob.workFolder);
            report(code);
        }
        jobs.waitForJob(stopRequested);
    } while (!stopRequested);
}

bool ThreadUnrar::finishVolumeDeletion()
{
    bool noted = false;
    QStringList placed;
    // Written only when a volume was left: every extraction starts here.
    JobJournal::updateOrLog(
            currentJob.workFolder,
            [&noted, &placed](JobJournal& journal) {
                if (journal.extractedVolumes.isEmpty())
                    return false;
                noted = true;
                placed = journal.placed;
                return JobJournal::removeNotedFiles(
                        journal.extractedVolumes,
                        "Removed a volume of an extracted set left by an interrupted run:");
            },
            "Extraction");
    for (const QString& file : qAsConst(placed)) {
        if (!currentJob.archiveFiles.contains(file))
            currentJob.archiveFiles << file;
    }
    return noted;
}

ThreadUnrar::Code ThreadUnrar::processJob()
{
    const bool extractedBefore = currentJob.journaled && finishVolumeDeletion();
    for (;;) {
        volumeProgress.owner = this;
        volumeProgress.volumesOpened = 0;
        volumeProgress.volumesTotal = 0;
        volumeProgress.password = currentJob.archivePassword.toStdWString();

        if (firstVolumes.isEmpty()) {
            collectFirstVolumes(currentJob.workFolder);
            if (firstVolumes.isEmpty())
                return extractedBefore ? Extracted : NoArchive;
        }
        const QString volume = firstVolumes.first();
        QStringList setVolumes;
        QStringList listErrors;
        const bool listed = RarFunctions::listArchivesFromFirstVolume(volume, currentJob.archivePassword,
                                                                      setVolumes, listErrors);
        // Asked also when the listing failed: a set with encrypted names cannot
        // be listed without its password, and that is what the user must hear.
        if (currentJob.archivePassword.isEmpty()) {
            QString errorText;
            if (RarFunctions::isArchiveNeedsPassword(currentJob.workFolder, errorText)) {
                firstVolumes.clear();
                return PasswordNeeded;
            }
        }
        if (!listed) {
            firstVolumes.clear();
            // Encrypted names read with a wrong password: the set's headers
            // are what failed.
            QString errorText;
            if (!currentJob.archivePassword.isEmpty() && RarFunctions::isSetNeedsPassword(volume, errorText))
                return HeaderFailed;
            return ListFailed;
        }

        RarEarlyExtractor::Output early;
        if (earlyExtractor && currentJob.journaled)
            early = earlyExtractor->takeOutput(currentJob.workFolder, volume, setVolumes, stopRequested);
        if (halted())
            return Stopped;
        if (early.isValid()) {
            QLOG_INFO() << "Extraction:" << QFileInfo(volume).fileName()
                        << "was extracted while downloading; that output is placed";
        }
        const bool deleting =
                deleteSourceFiles && !AppConfiguration::getInstance()->getAlwaysKeepUnrarFiles();
        QStringList paths;
        if (deleting) {
            for (const QString& v : setVolumes)
                paths << currentJob.workFolder + QLatin1Char('/') + QFileInfo(v).fileName();
        }
        // An early output is whole once placed: its volumes are noted in the
        // same journal write as the files placed.
        bool volumesNoted = false;
        const Code code = early.isValid() ? placeEarlySet(early, setVolumes, paths, &volumesNoted)
                                          : extractSet(volume, setVolumes);
        if (code != Extracted)
            return code;

        emit UpdateProgressSignal(QStringLiteral("CLEAN"), currentJob.jobId);
        if (halted())
            return Stopped;
        firstVolumes.removeFirst();
        if (deleting) {
            // Noted first: a run stopped half-way through the deletion
            // deletes the rest, instead of finding half a set to extract.
            const QString unnoted =
                    volumesNoted ? QString() : editJournal(currentJob, [this, &paths](JobJournal& journal) {
                        notePaths(journal, paths, setPlaced);
                    });
            // The set stays whole until the note can be written; the run
            // after Play replaces only the files this job placed.
            if (journalFull(unnoted)) {
                firstVolumes.clear();
                return NoSpace;
            }
            // A download's volumes are moved aside (into its download
            // folder, beside its working folder, where the clean-up never
            // looks and a start removes what a kill left) and freed later:
            // the end of the job does not wait for the kernel to drop
            // gigabytes of cached pages. A folder the user chose is not
            // written beside.
            QStringList left = paths;
            if (currentJob.journaled)
                DeferredRemoval::removeFilesLater(
                        QFileInfo(QDir::cleanPath(QFileInfo(currentJob.workFolder).absoluteFilePath()))
                                .absolutePath(),
                        left);
            for (const QString& path : qAsConst(left))
                QFile::remove(path);
            // The notes stay: each names its file by identity, which no
            // other file has, and a run after a kill then knows the set was
            // extracted. Not forgetting them spares a synced write at the
            // end of every job.
        }
        if (halted())
            return Stopped;
        if (firstVolumes.isEmpty())
            return Extracted;
    }
}

ThreadUnrar::Code ThreadUnrar::extractSet(const QString& volume, const QStringList& setVolumes)
{
    // The library turns names into file paths through this thread's locale.
    RarFunctions::Utf8Scope utf8;
    volumeProgress.currentVolume = volume;
    UnrarArchive archive(volume, RAR_OM_EXTRACT, reinterpret_cast<UNRARCALLBACK>(&ThreadUnrar::unrarCallback),
                         reinterpret_cast<LPARAM>(&volumeProgress));
    if (!archive.isOpen()) {
        firstVolumes.clear();
        return OpenFailed;
    }
    const QString destination = currentJob.extractFolder;
    if (!QDir(destination).exists() && !QDir().mkpath(QDir(destination).absolutePath())) {
        archive.close();
        firstVolumes.clear();
        return DestinationFailed;
    }
    const QString canonicalDestination = QDir(destination).canonicalPath();
    // A run of this job that was killed may have left its staging folders and
    // the hidden files of its copies across file systems: they are the job's
    // own (same folder, same inode; or, when the run was killed before it
    // could note the inode, the random name it wrote down before making the
    // folder or file), never the user's.
    editJournal(currentJob, [](JobJournal& journal) {
        JobJournal::removeLeftovers(journal.staging, true, "extraction staging folder");
    });
    std::unique_ptr<CopyRecord> copies;
    if (currentJob.journaled) {
        copies.reset(new CopyRecord(currentJob.workFolder));
        copies->removeLeftovers();
    }
    // The library replaces whatever is in its way: it writes into a private
    // folder of this job on the destination's file system, and the files move
    // in from there by renames that never replace the user's files. Its name
    // is written down before it exists, so a crash never leaves one unknown.
    QString staging;
    if (!canonicalDestination.isEmpty()) {
        const QString planned = NoReplaceMove::newStagingName(canonicalDestination);
        const QString unnoted = editJournal(currentJob, [&planned](JobJournal& journal) {
            JobJournal::Entry entry;
            entry.path = planned;
            journal.staging << entry;
        });
        // A folder made without its note would be unknown after a crash.
        if (journalFull(unnoted)) {
            archive.close();
            firstVolumes.clear();
            return NoSpace;
        }
        if (NoReplaceMove::makeStagingFolder(planned)) {
            staging = planned;
            editJournal(currentJob, [&planned](JobJournal& journal) {
                for (JobJournal::Entry& entry : journal.staging) {
                    if (entry.path == planned)
                        JobJournal::identify(planned, &entry);
                }
            });
        } else {
            editJournal(currentJob, [&planned](JobJournal& journal) { dropEntry(journal.staging, planned); });
        }
    }
    if (staging.isEmpty()) {
        archive.close();
        firstVolumes.clear();
        return DestinationFailed;
    }
    const QString canonicalStaging = QDir(staging).canonicalPath();
    std::wstring wideStaging = canonicalStaging.toStdWString();

    volumeProgress.volumesTotal = quint64(setVolumes.size());
    bool good = true;
    bool full = false;
    QStringList errors;
    RARHeaderDataEx header;
    int readResult;
    for (;;) {
        readResult = archive.readHeader(header);
        if (readResult != ERAR_SUCCESS)
            break;
        const QString name = QString::fromWCharArray(header.FileNameW);
        const bool isDirectory = (header.Flags & RHDF_DIRECTORY) != 0;
        const QString relative = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The library writes into the private folder: a link of the user's
        // in the destination is no way out (the moves never follow one), nor
        // a reason to skip the entry.
        const QString target = canonicalStaging + QLatin1Char('/') + relative;
        QString reason = RarFunctions::unsafeEntryReason(name, UnrarArchive::isLink(header));
        if (reason.isEmpty() && !RarFunctions::landsInside(canonicalStaging, target))
            reason = tr("outside the destination");
        if (!reason.isEmpty()) {
            RARProcessFileW(archive.handle(), RAR_SKIP, nullptr, nullptr);
            good = false;
            errors << tr("Unsafe entry skipped (%1): %2").arg(reason, name);
            QLOG_WARN() << "Extraction skipped an unsafe archive entry (" << reason << "):" << name;
            if (halted())
                break;
            continue;
        }
        if (!isDirectory)
            volumeProgress.beginEntry(canonicalStaging + QLatin1Char('/') + relative);
        const int result = RARProcessFileW(archive.handle(), RAR_EXTRACT, &wideStaging[0], nullptr);
        volumeProgress.endEntry();
        // A file abandoned half-way, or one that failed, never moves in.
        const bool broken = result != ERAR_SUCCESS && !isDirectory;
        if (broken)
            SafeRemove::removeTree(canonicalStaging + QLatin1Char('/') + relative);
        if (halted()) {
            good = false;
            break;
        }
        if (result != ERAR_SUCCESS) {
            good = false;
            errors << codeText(result, QString::fromWCharArray(header.ArcNameW));
            // The library says only that a write failed: with the partial
            // file gone, a file system that still cannot hold the entry is full.
            const quint64 size = quint64(header.UnpSize) | (quint64(header.UnpSizeHigh) << 32);
            if ((result == ERAR_EWRITE || result == ERAR_ECREATE) &&
                DiskSpace::isNoSpace(QString(), canonicalStaging, size)) {
                full = true;
                noteNoSpace(canonicalDestination, name, size);
                break;
            }
        }
    }
    archive.close();
    if (jobRemoved()) {
        // Its NZB left the list: nothing of it moves in.
        SafeRemove::removeTree(staging);
        firstVolumes.clear();
        return Stopped;
    }

    // On the disk before they move in: the set's volumes go after that.
    if (!syncStaged(canonicalStaging, canonicalDestination, errors, &full))
        good = false;
    bool journalWasFull = false;
    if (!placeStaged(canonicalStaging, canonicalDestination, copies.get(), errors, staging, &journalWasFull))
        good = false;
    full = full || journalWasFull;
    {
        QMutexLocker locker(&errorsMutex);
        setErrors = errors;
    }
    emit UpdateProgressSignal(QStringLiteral("100 %"), currentJob.jobId);
    if (halted())
        return Stopped;
    if (full) {
        firstVolumes.clear();
        return NoSpace;
    }
    if (readResult != ERAR_END_ARCHIVE) {
        firstVolumes.clear();
        return HeaderFailed;
    }
    if (!good || !errors.isEmpty()) {
        firstVolumes.clear();
        return FilesFailed;
    }
    return Extracted;
}

bool ThreadUnrar::syncStaged(const QString& staging, const QString& destination, QStringList& errors,
                             bool* full)
{
    QList<JobJournal::Entry> files;
    collectFiles(staging, files);
    bool synced = true;
    for (const JobJournal::Entry& file : qAsConst(files)) {
        const int error = WriteBehind::syncFile(file.path);
        if (error == 0)
            continue;
        // Its data may never reach the disk: it stays out, as a file that
        // failed to extract does.
        synced = false;
        const QString name = QDir(staging).relativeFilePath(file.path);
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        SafeRemove::removeTree(file.path);
        errors << tr("Failed to write %1 to the disk: %2").arg(name, why);
        QLOG_WARN() << "Extraction: writing" << name << "to the disk failed:" << why;
        if (!*full && DiskSpace::isNoSpace(why)) {
            *full = true;
            noteNoSpace(destination, name, 0);
        }
    }
    return synced;
}

ThreadUnrar::Code ThreadUnrar::placeEarlySet(const RarEarlyExtractor::Output& early,
                                             const QStringList& setVolumes, const QStringList& volumePaths,
                                             bool* volumesNoted)
{
    const QString destination = currentJob.extractFolder;
    if (!QDir(destination).exists() && !QDir().mkpath(QDir(destination).absolutePath())) {
        SafeRemove::removeTree(early.earlyFolder);
        firstVolumes.clear();
        return DestinationFailed;
    }
    const QString canonicalDestination = QDir(destination).canonicalPath();
    const QString files = QDir(early.files).canonicalPath();
    if (canonicalDestination.isEmpty() || files.isEmpty()) {
        SafeRemove::removeTree(early.earlyFolder);
        firstVolumes.clear();
        return DestinationFailed;
    }
    std::unique_ptr<CopyRecord> copies(new CopyRecord(currentJob.workFolder));
    copies->removeLeftovers();
    // The volume changes happened while the set was read early: the same
    // texts as a set walked now.
    volumeProgress.volumesTotal = quint64(setVolumes.size());
    for (int i = 1; i < setVolumes.size() && !stopRequested; ++i) {
        volumeProgress.volumesOpened = quint64(i);
        emitVolumeProgress();
    }
    if (jobRemoved()) {
        SafeRemove::removeTree(early.earlyFolder);
        firstVolumes.clear();
        return Stopped;
    }
    QStringList errors;
    bool journalWasFull = false;
    const bool placed = placeStaged(files, canonicalDestination, copies.get(), errors, QString(),
                                    &journalWasFull, volumePaths, volumesNoted);
    SafeRemove::removeTree(early.earlyFolder);
    {
        QMutexLocker locker(&errorsMutex);
        setErrors = errors;
    }
    emit UpdateProgressSignal(QStringLiteral("100 %"), currentJob.jobId);
    if (halted())
        return Stopped;
    if (journalWasFull) {
        firstVolumes.clear();
        return NoSpace;
    }
    if (!placed && DiskSpace::isNoSpace(errors.join(QLatin1Char(' ')), canonicalDestination)) {
        // A copy across file systems that found the destination full.
        noteNoSpace(canonicalDestination, errors.isEmpty() ? QString() : errors.last(), 0);
        firstVolumes.clear();
        return NoSpace;
    }
    if (!placed || !errors.isEmpty()) {
        firstVolumes.clear();
        return FilesFailed;
    }
    return Extracted;
}

bool ThreadUnrar::placeStaged(const QString& staging, const QString& destination, CopyRecord* copies,
                              QStringList& errors, const QString& notedStaging, bool* journalWasFull,
                              const QStringList& volumePaths, bool* volumesNoted)
{
    // Known before they move, so that a run killed half-way through the
    // moves knows its files afterwards (renames keep the inode).
    QList<JobJournal::Entry> made;
    collectFiles(staging, made);
    JobJournal known;
    const QString unnoted = editJournal(currentJob, [&made, &known](JobJournal& journal) {
        for (const JobJournal::Entry& entry : qAsConst(made)) {
            if (!journal.owns(entry))
                journal.owned << entry;
        }
        known = journal;
    });
    if (journalFull(unnoted)) {
        // Placed unnoted, they would pass for the user's after a crash: they
        // are made again once there is room.
        SafeRemove::removeTree(staging);
        *journalWasFull = true;
        return false;
    }
    QStringList placed;
    // Only what an interrupted run placed is replaced, not what this one did,
    // nor the file of a set whose volumes went (all that is left of it).
    const NoReplaceMove::OwnCheck isOwn = [this, &known](const FileIdentity& identity) {
        return known.owns(identity) && !JobJournal::holds(known.finished, identity) &&
               !JobJournal::holds(placedThisJob, identity);
    };
    const bool moved = NoReplaceMove::moveIn(staging, destination, placed, errors, isOwn, copies);
    // A copy to another file system stopped because its hidden file could
    // not be noted: what stayed in staging is made again once there is room.
    if (copies && journalFull(copies->fullError()))
        *journalWasFull = true;
    setPlaced.clear();
    for (const QString& file : qAsConst(placed)) {
        JobJournal::Entry entry;
        if (JobJournal::identify(file, &entry)) {
            placedThisJob << entry;
            setPlaced << entry;
        }
        if (!currentJob.archiveFiles.contains(file))
            currentJob.archiveFiles << file;
    }
    SafeRemove::removeTree(staging);
    // Everything moved in: the set's volumes may go, noted in this write.
    const bool noteVolumes =
            volumesNoted && !volumePaths.isEmpty() && moved && errors.isEmpty() && !*journalWasFull;
    const QString unnotedAfter = editJournal(currentJob, [&](JobJournal& journal) {
        for (const QString& file : qAsConst(placed)) {
            if (!journal.placed.contains(file))
                journal.placed << file;
        }
        if (!notedStaging.isEmpty())
            dropEntry(journal.staging, notedStaging);
        if (noteVolumes)
            notePaths(journal, volumePaths, setPlaced);
    });
    if (noteVolumes) {
        // Not written for lack of room: the set stays whole, as when its
        // note alone cannot be written.
        if (journalFull(unnotedAfter))
            *journalWasFull = true;
        else
            *volumesNoted = true;
    }
    return moved;
}
