#include "postprocess/ThreadFileDecoder.h"

#include "QsLog/QsLog.h"

#include "app/AppConfiguration.h"
#include "app/UtilsFilesFolders.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpConnection.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"
#include "platform/DeferredRemoval.h"
#include "platform/DiskSpace.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/Par2StreamScan.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/UnsplitBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

const QStringList mediaFileExtensions = {
        "3g2",  "3ga",  "3gp",   "3gp2",  "3gpp",  "659", "a52",  "aac", "ac3",  "adt",  "adts", "aif",
        "aifc", "aiff", "amr",   "amv",   "aob",   "ape", "asf",  "asx", "au",   "avi",  "b4s",  "bin",
        "caf",  "cda",  "cue",   "divx",  "drc",   "dts", "dv",   "f4v", "flac", "flv",  "gxf",  "ifo",
        "it",   "m1v",  "m2t",   "m2ts",  "m2v",   "m3u", "m3u8", "m4a", "m4p",  "m4v",  "mid",  "mka",
        "mkv",  "mlp",  "mod",   "mov",   "mp1",   "mp2", "mp2v", "mp3", "mp4",  "mp4v", "mpa",  "mpc",
        "mpe",  "mpeg", "mpeg1", "mpeg2", "mpeg4", "mpg", "mpv2", "mts", "mtv",  "mxf",  "nsv",  "nuv",
        "oga",  "ogg",  "ogm",   "ogv",   "ogx",   "oma", "pls",  "qcp", "ram",  "rec",  "rm",   "rmi",
        "rmvb", "s3m",  "sdp",   "snd",   "spx",   "tod", "ts",   "tta", "tts",  "vlc",  "vob",  "voc",
        "vqf",  "vro",  "w64",   "wav",   "webm",  "wma", "wmv",  "wv",  "xa",   "xm",   "xspf"};

bool isMediaFileName(const QString& name)
{
    return mediaFileExtensions.contains(QFileInfo(name).suffix().toLower());
}

