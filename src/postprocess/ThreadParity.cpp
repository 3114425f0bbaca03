#include "postprocess/ThreadParity.h"

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutexLocker>
#include <QScopeGuard>

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "QsLog/QsLog.h"
#include "engine/JobJournal.h"
#include "platform/DiskSpace.h"
#include "platform/ParInterface.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/Par2Repairer.h"
#include "postprocess/Par2StreamScan.h"
#include "postprocess/RarEarlyExtractor.h"

namespace {
// What par2 says at the end of a verify that found every file whole.
const char kAllFilesCorrect[] = "All files are correct, repair is not required.";

// The owner waits about a second for the worker at shutdown.
const int kTerminateGraceMs = 500;

QStringList workingFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
}

// What each working file is before par2 may rename it to "<name>.1" and
// write a repaired copy: a repair killed half-way leaves that renamed
// original, which the next repair does not know for its own. Every identity
// a name had is kept: each interrupted repair leaves one more. False with
// why when the journal could not be written for lack of space: the repair
// must then wait, or a crash during it would leave backups nobody knows;
// so must it when the journal cannot be read (why is then that read error).
bool recordOriginals(const QString& folder, QString* why)
{
    const QStringList names = workingFiles(folder);
    QString error;
    const bool written = JobJournal::update(
            folder,
            [&folder, &names](JobJournal& journal) {
                bool added = false;
                for (const QString& name : names) {
                    JobJournal::Entry entry;
                    if (!JobJournal::identify(folder + QLatin1Char('/') + name, &entry))
                        continue;
                    entry.path = name;
                    if (journal.hasOriginal(entry))
                        continue;
                    journal.originals << entry;
                    added = true;
                }
                return added;
            },
            &error);
    if (!written) {
        QLOG_WARN() << "PAR2: the job journal was not written:" << error;
        if (DiskSpace::isNoSpace(error, folder)) {
            *why = QStringLiteral("the job journal was not written: %1").arg(error);
            return false;
        }
        // Nor may it wait unnoted when the journal cannot be read.
        if (JobJournal::isReadError(error)) {
            *why = error;
            return false;
        }
    }
    return true;
}

// After a success: the renamed originals of an earlier, interrupted repair
// ("<name>.<digits>" with the very inode <name> had) are only clutter.
void removeEarlierBackups(const QString& folder)
{
    JobJournal journal;
    if (!journal.load(folder) || journal.originals.isEmpty())
        return;
    for (const QString& name : workingFiles(folder)) {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0 || dot == name.size() - 1)
            continue;
        const QStringRef number = name.midRef(dot + 1);
        if (!std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        JobJournal::Entry now;
        const QString path = folder + QLatin1Char('/') + name;
        if (!JobJournal::identify(path, &now))
            continue;
        now.path = name.left(dot);
        if (journal.hasOriginal(now))
            QFile::remove(path);
    }
}

// Who a working file is: a file the par2 program repaired is a new file at
// the old name.
struct Identity
{
    quint64 device = 0, inode = 0, size = 0;
    qint64 mtimeNs = 0;
    bool operator==(const Identity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

QHash<QString, Identity> identities(const QString& folder)
{
    QHash<QString, Identity> out;
    for (const QString& name : workingFiles(folder)) {
        struct stat st;
        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        Identity id;
        id.device = quint64(st.st_dev);
        id.inode = quint64(st.st_ino);
        id.size = quint64(st.st_size);
        id.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.insert(name, id);
    }
    return out;
}

// After the par2 program repaired folder: the early extraction hears of each
// file that is not the one it was before. The program writes every repaired
// file anew and has verified the set whole, so a file seen for the first
// time was rewritten (or put back).
void tellRepaired(RarEarlyExtractor& extractor, const QString& folder, const QHash<QString, Identity>& before)
{
    const QHash<QString, Identity> after = identities(folder);
    const QList<Identity> old = before.values();
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        // The damaged original it kept under a numbered name is no news.
        if (!old.contains(it.value()))
            extractor.volumeRepaired(folder, folder + QLatin1Char('/') + it.key());
    }
}

}  // namespace

