/*
 * Holds the state of one article of a file: its size, number, message ids, temporary path and
 * outcome. Decimal texts and paths that can be rebuilt exactly are kept as numbers or a flag
 * instead of strings, and the getters build the text again on demand. The outcome setters clear
 * one another's flags and report the size to the owning file once, until resetState starts the
 * segment afresh. The stream operators go through writeRecord and readRecord, which pack the spare
 * message ids into the same string as the current one.
 */
#include "engine/NzbSegment.h"

#include "engine/NzbFile.h"

#include <QByteArray>
#include <QDataStream>

namespace {

// True when text is a decimal number written without sign, blanks or
// leading zeros, of at most maxDigits digits.
bool isPlainDecimal(const QString& text, int maxDigits)
{
    const int n = text.size();
    if (n == 0 || n > maxDigits)
        return false;
    const QChar* c = text.constData();
    // A leading zero must stay text: "007" kept as a number would be given back as "7". "0" alone
    // passes.
    if (n > 1 && c[0] == QLatin1Char('0'))
        return false;
    for (int i = 0; i < n; ++i) {
        const ushort u = c[i].unicode();
        if (u < '0' || u > '9')
            return false;
    }
    return true;
}

}  // namespace

NzbSegment::NzbSegment(QObject* parent) : QObject(parent) {}

NzbSegment::~NzbSegment()
{
    delete data;
}

QString NzbSegment::getBytes() const
{
    return bytesPlain ? QString::number(bytesValue) : bytesText;
}

QString NzbSegment::getNumber() const
{
    return numberPlain ? QString::number(numberValue) : numberText;
}

void NzbSegment::setBytes(const QString& text)
{
    // Every number of 19 digits fits in 64 unsigned bits, so a plain text can't overflow.
    if (isPlainDecimal(text, 19)) {
        bytesPlain = true;
        bytesText = QString();
        bytesValue = text.toULongLong(nullptr, 10);
    } else {
        bytesPlain = false;
        bytesText = text;
        // The text is kept for an exact round trip and the value only for counting: "007" counts
        // as 7, and a text that is no number as 0.
        bytesValue = text.toULongLong(nullptr, 10);
    }
}

void NzbSegment::setNumber(const QString& text)
{
    // Nine digits at most, since 999999999 fits an int and some ten-digit numbers don't.
    if (isPlainDecimal(text, 9)) {
        numberPlain = true;
        numberText = QString();
        numberValue = text.toInt(nullptr, 10);
    } else {
        numberPlain = false;
        numberText = text;
        numberValue = text.toInt(nullptr, 10);
    }
}

namespace {

// The same rule as isPlainDecimal, on raw bytes and without building a QString. The value is
// written only on success.
bool asciiPlainDecimal(const char* t, int n, int maxDigits, quint64* value)
{
    if (n <= 0 || n > maxDigits || (n > 1 && t[0] == '0'))
        return false;
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v * 10 + quint64(t[i] - '0');
    }
    *value = v;
    return true;
}

}  // namespace

void NzbSegment::setBytesAscii(const char* text, int length)
{
    quint64 v;
    if (asciiPlainDecimal(text, length, 19, &v)) {
        bytesPlain = true;
        bytesText = QString();
        bytesValue = v;
    } else {
        setBytes(QString::fromLatin1(text, length));
    }
}

void NzbSegment::setNumberAscii(const char* text, int length)
{
    quint64 v;
    if (asciiPlainDecimal(text, length, 9, &v)) {
        numberPlain = true;
        numberText = QString();
        numberValue = int(v);
    } else {
        setNumber(QString::fromLatin1(text, length));
    }
}

QString NzbSegment::getTempFilePath() const
{
    // Built from the present folder and number: folder "/t" and number 7 give "/t/7.tmp". A change
    // of either changes a derived path with it.
    if (tempPathDerived)
        return tempFolder + QLatin1Char('/') + QString::number(numberValue) + QLatin1String(".tmp");
    return tempFilePath;
}

void NzbSegment::setTempFilePath(const QString& path)
{
    if (!tempFolder.isEmpty() &&
        path == tempFolder + QLatin1Char('/') + QString::number(numberValue) + QLatin1String(".tmp")) {
        tempPathDerived = true;
        tempFilePath = QString();
    } else {
        tempPathDerived = false;
        tempFilePath = path;
    }
}

// The flag passed in is one of the four members cleared here, so it has to be set after them. The
// counted mark keeps a second outcome from adding the bytes to the file again.
void NzbSegment::setFinalState(bool& flag)
{
    downloaded = false;
    spare = false;
    failed = false;
    missing = false;
    flag = true;
    if (!counted) {
        if (nzbFile)
            nzbFile->addDownloadedSegment(bytesValue);
        counted = true;
    }
}

