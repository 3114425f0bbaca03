#include "postprocess/ThreadStreamUnrar.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include <signal.h>

#include <unrar/dll.hpp>

#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "app/UtilsFilesFolders.h"
#include "engine/NzbFiles.h"
#include "platform/DeferredRemoval.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/UnrarArchive.h"
#include "postprocess/UnsplitBuilder.h"

namespace {

// What the RAR pass's callback needs beside the shared context: the password
// is answered in wide characters, so no locale can mangle it.
struct StreamCallbackData
{
    StreamingContext* context = nullptr;
    std::wstring password;
    std::function<bool(StreamingContext*, const QString&)> waitVolume;
    // The library asks for a missing volume in wide, then narrow characters:
    // set while the wide ask has been answered and its narrow twin is due.
    bool wideAskAnswered = false;
};

// Sleeps in short slices so that a stop is seen within 100 ms.
bool sleepUnlessStopped(StreamingContext* context, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        if (context->isStopRequested())
            return false;
        QThread::msleep(quint32(qMin<qint64>(100, milliseconds - timer.elapsed() + 1)));
    }
    return !context->isStopRequested();
}

// The arguments of a running process, empty when it is gone.
QStringList processArguments(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QByteArray data = file.readAll();
    if (data.endsWith('\0'))
        data.chop(1);
    QStringList arguments;
    for (const QByteArray& part : data.split('\0'))
        arguments.append(QFile::decodeName(part));
    return arguments;
}

// True while pid is the player the context started: its command line holds the
// player path followed by "--quiet --loop --" and a file of the preview folder.
// A script player shows its interpreter first, so the path is searched for.
bool isPlayerOf(const QString& playerPath, const QString& previewFolder, qint64 pid)
{
    const QStringList arguments = processArguments(pid);
    const int at = arguments.indexOf(playerPath);
    if (at < 0 || arguments.size() != at + 5)
        return false;
    if (arguments.at(at + 1) != QLatin1String("--quiet") || arguments.at(at + 2) != QLatin1String("--loop") ||
        arguments.at(at + 3) != QLatin1String("--"))
        return false;
    const QString file = QDir::cleanPath(QDir::fromNativeSeparators(arguments.at(at + 4)));
    const QString folder = QDir::cleanPath(previewFolder);
    return !folder.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}

bool isContextPlayer(const StreamingContext& context, qint64 pid)
{
    return isPlayerOf(context.playerPath, context.previewFolder, pid);
}

bool processGone(qint64 pid)
{
    // A zombie still has a /proc entry but no command line.
    return processArguments(pid).isEmpty();
}

}  // namespace

ThreadStreamUnrar::ThreadStreamUnrar(QObject* parent) : QThread(parent) {}

ThreadStreamUnrar::~ThreadStreamUnrar() = default;

void ThreadStreamUnrar::setStreamFile(const QString& file)
{
    streamFile = file;
}

void ThreadStreamUnrar::setNzb(NzbFiles* previewed)
{
    nzb = previewed;
    nzbAlive = previewed;
    context.nzbRemoved = previewed ? previewed->removedFlag : nullptr;
}

NzbFiles* ThreadStreamUnrar::previewedNzb() const
{
    return nzbAlive.data();
}

QString ThreadStreamUnrar::getPreviewFolder() const
{
    QMutexLocker locker(&folderMutex);
    return previewFolder;
}

void ThreadStreamUnrar::endRun(const QString& text)
{
    emit signalTerminated(text);
    if (nzb)
        nzb->previewRunning = false;
}

QString ThreadStreamUnrar::entryTarget(const QString& folder, const QString& entryName)
{
    const QStringList parts = entryName.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    const QString name = parts.isEmpty() ? QString() : parts.last().trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || folder.isEmpty())
        return QString();
    const QString target = QDir::cleanPath(folder + QLatin1Char('/') + name);
    if (QFileInfo(target).absolutePath() != QDir::cleanPath(QFileInfo(folder).absoluteFilePath()))
        return QString();
    return target;
}

