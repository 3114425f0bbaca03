#include "postprocess/ThreadClean.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/UtilsFilesFolders.h"
#include "engine/JobJournal.h"
#include "engine/NzbFiles.h"
#include "platform/DeferredRemoval.h"
#include "postprocess/CopyRecord.h"
#include "postprocess/NoReplaceMove.h"

namespace {

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool insideOrSame(const QString& inner, const QString& outer)
{
    const QString a = QFileInfo(inner).canonicalFilePath();
    const QString b = QFileInfo(outer).canonicalFilePath();
    if (a.isEmpty() || b.isEmpty())
        return false;
    return a == b || a.startsWith(b.endsWith(QLatin1Char('/')) ? b : b + QLatin1Char('/'));
}

QList<QRegularExpression> wildcards(const QStringList& patterns)
{
    QList<QRegularExpression> result;
    for (const QString& p : patterns) {
        if (p.isEmpty())
            continue;
        result << QRegularExpression(QRegularExpression::wildcardToRegularExpression(p),
                                     QRegularExpression::CaseInsensitiveOption);
    }
    return result;
}

bool matchesAny(const QString& fileName, const QList<QRegularExpression>& patterns)
{
    for (const QRegularExpression& re : patterns) {
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

bool processAlive(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    // An ended process waiting for its new parent to reap it counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

}  // namespace

ThreadClean::ThreadClean(QObject* parent) : QThread(parent) {}

ThreadClean::~ThreadClean() = default;

QStringList ThreadClean::getFailedFiles() const
{
    QMutexLocker locker(&failedMutex);
    return failedFiles;
}

QString ThreadClean::getFailReason() const
{
    QMutexLocker locker(&failedMutex);
    return failReason;
}

QStringList ThreadClean::getPlacedFiles() const
{
    QMutexLocker locker(&failedMutex);
    return placedFiles;
}

QString ThreadClean::getNoSpaceFolder() const
{
    QMutexLocker locker(&failedMutex);
    return noSpaceFolder;
}

// QDir::mkpath gives no reason; making the first missing folder again does.
int ThreadClean::folderCreationError(const QString& folder)
{
    QString missing = QDir::cleanPath(folder);
    for (QString parent = QFileInfo(missing).path(); parent != missing && !QFileInfo::exists(parent);
         parent = QFileInfo(missing).path())
        missing = parent;
    if (::mkdir(QFile::encodeName(missing).constData(), 0777) == 0) {
        ::rmdir(QFile::encodeName(missing).constData());
        return EAGAIN;
    }
    return errno;
}

bool ThreadClean::moveOneFile(const QString& source, const QString& folder, CopyNotes* notes,
                              const JobJournal* known)
{
    QString placed;
    bool alreadyThere = false;
    const int error = NoReplaceMove::moveFileInto(source, folder, &placed, notes, &alreadyThere);
    if (error != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(error));
        QLOG_WARN() << "Clean-up: cannot move" << source << "into" << folder << ":" << why;
        QMutexLocker locker(&failedMutex);
        failReason = why;
        if ((error == ENOSPC || error == EDQUOT) && noSpaceFolder.isEmpty())
            noSpaceFolder = folder;
        return false;
    }
    // A file that held these very bytes before is the user's, unless a copy
    // an interrupted run of this job made: a move of the job's files to
    // another destination later must not carry it off.
    FileIdentity identity;
    if (alreadyThere && !(known && FileIdentity::of(placed, &identity) && known->owns(identity))) {
        QLOG_INFO() << "Clean-up:" << placed << "already held the bytes of" << source;
        return true;
    }
    QMutexLocker locker(&failedMutex);
    placedFiles << placed;
    return true;
}

void ThreadClean::deleteFile(const QString& path)
{
    QFile::remove(path);
}

void ThreadClean::run()
{
    if (endWorkOnFiles)
        endWorkOnFiles();
    if (!nzb) {
        cleaned = true;
        return;
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    const bool move = nzb->useDestination;
    const QString tempFolder = nzb->tempFolder;
    // Deleted meanwhile, its journal went: the notes of its copies do not
    // bring it back (a later job of that folder would read it as its own).
    const JobJournal::JobScope scope(tempFolder, nzb->removedFlag);
    const QString targetFolder = QDir(move ? nzb->getDestinationFolder() : tempFolder).absolutePath();

    if (!QDir(targetFolder).exists() && !QDir().mkpath(targetFolder)) {
        const int error = folderCreationError(targetFolder);
        QLOG_WARN() << "Clean-up: cannot create" << targetFolder << ":"
                    << QString::fromLocal8Bit(std::strerror(error));
        {
            QMutexLocker locker(&failedMutex);
            failReason = QStringLiteral("cannot create %1: %2")
                                 .arg(targetFolder, QString::fromLocal8Bit(std::strerror(error)));
            // A folder that cannot be made on a full disk is a pause like any
            // other full folder, not the end of the job.
            if (error == ENOSPC || error == EDQUOT)
                noSpaceFolder = targetFolder;
        }
        moveResult = false;
        cleaned = true;
        return;
    }

    // A destination that is the temporary folder itself, or lies inside it,
    // must not be emptied by deleting the temporary folder afterwards.
    const QString canonicalTemp = QFileInfo(tempFolder).canonicalFilePath();
    const bool same =
            !canonicalTemp.isEmpty() && QFileInfo(targetFolder).canonicalFilePath() == canonicalTemp;
    const bool keepTempFolder = same || insideOrSame(targetFolder, tempFolder);
    // What this NZB brings: the files of its working folder (to be moved in,
    // or already where they stay) and what its extraction wrote.
    QStringList brought;
    const QString broughtFolder = (move && !same) ? tempFolder : targetFolder;
    const QFileInfoList files =
            QDir(broughtFolder)
                    .entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                   QDir::Name);
    for (const QFileInfo& file : files)
        brought << file.absoluteFilePath();
    const QString canonicalTarget = QFileInfo(targetFolder).canonicalFilePath();
    // An archive that holds a folder extracts below the target: those files
    // are the NZB's too, though nothing here moves or deletes them.
    int extractedBelow = 0;
    for (const QString& path : extractedFiles) {
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink())
            continue;
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent != canonicalTarget) {
            if (!canonicalTarget.isEmpty() && parent.startsWith(canonicalTarget + QLatin1Char('/')))
                ++extractedBelow;
            continue;
        }
        const QString inTarget = targetFolder + QLatin1Char('/') + info.fileName();
        if (!brought.contains(inTarget))
            brought << inTarget;
    }
    brought.sort();

