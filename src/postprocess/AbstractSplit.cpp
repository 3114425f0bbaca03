/*
 * Holds the steps that joiners share: a plain join goes through beginJoin(), createOutput(),
 * copySource() for the parts and finishOutput(), all working on one Join that owns the open files.
 * Plain output grows under a hidden name, is synced to disk and then placed under its final name,
 * with the optional record noting each stage. A streaming join writes under the final name from
 * the start and uses waitForPart() and playerCheck() between parts. Helpers that fail set
 * errorText and return false, and ~Join then removes what was created.
 */
#include "postprocess/AbstractSplit.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include "app/UtilsFilesFolders.h"
#include "engine/SafeNames.h"
#include "platform/DiskSpace.h"
#include "postprocess/JoinRecord.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/StreamingContext.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Sleeps in short slices so a stop request is seen quickly; false when stopped.
bool sleepUnlessStopped(StreamingContext* context, int milliseconds)
{
    // The last slice is cut to what is left: 250 ms sleeps 100, 100 and 50, with the stop flag
    // read before each one.
    for (int slept = 0; slept < milliseconds; slept += 100) {
        if (context->isStopRequested())
            return false;
        QThread::msleep(quint32(qMin(100, milliseconds - slept)));
    }
    return !context->isStopRequested();
}

}  // namespace

AbstractSplit::AbstractSplit(QObject* parent) : QObject(parent) {}

AbstractSplit::~AbstractSplit() = default;

bool AbstractSplit::unsplit(QString destination)
{
    // The two defaults both mean success although their values differ: unsplit() returns true for
    // failure, unsplitStream() returns true for a normal end.
    Q_UNUSED(destination);
    return false;
}

bool AbstractSplit::unsplitStream(StreamingContext* context)
{
    Q_UNUSED(context);
    return true;
}

void AbstractSplit::setFile(QString firstPart)
{
    Q_UNUSED(firstPart);
}

QString AbstractSplit::outputFileName()
{
    return QString();
}

QString AbstractSplit::partSuffix(quint64 number)
{
    // Three is a minimum width, not a limit: 2 gives "002" and 1000 gives "1000".
    return QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
}

AbstractSplit::Join::~Join()
{
    // Both files are closed before the unlink, and folderFd last, because unlinkat() resolves the
    // created name through it.
    if (source.isOpen())
        source.close();
    if (output.isOpen())
        output.close();
    // Never leave a half-joined file that looks whole; only what this join made goes.
    if (outputCreated && !complete && folderFd >= 0)
        ::unlinkat(folderFd, createdName.constData(), 0);
    if (folderFd >= 0)
        ::close(folderFd);
}

bool AbstractSplit::fail(const QString& text)
{
    errorText = text;
    return false;
}

bool AbstractSplit::failJournalFull()
{
    return fail(tr("Unsplit: not enough space in %1 for the job journal: %2")
                        .arg(record->fullFolder(), record->fullError()));
}

bool AbstractSplit::failWrite(Join& join, qint64 size, const QString& error)
{
    // Without a text from the caller, the reason comes from the output file, so the caller must
    // not have cleared its error yet. The size is raised to at least 1 before the unsigned cast,
    // so a zero or negative value cannot turn into a huge one.
    const QString why = error.isEmpty() ? join.output.errorString() : error;
    if (!DiskSpace::isNoSpace(why, join.folder, quint64(qMax<qint64>(size, 1))))
        return fail(tr("Unsplit: failed to write file %1").arg(join.outputPath));
    // Set in this branch alone, so callers can tell a full output folder from other write errors.
    noSpaceFolder = join.folder;
    return fail(tr("Unsplit: not enough space in %1 to write %2: %3")
                        .arg(join.folder, outputName, DiskSpace::noSpaceText()));
}

bool AbstractSplit::openSource(Join& join, const QString& path)
{
    if (join.source.isOpen())
        join.source.close();
    join.sourcePath = path;
    join.sourceError.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links in the
    // folders above it are still followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        join.sourceError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Once this succeeds the QFile owns the descriptor and closes it. On failure it does not, so
    // it is closed by hand.
    if (!join.source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        join.sourceError = join.source.errorString();
        return false;
    }
    return true;
}

