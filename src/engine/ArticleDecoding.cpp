#include "engine/ArticleDecoding.h"

#include "engine/SafeNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Decoded yEnc data is produced and checked in pieces of this size, so the
// CRC reads bytes that are still in cache.
const qint64 kYencChunk = 128 * 1024;
// "=ypart" offsets beyond this (1 TiB) are not real when the NZB declares no size.
const quint64 kMaxPartBegin = quint64(1) << 40;
// How far past the size its NZB declares a posted file may reach: twice the
// declared size, plus this, leaves room for NZBs that list fewer articles or
// count decoded instead of encoded bytes, while a lone article can no longer
// make a huge sparse file.
const quint64 kDeclaredSlack = quint64(1) << 20;

// A name of ours made from text: a safe component that never starts as a hidden file.
QString ownName(const QString& text)
{
    QString n = SafeNames::safeComponent(text);
    while (n.startsWith(QLatin1Char('.')))
        n = n.mid(1).trimmed();
    return SafeNames::safeComponent(n);
}

bool startsWith(const char* p, qint64 len, const char* prefix)
{
    const qint64 n = static_cast<qint64>(std::strlen(prefix));
    return len >= n && std::memcmp(p, prefix, static_cast<size_t>(n)) == 0;
}

QString latin1UpToNul(const QByteArray& text)
{
    const int nul = text.indexOf('\0');
    return QString::fromLatin1(nul >= 0 ? text.left(nul) : text);
}

inline int uuDec(unsigned char c)
{
    return (c - 32) & 63;
}
inline bool uuValid(unsigned char c)
{
    return c >= 32 && c <= 96;
}

signed char base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<signed char>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<signed char>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<signed char>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

QString ArticleDecoding::modeName(Mode m)
{
    switch (m) {
    case Mode::Uudecode:
        return QStringLiteral("uudecode");
    case Mode::Mime:
        return QStringLiteral("mime");
    default:
        return QString();
    }
}

namespace {

// Whether the len bytes at p could be the start of prefix.
bool mayStartWith(const char* p, qint64 len, const char* prefix)
{
    const qint64 n = static_cast<qint64>(std::strlen(prefix));
    return len < n && std::memcmp(p, prefix, static_cast<size_t>(len)) == 0;
}

}  // namespace

void ArticleDecoding::begin()
{
    if (continuing) {
        m_headerFound = true;
        m_streamOpen = true;
    }
}

NntpSegmentDecoder::Result ArticleDecoding::run()
{
    begin();
    if (!fileVariant) {
        // Decoded data is never longer than the body that holds it.
        buffer->resize(static_cast<int>(size));
    }
    pos = 0;
    advance();
    return finalResult();
}

void ArticleDecoding::advance()
{
    // Streaming stops at a header of another encoding before any yEnc: the
    // caller decodes that article whole.
    while (pos < size && !m_ended && !(sink && sawOtherEncoding && !sawYenc)) {
        if (mode == Mode::Yenc) {
            const char* p = data + pos;
            const qint64 rest = size - pos;
            bool control = false;
            if (!m_midLine) {
                // A control line only counts whole: wait for its first bytes.
                if (!final && (mayStartWith(p, rest, "=ypart ") || mayStartWith(p, rest, "=yend ")))
                    return;
                control = startsWith(p, rest, "=ypart ") || startsWith(p, rest, "=yend ");
            }
            if (!control) {
                const Step step = yencData(pos);
                if (step == End || step == Wait)
                    return;
                continue;
            }
        }
        const char* line = data + pos;
        const void* nl = std::memchr(line, '\n', static_cast<size_t>(size - pos));
        if (!nl && !final)
            return;
        qint64 len = nl ? static_cast<const char*>(nl) - line : size - pos;
        pos += len + (nl ? 1 : 0);
        if (len > 0 && line[len - 1] == '\r')
            --len;
        ++m_lineNumber;
        if (processLine(line, len) == End)
            return;
    }
}