namespace {

QString samePathKey(const QString& path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// written: the file's first bytes when this pass wrote them, so the file just
// written is not opened again to read four bytes.
bool isRarArchive(const QString& path, const QByteArray* written = nullptr)
{
    if (written && written->size() == 4)
        return written->toUpper() == "RAR!";
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head.size() == 4 && head.toUpper() == "RAR!";
}

// A file that began before its set's index was read is hashed whole; once
// the index is known, the set's slices are hashed instead, several at once
// in the processor's vector lanes from the file, in a fraction of the time
// the whole file's MD5 takes. What the file holds so far is read back once
// and fed anew. whole must not be broken. Null when that cannot be done:
// the whole MD5 goes on.
std::unique_ptr<Par2StreamScan> slicesInstead(const Par2StreamScan& whole, quint64 sliceSize, const QString& path,
                                              QFile& output)
{
    if (Par2StreamScan::lanesFor(sliceSize) == 0 || !output.flush())
        return nullptr;
    const quint64 length = whole.length();
    struct stat st;
    if (::fstat(output.handle(), &st) != 0 || quint64(st.st_size) < length)
        return nullptr;
    auto scan = std::make_unique<Par2StreamScan>(sliceSize, false, Par2StreamScan::Hashing::Alongside);
    if (!scan->hashFromFile(path, output.handle()))
        return nullptr;
    const qint64 block = 256 * 1024;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[block]);
    if (!buffer)
        return nullptr;
    for (quint64 at = 0; at < length;) {
        const size_t want = size_t(std::min<quint64>(quint64(block), length - at));
        const ssize_t got = ::pread(output.handle(), buffer.get(), want, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return nullptr;
        scan->written(at, buffer.get(), qint64(got));
        at += quint64(got);
    }
    return scan;
}

// Files of an NZB that posts no PAR2 set are not checksummed.
Par2LiveVerifier::IndexExpected indexExpected(const NzbFiles* nzb)
{
    return [nzb] {
        for (const NzbFile* posted : nzb->files) {
            if (posted->getSubject().contains(QLatin1String(".par2"), Qt::CaseInsensitive))
                return true;
        }
        return false;
    };
}

}  // namespace

ThreadFileDecoder::ThreadFileDecoder(QObject* parent) : FileDecoderWorker(parent)
{
    // The signals cross to the GUI thread as queued calls.
    qRegisterMetaType<NzbFile*>("NzbFile*");
}

ThreadFileDecoder::~ThreadFileDecoder() = default;

void ThreadFileDecoder::setFileSource(FileSource s)
{
    source = std::move(s);
}

void ThreadFileDecoder::setWaitingFileSource(WaitingFileSource s, std::function<void()> wake,
                                             std::function<void(NzbFile*)> ended)
{
    waitingSource = std::move(s);
    wakeSource = std::move(wake);
    endedSource = std::move(ended);
}

void ThreadFileDecoder::wakeWaiting()
{
    if (wakeSource)
        wakeSource();
    else if (!source && isRunning())
        DownloadNzbManager::getInstance()->wakeDecoders();
}

void ThreadFileDecoder::run()
{
    // The flag is not cleared here: a stop asked for before the thread got
    // going must still end it.
    while (!stop) {
        NzbFile* file = nullptr;
        if (waitingSource) {
            file = waitingSource(stop);
        } else if (source) {
            file = source();
            if (!file)
                msleep(10);  // a plain source can only be asked again
        } else {
            file = DownloadNzbManager::getInstance()->takeNextFileToDecode(&stop);
        }
        if (!file)
            continue;
        processFile(file);
        if (endedSource)
            endedSource(file);
        else if (!waitingSource && !source)
            DownloadNzbManager::getInstance()->fileDecodeEnded(file);
    }
}

void ThreadFileDecoder::processFile(NzbFile* file)
{
    const QList<NzbSegment*> segments = file->getOrderedSegments();
    if (segments.isEmpty()) {
        file->decodeUnreported = true;
        file->setDecoded(true);
        emit signalDecoded(file);
        return;
    }
    NzbFiles* nzb = file->getNzbFiles();
    const QString tempFolder = nzb ? nzb->tempFolder : QString();
    QString outputPath;
    QSet<QString> notices;  // each warning of the decoder once per file
    auto notify = [&](const QString& text) {
        if (!text.isEmpty() && !notices.contains(text)) {
            notices.insert(text);
            emit signalFileWarning(file, text);
        }
    };

    // Where the connections already wrote what they decoded in memory; the
    // articles they could not decode on their own wait as raw files.
    QString memoryOutputPath;
    QList<NzbSegment*> toAssemble = segments;
    const bool inMemory = nzb && nzb->decodeInMemory;
    if (inMemory) {
        toAssemble.clear();
        bool allDone = true;  // every part written cleanly, before a restart or since
        for (NzbSegment* segment : segments) {
            if (QFileInfo::exists(NntpConnection::keptArticlePath(segment))) {
                toAssemble.append(segment);
            } else {
                if (memoryOutputPath.isEmpty() && !segment->decodedFileName.isEmpty())
                    memoryOutputPath = SafeNames::childPath(tempFolder, segment->decodedFileName);
                if (!segment->isFailed())
                    notify(segment->errorText);
                if (!segment->isDownloaded() || segment->isFailed() || segment->isMissing())
                    allDone = false;
            }
        }
        // Parts written before a restart told nothing of where their data
        // went: the output's length stands for them.
        const QFileInfo written(memoryOutputPath);
        const qint64 writtenLength =
                toAssemble.isEmpty() && allDone && written.isFile() && !written.isSymLink() ? written.size()
                                                                                            : qint64(-1);
        // What the connections noted goes now, whichever way the file ends.
        const PostedSize::Result postedVerdict = file->takePostedVerdict(writtenLength);
        if (toAssemble.isEmpty()) {
            outputPath = SafeNames::childPath(tempFolder, segments.first()->decodedFileName);
            tellShortOfPostedSize(file, segments, postedVerdict);
            probe(file, outputPath, nullptr);
            offerVolume(file, outputPath, true);
            file->decodeUnreported = true;
            file->setDecoded(true);
            emit signalDecoded(file);
            return;
        }
    }

    const quint32 total = static_cast<quint32>(toAssemble.size());
    QFile output;
    // A file taken before its raw articles are all in: each is decoded once
    // it is in, and the file is finished once the last one is. Progress is
    // shown from then on, so the list keeps showing the download before.
    bool complete = !arrivalWait || inMemory;
    auto arrived = [&](int index) {
        if (complete)
            return true;
        // Nothing held back while waiting: another pass may take the file.
        if (output.isOpen())
            output.flush();
        const DecodeQueue::Arrival a = arrivalWait(file, index, stop);
        if (a == DecodeQueue::Arrival::Complete)
            complete = true;
        return a != DecodeQueue::Arrival::GiveUp;
    };
    auto progress = [&](int done) {
        if (complete)
            emit signalFileDecodedProgress(file, static_cast<quint32>(done), total);
    };
    progress(0);
    QString openPath;  // the output's path once a header opened it
    NntpSegmentDecoder::Carry carry;
    carry.declaredSize = file->totalSize;
    carry.fallbackName = [file, nzb] {
        return nzb ? SafeNames::numberedName(nzb->title, nzb->files.indexOf(file) + 1) : QString();
    };
    carry.outputName = [file](const QString& posted) { return file->outputName(posted); };
    // The checksums the PAR2 set is verified with are taken from the bytes
    // as they are written, while they are at hand, instead of reading the
    // file back afterwards; their MD5s on a thread of their own, as one
    // core cannot decode, write and hash a file as fast as it downloads.
    std::unique_ptr<Par2StreamScan> stream;
    // Hashed whole while the index is not read yet: looked at again now and
    // then, to hash the set's slices instead once it is.
    bool wholeUntilIndex = false;
    quint64 nextLook = 0;
    const quint64 lookEvery = 1024 * 1024;
    if (liveVerifier && nzb && !inMemory) {
        const Par2LiveVerifier::WritePlan plan =
                liveVerifier->planFor(tempFolder, indexExpected(nzb), file->totalSize);
        if (plan.stream)
            stream = std::make_unique<Par2StreamScan>(plan.sliceSize, plan.sliceSize == 0,
                                                      Par2StreamScan::Hashing::Alongside);
        wholeUntilIndex = plan.stream && plan.sliceSize == 0;
    }
    QByteArray head;  // the output's first bytes, as this pass last wrote them
    // What the article being decoded wrote.
    qint64 articleBytes = 0;
    carry.written = [&](quint64 at, const char* data, qint64 size, const quint32* crc) {
        articleBytes += size;
        if (at == 0)
            head = QByteArray(data, int(qMin<qint64>(size, 4)));
        if (!stream)
            return;
        if (at == 0 && stream->length() == 0) {
            // An index or recovery file is read as packets, not checksummed.
            if (Par2LiveVerifier::isPar2FileName(carry.openedPath))
                stream->breakOff();
            else
                stream->hashFromFile(carry.openedPath, output.handle());
        } else if (wholeUntilIndex && at == stream->length() && at >= nextLook && !stream->broken()) {
            nextLook = at + lookEvery;
            const Par2LiveVerifier::WritePlan now =
                    liveVerifier->planFor(tempFolder, indexExpected(nzb), file->totalSize);
            if (now.stream && now.sliceSize > 0) {
                wholeUntilIndex = false;
                // The decoder names the output only while its first part is decoded.
                const QString& path = carry.openedPath.isEmpty() ? openPath : carry.openedPath;
                if (std::unique_ptr<Par2StreamScan> slices = slicesInstead(*stream, now.sliceSize, path, output))
                    stream = std::move(slices);
            }
        }
        stream->written(at, data, size, crc);
    };
    QString lastRawPath;
    bool clean = true;          // every article decoded with its check passed
    bool keepSegments = false;  // something could not be written: the raw data stays
    QString noSpace;            // the error of a write that found the disk full
    auto outOfSpace = [&](const QString& error) {
        if (DiskSpace::isNoSpace(error, tempFolder, file->totalSize)) {
            const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
            noSpace = error.isEmpty()        ? full
                      : error.contains(full) ? error
                                             : error + QStringLiteral(" (%1)").arg(full);
        }
        return !noSpace.isEmpty();
    };
    // Where each article's data went, to tell a file short of its posted size.
    PostedSize posted(inMemory ? 0 : toAssemble.size());
    bool followed = true;
    int followedCount = 0;  // articles decoded before a follower gave up
    for (int i = 0; i < toAssemble.size() && noSpace.isEmpty(); ++i) {
        if (!(followed = arrived(i)))
            break;
        followedCount = i + 1;
        NzbSegment* segment = toAssemble.at(i);
        const QString segmentPath =
                inMemory ? NntpConnection::keptArticlePath(segment) : segment->getTempFilePath();
        QString outputName, partName, errorText;
        // Still in memory when it just landed: not read back from its file.
        QByteArray fresh = !inMemory && freshTake ? freshTake(segment) : QByteArray();
        carry.fresh = &fresh;
        // A uuencoded or MIME part that the previous article left open.
        const bool continuing = !carry.mode.isEmpty() && output.isOpen();
        articleBytes = 0;
        const NntpSegmentDecoder::Result result =
                NntpSegmentDecoder::decodeSegmentFile(segmentPath, tempFolder, file->getSubject(), outputName,
                                                      partName, errorText, &output, &carry);
        carry.fresh = nullptr;
        if (!fresh.isNull() && freshGiveBack)
            freshGiveBack(std::move(fresh));
        if (!carry.openedPath.isEmpty())
            openPath = carry.openedPath;
        notify(carry.notice);
        progress(i + 1);
        const QString number = segment->getNumber();
        // An article inside an open part that brought no data and did not
        // end it (emptied or replaced by the server) leaves a hole no
        // header tells of.
        const bool empty = result == NntpSegmentDecoder::Decoded && continuing && articleBytes == 0 &&
                           !carry.mode.isEmpty();
        if (result != NntpSegmentDecoder::Decoded || empty)
            clean = false;
        switch (result) {
        case NntpSegmentDecoder::Decoded:
            if (empty)
                emit signalFileWarning(file, tr("Segment %1 has nothing to decode").arg(number));
            posted.add(i, carry.yencFileSize, carry.yencBegin, carry.yencBytes);
            break;
        case NntpSegmentDecoder::CrcMismatch:
            emit signalFileWarning(file, tr("Segment %1 has a CRC error").arg(number));
            break;
        case NntpSegmentDecoder::NoEncoding: {
            // The output stays open: a later segment goes on where this file stopped.
            if (output.isOpen() && !output.flush()) {
                keepSegments = true;
                if (outOfSpace(output.errorString()))
                    break;
            }
            emit signalFileWarning(file, tr("Segment %1 has nothing to decode").arg(number));
            // Never over the output of this file, whoever wrote it.
            const QString guarded = output.isOpen() ? openPath : memoryOutputPath;
            if (!keepRawSegment(file, segmentPath, number, guarded, lastRawPath)) {
                keepSegments = true;
                if (outOfSpace(QString()))
                    break;
                emit signalFileWarning(
                        file, tr("Segment %1: failed to create output file for assembly").arg(number));
            } else if (outputPath.isEmpty() && openPath.isEmpty()) {
                outputPath = lastRawPath;
            }
            break;
        }
        case NntpSegmentDecoder::SegmentMissing:
            emit signalFileWarning(file, tr("Segment %1 was not found").arg(number));
            break;
        case NntpSegmentDecoder::OutputFailed:
            if (output.isOpen())
                output.flush();
            keepSegments = true;
            if (outOfSpace(errorText))
                break;
            emit signalFileWarning(file,
                                   tr("Segment %1: failed to create output file for assembly").arg(number));
            break;
        default:
            if (errorText.isEmpty())
                emit signalFileWarning(file, tr("Segment %1: an unknown error has occured").arg(number));
            else
                emit signalFileWarning(file,
                                       tr("Segment %1: an error has occured : %2").arg(number, errorText));
            break;
        }
        // Kept in the segment's state, so the file's damage outlives a
        // restart; a segment that only lacked room is not damaged.
        if ((result != NntpSegmentDecoder::Decoded || empty) && noSpace.isEmpty())
            segment->setDecodeFailed();
        // The first output this file named is the one to probe.
        if (outputPath.isEmpty() && output.isOpen())
            outputPath = openPath;
        const int seconds = pause;
        if (seconds > 0)
            sleep(static_cast<unsigned long>(seconds));
    }
    if (followed && noSpace.isEmpty() && !arrived(-1))
        followed = false;
    if (!followed) {
        // Given up (paused, gone, stopping): no part of a file is left to
        // pass for the file; it is decoded again from its raw articles once
        // it is complete. Logged, as it explains a file decoded late.
        const bool going = !nzb || nzb->deleted || file->removed;
        const QString why = stop    ? QStringLiteral("the decoders stop")
                            : going ? QStringLiteral("the file is going")
                                    : QStringLiteral("nothing arrived for a while; it is decoded whole once "
                                                     "its articles are in");
        QLOG_INFO() << qPrintable(
                QStringLiteral("Decoding: stopped following \"%1\" after %2 of %3 articles, %4")
                        .arg(SafeNames::subjectName(file->getSubject()))
                        .arg(followedCount)
                        .arg(total)
                        .arg(why));
        output.close();
        if (!openPath.isEmpty())
            QFile::remove(openPath);
        if (!lastRawPath.isEmpty())
            QFile::remove(lastRawPath);
        return;
    }
    if (output.isOpen()) {
        const bool flushed = output.flush();
        const QString why = output.errorString();
        output.close();
        if (!flushed || output.error() != QFileDevice::NoError) {
            keepSegments = true;
            if (noSpace.isEmpty() && !outOfSpace(flushed ? output.errorString() : why))
                emit signalFileWarning(file, tr("Segment %1: failed to create output file for assembly")
                                                     .arg(toAssemble.last()->getNumber()));
        }
    }
    if (!noSpace.isEmpty()) {
        // A disk full: what this pass wrote goes, so nothing truncated is ever
        // taken for the file; its raw articles stay, and the file is decoded
        // again from them once there is room.
        if (!openPath.isEmpty())
            QFile::remove(openPath);
        if (!lastRawPath.isEmpty())
            QFile::remove(lastRawPath);
        emit signalNoSpace(file, tempFolder, noSpace);
        return;
    }
    // A file whose every article decoded cleanly may still fall short of
    // the size it was posted with (an NZB that lists fewer articles): it
    // is damaged like one with a CRC error.
    if (!inMemory && clean && !keepSegments && tellShortOfPostedSize(file, toAssemble, posted.verdict()))
        clean = false;
    // A uuencoded file ends with its "end" line: without it the articles
    // stopped before the file did (an NZB that lists fewer of them).
    if (clean && !keepSegments && carry.mode == QLatin1String("uudecode")) {
        NzbSegment* last = toAssemble.last();
        emit signalFileWarning(file, tr("Segment %1: the file is incomplete, its uuencoded data ends without "
                                        "an \"end\" line")
                                             .arg(last->getNumber()));
        last->setDecodeFailed();
        clean = false;
    }
    // Checked and handed on before the file counts as decoded: the last
    // file decoded ends the download, and the stages after it take what
    // these checks found.
    if (outputPath.isEmpty())
        outputPath = memoryOutputPath;
    // A volume whose every article passed its CRC is read by the early
    // extraction at once, while its MD5s are still being taken: a volume the
    // PAR2 check later finds damaged is repaired into a new file, and what
    // was read from the old one is thrown away at the stage.
    offerVolume(file, outputPath, clean && !keepSegments && openPath == outputPath);
    Par2FileScan written;
    bool streamed = stream && !stream->broken() && !openPath.isEmpty() && openPath == outputPath;
    if (streamed) {
        written = stream->finish();
        // Hashed from the file, it may not have held what was written.
        streamed = !stream->broken();
    }
    // The head stands for the file only when every write of this pass went in.
    const bool headKnown = !keepSegments && !openPath.isEmpty() && openPath == outputPath;
    probe(file, outputPath, streamed ? &written : nullptr, headKnown ? &head : nullptr);
    file->decodeUnreported = true;
    file->setDecoded(true);

    if (!keepSegments)
        removeRawArticles(file);
    emit signalDecoded(file);
}

bool ThreadFileDecoder::tellShortOfPostedSize(NzbFile* file, const QList<NzbSegment*>& segments,
                                              const PostedSize::Result& result)
{
    if (result.index < 0 || result.index >= segments.size())
        return false;
    NzbSegment* segment = segments.at(result.index);
    QString text;
    switch (result.verdict) {
    case PostedSize::Verdict::Short:
        text = tr("Segment %1: the file is incomplete, its segments hold %2 of the %3 bytes its yEnc header "
                  "states")
                       .arg(segment->getNumber())
                       .arg(result.covered)
                       .arg(result.size);
        break;
    case PostedSize::Verdict::SizesDisagree:
        text = tr("Segment %1: its yEnc header states a file size of %2 bytes where the file's first "
                  "segment states %3")
                       .arg(segment->getNumber())
                       .arg(result.otherSize)
                       .arg(result.size);
        break;
    default:
        return false;
    }
    emit signalFileWarning(file, text);
    // Kept in the segment's state, as a CRC error is, so it outlives a restart.
    segment->setDecodeFailed();
    return true;
}

void ThreadFileDecoder::offerVolume(NzbFile* file, const QString& outputPath, bool clean)
{
    NzbFiles* nzb = file->getNzbFiles();
    if (!earlyExtractor || !clean || !nzb || outputPath.isEmpty() ||
        (extractionWanted && !extractionWanted(nzb)))
        return;
    // Articles a connection decoded carry their own outcome; a single one
    // failed, missing or with a warning leaves the volume to the stage.
    for (const NzbSegment* segment : file->getOrderedSegments()) {
        if (segment->isFailed() || segment->isMissing() || !segment->errorText.isEmpty())
            return;
    }
    if (isRarArchive(outputPath))
        earlyExtractor->volumeReady(nzb->tempFolder, outputPath, nzb->password);
}

void ThreadFileDecoder::removeRawArticles(NzbFile* file)
{
    const QList<NzbSegment*> segments = file->getOrderedSegments();
    const NzbFiles* nzb = file->getNzbFiles();
    if (segments.isEmpty() || !nzb)
        return;
    const QString segKey = samePathKey(segments.first()->getTempFolder());
    const QString tempKey = samePathKey(nzb->tempFolder);
    const bool separateFolder = !segKey.isEmpty() && segKey != tempKey &&
                                !QString(tempKey + QLatin1Char('/')).startsWith(segKey + QLatin1Char('/'));
    // Moved aside and removed on a thread of its own: unlinking articles that
    // are still being written back waits for the disk, which held a decoder
    // up for a second or more per file while the download went on.
    if (separateFolder && QFileInfo(segKey).isDir() && !DeferredRemoval::removeFolderLater(segKey))
        UtilsFilesFolders::deleteFolder(QDir(segKey));
}

bool ThreadFileDecoder::keepRawSegment(NzbFile* file, const QString& segmentPath,
                                       const QString& segmentNumber, const QString& outputPath,
                                       QString& lastRawPath)
{
    NzbFiles* nzb = file->getNzbFiles();
    const QString tempFolder = nzb ? nzb->tempFolder : QString();
    QString name = SafeNames::safeComponent(file->outputName(file->subjectOutputName()));
    // A subject that names nothing: a name of our own for this file, as the
    // decoder gives one, never the article's file name that every file's
    // first article shares.
    if (name.isEmpty() && nzb)
        name = SafeNames::safeComponent(SafeNames::numberedName(nzb->title, nzb->files.indexOf(file) + 1));
    if (name.isEmpty())
        name = QFileInfo(segmentPath).fileName();
    QString path = SafeNames::childPath(tempFolder, name);
    // Never over the output that decoded segments of this file are going into.
    if (!path.isEmpty() && samePathKey(path) == samePathKey(outputPath))
        path = SafeNames::childPath(tempFolder,
                                    name + QLatin1Char('.') + segmentNumber + QLatin1String(".raw"));
    if (path.isEmpty())
        return false;

    QByteArray body;
    if (!NntpSegmentDecoder::readRawSegment(segmentPath, &body))
        return false;
    if (!QDir().mkpath(tempFolder))
        return false;
    // Headerless segments of one file are joined in order.
    const bool append = samePathKey(path) == samePathKey(lastRawPath);
    QFile f;
    if (!SafeNames::openInFolder(f, tempFolder, QFileInfo(path).fileName(),
                                 append ? (QIODevice::WriteOnly | QIODevice::Append)
                                        : (QIODevice::WriteOnly | QIODevice::Truncate),
                                 nullptr))
        return false;
    const bool ok = f.write(body) == body.size() && f.flush();
    f.close();
    if (!ok || f.error() != QFileDevice::NoError)
        return false;
    lastRawPath = path;
    return true;
}

void ThreadFileDecoder::probe(NzbFile* file, const QString& outputPath, const Par2FileScan* written,
                              const QByteArray* head)
{
    NzbFiles* nzb = file->getNzbFiles();
    if (!nzb)
        return;
    if (liveVerifier && !outputPath.isEmpty()) {
        if (written)
            liveVerifier->fileWritten(nzb->tempFolder, outputPath, *written, indexExpected(nzb));
        else
            liveVerifier->fileDecoded(nzb->tempFolder, outputPath, indexExpected(nzb));
        quint64 sliceSize = 0;
        QHash<QString, quint64> lengths;
        if (Par2LiveVerifier::isIndexFileName(QFileInfo(outputPath).fileName()) &&
            liveVerifier->layout(nzb->tempFolder, &sliceSize, &lengths))
            nzb->setPar2Layout(sliceSize, lengths);
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    const bool rar = isRarArchive(outputPath, head);
    // Only the set of the volume just written can have changed: its first
    // volume comes from the name, with no look at the rest of the folder.
    QString firstVolume;
    if (rar) {
        firstVolume = RarFunctions::firstVolumeOf(outputPath);
        if (firstVolume.isEmpty() || !QFileInfo(firstVolume).isFile() ||
            !RarFunctions::isFirstVolume(firstVolume))
            firstVolume.clear();
    }

    if (config->getAutoRarPasswordDetect() && !nzb->encryptionDetected && !firstVolume.isEmpty()) {
        QString errorText;
        if (RarFunctions::isSetNeedsPassword(firstVolume, errorText)) {
            nzb->encrypted = true;
            nzb->encryptionDetected = true;
        }
    }

    if (!config->getAutoVideoPreview() || nzb->previewAvailable)
        return;
    if (rar) {
        if (firstVolume.isEmpty())
            return;
        // Later volumes may still be downloading: what the volumes at hand list counts.
        QStringList names;
        if (RarFunctions::listArrivedFilesFromArchive(firstVolume, nzb->password, names) ==
            RarFunctions::Listing::Failed)
            return;
        for (const QString& n : qAsConst(names)) {
            if (isMediaFileName(n)) {
                nzb->previewAvailable = true;
                break;
            }
        }
        return;
    }
    // Each first part of a split set is decoded once and says so by its name:
    // checking the file just decoded finds every set without reading the
    // folder again for each of the NZB's files.
    std::unique_ptr<AbstractSplit> joiner(UnsplitBuilder::createSplitForFirstPart(outputPath));
    if (!joiner)
        return;
    joiner->setFile(QFileInfo(outputPath).absoluteFilePath());
    if (isMediaFileName(joiner->outputFileName()))
        nzb->previewAvailable = true;
}
