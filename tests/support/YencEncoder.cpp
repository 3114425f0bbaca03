/*
 * Turns bytes into yEnc text and wraps it as single-part or multi-part articles. The article
 * builders frame the encoded lines with header and trailer lines whose sizes and checksums come
 * from the same bytes, unless the caller supplies a checksum of its own. Nothing is kept between
 * calls.
 */
#include "YencEncoder.h"

#include <zlib.h>

namespace YencEncoder {

QByteArray encodeLines(const QByteArray& data, const Options& o)
{
    QByteArray out;
    out.reserve(data.size() * 2 + data.size() / qMax(1, o.lineLength) * 3 + 16);
    const QByteArray eol = o.crlf ? QByteArray("\r\n") : QByteArray("\n");
    int col = 0;
    for (int i = 0; i < data.size(); ++i) {
        // The sum wraps at 256: byte 214 becomes 0, which must be escaped and goes out as =
        // followed by 0 + 64, the character @.
        const unsigned char c = static_cast<unsigned char>(static_cast<unsigned char>(data[i]) + 42);
        const bool lineStart = col == 0;
        const bool lineEnd = col + 1 >= o.lineLength || i + 1 == data.size();
        bool esc = c == 0 || c == '\n' || c == '\r' || c == '=';
        // Escaping everything else too, where the escaped form is not itself a line end.
        const unsigned char shifted = static_cast<unsigned char>(c + 64);
        if (o.escapeAll && shifted != 0 && shifted != '\n' && shifted != '\r')
            esc = true;
        if (!esc && (c == '\t' || c == ' ') && (lineStart || lineEnd))
            esc = true;
        if (!esc && c == '.' && lineStart && o.escapeDotAtLineStart)
            esc = true;
        if (esc) {
            out.append('=');
            out.append(static_cast<char>(static_cast<unsigned char>(c + 64)));
            // An escape pair is never split, so a line may run one over: 127 + 2 = 129 characters
            // at the default length of 128.
            col += 2;
        } else {
            out.append(static_cast<char>(c));
            ++col;
        }
        if (col >= o.lineLength) {
            out.append(eol);
            col = 0;
        }
    }
    // A line filled exactly has already been ended, so only a partial last line needs this; empty
    // data gives no output.
    if (col > 0)
        out.append(eol);
    return out;
}

QString crcHex(const QByteArray& data)
{
    const uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size()));
    return QStringLiteral("%1").arg(static_cast<qulonglong>(crc), 8, 16, QLatin1Char('0'));
}

QByteArray singlePart(const QByteArray& data, const QString& name, const Options& o,
                      const QString& crcOverride)
{
    const QByteArray eol = o.crlf ? QByteArray("\r\n") : QByteArray("\n");
    QByteArray a = "=ybegin line=" + QByteArray::number(o.lineLength) +
                   " size=" + QByteArray::number(data.size()) + " name=" + name.toLatin1() + eol;
    a += encodeLines(data, o);
    a += "=yend size=" + QByteArray::number(data.size()) +
         " crc32=" + (crcOverride.isEmpty() ? crcHex(data) : crcOverride).toLatin1() + eol;
    return a;
}

QByteArray multiPart(const QByteArray& file, int part, int total, qint64 begin, qint64 end,
                     const QString& name, const Options& o, const QString& pcrcOverride)
{
    const QByteArray eol = o.crlf ? QByteArray("\r\n") : QByteArray("\n");
    // begin and end are both inclusive and count from 1: begin 4 and end 6 give mid(3, 3).
    const QByteArray piece = file.mid(static_cast<int>(begin - 1), static_cast<int>(end - begin + 1));
    QByteArray a = "=ybegin part=" + QByteArray::number(part) + " total=" + QByteArray::number(total) +
                   " line=" + QByteArray::number(o.lineLength) + " size=" + QByteArray::number(file.size()) +
                   " name=" + name.toLatin1() + eol;
    a += "=ypart begin=" + QByteArray::number(begin) + " end=" + QByteArray::number(end) + eol;
    a += encodeLines(piece, o);
    // The size here is that of the piece, while the =ybegin line carries that of the whole file.
    // pcrcOverride leaves crc32 untouched.
    a += "=yend size=" + QByteArray::number(piece.size()) + " part=" + QByteArray::number(part) +
         " pcrc32=" + (pcrcOverride.isEmpty() ? crcHex(piece) : pcrcOverride).toLatin1() +
         " crc32=" + crcHex(file).toLatin1() + eol;
    return a;
}

QByteArray rawSegment(const QByteArray& body)
{
    QByteArray out;
    const quint32 n = static_cast<quint32>(body.size());
    // Each cast keeps the low eight bits, so a body of 258 bytes starts with 0, 0, 1, 2.
    out.append(static_cast<char>(n >> 24));
    out.append(static_cast<char>(n >> 16));
    out.append(static_cast<char>(n >> 8));
    out.append(static_cast<char>(n));
    out.append(body);
    return out;
}

}  // namespace YencEncoder
