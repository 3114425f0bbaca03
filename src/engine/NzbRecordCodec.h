#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class NzbFile;
class NzbFiles;

// The queue record image of an NZB, byte for byte what the QDataStream
// operators (version Qt_4_8) give, written and read directly: a queue of
// half a million articles is a record of about 150 MB, and going through a
// QIODevice per field costs more than the disk.
class NzbRecordCodec
{
public:
    static QByteArray encode(const NzbFiles& nzb);
    // The same with another id in it: the record file's own, when the NZB's
    // place in the list (its id) and its file's name differ.
    static QByteArray encode(const NzbFiles& nzb, int id);
    // Fills a newly constructed NzbFiles. False when the image holds anything
    // unusual (a record that ends inside a file or a group, a count that does
    // not fit): the caller then reads it with the stream operators, which
    // define what such an image gives.
    static bool decode(const QByteArray& image, NzbFiles* nzb);

    // The image of a change to a recorded NZB: the given files, each with
    // its position among the record's fileCount files, and the NZB's own
    // fields. Costs what the files hold, not what the NZB holds.
    static QByteArray encodeChange(const NzbFiles& nzb, quint32 fileCount,
                                   const QList<QPair<quint32, NzbFile*>>& files);
    // Applies a change image to an NZB read from its record: its files are
    // replaced by the image's, its own fields (the id aside) take the
    // image's. False, with the NZB untouched, when the image does not fit.
    static bool applyChange(const QByteArray& image, NzbFiles* nzb);

private:
    NzbRecordCodec() = delete;

    class Writer;
    class Reader;
    static void writeHead(Writer& w, const NzbFiles& nzb, quint32 fileCount, quint32 id);
    static void writeFile(Writer& w, NzbFile* f);
    static void writeTail(Writer& w, const NzbFiles& nzb);
    // One file's record; null when the image holds anything unusual.
    static std::unique_ptr<NzbFile> readFile(Reader& r, QString& folder);
};
