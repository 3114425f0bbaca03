/*
 * Joins the numbered parts of a set into one file, taking the output's name, the number of parts
 * and the total size from the first part's header. setFile cuts the first part's path into folder,
 * base name and extension, from which the other part paths are built. Both public joins go through
 * join(), which reads the header, refuses an output that would land on a part, and then copies
 * part after part. Given a StreamingContext, the same loop waits for a part that is not there yet,
 * where a plain join fails.
 */
#include "postprocess/XtremSplit.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include "engine/SafeNames.h"
#include "postprocess/StreamingContext.h"

XtremSplit::XtremSplit(const QString& firstPart, QObject* parent) : AbstractSplit(parent)
{
    XtremSplit::setFile(firstPart);
}

void XtremSplit::setFile(QString firstPart)
{
    const QFileInfo info(firstPart);
    firstPartPath = firstPart;
    folder = info.absolutePath();
    const QString name = info.fileName();
    // The search runs on an upper-case copy to accept any mix of case, while the pieces are cut
    // from the name as written. For Clip.001.XTM the match is at 4, giving the base Clip and, from
    // position 8, the extension .XTM. A name without the marker becomes the base as a whole.
    const int at = name.toUpper().indexOf(QLatin1String(".001.XTM"));
    baseName = at >= 0 ? name.left(at) : name;
    extension = at >= 0 ? name.mid(at + 4, 4) : QStringLiteral(".xtm");
}

QString XtremSplit::partFileName(quint64 number) const
{
    const QString name = baseName + QLatin1Char('.') + partSuffix(number) + QStringLiteral(".xtm");
    if (extension == QLatin1String(".xtm"))
        return name;
    // A set named in capitals has its other parts in capitals too, unless
    // the lower-case name is there: a preview waits for the capitals one.
    const QString asFirst = baseName + QLatin1Char('.') + partSuffix(number) + extension;
    // isSymLink also counts a link whose target is missing, which exists() reports as absent.
    // Where the file system ignores case, an existing part answers to both names and the one in
    // capitals is returned.
    const QFileInfo lower(folder + QLatin1Char('/') + name);
    if ((lower.exists() || lower.isSymLink()) && !QFileInfo::exists(folder + QLatin1Char('/') + asFirst))
        return name;
    return asFirst;
}

QString XtremSplit::partPath(quint64 number) const
{
    return folder + QLatin1Char('/') + partFileName(number);
}

QString XtremSplit::decodeName(qint8 length, const QByteArray& nameField)
{
    // The text ends at the first zero byte or fills the field, and the length byte can only
    // shorten it: with Clip.avi, 4 gives Clip and 20 changes nothing. A byte above 127 arrives as
    // a negative length and cuts nothing.
    const int zero = nameField.indexOf('\0');
    const QString text = QString::fromLatin1(zero >= 0 ? nameField.left(zero) : nameField);
    if (length >= 0 && length < text.size())
        return text.left(length);
    return text;
}

bool XtremSplit::parseHeader(const QByteArray& fields, Header& header)
{
    if (fields.size() < headerFieldsSize)
        return false;
    // Offsets count from the length byte, so the part count at 52 lies at byte 92 of the file. The
    // numbers are read as little-endian on any host.
    const auto* bytes = reinterpret_cast<const uchar*>(fields.constData());
    header.name = decodeName(qint8(bytes[0]), fields.mid(1, 50));
    header.flag = qint8(bytes[51]) > 0;
    header.partCount = qFromLittleEndian<quint32>(bytes + 52);
    header.totalSize = qFromLittleEndian<quint64>(bytes + 56);
    return true;
}

QString XtremSplit::outputFileName()
{
    QFile file(firstPartPath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(headerOffset))
        return QString();
    const QByteArray length = file.read(1);
    const QByteArray name = file.read(50);
    if (length.size() != 1 || name.size() != 50)
        return QString();
    // The name the join will really write (empty when the header's is refused).
    return SafeNames::safeFileName(decodeName(qint8(length.at(0)), name));
}

bool XtremSplit::readHeader(QFile& first)
{
    if (!first.seek(headerOffset)) {
        first.close();
        return fail(tr("Unsplit: failed to parse source file %1").arg(firstPartPath));
    }
    // A full read leaves the file at byte 104, which is dataOffset, so copying can go on from
    // there.
    const QByteArray fields = first.read(headerFieldsSize);
    Header header;
    if (!parseHeader(fields, header)) {
        first.close();
        return fail(tr("Unsplit: failed to parse source file HEADER %1").arg(firstPartPath));
    }
    outputName = header.name;
    headerFlag = header.flag;
    partCount = header.partCount;
    totalSize = header.totalSize;
    return true;
}

