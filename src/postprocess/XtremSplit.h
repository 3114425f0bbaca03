#pragma once

#include <QByteArray>

#include "postprocess/AbstractSplit.h"

// Joiner of XtremSplit sets: Clip.001.xtm, Clip.002.xtm ...; the first part
// starts with a header naming the joined file and giving its size and the
// number of parts.
class XtremSplit : public AbstractSplit
{
public:
    // Header fields, read from byte 40 of the first part.
    struct Header
    {
        QString name;  // name field cut by the length byte (not yet made safe)
        bool flag = false;
        quint32 partCount = 0;
        quint64 totalSize = 0;
    };
    static constexpr int headerOffset = 40;
    static constexpr int headerFieldsSize = 64;  // length 1, name 50, flag 1, parts 4, size 8
    static constexpr int dataOffset = headerOffset + headerFieldsSize;

    explicit XtremSplit(const QString& firstPart, QObject* parent = nullptr);

    bool unsplit(QString destination) override;
    bool unsplitStream(StreamingContext* context) override;
    void setFile(QString firstPart) override;
    QString outputFileName() override;

    // Decodes the 64 header bytes that start at byte 40; false when fewer are given.
    static bool parseHeader(const QByteArray& fields, Header& header);
    // The joined file's name from the length byte and the 50-byte name field.
    static QString decodeName(qint8 length, const QByteArray& nameField);

    QString partPath(quint64 number) const;
    QString partFileName(quint64 number) const;

private:
    // The first part's ".xtm", as its name writes it.
    QString extension = QStringLiteral(".xtm");
    bool readHeader(QFile& first);
    bool wouldOverwritePart(const QString& destination) const;
    // Shared by both joins; context null for the plain join.
    bool join(const QString& destination, StreamingContext* context);
};