bool ThreadStreamUnrar::createPreviewFolder()
{
    QMutexLocker locker(&RarFunctions::tempFolderMutex);
    if (nzb)
        nzb->previewRunning = true;

    AppConfiguration* config = AppConfiguration::getInstance();
    QString base = config->getTempExtractPreview();
    if (base.isEmpty()) {
        // The private per-user base, never the shared temporary folder itself.
        base = config->getPrivateTemporaryBase();
        config->setTempExtractPreview(base);
        config->saveConfiguration();
    }
    if (!QFileInfo(base).isDir() && QDir().mkpath(base))
        QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    quint64 n = 0;
    QString candidate = base + QStringLiteral("/Preview") + QString::number(n);
    // A dangling link of that name counts as taken: nothing is written through it.
    while (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) {
        ++n;
        candidate = base + QStringLiteral("/Preview") + QString::number(n);
        if (!sleepUnlessStopped(&context, 100)) {
            locker.unlock();
            endRun(tr("Preview stopped"));
            return false;
        }
    }
    const QString folder = QFileInfo(candidate).absoluteFilePath();
    {
        QMutexLocker folderLocker(&folderMutex);
        previewFolder = folder;
    }
    // mkdir, not mkpath: it fails when the name was taken in the meantime.
    if (!QDir().mkpath(base) || !QDir(base).mkdir(QFileInfo(folder).fileName())) {
        {
            QMutexLocker folderLocker(&folderMutex);
            previewFolder.clear();
        }
        locker.unlock();
        endRun(tr("Failed to create temporary path : %1").arg(folder));
        return false;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The marker lets the start-up clean-up tell it from a user's folder.
    if (!TempFolderMark::mark(folder)) {
        QDir(base).rmdir(QFileInfo(folder).fileName());
        {
            QMutexLocker folderLocker(&folderMutex);
            previewFolder.clear();
        }
        locker.unlock();
        endRun(tr("Failed to create temporary path : %1").arg(folder));
        return false;
    }
    locker.unlock();
    context.previewFolder = folder;
    context.nzb = nzb;
    return true;
}

void ThreadStreamUnrar::run()
{
    if (context.isStopRequested()) {
        endRun(tr("Preview stopped"));
        return;
    }
    if (!createPreviewFolder())
        return;

    bool passError = false;
    if (rarMode) {
        if (!rarPass(passError))
            return;
    } else if (splitMode) {
        if (!splitPass(passError))
            return;
    } else {
        endRun(tr("No Unrar nor Unsplit to stream"));
        return;
    }

    emit signalTerminated(QString());
    if (!passError && !context.playerStarted && !context.playerPath.isEmpty() &&
        !context.fileToPlay.isEmpty() && !context.isStopRequested())
        startPlayerOnPreviewFolder(&context);
    if (nzb)
        nzb->previewRunning = false;
}

bool ThreadStreamUnrar::rarPass(bool& passError)
{
    StreamCallbackData callbackData;
    callbackData.context = &context;
    callbackData.password = password.toStdWString();
    callbackData.waitVolume = volumeWaiter;

    // The library turns names into file paths through this thread's locale.
    RarFunctions::Utf8Scope utf8;
    UnrarArchive archive(streamFile, RAR_OM_EXTRACT, &ThreadStreamUnrar::streamVolumeCallback,
                         reinterpret_cast<LPARAM>(&callbackData));
    if (!archive.isOpen()) {
        endRun(tr("Streaming error code : ") + QString::number(archive.openResult()));
        return false;
    }
    // The pass runs beside the other archive passes: unrarMutex is not taken.

    const QString folder = context.previewFolder;
    QStringList volumesMet;
    RARHeaderDataEx header;
    int readCode;
    for (;;) {
        readCode = archive.readHeader(header);
        if (readCode != ERAR_SUCCESS || context.isStopRequested())
            break;
        const QString name = QString::fromWCharArray(header.FileNameW);
        const QString volume = QString::fromWCharArray(header.ArcNameW);
        int code;
        const bool chosen = name == context.fileToPlay && !(header.Flags & RHDF_DIRECTORY);
        const QString target =
                chosen && RarFunctions::unsafeEntryReason(name, UnrarArchive::isLink(header)).isEmpty()
                        ? entryTarget(folder, name)
                        : QString();
        if (!target.isEmpty()) {
            std::wstring wideTarget = target.toStdWString();
            code = RARProcessFileW(archive.handle(), RAR_EXTRACT, nullptr, &wideTarget[0]);
        } else {
            code = RARProcessFileW(archive.handle(), RAR_SKIP, nullptr, nullptr);
        }
        if (!volumesMet.contains(volume)) {
            volumesMet.append(volume);
            emit signalNewVolume(volume);
        }
        if (code != ERAR_SUCCESS) {
            passError = true;
            const QString text = RarFunctions::errorCodeText(code, volume);
            if (!text.isEmpty() && !context.isStopRequested())
                emit signalError(text);
        }
        if (context.isStopRequested())
            break;
    }
    archive.close();
    if (context.isStopRequested()) {
        endRun(tr("Preview stopped"));
        return false;
    }
    if (readCode != ERAR_END_ARCHIVE)
        passError = true;
    return true;
}

bool ThreadStreamUnrar::splitPass(bool& passError)
{
    if (streamFile.isEmpty()) {
        endRun(tr("No SPLITTED volume specified!"));
        return false;
    }
    QStringList firstParts;
    std::unique_ptr<AbstractSplit> split(
            UnsplitBuilder::createSplit(QFileInfo(streamFile).absolutePath(), firstParts));
    if (!split) {
        endRun(tr("No SPLITTED volume found!"));
        return false;
    }
    split->setFile(streamFile);
    passError = !split->unsplitStream(&context);
    split.reset();
    if (context.isStopRequested()) {
        endRun(tr("Preview stopped"));
        return false;
    }
    return true;
}

void ThreadStreamUnrar::startPlayerOnPreviewFolder(StreamingContext* context)
{
    if (!context || context->previewFolder.isEmpty())
        return;
    QString folder = context->previewFolder;
    // Bounded: an archive path nests only so deep.
    for (int depth = 0; depth < 64; ++depth) {
        QDir dir(folder);
        const QFileInfoList entries = dir.entryInfoList(
                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
        QString firstDir;
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink())
                continue;  // never hand the player something outside the folder
            if (entry.isFile()) {
                startPreviewPlayer(context, QDir::toNativeSeparators(entry.absoluteFilePath()));
                return;
            }
            if (firstDir.isEmpty() && entry.isDir())
                firstDir = entry.absoluteFilePath();
        }
        if (firstDir.isEmpty())
            return;  // nothing to play yet: a later volume change tries again
        folder = firstDir;
    }
}

