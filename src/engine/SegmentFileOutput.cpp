#include "engine/SegmentFileOutput.h"

#include "platform/DiskSpace.h"

#include "engine/NntpConnection.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/PartOutput.h"
#include "engine/SafeNames.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

// The posted file's size by the yEnc header of a part, for the writer to
// set aside; 0 when unknown or beyond what the NZB declares for the file
// (a header must not make us reserve more than the download brings).
qint64 SegmentFileOutput::reserveHint(const QByteArray& article, quint64 declaredSize)
{
    const int head = qMin(article.size(), 1024);
    const QByteArray start = QByteArray::fromRawData(article.constData(), head);
    const int begin = start.startsWith("=ybegin ") ? 0 : start.indexOf("\n=ybegin ");
    if (begin < 0)
        return 0;
    const int end = start.indexOf('\n', begin + 1);
    const QByteArray line = start.mid(begin, end < 0 ? -1 : end - begin);
    const int at = line.indexOf(" size=");
    if (at < 0)
        return 0;
    quint64 size = 0;
    for (int i = at + 6; i < line.size() && line.at(i) >= '0' && line.at(i) <= '9' && size < (1ULL << 50);
         ++i)
        size = size * 10 + quint64(line.at(i) - '0');
    return size > 0 && size <= declaredSize ? qint64(size) : 0;
}

// A yEnc part decoded and written cleanly tells its file where its data
// went: the file decoder checks that the parts make up the whole file.
void SegmentFileOutput::notePostedPart(NzbSegment* segment, const NntpSegmentDecoder::Carry& carry)
{
    NzbFile* file = segment->getNzbFile();
    if (file && segment->decodeStatus == NntpSegmentDecoder::Decoded && segment->isDownloaded())
        file->notePostedPart(segment, carry.yencFileSize, carry.yencBegin, carry.yencBytes);
}

// The folder and the file a decoded part goes into; false, with the
// error text, when there is none.
bool SegmentFileOutput::partOutput(NzbSegment* segment, QString* folder, QString* name, QString* errorText)
{
    NzbFile* file = segment->getNzbFile();
    NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    *folder = nzb ? nzb->tempFolder : QString();
    bool folderReady = !folder->isEmpty() && QFileInfo(*folder).isDir();
    if (!folderReady && !folder->isEmpty()) {
        QMutexLocker lock(&NntpConnection::writeMutex);
        folderReady = QDir().mkpath(*folder);
    }
    if (!folderReady) {
        *errorText = tr("Failed to create output directory");
        return false;
    }
    *name = SafeNames::safeFileName(segment->decodedFileName);
    if (name->isEmpty()) {
        *errorText = tr("Failed to create output file");
        return false;
    }
    return true;
}

