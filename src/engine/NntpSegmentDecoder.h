#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QFile;

// Decodes the body of one article (yEnc single- and multi-part with CRC-32,
// uuencode, MIME base64) into the bytes of the posted file.
//
// The result is also the decode status a segment keeps (NzbSegment::decodeStatus).
class NntpSegmentDecoder : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Decoded = 0,
        CrcMismatch = 1,     // bytes written all the same
        NoEncoding = 2,      // no encoding header
        SegmentMissing = 3,  // the raw segment file is not there
        OutputFailed = 4,    // output could not be created, named safely or written
        Failed = 5           // any other error (see the error text)
    };

    // What the decoding of one article shares with its caller and with the
    // next article of the same posted file.
    struct Carry
    {
        // The open part of a uuencoded or MIME file spread over several
        // articles, so that the articles without a header of their own go on
        // into the same output.
        QString mode;  // "uudecode", "mime" or empty
        QByteArray transferEncoding;
        QString name;

        // Given by the caller: the posted file's size as its NZB declares it
        // (0 when unknown), which bounds the "=ypart" offsets, and a name of
        // our own for a file whose posted names are all unusable (asked for
        // only then).
        quint64 declaredSize = 0;
        std::function<QString()> fallbackName;
        // Given by the caller: the name the output takes for the safe name
        // an article gives, so that two posted files of one name never
        // share an output (the name itself when not set).
        std::function<QString(const QString& posted)> outputName;
        // File variant, given by the caller: hears of the bytes of each write
        // to the output once they are written, and where they went, so the
        // caller can checksum them while they are at hand; crc, when not
        // null, is the CRC-32 of exactly these bytes, already computed.
        std::function<void(quint64 offset, const char* data, qint64 size, const quint32* crc)> written;

        // Given by the caller for one call: the raw article's bytes (those of
        // its file after the length), still in memory; decoded over, and no
        // file read.
        QByteArray* fresh = nullptr;

        // Set by each call: a warning for the user (empty when none), and in
        // the file variant the path of the output when this call opened it.
        QString notice;
        QString openedPath;
        // Set by each call for an article of one yEnc part: the whole file's
        // size its "=ybegin" line states, and the bytes of the file its data
        // covered from yencBegin on (all 0 otherwise), so the caller can
        // tell whether the file's articles make up the whole file.
        quint64 yencFileSize = 0;
        quint64 yencBegin = 0;
        quint64 yencBytes = 0;
    };

    NntpSegmentDecoder() = default;
    ~NntpSegmentDecoder() override = default;

    // Decodes a raw segment file into the output shared by all segments of a
    // posted file. The output is opened (read-write, never truncated) in
    // outputFolder on the first header unless already open; it is never closed.
    static Result decodeSegmentFile(QString segmentPath, QString outputFolder, QString subject,
                                    QString& outputFileName, QString& partName, QString& errorText,
                                    QFile* output);
    static Result decodeSegmentFile(QString segmentPath, QString outputFolder, QString subject,
                                    QString& outputFileName, QString& partName, QString& errorText,
                                    QFile* output, Carry* carry);

    // Decodes an article body into buffer; partOffset receives where the bytes
    // belong in the posted file (begin - 1 of a "=ypart " line, else 0). For
    // result 2 the buffer holds the body unchanged.
    static Result decodeSegmentInMemory(QByteArray body, QByteArray* buffer, QString subject,
                                        QString& fileName, quint64* partOffset, QString& errorText);
    // The same with the caller's facts; carry->mode tells, on return, that a
    // uuencoded or MIME part goes on in the next article (no part is carried in).
    static Result decodeSegmentInMemory(QByteArray body, QByteArray* buffer, QString subject,
                                        QString& fileName, quint64* partOffset, QString& errorText,
                                        Carry* carry);

    // Decodes an article body as it arrives, so no whole article is kept:
    // yEnc data goes to the sink piece by piece (the bytes, and where they
    // belong in the posted file), with the CRC taken on the way. Any other
    // article (uuencode, MIME, no encoding) is left to
    // decodeSegmentInMemory: the stream gives up before it used a byte.
    class Stream
    {
    public:
        // Returns false when the bytes could not be written; decoding ends.
        using Sink = std::function<bool(const char* data, qint64 size, quint64 fileOffset)>;
        Stream(const QString& subject, Carry* carry, QString* fileName, quint64* partOffset,
               QString* errorText, Sink sink);
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // The next bytes of the body (dot-stuffing undone), from the first
        // one not used yet; final when the body ends with them. Returns how
        // many were used.
        qint64 feed(const char* data, qint64 size, bool final);
        // The same, decoding yEnc data in place: the bytes used are
        // overwritten (and no piece buffer is needed); the others stay.
        qint64 feed(char* data, qint64 size, bool final);
        // yEnc data is being decoded: the bytes used are no longer needed.
        bool streaming() const;
        // Not an article to stream: the caller decodes the whole body.
        bool gaveUp() const;
        // After the final feed: the result, as decodeSegmentInMemory gives it.
        Result result();
        // size= of the last "=ybegin" line, 0 when unreadable.
        quint64 statedSize() const;

    private:
        struct Private;
        std::unique_ptr<Private> d;
    };

    // The block this thread reads raw articles from disk into, kept between
    // articles: its size now, and the largest it was since the last call.
    static qint64 readBlockOnThisThread();
    static qint64 takeReadBlockPeakOnThisThread();

    // Removes \ / : * ? " < > | @ and trims.
    static QString cleanFileName(const QString& name);

    // The article body held by a raw segment file (a QDataStream image of one
    // byte array); false when the file cannot be read.
    static bool readRawSegment(const QString& segmentPath, QByteArray* body);
    // Writes a raw segment file, checked and atomically.
    static bool writeRawSegment(const QString& segmentPath, const QByteArray& body);
};
