#include "downloads/ThreadWatchedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "app/UtilsFilesFolders.h"
#include "platform/FileIdentity.h"
#include "postprocess/NoReplaceMove.h"

ThreadWatchedFolder::ThreadWatchedFolder(QObject* parent) : QThread(parent) {}

ThreadWatchedFolder::~ThreadWatchedFolder()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void ThreadWatchedFolder::setFolders(const QStringList& newFolders, const QStringList& newDestinations)
{
    if (newFolders.size() != newDestinations.size())
        return;
    QMutexLocker lock(&listMutex);
    folders.clear();
    destinations.clear();
    for (int i = 0; i < newFolders.size(); ++i) {
        if (folders.contains(newFolders.at(i)))
            continue;
        folders.append(newFolders.at(i));
        destinations.append(newDestinations.at(i));
    }
    // New settings: files that could not be moved get another chance.
    forgetFailures = true;
}

QStringList ThreadWatchedFolder::getFolders() const
{
    QMutexLocker lock(&listMutex);
    return folders;
}

QStringList ThreadWatchedFolder::getDestinations() const
{
    QMutexLocker lock(&listMutex);
    return destinations;
}

void ThreadWatchedFolder::setCacheFolder(const QString& cacheFolder)
{
    QMutexLocker lock(&listMutex);
    if (cache != cacheFolder)
        forgetFailures = true;
    cache = cacheFolder;
}

void ThreadWatchedFolder::setIntervals(int newPassMs, int newStabilityMs)
{
    QMutexLocker lock(&listMutex);
    passMs = qMax(0, newPassMs);
    stabilityMs = qMax(0, newStabilityMs);
}

void ThreadWatchedFolder::stop()
{
    QMutexLocker lock(&wakeMutex);
    stopFlag = true;
    wake.wakeAll();
}

void ThreadWatchedFolder::allowNextFile()
{
    QMutexLocker lock(&wakeMutex);
    handOverAllowed = true;
    wake.wakeAll();
}

bool ThreadWatchedFolder::pause(int ms, bool wakeOnHandOver)
{
    QMutexLocker lock(&wakeMutex);
    if (!stopFlag && !(wakeOnHandOver && handOverAllowed))
        wake.wait(&wakeMutex, ulong(ms));
    return !stopFlag;
}

bool ThreadWatchedFolder::waitUntilStable()
{
    int ms;
    {
        QMutexLocker lock(&listMutex);
        ms = stabilityMs;
    }
    for (;;) {
        if (!pause(ms))
            return false;
        const QFileInfo info(currentFile);
        if (!info.exists())
            return false;
        const qint64 size = info.size();
        // Emptied meanwhile: being written anew, looked at again later.
        if (size == 0)
            return false;
        if (size == lastSize)
            return true;
        lastSize = size;
    }
}

QString ThreadWatchedFolder::moveIntoCache(const QString& targetFolder, QString* reason)
{
    if (!QDir().mkpath(targetFolder)) {
        *reason = tr("cannot create the folder %1").arg(targetFolder);
        return QString();
    }
    // A rename where it can, a synced copy across file systems; a taken name
    // gets the collision name first, nothing is replaced.
    FileIdentity source;
    const bool known = FileIdentity::of(currentFile, &source);
    QString placed;
    bool alreadyThere = false;
    const int error = NoReplaceMove::moveFileInto(currentFile, targetFolder, &placed, nullptr, &alreadyThere);
    if (error != 0) {
        *reason = error == EEXIST ? tr("no free name in %1").arg(targetFolder)
                                  : QString::fromLocal8Bit(std::strerror(error));
        return QString();
    }
    // A copy across file systems leaves the file behind when its folder
    // will not let it go: it would be found and handed over again on every
    // pass. The copy goes instead, and the file waits where it is.
    FileIdentity left;
    if (known && !alreadyThere && FileIdentity::of(currentFile, &left) && left.sameObject(source) &&
        ::unlink(QFile::encodeName(currentFile).constData()) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(placed);
        return QString();
    }
    // A taken name gave it another one; but the NZB's title, and the
    // archive password it may carry, come from the name. It gets its own
    // name back in a numbered folder beside, where that name is free.
    const QString name = QFileInfo(currentFile).fileName();
    for (int k = 1; QFileInfo(placed).fileName() != name && k < 1000; ++k) {
        const QString folder = targetFolder + QLatin1Char('/') + QString::number(k);
        const QByteArray folderBytes = QFile::encodeName(folder);
        struct stat st;
        if (::mkdir(folderBytes.constData(), 0700) != 0 && errno != EEXIST)
            break;
        if (::lstat(folderBytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const QString own = folder + QLatin1Char('/') + name;
        if (UtilsFilesFolders::renameNoReplace(placed, own))
            placed = own;
        else if (errno != EEXIST)
            break;
    }
    return placed;
}

void ThreadWatchedFolder::run()
{
    while (!stopFlag) {
        if (!handOverAllowed) {
            int ms;
            {
                QMutexLocker lock(&listMutex);
                ms = passMs;
            }
            if (!pause(ms, true))
                return;
            continue;
        }

        QStringList folderCopy;
        QStringList destinationCopy;
        QString cacheFolder;
        int passPause;
        {
            QMutexLocker lock(&listMutex);
            folderCopy = folders;
            destinationCopy = destinations;
            cacheFolder = cache;
            passPause = passMs;
        }
        if (forgetFailures.exchange(false))
            failedFiles.clear();

        for (int i = 0; i < folderCopy.size() && !stopFlag; ++i) {
            const QString& folder = folderCopy.at(i);
            if (folder.isEmpty() || !QFileInfo(folder).isDir())
                continue;
            // Case-sensitive name order: "Z.nzb" comes before "a.nzb".
            const QFileInfoList entries = QDir(folder).entryInfoList(
                    {QStringLiteral("*.nzb")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
            QFileInfo next;
            for (const QFileInfo& entry : entries) {
                // Not written yet (a download tool makes the file before the
                // server answers): no NZB, and it holds back no other file.
                if (entry.size() == 0)
                    continue;
                const auto failed = failedFiles.constFind(entry.absoluteFilePath());
                if (failed == failedFiles.constEnd()) {
                    next = entry;
                    break;
                }
                // A file whose move failed waits until it changes.
                if (failed.value() != entry.lastModified()) {
                    failedFiles.remove(entry.absoluteFilePath());
                    next = entry;
                    break;
                }
            }
            if (next.filePath().isEmpty())
                continue;

            currentFile = next.absoluteFilePath();
            lastSize = next.size();
            const bool stable = waitUntilStable();
            if (stable) {
                QString reason;
                QString moved;
                if (cacheFolder.isEmpty())
                    reason = tr("no cache folder is set");
                else
                    moved = moveIntoCache(cacheFolder + QStringLiteral("/NZB"), &reason);
                if (moved.isEmpty()) {
                    failedFiles.insert(currentFile, QFileInfo(currentFile).lastModified());
                    emit moveFailed(currentFile, reason);
                } else {
                    // Cleared before the signal: the main window may answer at once.
                    handOverAllowed = false;
                    emit newNzbFileToImport(moved, destinationCopy.value(i));
                    currentFile.clear();
                    lastSize = 0;
                    break;
                }
            }
            currentFile.clear();
            lastSize = 0;
            // A file that went away or was emptied during the wait: look
            // again next pass.
            if (!stable)
                break;
        }
        if (!pause(passPause))
            return;
    }
}