ThreadParity::ThreadParity(QObject* parent) : ParityWorker(parent), parInterface(new ParInterface(nullptr))
{
    parInterface->setStopFlag(&jobStop);
    parInterface->setTerminateGraceMs(kTerminateGraceMs);
    connect(parInterface, &ParInterface::signalProgress, this, &ThreadParity::slotProgress,
            Qt::DirectConnection);
}

ThreadParity::~ThreadParity()
{
    disconnect(parInterface, &ParInterface::signalProgress, this, &ThreadParity::slotProgress);
    delete parInterface;
}

void ThreadParity::addJob(const ParityJob& job)
{
    jobs.add(job);
}

void ThreadParity::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    jobs.clear();
    stopRequested = false;
    jobStop = false;
    QThread::start(priority);
}

void ThreadParity::requestStop()
{
    {
        QMutexLocker locker(&jobLock);
        stopRequested = true;
        jobStop = true;
    }
    jobs.wake();
}

void ThreadParity::downloadsGone(const QStringList& workFolders)
{
    if (liveVerifier) {
        for (const QString& folder : workFolders)
            liveVerifier->forget(folder);
    }
    QMutexLocker locker(&jobLock);
    if (jobFolder.isEmpty())
        return;
    if (workFolders.contains(jobFolder) || (jobRemoved && jobRemoved->load()))
        jobStop = true;
}

void ThreadParity::par2StageOver(const QString& workFolder)
{
    if (liveVerifier)
        liveVerifier->forget(workFolder);
}

bool ThreadParity::beginJob(const ParityJob& job)
{
    QMutexLocker locker(&jobLock);
    jobFolder = job.workFolder;
    jobRemoved = job.removed;
    // A removal told before this point is seen here, one told after it
    // finds the job in hand.
    const bool removed = job.removed && job.removed->load();
    jobStop = stopRequested.load() || removed;
    return !removed;
}

void ThreadParity::endJob()
{
    QMutexLocker locker(&jobLock);
    jobFolder.clear();
    jobRemoved.reset();
}

void ThreadParity::slotProgress(QString text)
{
    emit UpdateProgressSignal(currentJobId.load(), text);
}

bool ThreadParity::verifiedWhileDownloading(const ParityJob& job)
{
    if (!liveVerifier)
        return false;
    const Par2LiveVerifier::Verdict verdict = liveVerifier->verdict(job.workFolder, job.par2File);
    if (!verdict.verified)
        return false;
    QString error;
    return liveVerifier->applyRenames(job.workFolder, verdict, &error);
}

bool ThreadParity::ownRepair(ParityJob& job)
{
    if (!useOwnRepair)
        return false;
    Par2Repairer repairer(job.par2File, job.workFolder);
    repairer.setStopFlag(&jobStop);
    if (liveVerifier) {
        const std::shared_ptr<Par2LiveVerifier> verifier = liveVerifier;
        const QString folder = job.workFolder;
        repairer.setKnownSlices([verifier, folder](const QString& path, const Par2FileDescription& file,
                                                   quint64 sliceSize, QVector<bool>* good) {
            return verifier->knownSlices(folder, path, file, sliceSize, good);
        });
    }
    if (earlyExtractor) {
        // As each volume lands, not once the whole repair is done: an
        // extraction waiting at the first damaged volume goes on while the
        // others are still written.
        const std::shared_ptr<RarEarlyExtractor> early = earlyExtractor;
        const QString folder = job.workFolder;
        repairer.setPlaced([early, folder](const QString& path) { early->volumeRepaired(folder, path); });
    }
    const quint32 id = job.jobId;
    repairer.setProgress([this, id](const QString& text) { emit UpdateProgressSignal(id, text); });
    QElapsedTimer clock;
    clock.start();
    // Taken again by the next file checked while it arrives.
    Par2StreamScan::dropSpareReadBackBuffers();
#ifdef __GLIBC__
    // What the download freed is still with the allocator's pools, between
    // blocks in use: back to the system before the repair takes its slices,
    // or the two add up to a job's peak.
    malloc_trim(0);
#endif
    const Par2Repairer::Result result = repairer.run();
    static const char* const kOutcomes[] = {"intact",   "repaired",  "more recovery needed",
                                            "declined", "cancelled", "no space"};
    QLOG_INFO() << "PAR2: our repair of" << job.par2File << "took" << clock.elapsed()
                << "ms:" << kOutcomes[static_cast<int>(result.outcome)] << "," << result.placed.size()
                << "files placed";
    switch (result.outcome) {
    case Par2Repairer::Outcome::Intact:
    case Par2Repairer::Outcome::Repaired:
        // The early extraction heard of the repaired volumes before this
        // report, so the stage that follows finds it reading on past them.
        if (job.journaled)
            removeEarlierBackups(job.workFolder);
        emit parityDoneSignal(job, ParInterface::StatusSuccess, 0);
        return true;
    case Par2Repairer::Outcome::NeedMore:
        job.resultText = QString::number(result.missingBlocks);
        emit parityDoneSignal(job, ParInterface::StatusRepairNotPossible, 0);
        return true;
    case Par2Repairer::Outcome::Cancelled:
        job.resultText = QStringLiteral("1");
        emit parityDoneSignal(job, ParInterface::StatusCancelled, 0);
        return true;
    case Par2Repairer::Outcome::NoSpace:
        job.resultText = result.reason;
        emit parityDoneSignal(job, ParityWorker::StatusNoSpace, 0);
        return true;
    case Par2Repairer::Outcome::Refused:
        break;
    }
    QLOG_INFO() << "PAR2: our repair declined" << job.par2File << "(" << result.reason
                << "); the par2 program takes over";
    return false;
}