NntpSegmentDecoder::Result ArticleDecoding::finalResult()
{
    // A yEnc part without its "=yend" line is an article cut short: its
    // bytes are kept, but the file is not whole.
    if (!m_ended && mode == Mode::Yenc && (final || !sink))
        m_crcError = true;
    if (!m_ended)
        m_result = m_crcError
                           ? NntpSegmentDecoder::CrcMismatch
                           : (m_headerFound ? NntpSegmentDecoder::Decoded : NntpSegmentDecoder::NoEncoding);
    // Memory variant, result 2: the caller hands back the body itself.
    if (buffer && !fileVariant && m_result != NntpSegmentDecoder::NoEncoding)
        buffer->resize(static_cast<int>(std::min<qint64>(m_memPos, buffer->size())));
    if (facts) {
        // An article of several parts is left out: in memory each part
        // starts the buffer afresh, so where its data went is not one range.
        const bool one = m_yencHeaders == 1 && (m_result == NntpSegmentDecoder::Decoded ||
                                                m_result == NntpSegmentDecoder::CrcMismatch);
        facts->yencFileSize = one ? m_statedSize : 0;
        facts->yencBegin = one ? m_partBegin : 0;
        facts->yencBytes = one ? m_partBytes : 0;
    }
    return m_result;
}

ArticleDecoding::Step ArticleDecoding::processLine(const char* line, qint64 len)
{
    if (mode != Mode::None && continuing) {
        // An article that carries its own header starts afresh even though
        // the previous one left a part open.
        const QByteArray l = QByteArray::fromRawData(line, static_cast<int>(len));
        if (l.contains("=ybegin ") || l.contains("begin 644 ") ||
            l.contains("Content-Type: application/octet-stream;")) {
            mode = Mode::None;
            continuing = false;
        }
    }
    switch (mode) {
    case Mode::None:
        return header(line, len);
    case Mode::Yenc:
        if (startsWith(line, len, "=ypart "))
            return yencPart(line, len);
        yencEnd(line, len);
        return Go;
    case Mode::Uudecode:
        return uuLine(line, len);
    case Mode::Mime:
        return mimeLine(line, len);
    }
    return Go;
}

ArticleDecoding::Step ArticleDecoding::header(const char* line, qint64 len)
{
    const QByteArray l = QByteArray::fromRawData(line, static_cast<int>(len));
    if (l.contains("=ybegin ")) {
        mode = Mode::Yenc;
        sawYenc = true;
        ++m_yencHeaders;
        m_crc.reset();
        m_partBytes = 0;
        m_partLength = 0;
        m_placed = false;
        m_headerNamesPart = l.contains("part=");
        m_yenc = YencDecoder::State();
        m_multiPart = false;
        m_headerFound = true;
        const int k = l.indexOf("name");
        // A header without a name is still read whole: the name then comes
        // from the subject, or is one of ours.
        QByteArray head = k > 0 ? l.left(k - 1) : (k < 0 ? l : QByteArray());
        const QByteArray tail = k >= 0 ? l.mid(k + 5) : QByteArray();
        head.replace(" ", "");
        head.replace("part=", " part=");
        head.replace("line=", " line=");
        head.replace("size=", " size=");
        const QByteArray normalised = head + " name=" + tail;
        if (!normalised.contains("line=") || !normalised.contains("size="))
            return fail(NntpSegmentDecoder::Failed,
                        NntpSegmentDecoder::tr("yEnc header without line= or size="));
        m_statedSize = 0;
        for (int i = normalised.indexOf("size=") + 5;
             i < normalised.size() && m_statedSize < (quint64(1) << 60); ++i) {
            const char c = normalised.at(i);
            if (c < '0' || c > '9')
                break;
            m_statedSize = m_statedSize * 10 + quint64(c - '0');
        }
        const Step step = nameAndOpen(NntpSegmentDecoder::cleanFileName(latin1UpToNul(tail)));
        // Without a "=ypart" line the data goes where the output stands: on
        // from the previous article in a file, at the start in memory.
        m_partBegin = fileVariant && output->isOpen() ? static_cast<quint64>(output->pos()) : 0;
        return step;
    }
    int at = l.indexOf("begin 644 ");
    if (at >= 0) {
        mode = Mode::Uudecode;
        sawOtherEncoding = true;
        m_headerFound = true;
        return nameAndOpen(NntpSegmentDecoder::cleanFileName(latin1UpToNul(l.mid(at + 10))));
    }
    if (l.contains("Content-Type: application/octet-stream;")) {
        mode = Mode::Mime;
        sawOtherEncoding = true;
        transferEncoding.clear();
        m_headerFound = true;
        at = l.indexOf("name=");
        QString name = at >= 0 ? NntpSegmentDecoder::cleanFileName(latin1UpToNul(l.mid(at + 5))) : QString();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\'')))
            name = name.mid(1, name.size() - 2);
        return nameAndOpen(name);
    }
    if (!m_headerFound && m_lineNumber > 20)
        return fail(NntpSegmentDecoder::NoEncoding, QString());
    return Go;
}

