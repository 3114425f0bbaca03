#pragma once

#include <QByteArray>
#include <QString>

// A small yEnc encoder for making test articles (and benchmark input).
namespace YencEncoder {

struct Options
{
    int lineLength = 128;
    bool crlf = true;        // line ends "\r\n", else "\n"
    bool escapeAll = false;  // escape every byte (makes "==" and friends impossible to miss)
    bool escapeDotAtLineStart = true;
};

// The encoded data lines only (no header or trailer), each ending in a line end.
QByteArray encodeLines(const QByteArray& data, const Options& options = Options());

// Standard CRC-32 of data, lower-case hex of eight digits.
QString crcHex(const QByteArray& data);

// A complete single-part article: "=ybegin line= size= name=", data lines,
// "=yend size= crc32=". crcOverride, when not empty, replaces the crc32 value.
QByteArray singlePart(const QByteArray& data, const QString& name, const Options& options = Options(),
                      const QString& crcOverride = QString());

// One article of a multi-part post: part (1-based) of total covering
// file[begin-1, end). pcrc32 of the part, crc32 of the whole file.
QByteArray multiPart(const QByteArray& file, int part, int total, qint64 begin, qint64 end,
                     const QString& name, const Options& options = Options(),
                     const QString& pcrcOverride = QString());

// The stored raw segment form: 32-bit big-endian length, then the body.
QByteArray rawSegment(const QByteArray& body);

}  // namespace YencEncoder