void NzbSegment::setDownloaded()
{
    setFinalState(downloaded);
}

void NzbSegment::setFailed()
{
    setFinalState(failed);
}

void NzbSegment::setMissing()
{
    setFinalState(missing);
}

// Corrects an outcome without going through setFinalState, so nothing is reported to the file
// here.
void NzbSegment::setDecodeFailed()
{
    // A missing article says more than a failed decode of nothing.
    if (missing)
        return;
    downloaded = false;
    spare = false;
    failed = true;
}

void NzbSegment::resetState()
{
    downloaded = false;
    spare = false;
    failed = false;
    missing = false;
    // The next outcome reports the bytes to the file again.
    counted = false;
    retryCount = 0;
    // Fetched again, it asks every server again: one may have it by now.
    serversTried.clear();
    partOffset = 0;
    decodeStatus = 0;
    delete data;
    data = nullptr;
    decodedFileName.clear();
    errorText.clear();
}

QStringList NzbSegment::getGroups() const
{
    QStringList groups;
    if (nzbFile) {
        const int n = nzbFile->getNbGroups();
        for (int i = 0; i < n; ++i)
            groups.append(nzbFile->getGroup(i));
    }
    return groups;
}

void NzbSegment::writeRecord(QDataStream& out) const
{
    // The order and types of these fields are the record format; readRecord must take them in the
    // same order.
    out << getBytes() << getNumber() << storedMessageId() << getTempFilePath() << tempFolder << downloaded
        << spare << failed << missing;
}

void NzbSegment::readRecord(QDataStream& in)
{
    QString bytes, number, id, path, folder;
    in >> bytes >> number >> id >> path >> folder >> downloaded >> spare >> failed >> missing;
    setBytes(bytes);
    setNumber(number);
    setStoredMessageId(id);
    // The folder and number must be in place before the path is set, because setTempFilePath
    // compares the path with the one they give.
    tempFolder = folder;
    setTempFilePath(path);
}

QDataStream& operator<<(QDataStream& out, const NzbSegment& segment)
{
    segment.writeRecord(out);
    return out;
}

QDataStream& operator>>(QDataStream& in, NzbSegment& segment)
{
    segment.readRecord(in);
    return in;
}

namespace {

// Parts the stored ids when one of them holds a line feed: no NZB can hold a NUL.
const QChar kIdSeparator(0);

bool holdsLineFeed(const QString& id, const QStringList& alternatives)
{
    if (id.contains(QLatin1Char('\n')))
        return true;
    for (const QString& a : alternatives)
        if (a.contains(QLatin1Char('\n')))
            return true;
    return false;
}

}  // namespace

bool NzbSegment::storesPlainId() const
{
    return alternativeIds.isEmpty() && !messageId.contains(QLatin1Char('\n'));
}

// Id "a" with alternatives "b" and "c" is stored as "a", "b", "c" parted by line feeds. Once any
// id holds a line feed itself, NUL parts them instead, and a lone id of that kind gets a NUL at
// its end.
QString NzbSegment::storedMessageId() const
{
    if (storesPlainId())
        return messageId;
    const bool lined = holdsLineFeed(messageId, alternativeIds);
    const QChar separator = lined ? kIdSeparator : QLatin1Char('\n');
    QString stored = messageId;
    for (const QString& id : alternativeIds)
        stored += separator + id;
    // Tells the form apart when there is nothing to part.
    if (lined && alternativeIds.isEmpty())
        stored += kIdSeparator;
    return stored;
}

void NzbSegment::setStoredMessageId(const QString& stored)
{
    // A NUL anywhere means that line feeds belong to the ids, so it is looked for first.
    const QChar separator = stored.contains(kIdSeparator) ? kIdSeparator : QLatin1Char('\n');
    const int cut = stored.indexOf(separator);
    if (cut < 0) {
        messageId = stored;
        alternativeIds.clear();
        return;
    }
    messageId = stored.left(cut);
    // Skipping empty parts makes the closing NUL of a lone id yield no alternative.
    alternativeIds = stored.mid(cut + 1).split(separator, Qt::SkipEmptyParts);
}

// Moves on to the next id and drops the current one for good; with none left, the current id
// stays.
bool NzbSegment::takeNextAlternative()
{
    if (alternativeIds.isEmpty())
        return false;
    messageId = alternativeIds.takeFirst();
    return true;
}