static void playerCheck(StreamingContext* context)
{
    if (!context->playerStarted && !context->playerPath.isEmpty() && !context->fileToPlay.isEmpty())
        ThreadStreamUnrar::startPlayerOnPreviewFolder(context);
}

bool ThreadStreamUnrar::waitForVolume(StreamingContext* context, const QString& path)
{
    context->awaitedVolume = path;
    struct Clear
    {
        StreamingContext* context;
        ~Clear() { context->awaitedVolume.clear(); }
    } clear{context};

    // A volume posted under its name in another letter case counts too.
    QString arrived = path;
    const auto there = [&]() {
        if (QFileInfo::exists(path))
            return true;
        arrived = UnrarArchive::volumeInAnotherCase(path, context->currentVolume);
        if (arrived.isEmpty()) {
            arrived = path;
            return false;
        }
        return true;
    };
    while (!there()) {
        // Once the NZB has nothing left to fetch, a missing volume never comes.
        if (context->downloadFinished() && !there())
            return false;
        if (!sleepUnlessStopped(context, context->missingVolumePollMs))
            return false;
    }
    qint64 before = QFileInfo(arrived).size();
    if (!sleepUnlessStopped(context, context->volumeStablePollMs))
        return false;
    qint64 after = QFileInfo(arrived).size();
    while (after != before) {
        before = after;
        if (!sleepUnlessStopped(context, context->volumeStablePollMs))
            return false;
        after = QFileInfo(arrived).size();
    }
    return true;
}

