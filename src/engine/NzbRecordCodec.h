#pragma once

#include <QByteArray>

class NzbFiles;

// The queue record image of an NZB, byte for byte what the QDataStream
// operators (version Qt_4_8) give, written and read directly: a queue of
// half a million articles is a record of about 150 MB, and going through a
// QIODevice per field costs more than the disk.
class NzbRecordCodec
{
public:
    static QByteArray encode(const NzbFiles& nzb);
    // Fills a newly constructed NzbFiles. False when the image holds anything
    // unusual (a record that ends inside a file or a group, a count that does
    // not fit): the caller then reads it with the stream operators, which
    // define what such an image gives.
    static bool decode(const QByteArray& image, NzbFiles* nzb);

private:
    NzbRecordCodec() = delete;
};