ArticleDecoding::Step ArticleDecoding::nameAndOpen(QString name)
{
    // A subject that disagrees with the header's name wins.
    if (!subject.isEmpty() && (name.isEmpty() || !subject.toUpper().contains(name.toUpper()))) {
        QString part;
        if (SafeNames::quotedPart(subject, &part))
            subject = NntpSegmentDecoder::cleanFileName(part);
        name = NntpSegmentDecoder::cleanFileName(subject);
    }
    // Only a single usable path component names the output; control
    // characters go as well. A name that leaves nothing is refused, not the
    // data: it goes into a file named by us, and the user is told.
    QString safe = SafeNames::safeComponent(name);
    const bool unusable = safe.isEmpty();
    if (unusable)
        safe = fallbackName();
    if (facts && facts->outputName) {
        const QString taken = SafeNames::safeComponent(facts->outputName(safe));
        if (!taken.isEmpty())
            safe = taken;
    }
    if (unusable && facts && (!fileVariant || !output->isOpen()))
        facts->notice = NntpSegmentDecoder::tr("The posted name \"%1\" is not a usable file name; "
                                               "the data is written as \"%2\"")
                                .arg(name, safe);
    name = safe;
    currentName = name;
    *headerName = name;
    if (fileVariant && outputFileName->isEmpty())
        *outputFileName = name;

    if (!fileVariant) {
        // Each header writes the buffer afresh from its start.
        m_memPos = 0;
        m_streamOpen = true;
        return Go;
    }

    if (!QDir(outputFolder).exists() && !QDir().mkpath(outputFolder))
        return fail(NntpSegmentDecoder::Failed, NntpSegmentDecoder::tr("Failed to create output directory"));
    if (!output->isOpen()) {
        const QString path = SafeNames::childPath(outputFolder, name);
        if (path.isEmpty())
            return fail(NntpSegmentDecoder::OutputFailed,
                        NntpSegmentDecoder::tr("Refused unsafe output file name"));
        // Opened relative to the folder without following a link at the name.
        QString why;
        if (!SafeNames::openInFolder(*output, outputFolder, name, QIODevice::ReadWrite, &why))
            return fail(NntpSegmentDecoder::OutputFailed, why);
        if (facts)
            facts->openedPath = path;
    }
    m_streamOpen = true;
    return Go;
}

QString ArticleDecoding::fallbackName() const
{
    QString name = ownName(originalSubject);
    if (name.isEmpty() && facts && facts->fallbackName)
        name = ownName(facts->fallbackName());
    return name.isEmpty() ? QStringLiteral("Unnamed") : name;
}

bool ArticleDecoding::write(const char* bytes, qint64 n, const quint32* crc)
{
    if (n <= 0)
        return true;
    if (sink) {
        if (!sink(bytes, n, *partOffset + static_cast<quint64>(m_memPos))) {
            fail(NntpSegmentDecoder::OutputFailed, QString());
            return false;
        }
        m_memPos += n;
        return true;
    }
    if (!fileVariant) {
        std::memmove(buffer->data() + m_memPos, bytes, static_cast<size_t>(n));
        m_memPos += n;
        return true;
    }
    const qint64 at = output->pos();
    if (output->write(bytes, n) != n) {
        fail(NntpSegmentDecoder::OutputFailed,
             NntpSegmentDecoder::tr("Failed to write output file: %1").arg(output->errorString()));
        return false;
    }
    if (facts && facts->written)
        facts->written(static_cast<quint64>(at), bytes, n, crc);
    return true;
}