int ThreadStreamUnrar::streamVolumeCallback(unsigned int msg, long userData, long p1, long p2)
{
    auto* data = reinterpret_cast<StreamCallbackData*>(userData);
    if (!data || !data->context)
        return -1;
    StreamingContext* context = data->context;
    // Any answer of -1 makes the library abandon the file and the volume walk.
    if (context->isStopRequested())
        return -1;

    switch (msg) {
    case UCM_CHANGEVOLUMEW:
    case UCM_CHANGEVOLUME: {
        if (!p1)
            return -1;
        const QString path = msg == UCM_CHANGEVOLUMEW
                                     ? QString::fromWCharArray(reinterpret_cast<const wchar_t*>(p1))
                                     : QFile::decodeName(reinterpret_cast<const char*>(p1));
        if (p2 == RAR_VOL_ASK) {
            // One wait per missing volume: the narrow twin of an answered
            // wide ask only hears that answer again.
            if (msg == UCM_CHANGEVOLUME && data->wideAskAnswered) {
                data->wideAskAnswered = false;
                return 1;
            }
            playerCheck(context);
            bool arrived = data->waitVolume ? data->waitVolume(context, path) : waitForVolume(context, path);
            // Arrived under another case: the library is given that name, and
            // then asks no narrow twin.
            bool renamed = false;
            if (arrived && msg == UCM_CHANGEVOLUMEW && !QFileInfo::exists(path)) {
                renamed = UnrarArchive::answerVolumeInAnotherCase(p1, context->currentVolume);
                arrived = renamed;
            }
            data->wideAskAnswered = arrived && !renamed && msg == UCM_CHANGEVOLUMEW;
            return arrived ? 1 : -1;
        }
        data->wideAskAnswered = false;
        // The library notifies in wide, then narrow characters: count once.
        if (msg == UCM_CHANGEVOLUMEW) {
            context->currentVolume = path;
            ++context->volumeCount;
            playerCheck(context);
        }
        return 1;
    }
    case UCM_PROCESSDATA:
        context->bytesExtracted += quint64(p2 > 0 ? p2 : 0);
        return 1;
    case UCM_NEEDPASSWORDW:
        return UnrarArchive::answerPassword(data->password, p1, p2);
    case UCM_NEEDPASSWORD:
        return -1;  // only reached when the wide answer was refused
    default:
        return 1;
    }
}

void ThreadStreamUnrar::endPlayer(StreamingContext& context)
{
    const qint64 pid = context.playerProcess;
    if (context.playerStarted && pid > 0 && isContextPlayer(context, pid)) {
        ::kill(pid_t(pid), SIGTERM);
        QElapsedTimer timer;
        timer.start();
        while (!processGone(pid) && timer.elapsed() < kPlayerGraceMs)
            QThread::msleep(10);
        if (!processGone(pid) && isContextPlayer(context, pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    context.playerStarted = false;
    context.playerProcess = 0;
}

void ThreadStreamUnrar::endPlayerSoon(StreamingContext& context, QObject* owner)
{
    const qint64 pid = context.playerProcess;
    if (context.playerStarted && pid > 0 && isContextPlayer(context, pid)) {
        ::kill(pid_t(pid), SIGTERM);
        // Told apart later by what it was started with: the context and its
        // folder may be gone by then.
        const QString playerPath = context.playerPath;
        const QString folder = context.previewFolder;
        QTimer::singleShot(kPlayerGraceMs, owner, [pid, playerPath, folder]() {
            if (!processGone(pid) && isPlayerOf(playerPath, folder, pid))
                ::kill(pid_t(pid), SIGKILL);
        });
    }
    context.playerStarted = false;
    context.playerProcess = 0;
}

bool ThreadStreamUnrar::deletePreviewFolder()
{
    if (isRunning())
        return false;
    QMutexLocker locker(&folderMutex);
    if (previewFolder.isEmpty())
        return true;
    // A partly extracted video can be gigabytes, which the kernel frees
    // for a second or more: moved aside at once and removed on a thread
    // of its own. A link or a folder that cannot be moved goes here.
    if (!DeferredRemoval::removeFolderLater(previewFolder) &&
        (QFileInfo::exists(previewFolder) || QFileInfo(previewFolder).isSymLink())) {
        if (UtilsFilesFolders::deleteFolder(QDir(previewFolder)))
            return false;  // left as it was: a later stop tries again
    }
    TempFolderMark::unmark(previewFolder);
    previewFolder.clear();
    context.previewFolder.clear();
    return true;
}

bool ThreadStreamUnrar::stopPreview(int waitMilliseconds, bool endPlayerToo)
{
    context.stopRequested.storeRelease(1);
    // A thread never started, or already over, is joined at once.
    const bool ended = wait(QDeadlineTimer(qMax(0, waitMilliseconds)));
    if (!ended)
        return false;  // the context is still the thread's: nothing is touched
    if (endPlayerToo)
        endPlayer(context);
    deletePreviewFolder();
    // The NZB may have been freed since the thread ended.
    if (NzbFiles* previewed = previewedNzb())
        previewed->previewRunning = false;
    return ended;
}