    // What goes anyway is never moved, and is deleted where it is once every
    // other file is placed: a clean-up stopped half-way and run again never
    // finds one of them moved into the destination and no longer its to
    // delete, and one that could not place everything (a full destination)
    // still has the PAR2 files to repair with.
    QStringList toDelete;
    // PAR2 files go after a success, unless they are all the NZB brought.
    if (nzb->postProcessOk) {
        const QList<QRegularExpression> par2 = wildcards({QStringLiteral("*.par2")});
        QStringList par2Files;
        for (const QString& path : brought) {
            if (matchesAny(QFileInfo(path).fileName(), par2))
                par2Files << path;
        }
        if (par2Files.size() != brought.size() + extractedBelow && !config->getAutoKeepPar2Files() &&
            !nzb->keepPar2Files)
            toDelete = par2Files;
    }
    const QString patternText = config->getAutoDeleteFilesExtension();
    if (!patternText.isEmpty()) {
        const QList<QRegularExpression> patterns =
                wildcards(patternText.split(QLatin1Char(';'), Qt::KeepEmptyParts, Qt::CaseSensitive));
        for (const QString& path : brought) {
            if (!toDelete.contains(path) && pathTaken(path) &&
                matchesAny(QFileInfo(path).fileName(), patterns))
                toDelete << path;
        }
    }

    if (move && !same) {
        // A journaled job notes the hidden files of its copies to another
        // file system, so that a run killed mid-copy finds and deletes them
        // here instead of leaving them in the user's folder for good.
        std::unique_ptr<CopyRecord> copies;
        JobJournal journal;
        QString unreadable;
        // One that cannot be read refuses the notes: the copies then wait.
        if (journal.load(tempFolder, &unreadable) || !unreadable.isEmpty()) {
            copies.reset(new CopyRecord(tempFolder));
            copies->removeLeftovers();
        }
        for (const QFileInfo& file : files) {
            const QString source = file.absoluteFilePath();
            if (toDelete.contains(source))
                continue;
            // A taken name keeps its file: ours goes to the collision name,
            // unless that file already holds our very bytes.
            const bool ok = moveOneFile(source, targetFolder, copies.get(), copies ? &journal : nullptr);
            if (!ok) {
                moveResult = false;
                QMutexLocker locker(&failedMutex);
                failedFiles << source;
            }
        }
        // A copy stopped because its hidden file could not be noted: the
        // journal's folder is full, not the destination.
        if (copies && !copies->fullFolder().isEmpty()) {
            QMutexLocker locker(&failedMutex);
            failReason = QStringLiteral("the job journal in %1 could not be written: %2")
                                 .arg(copies->fullFolder(), copies->fullError());
            noSpaceFolder = copies->fullFolder();
        }
    }

    if (moveResult) {
        const bool folderGoes = move && !keepTempFolder;
        const QString tempPrefix =
                QDir::cleanPath(QFileInfo(tempFolder).absoluteFilePath()) + QLatin1Char('/');
        for (const QString& path : qAsConst(toDelete)) {
            // What lies in a folder that goes anyway goes with it.
            if (!folderGoes || !path.startsWith(tempPrefix))
                deleteFile(path);
        }
        // The folder goes aside at once and is freed later, so the end of
        // the download does not wait for its large files to be dropped.
        if (folderGoes && !DeferredRemoval::removeFolderLater(tempFolder))
            UtilsFilesFolders::deleteFolder(QDir(tempFolder));
        launchProgram();
    }
    cleaned = true;
}

void ThreadClean::launchProgram()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const QString program = config->getProgramToLaunch();
    if (program.isEmpty())
        return;
    // Arguments are split like a command line but never handed to a shell.
    QProcess process;
    process.setProgram(program);
    process.setArguments(QProcess::splitCommand(config->getProgramToLaunchArgs()));
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid) || pid <= 0) {
        programOutcome = 2;
        return;
    }
    // Detached, so a program that outlives the wait keeps running.
    QElapsedTimer timer;
    timer.start();
    while (processAlive(pid)) {
        if (timer.elapsed() >= programWaitMs) {
            programOutcome = 1;
            return;
        }
        msleep(20);
    }
    programOutcome = 0;
}