// A part decoded while it arrived: its data is written; it counts as
// written once the whole of it came (a part without data still makes its file).
QString SegmentFileOutput::finishStreamedPart(NzbSegment* segment, NntpSegmentDecoder::Stream& stream,
                                              const NntpSegmentDecoder::Carry& carry,
                                              const QString& outputError, PartOutput* output)
{
    delete segment->data;
    segment->data = nullptr;
    NzbFile* file = segment->getNzbFile();
    segment->decodeStatus = stream.result();
    QString error = outputError;
    // A uuencoded or MIME part after yEnc data would need the whole article
    // kept for the file decoder; it is not.
    if (error.isEmpty() && !stream.streaming() && segment->decodeStatus != NntpSegmentDecoder::Failed)
        error = tr("Article mixes yEnc with another encoding");
    if (error.isEmpty() && segment->decodeStatus != NntpSegmentDecoder::Failed) {
        QString folder, name;
        if (partOutput(segment, &folder, &name, &error)) {
            const quint64 stated = stream.statedSize();
            const qint64 reserve = stated > 0 && stated <= carry.declaredSize ? qint64(stated) : 0;
            QString why;
            const int parts = file ? file->getNbSegments() : 0;
            OutputFileWriter::Result r = OutputFileWriter::Written;
            // Counted once what it holds is written too.
            if (output->hasFailed())
                r = output->endPart(parts, &why);
            else if (output->isOpen() && output->name() == name)
                r = output->endPart(parts, &why);
            else
                r = OutputFileWriter::writeAt(folder, name, qint64(segment->partOffset), nullptr, 0, reserve,
                                              parts, &why);
            // What the part wrote before may be cut short: it comes again.
            if (r == OutputFileWriter::WriteFailed || r == OutputFileWriter::NoRoom ||
                (r != OutputFileWriter::Written && DiskSpace::isNoSpace(why, folder)))
                return QStringLiteral("%1: %2").arg(folder, why);
            if (r == OutputFileWriter::OpenFailed)
                error = why.isEmpty() ? tr("Failed to create output file")
                                      : tr("Failed to create output file: %1").arg(why);
            else if (r == OutputFileWriter::WriteFailed)
                error = tr("Failed to write output file");
        }
    }
    if (!error.isEmpty()) {
        segment->decodeStatus = NntpSegmentDecoder::Failed;
        segment->errorText = error;
    } else if (segment->decodeStatus != NntpSegmentDecoder::Failed && !carry.notice.isEmpty()) {
        // The decoder's warning rides on the segment; the file decoder passes it on.
        segment->errorText = carry.notice;
    }
    if (segment->decodeStatus == NntpSegmentDecoder::Failed)
        segment->setFailed();
    else
        segment->setDownloaded();
    return QString();
}

QString SegmentFileOutput::keepArticleForAssembly(NzbSegment* segment, const QByteArray& article)
{
    delete segment->data;
    segment->data = nullptr;
    segment->decodedFileName.clear();
    segment->partOffset = 0;
    segment->errorText.clear();
    const QString path = NntpConnection::keptArticlePath(segment);
    const QString folder = path.isEmpty() ? QString() : QFileInfo(path).path();
    if (folder.isEmpty()) {
        segment->decodeStatus = NntpSegmentDecoder::Failed;
        segment->errorText = tr("Failed to write temporary file");
        segment->setFailed();
        return QString();
    }
    QString why;
    bool ok = QDir().mkpath(folder);
    if (!ok) {
        // A file where a folder of the path should be, most often.
        QString taken = folder;
        while (!taken.isEmpty() && taken != QLatin1String("/") && !QFileInfo::exists(taken))
            taken = QFileInfo(taken).path();
        why = QFileInfo(taken).isDir() ? tr("the folder cannot be created")
                                       : QString::fromLocal8Bit(std::strerror(ENOTDIR));
    } else {
        // The raw article file format: a 32-bit big-endian length, then the bytes.
        QSaveFile out(path);
        const quint32 n = quint32(article.size());
        const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        // Flushed here: a commit after a failed flush still renames the
        // file, cut short, into place.
        const bool wrote = out.open(QIODevice::WriteOnly) && out.write(header, 4) == 4 &&
                           out.write(article) == article.size() && out.flush();
        if (!wrote)
            why = out.errorString();
        ok = wrote && out.commit();
        if (wrote && !ok)
            why = out.errorString();
        // A write cut short by a full disk sets no error of its own.
        if (!ok && DiskSpace::isNoSpace(QString(), folder, quint64(article.size()) + 4))
            why = DiskSpace::noSpaceText();
    }
    if (!ok) {
        // The article is still on the server: it comes again once the cache takes it.
        segment->decodeStatus = NntpSegmentDecoder::Decoded;
        return QStringLiteral("%1: %2").arg(folder, why);
    }
    segment->decodeStatus = NntpSegmentDecoder::Decoded;
    segment->setDownloaded();
    return QString();
}