void ThreadParity::run()
{
    while (!stopRequested) {
        ParityJob job;
        if (!jobs.takeNext(job)) {
            jobs.waitForJob(stopRequested);
            continue;
        }

        currentJobId = job.jobId;
        const auto ended = qScopeGuard([this] { endJob(); });
        if (!beginJob(job)) {
            // Its download left the list while it waited: nothing of it is
            // read or written, and it is reported as ended.
            job.resultText = QStringLiteral("1");
            emit parityDoneSignal(job, ParInterface::StatusCancelled, 0);
            continue;
        }
        const JobJournal::JobScope scope(job.workFolder, job.removed);
        job.resultText = QStringLiteral("0");
        QList<QString> files;
        files << QDir::toNativeSeparators(job.par2File)
              << QDir::toNativeSeparators(job.workFolder + QStringLiteral("/*"));
        if (verifiedWhileDownloading(job)) {
            QLOG_INFO() << "PAR2: every file of" << job.par2File
                        << "verified while downloading; the par2 program is not run";
            emit UpdateProgressSignal(job.jobId, QString::fromLatin1(kAllFilesCorrect));
            if (job.journaled)
                removeEarlierBackups(job.workFolder);
            emit parityDoneSignal(job, ParInterface::StatusSuccess, 0);
            continue;
        }
        QString why;
        if (job.journaled && !recordOriginals(job.workFolder, &why)) {
            job.resultText = why;
            emit parityDoneSignal(job, ParityWorker::StatusNoSpace, 0);
            continue;
        }
        if (ownRepair(job))
            continue;
        if (!parInterface->repairArchives(files, 0)) {
            emit parityDoneSignal(job, 9, 1);
        } else {
            const QHash<QString, Identity> before =
                    earlyExtractor ? identities(job.workFolder) : QHash<QString, Identity>();
            const int status = parInterface->executeCommand();
            if (status == ParInterface::StatusSuccess && earlyExtractor)
                tellRepaired(*earlyExtractor, job.workFolder, before);
            if (status == ParInterface::StatusSuccess && job.journaled)
                removeEarlierBackups(job.workFolder);
            if (status == ParInterface::StatusNoSpace) {
                // The damaged files are back as they were: checked again
                // once there is room.
                job.resultText = parInterface->getErrorText();
                emit parityDoneSignal(job, ParityWorker::StatusNoSpace, 0);
                continue;
            }
            if (status != 0) {
                const quint64 missing = parInterface->getMissingBlocks();
                job.resultText = QString::number(missing ? missing : 1);
            }
            emit parityDoneSignal(job, status, 0);
        }
    }
}
