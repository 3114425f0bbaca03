#pragma once

#include "engine/Crc32.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/YencDecoder.h"

#include <QByteArray>
#include <QString>

class QFile;

// One decode call: the state machine over the lines of one body.
class ArticleDecoding
{
public:
    enum class Mode { None, Yenc, Uudecode, Mime };
    // The name a carried part keeps: "uudecode", "mime" or empty.
    static QString modeName(Mode m);

    // Inputs
    const char* data = nullptr;
    // Streaming: data itself, when its yEnc data may be decoded in place.
    char* writable = nullptr;
    qint64 size = 0;
    QString subject;
    bool fileVariant = false;
    QString outputFolder;
    QFile* output = nullptr;
    QByteArray* buffer = nullptr;
    // Streaming (memory variant without a buffer): decoded bytes go here.
    NntpSegmentDecoder::Stream::Sink sink;
    // Streaming: whether the body ends with the data at hand.
    bool final = true;
    // Outputs
    QString* outputFileName = nullptr;  // file variant: first name of this segment
    QString* headerName = nullptr;      // part name (file) or file name (memory)
    QString* errorText = nullptr;
    quint64* partOffset = nullptr;
    NntpSegmentDecoder::Carry* facts = nullptr;  // the caller's, may be null
    QString originalSubject;

    Mode mode = Mode::None;
    QByteArray transferEncoding;
    QString currentName;
    bool continuing = false;  // started in a part carried from the previous article

    NntpSegmentDecoder::Result run();
    // Before the first advance(): a part carried from the previous article
    // goes on.
    void begin();
    // Goes through data[pos, size); stops early at a line not complete
    // yet unless final.
    void advance();
    NntpSegmentDecoder::Result finalResult();

    qint64 pos = 0;
    bool sawOtherEncoding = false;  // a uuencoded or MIME header was seen
    bool sawYenc = false;
    bool ended() const { return m_ended; }
    quint64 statedSize() const { return m_statedSize; }

private:
    enum Step { Go, End, Wait };

    Step processLine(const char* line, qint64 len);
    Step header(const char* line, qint64 len);
    Step yencData(qint64& pos);
    Step yencPart(const char* line, qint64 len);
    void yencEnd(const char* line, qint64 len);
    // Decoded bytes the current part may still place: up to the end of its
    // "=ypart" range and of the file's stated size.
    quint64 roomInPart() const;
    Step uuLine(const char* line, qint64 len);
    Step mimeLine(const char* line, qint64 len);

    Step nameAndOpen(QString name);
    QString fallbackName() const;
    bool write(const char* bytes, qint64 n, const quint32* crc = nullptr);
    Step fail(NntpSegmentDecoder::Result code, const QString& text)
    {
        m_result = code;
        m_ended = true;
        if (errorText)
            *errorText = text;
        return End;
    }

    Crc32 m_crc;
    YencDecoder::State m_yenc;
    bool m_multiPart = false;
    bool m_headerFound = false;
    bool m_crcError = false;
    quint64 m_partBytes = 0;         // decoded since the current "=ybegin"
    quint64 m_partLength = 0;        // what its "=ypart" range holds, 0 when not given
    bool m_placed = false;           // a "=ypart" line placed the current part
    bool m_headerNamesPart = false;  // "part=" on the "=ybegin" line
    bool m_streamOpen = false;
    int m_lineNumber = 0;
    NntpSegmentDecoder::Result m_result = NntpSegmentDecoder::Failed;
    bool m_ended = false;
    quint64 m_statedSize = 0;  // size= of the current "=ybegin" line, 0 when unreadable
    int m_yencHeaders = 0;     // "=ybegin" lines seen
    quint64 m_partBegin = 0;   // where in the file the current part's data goes
    qint64 m_memPos = 0;
    bool m_midLine = false;  // streaming: yEnc data stopped inside a line
};