QString SegmentFileOutput::writeDecodedSegment(NzbSegment* segment, qint64 reserveBytes)
{
    if (!segment)
        return QString();
    NzbFile* file = segment->getNzbFile();
    NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    const QString folder = nzb ? nzb->tempFolder : QString();
    bool folderReady = !folder.isEmpty() && QFileInfo(folder).isDir();
    if (!folderReady && !folder.isEmpty()) {
        QMutexLocker lock(&NntpConnection::writeMutex);
        folderReady = QDir().mkpath(folder);
    }
    if (segment->decodeStatus != NntpSegmentDecoder::Failed && !folderReady) {
        segment->decodeStatus = NntpSegmentDecoder::Failed;
        segment->errorText = tr("Failed to create output directory");
    }
    // Decoded parts land in their own byte ranges, so connections write them
    // side by side; only a whole article without encoding, written at the
    // start of a file named after the subject, still takes the shared lock.
    QMutexLocker wholeFileLock(
            segment->decodeStatus == NntpSegmentDecoder::NoEncoding ? &NntpConnection::writeMutex : nullptr);

    if (segment->decodeStatus != NntpSegmentDecoder::Failed) {
        QString name;
        qint64 offset = 0;
        if (segment->decodeStatus == NntpSegmentDecoder::NoEncoding) {
            // No encoding: the file is named after the subject's quoted part.
            name = SafeNames::safeFileName(SafeNames::subjectName(file ? file->getSubject() : QString()));
            if (!name.isEmpty() && file)
                name = SafeNames::safeComponent(file->outputName(name));
            if (name.isEmpty())
                name = QStringLiteral("Unnamed_") +
                       QString::fromLatin1(QCryptographicHash::hash(segment->getMessageId().toUtf8(),
                                                                    QCryptographicHash::Sha1)
                                                   .toHex()
                                                   .left(16));
        } else {
            name = SafeNames::safeFileName(segment->decodedFileName);
            offset = qint64(segment->partOffset);
        }
        const QByteArray& data = segment->data ? *segment->data : QByteArray();
        QString why;
        bool opened = !name.isEmpty();
        bool written = false;
        if (opened && segment->decodeStatus == NntpSegmentDecoder::NoEncoding) {
            // Opened relative to the folder, never through a link planted at the name.
            QFile out;
            opened = SafeNames::openInFolder(out, folder, name, QIODevice::ReadWrite, &why);
            if (opened) {
                const int error =
                        OutputFileWriter::writeWholeAt(out.handle(), data.constData(), data.size(), 0);
                if (error)
                    why = QString::fromLocal8Bit(std::strerror(error));
                out.close();
                written = error == 0 && out.error() == QFileDevice::NoError;
                if (!written && why.isEmpty())
                    why = out.errorString();
            }
        } else if (opened) {
            // A part goes through the file's one writer: kept open, one
            // positioned write, no lock shared with the other connections.
            const int parts = file ? file->getNbSegments() : 0;
            const OutputFileWriter::Result r = OutputFileWriter::writeAt(
                    folder, name, offset, data.constData(), data.size(), reserveBytes, parts, &why);
            opened = r != OutputFileWriter::OpenFailed;
            written = r == OutputFileWriter::Written;
        }
        if (opened && !written) {
            // A full working folder or an I/O error: what was written may be
            // cut short, so the segment stays to be fetched again.
            delete segment->data;
            segment->data = nullptr;
            segment->decodeStatus = NntpSegmentDecoder::Decoded;
            return QStringLiteral("%1: %2").arg(folder, why.isEmpty() ? DiskSpace::noSpaceText() : why);
        }
        if (!opened) {
            segment->decodeStatus = NntpSegmentDecoder::Failed;
            segment->errorText = why.isEmpty() ? tr("Failed to create output file")
                                               : tr("Failed to create output file: %1").arg(why);
        } else if (!written) {
            segment->decodeStatus = NntpSegmentDecoder::Failed;
            segment->errorText = tr("Failed to write output file");
        }
    }

    delete segment->data;
    segment->data = nullptr;
    if (segment->decodeStatus == NntpSegmentDecoder::Failed)
        segment->setFailed();
    else
        segment->setDownloaded();
    return QString();
}
