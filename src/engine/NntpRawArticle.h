#pragma once

#include <QByteArray>
#include <QString>

#include "engine/NntpBodyReader.h"

class QFile;

// The raw article file: the QDataStream image of one QByteArray, a 32-bit
// big-endian length, then the bytes. Written as the body arrives, the
// length is known at its end: it goes over four zeros written first.
class NntpRawArticle
{
public:
    // The four zeros the length will replace.
    static void begin(NntpBodyReader::RawSink* sink);
    // Completes and closes the file: the length over the zeros of a body
    // written as it arrived (sink), or the length and the whole article
    // (sink null). False when a write failed; why holds the first error
    // text known, length the article's length.
    static bool finish(QFile& file, const NntpBodyReader::RawSink* sink, const QByteArray& article,
                       quint32* length, QString* why);
    // Why a closed file was not written, the full disk told as such (a
    // write cut short by it sets no error of its own).
    static QString failure(const QFile& file, bool written, quint32 length, const QString& path, QString why);
};