ArticleDecoding::Step ArticleDecoding::yencData(qint64& pos)
{
    if (!m_streamOpen)
        return fail(NntpSegmentDecoder::Failed, NntpSegmentDecoder::tr("yEnc data without an output"));
    for (;;) {
        // Streaming: the last two bytes at hand are only looked at, to tell
        // a line end and a control line coming.
        const qint64 usable = final ? size - pos : size - pos - 2;
        if (usable <= 0) {
            m_midLine = true;
            return Wait;
        }
        // Decoded bytes are never more than the input: in place they land
        // on input already read (not so with a "\r" held from before).
        const bool inPlace = writable && !m_yenc.pendingCr;
        // A whole article read from disk is still taken piece by piece, so
        // the CRC and the writer read bytes that are still in cache.
        const qint64 chunk = inPlace && !fileVariant ? usable : std::min(kYencChunk, usable);
        const uint8_t* src = reinterpret_cast<const uint8_t*>(data + pos);
        uint8_t* dst;
        if (inPlace) {
            dst = reinterpret_cast<uint8_t*>(writable + pos);
        } else if (fileVariant || sink) {
            // One piece buffer per thread, kept between segments.
            static thread_local QByteArray scratch;
            if (scratch.size() < chunk + 1)
                scratch.resize(static_cast<int>(kYencChunk + 1));
            dst = reinterpret_cast<uint8_t*>(scratch.data());
        } else {
            dst = reinterpret_cast<uint8_t*>(buffer->data() + m_memPos);
        }
        const YencDecoder::Result r = YencDecoder::decode(src, static_cast<size_t>(chunk),
                                                          static_cast<size_t>(size - pos), dst, m_yenc);
        // One pass over the piece: its CRC serves the article's check and
        // the checksums taken as it is written.
        const quint32 pieceCrc = Crc32::compute(0, dst, r.written);
        m_crc.append(pieceCrc, r.written);
        // Bytes past the part's range or the file's size belong to another
        // part or to no file: they still count against the trailer, but they
        // never land on a neighbour's data that may be written already.
        const quint64 kept = std::min<quint64>(r.written, roomInPart());
        if (kept < r.written)
            m_crcError = true;
        m_partBytes += r.written;
        if (fileVariant || sink) {
            if (!write(reinterpret_cast<const char*>(dst), static_cast<qint64>(kept),
                       kept == r.written ? &pieceCrc : nullptr))
                return End;
        } else {
            m_memPos += static_cast<qint64>(kept);
        }
        pos += static_cast<qint64>(r.consumed);
        if (r.stopped) {
            m_midLine = false;
            return Go;
        }
        if (pos >= size && final) {
            YencDecoder::finish(m_yenc);
            return Go;
        }
        if (r.consumed == 0 && !final) {
            m_midLine = true;
            return Wait;
        }
    }
}

quint64 ArticleDecoding::roomInPart() const
{
    quint64 end = std::numeric_limits<quint64>::max();
    if (m_placed) {
        if (m_partLength > 0)
            end = m_partBegin + m_partLength;
        if (m_statedSize > 0)
            end = std::min(end, m_statedSize);
    } else if (m_statedSize > 0) {
        // Without "=ypart" the data goes on from where the output stands
        // (a file of several single-part articles): the size is this part's.
        end = m_partBegin + m_statedSize;
    }
    const quint64 at = m_partBegin + m_partBytes;
    return at < end ? end - at : 0;
}