bool XtremSplit::wouldOverwritePart(const QString& destination) const
{
    // The header names the output: joining into the set's own folder must
    // never truncate one of the parts still to be read.
    const QString name = SafeNames::safeFileName(outputName);
    const QString setFolder = QFileInfo(folder).canonicalFilePath();
    if (name.isEmpty() || setFolder.isEmpty() || QFileInfo(destination).canonicalFilePath() != setFolder)
        return false;
    if (QFileInfo(destination + QLatin1Char('/') + name).canonicalFilePath() ==
        QFileInfo(firstPartPath).canonicalFilePath())
        return true;
    // Any run of digits between base name and extension counts as a part, whatever the header's
    // part count: for the base Clip, Clip.7.xtm is refused and Clip.avi is not. The size test
    // demands at least one character there, or Clip..xtm would pass as a part.
    const QString prefix = baseName + QLatin1Char('.');
    const QString tail = QStringLiteral(".xtm");
    if (name.size() <= prefix.size() + tail.size() || !name.startsWith(prefix, Qt::CaseInsensitive) ||
        !name.endsWith(tail, Qt::CaseInsensitive))
        return false;
    const QString digits = name.mid(prefix.size(), name.size() - prefix.size() - tail.size());
    for (const QChar c : digits) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

bool XtremSplit::unsplit(QString destination)
{
    return !join(destination, nullptr);
}

bool XtremSplit::unsplitStream(StreamingContext* context)
{
    if (!context)
        return fail(tr("Unsplit: no extract path!"));
    return join(context->previewFolder, context);
}

bool XtremSplit::join(const QString& destination, StreamingContext* context)
{
    Join files;
    if (!beginJoin(files, destination) || !readHeader(files.source))
        return false;
    if (wouldOverwritePart(destination))
        return fail(tr("Unsplit: failed to create file %1")
                            .arg(destination + QLatin1Char('/') + SafeNames::safeFileName(outputName)));
    if (!createOutput(files, destination, context != nullptr))
        return false;

    if (!context)
        emit signalProgress(1, partCount);
    // No part to read but bytes to write: an empty file is no join.
    if (partCount == 0 && totalSize != 0)
        return fail(tr("Unsplit: file %1 is shorter than its header says")
                            .arg(QFileInfo(firstPartPath).fileName()));

    const QString readError = tr("Unsplit: error while parsing file - %1");
    quint64 written = 0;
    // The counter is 64 bits wide so that it can step past the largest 32-bit part count and end
    // the loop.
    for (quint64 n = 1; n <= partCount; ++n) {
        if (n < partCount) {
            if (!copySource(files, -1, written, readError))
                return false;
            if (written > totalSize)
                return fail(tr("Unsplit: file %1 holds more data than its header says")
                                    .arg(QFileInfo(firstPartPath).fileName()));
        } else {
            // This cannot wrap below zero: written starts at 0 and is checked against the total
            // after each earlier part. With a total of 250 and 200 written, the last part is asked
            // for 50 bytes. The cap is needed because the limit is passed as a signed number.
            const quint64 missing = totalSize - written;
            if (!copySource(files, qint64(qMin<quint64>(missing, quint64(LLONG_MAX))), written, readError))
                return false;
            if (written < totalSize)
                return fail(tr("Unsplit: file %1 is shorter than its header says").arg(partFileName(n)));
        }

        if (context)
            playerCheck(context, files.outputPath, n >= 2);
        if (n + 1 <= partCount) {
            const QString next = partPath(n + 1);
            // The next part is opened at the end of a turn, so the following turn finds its source
            // ready. A preview that has waited for the part has to open it a second time.
            if (!openSource(files, next)) {
                if (!context)
                    return fail(tr("Unsplit: Error while opening file: %1").arg(partFileName(n + 1)));
                playerCheck(context, files.outputPath, true);
                bool finished = false;
                if (!waitForPart(context, next, finished)) {
                    if (finished)  // the download has ended without this part
                        return fail(tr("Unsplit: Error while opening file: %1").arg(partFileName(n + 1)));
                    return fail(tr("Unsplit: preview stopped"));
                }
                if (!openSource(files, next))
                    return fail(tr("Unsplit: failed to read source file - %1").arg(files.sourceError));
            }
            partFiles.append(next);
            if (!context)
                emit signalProgress(quint32(n + 1), partCount);
        }
    }
    return finishOutput(files);
}
