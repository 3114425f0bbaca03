#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class NzbFile;
class QByteArray;
class QDataStream;

// One article of a posted file. Half a million of these can be alive at
// once, so the article size and number are kept as integers while their
// text is the plain decimal form (the usual case) and the raw article path
// is derived from the folder and the number unless it was set otherwise.
class NzbSegment : public QObject
{
    Q_OBJECT

public:
    explicit NzbSegment(QObject* parent = nullptr);
    ~NzbSegment() override;

    void setNzbFile(NzbFile* file) { nzbFile = file; }
    NzbFile* getNzbFile() const { return nzbFile; }

    QString getBytes() const;
    QString getNumber() const;
    QString getMessageId() const { return messageId; }
    QString getTempFilePath() const;
    QString getTempFolder() const { return tempFolder; }

    void setBytes(const QString& text);
    void setNumber(const QString& text);
    // The same from ASCII text (the NZB reader's fast path).
    void setBytesAscii(const char* text, int length);
    void setNumberAscii(const char* text, int length);
    void setMessageId(const QString& text) { messageId = text; }
    void setTempFilePath(const QString& path);
    void setTempFolder(const QString& folder) { tempFolder = folder; }

    // The size read as an unsigned number, 0 when the text is not a number.
    quint64 getBytesValue() const { return bytesValue; }
    // The number read as an int, 0 when the text is not a number: the key in
    // the file's segment list and the name of the raw article file.
    int getNumberValue() const { return numberValue; }

    bool isDone() const { return downloaded || spare; }
    bool isFailed() const { return failed; }
    bool isMissing() const { return missing; }
    bool isDownloaded() const { return downloaded; }
    bool isSpare() const { return spare; }
    bool isCounted() const { return counted; }

    void setDownloaded();
    void setFailed();
    void setMissing();
    // The article arrived but did not decode cleanly: kept as failed, so the
    // damage outlives a restart; the file's counts stay as they are.
    void setDecodeFailed();
    void resetState();

    QStringList getGroups() const;

    // An NZB may list one number twice: the other entries' message ids,
    // tried in turn once the current one is missing everywhere.
    bool hasAlternative() const { return !alternativeIds.isEmpty(); }
    // Moves on to the next listed id; false when none is left.
    bool takeNextAlternative();
    QStringList alternativeIds;

    // The message id as the queue record keeps it: the alternatives still to
    // try follow the id, each after a line feed, so an older record reads as
    // one plain id. When an id holds line feeds around it (an NZB that writes
    // each id on a line of its own), each after a NUL instead.
    QString storedMessageId() const;
    // The stored form is the id alone.
    bool storesPlainId() const;
    void setStoredMessageId(const QString& stored);

    // Record streaming helpers (see the QDataStream operators).
    void writeRecord(QDataStream& out) const;
    void readRecord(QDataStream& in);

    NzbFile* nzbFile = nullptr;
    QStringList serversTried;
    int retryCount = 0;
    bool downloaded = false;
    bool spare = false;
    bool failed = false;
    bool missing = false;
    bool counted = false;
    int decodeStatus = 0;
    QByteArray* data = nullptr;
    QString decodedFileName;
    quint64 partOffset = 0;
    QString errorText;

private:
    void setFinalState(bool& flag);

    QString messageId;
    QString bytesText;     // unused while bytesPlain
    QString numberText;    // unused while numberPlain
    QString tempFilePath;  // unused while tempPathDerived
    QString tempFolder;
    quint64 bytesValue = 0;
    int numberValue = 0;
    bool bytesPlain = false;   // the text is the plain decimal of bytesValue
    bool numberPlain = false;  // the text is the plain decimal of numberValue
    bool tempPathDerived = false;

    friend class NzbFile;
    friend class NzbRecordCodec;
};

QDataStream& operator<<(QDataStream& out, const NzbSegment& segment);
QDataStream& operator>>(QDataStream& in, NzbSegment& segment);