ArticleDecoding::Step ArticleDecoding::yencPart(const char* line, qint64 len)
{
    m_multiPart = true;
    const QList<QByteArray> tokens = QByteArray::fromRawData(line, static_cast<int>(len)).split(' ');
    quint64 begin = 0, end = 0;
    bool haveBegin = false, haveEnd = false;
    for (const QByteArray& t : tokens) {
        bool ok = false;
        if (t.startsWith("begin")) {
            begin = t.mid(6).toULongLong(&ok);
            if (!ok || begin < 1)
                return fail(NntpSegmentDecoder::Failed,
                            NntpSegmentDecoder::tr("Bad part offset in \"=ypart\" line"));
            haveBegin = true;
        } else if (t.startsWith("end")) {
            end = t.mid(4).toULongLong(&ok);
            if (!ok)
                return fail(NntpSegmentDecoder::Failed,
                            NntpSegmentDecoder::tr("Bad part end in \"=ypart\" line"));
            haveEnd = true;
        }
    }
    if (!haveBegin)
        return Go;
    // An article places its bytes only within the file it belongs to: inside
    // the size its own header states and near the size the NZB declares, so
    // one small article cannot make a huge sparse file.
    auto range = [&] {
        return QStringLiteral("%1-%2").arg(begin).arg(haveEnd ? QString::number(end) : QString());
    };
    if (haveEnd && end < begin)
        return fail(NntpSegmentDecoder::Failed,
                    NntpSegmentDecoder::tr("Bad part range %1 in \"=ypart\" line").arg(range()));
    const quint64 last = haveEnd ? end : begin;
    if (m_statedSize > 0 && last > m_statedSize)
        return fail(
                NntpSegmentDecoder::Failed,
                NntpSegmentDecoder::tr("Part %1 lies outside the file size %2 given by its \"=ybegin\" line")
                        .arg(range())
                        .arg(m_statedSize));
    const quint64 declared = facts ? facts->declaredSize : 0;
    const quint64 limit =
            declared > 0 && declared < (quint64(1) << 61) ? 2 * declared + kDeclaredSlack : kMaxPartBegin;
    if (last > limit)
        return fail(NntpSegmentDecoder::Failed,
                    declared > 0
                            ? NntpSegmentDecoder::tr(
                                      "Part %1 lies far beyond the file size of %2 bytes declared by the NZB")
                                      .arg(range())
                                      .arg(declared)
                            : NntpSegmentDecoder::tr("Bad part offset in \"=ypart\" line"));
    m_partLength = haveEnd ? end - begin + 1 : 0;
    m_partBegin = begin - 1;
    m_placed = true;
    if (fileVariant) {
        if (!output->isOpen() || !output->seek(static_cast<qint64>(begin - 1)))
            return fail(NntpSegmentDecoder::OutputFailed,
                        NntpSegmentDecoder::tr("Failed to position output file"));
    } else {
        *partOffset = begin - 1;
    }
    return Go;
}

void ArticleDecoding::yencEnd(const char* line, qint64 len)
{
    // Called for "=yend " lines only.
    mode = Mode::None;
    // Fewer or more bytes than the part's range, or than a whole file's
    // size, leave a hole or spill over, however well the trailer agrees.
    // Old posts name their part on "=ybegin" without any "=ypart": their
    // size is the whole file's, not this article's.
    const quint64 expected = m_multiPart ? m_partLength : (m_headerNamesPart ? 0 : m_statedSize);
    if (expected > 0 && m_partBytes != expected)
        m_crcError = true;
    const QList<QByteArray> tokens = QByteArray::fromRawData(line, static_cast<int>(len)).split(' ');
    for (const QByteArray& t : tokens) {
        bool compare = false;
        QByteArray hex;
        if (t.startsWith("size=")) {
            // The part's own length: fewer or more bytes than it states
            // means lost or stray data, whatever the CRC says.
            bool ok = false;
            const quint64 stated = t.mid(5).toULongLong(&ok);
            if (ok && stated != m_partBytes)
                m_crcError = true;
            continue;
        }
        if (t.startsWith("pcrc32")) {
            hex = t.mid(7);
            compare = true;
        } else if (t.startsWith("crc32") && !m_multiPart) {
            // In a multi-part article crc32 covers the whole posted file.
            hex = t.mid(6);
            compare = true;
        }
        if (!compare)
            continue;
        bool ok = false;
        quint64 expected = hex.toULongLong(&ok, 16);
        if (!ok)
            expected = 0;
        if (expected != m_crc.value())
            m_crcError = true;
    }
}