bool AbstractSplit::beginJoin(Join& join, const QString& destination)
{
    // Clears what an earlier join left, since one joiner may run several sets in turn.
    partFiles.clear();
    errorText.clear();
    noSpaceFolder.clear();
    if (destination.isEmpty())
        return fail(tr("Unsplit: no extract path!"));
    QDir dir(destination);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return fail(tr("Unsplit: failed to create extract path!"));
    if (!openSource(join, firstPartPath))
        return fail(tr("Unsplit: failed to open source file %1").arg(firstPartPath));
    partFiles.append(firstPartPath);
    return true;
}

bool AbstractSplit::createOutput(Join& join, const QString& destination, bool inPlace)
{
    // Names from part headers never choose the folder: last component only.
    const QString name = SafeNames::safeFileName(outputName);
    join.outputPath = destination + QLatin1Char('/') + name;
    if (name.isEmpty())
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    // From here on the sanitised name is the one that messages and finishOutput() use.
    outputName = name;
    join.folder = destination;
    join.inPlace = inPlace;
    // Creating, placing and removing the output all go through this descriptor, so they stay in
    // the same folder even if its path is renamed or replaced meanwhile.
    join.folderFd = ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (join.folderFd < 0)
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    int fd = -1;
    if (inPlace) {
        // O_EXCL: a file or link of that name is neither truncated nor followed.
        join.createdName = QFile::encodeName(name);
        fd = ::openat(join.folderFd, join.createdName.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } else {
        // Written down before it exists, so a kill right after never leaves one unknown.
        std::function<bool(const QByteArray&)> noteName;
        if (record) {
            noteName = [this, &destination](const QByteArray& hidden) {
                return record->creating(destination + QLatin1Char('/') + QFile::decodeName(hidden));
            };
        }
        fd = UtilsFilesFolders::createTemporaryAt(join.folderFd, &join.createdName, noteName);
    }
    // Creation can fail because the name could not be noted. The record then names a full folder,
    // and that is reported instead of a plain create error.
    if (fd < 0 && record && !record->fullFolder().isEmpty())
        return failJournalFull();
    if (fd < 0)
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    // Makes ~Join responsible for the file: each failure return below leaves the removal to it.
    join.outputCreated = true;
    if (record && !inPlace &&
        !record->created(destination + QLatin1Char('/') + QFile::decodeName(join.createdName))) {
        // Removed again by the join's end: its name alone is in the journal.
        ::close(fd);
        return failJournalFull();
    }
    if (!join.output.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
    }
    // Write-behind is begun just for a plain join, whose output must reach the disk before the
    // parts may go.
    if (!inPlace)
        join.writeBehind.begin(join.output.handle());
    join.buffer = QByteArray(int(bufferSize), '\0');
    return true;
}

bool AbstractSplit::finishOutput(Join& join)
{
    if (!join.inPlace) {
        // On the disk before it takes its name: the parts go once it has.
        if (!join.output.flush())
            return failWrite(join, bufferSize);
        join.writeBehind.startRest();
        // Returns an error number instead of setting the QFile's error, so its text is passed to
        // failWrite() explicitly.
        const int error = WriteBehind::sync(join.output.handle());
        if (error != 0)
            return failWrite(join, 1, QString::fromLocal8Bit(std::strerror(error)));
    }
    // Closing can still fail on data not yet written, so the error is checked after it and before
    // the file takes its name.
    join.output.close();
    if (join.output.error() != QFileDevice::NoError)
        return failWrite(join, bufferSize);
    if (!join.inPlace) {
        const QString hidden = join.folder + QLatin1Char('/') + QFile::decodeName(join.createdName);
        NoReplaceMove::OwnCheck isOwn;
        if (record) {
            // Placed unnoted, it would pass for the user's file after a crash.
            if (!record->whole(hidden))
                return failJournalFull();
            isOwn = [this](const FileIdentity& identity) { return record->owns(identity); };
        }
        // A file of that name is not ours to replace, unless this job placed it
        // before it was interrupted: the collision rule names ours.
        QByteArray placedName;
        // The file may land under another name when the wanted one is taken, so outputName and
        // outputPath are updated from placedName and can differ from what createOutput() set.
        if (NoReplaceMove::placeFileAt(join.folderFd, join.createdName, 0666, join.folderFd,
                                       QFile::encodeName(outputName), &placedName, isOwn) != 0)
            return fail(tr("Unsplit: failed to create file %1").arg(join.outputPath));
        outputName = QFile::decodeName(placedName);
        join.outputPath = join.folder + QLatin1Char('/') + outputName;
        if (record)
            record->placed(hidden, join.outputPath);
    }
    // Set last: until then ~Join treats the output as unfinished and removes the created entry.
    join.complete = true;
    return true;
}

bool AbstractSplit::copySource(Join& join, qint64 limit, quint64& written, const QString& readErrorFormat)
{
    qint64 left = limit;
    // A negative limit copies to the end of the source. With a limit of 3000000, full reads take
    // 2097152 and then 902848 bytes. A source that ends sooner still gives true, so a short part
    // shows in written, not in the result.
    while (limit < 0 || left > 0) {
        // Checked once per block, so a stop takes effect after at most one buffer of 2 MiB has
        // been copied.
        if ((cancelFlag && cancelFlag->load()) || (removedFlag && removedFlag->load()))
            return fail(tr("Unsplit: stopped"));
        const qint64 want = limit < 0 ? bufferSize : qMin(bufferSize, left);
        const qint64 got = join.source.read(join.buffer.data(), want);
        if (got < 0)
            return fail(readErrorFormat.arg(join.source.errorString()));
        if (got == 0)
            break;
        if (join.output.write(join.buffer.constData(), got) != got)
            return failWrite(join, got);
        written += quint64(got);
        join.outputSize += got;
        join.writeBehind.writtenTo(join.outputSize);
        if (limit >= 0)
            left -= got;
    }
    // Pushes out QFile's own buffer, so a late write error belongs to this part and a player
    // reading the growing file gets all of it.
    if (!join.output.flush())
        return failWrite(join, bufferSize);
    join.source.close();
    return true;
}

void AbstractSplit::playerCheck(StreamingContext* context, const QString& outputPath, bool allowed)
{
    if (!allowed || context->playerStarted || context->playerPath.isEmpty())
        return;
    const QString nativePath = QDir::toNativeSeparators(outputPath);
    if (QFileInfo::exists(nativePath))
        startPreviewPlayer(context, nativePath);
}

bool AbstractSplit::waitForPart(StreamingContext* context, const QString& path, bool& finished)
{
    finished = false;
    // Names the missing part for as long as the wait lasts; each return path clears it.
    context->awaitedVolume = path;
    for (;;) {
        if (QFileInfo::exists(path))
            break;
        if (context->downloadFinished()) {
            // Tells the caller that the part will not come, as opposed to a stop request, which
            // leaves finished false.
            finished = true;
            context->awaitedVolume.clear();
            return false;
        }
        if (!sleepUnlessStopped(context, 4000)) {
            context->awaitedVolume.clear();
            return false;
        }
    }
    // The part is written as it downloads: wait until its size holds still.
    qint64 before = QFileInfo(path).size();
    // Sizes of 10, 12 and 12 MB end the wait at the third reading. A part that was already whole
    // still costs one pause of two seconds.
    for (;;) {
        if (!sleepUnlessStopped(context, 2000)) {
            context->awaitedVolume.clear();
            return false;
        }
        const qint64 after = QFileInfo(path).size();
        if (after == before)
            break;
        before = after;
    }
    context->awaitedVolume.clear();
    return true;
}

bool AbstractSplit::higherPartExists(const QString& prefix, const QString& tail, quint64 number) const
{
    const QFileInfo info(prefix);
    const QString start = info.fileName() + QLatin1Char('.');
    const QDir dir(info.absolutePath());
    // No name filter: brackets in a release's name would be read as a
    // pattern and hide its later parts.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        // Requires at least one character between start and tail, so the two cannot overlap and
        // the length passed to mid() stays positive.
        if (entry.size() <= start.size() + tail.size())
            continue;
        if (!entry.endsWith(tail, Qt::CaseInsensitive) || !entry.startsWith(start, Qt::CaseInsensitive))
            continue;
        const QString digits = entry.mid(start.size(), entry.size() - start.size() - tail.size());
        bool ok = false;
        const quint64 value = digits.toULongLong(&ok);
        // Converting the value back must give the same text. With number 2 and tail ".rar",
        // "film.003.rar" counts as a later part of "film", while "film.0003.rar" does not, because
        // 3 is written "003".
        if (ok && digits.size() >= 3 && value > number && partSuffix(value) == digits)
            return true;
    }
    return false;
}