ArticleDecoding::Step ArticleDecoding::uuLine(const char* line, qint64 len)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(line);
    if (len == 0)
        return Go;
    if (len == 3 && std::memcmp(line, "end", 3) == 0) {
        mode = Mode::None;
        return Go;
    }
    const int count = s[0] - 32;
    // A last line of 2, 5, ... bytes left unpadded holds just the
    // characters its bytes need: it is data, not a line cut short.
    const bool unpadded = count % 3 == 2 && len == 1 + (count * 4 + 2) / 3;
    if (count < 1 || count > 45 || (len <= 4 * ((count + 1) / 3) && !unpadded))
        return Go;
    for (qint64 i = 1; i < len; ++i)
        if (!uuValid(s[i]))
            return Go;

    char out[48];
    int n = uuDec(s[0]);
    int o = 0;
    qint64 i = 1;
    while (n > 0) {
        if (n >= 3) {
            if (i + 4 > len || !uuValid(s[i]) || !uuValid(s[i + 1]) || !uuValid(s[i + 2]) ||
                !uuValid(s[i + 3]))
                return fail(NntpSegmentDecoder::Failed, QStringLiteral("33"));
            out[o++] = static_cast<char>((uuDec(s[i]) << 2) | (uuDec(s[i + 1]) >> 4));
            out[o++] = static_cast<char>((uuDec(s[i + 1]) << 4) | (uuDec(s[i + 2]) >> 2));
            out[o++] = static_cast<char>((uuDec(s[i + 2]) << 6) | uuDec(s[i + 3]));
            n -= 3;
            i += 4;
            continue;
        }
        if (i + 2 > len || !uuValid(s[i]) || !uuValid(s[i + 1]))
            return fail(NntpSegmentDecoder::Failed, QStringLiteral("34"));
        out[o++] = static_cast<char>((uuDec(s[i]) << 2) | (uuDec(s[i + 1]) >> 4));
        if (n == 2) {
            if (i + 3 > len || !uuValid(s[i + 2]))
                return fail(NntpSegmentDecoder::Failed, QStringLiteral("35"));
            out[o++] = static_cast<char>((uuDec(s[i + 1]) << 4) | (uuDec(s[i + 2]) >> 2));
        }
        n = 0;
    }
    return write(out, o) ? Go : End;
}

ArticleDecoding::Step ArticleDecoding::mimeLine(const char* line, qint64 len)
{
    if (startsWith(line, len, "Content-Transfer-Encoding:")) {
        const QByteArray rest = len > 27 ? QByteArray(line + 27, static_cast<int>(len - 27)) : QByteArray();
        const int nul = rest.indexOf('\0');
        transferEncoding = nul >= 0 ? rest.left(nul) : rest;
        line += std::min<qint64>(27, len);
        len = std::max<qint64>(0, len - 27);
    }
    // Any boundary ends the part, whatever its characters: "-" is no base64
    // character, so no data line starts with "--".
    if (startsWith(line, len, "--") || startsWith(line, len, "Content-Type:")) {
        mode = Mode::None;
        transferEncoding.clear();
        return Go;
    }
    if (startsWith(line, len, "Content-Disposition:"))
        len = 0;
    if (transferEncoding != "base64")
        return Go;
    if (len % 4 != 0)
        len = 0;
    if (len == 0)
        return Go;
    char out[3 * 64];
    int o = 0;
    quint32 acc = 0;
    int bits = 0;
    for (qint64 i = 0; i < len; ++i) {
        const signed char v = base64Value(static_cast<unsigned char>(line[i]));
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<quint32>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<char>((acc >> bits) & 0xFF);
            if (o == static_cast<int>(sizeof(out))) {
                if (!write(out, o))
                    return End;
                o = 0;
            }
        }
    }
    return write(out, o) ? Go : End;
}
