#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class NzbFiles;

// Reads NZB documents into the download model. Element and attribute names
// are compared without regard to case; values are kept as they are.
class NzbParser : public QObject
{
    Q_OBJECT

public:
    explicit NzbParser(QObject* parent = nullptr);
    ~NzbParser() override;

    // A new NzbFiles owned by the caller, or null with error set. For a
    // malformed document, detail (when given) gets the XML reader's line,
    // column and message.
    static NzbFiles* parse(const QByteArray& data, QString& error, QString* detail = nullptr);
    // As parse, for a file; a title and password carried in the file name
    // ("title {{password}}.nzb" or "title password=secret.nzb") are taken out.
    static NzbFiles* parseFile(const QString& path, QString& error, QString* detail = nullptr);

    // As parse, always through QXmlStreamReader (parse takes a faster road
    // for the usual documents and falls back to this for all others).
    static NzbFiles* parseWithStreamReader(const QByteArray& data, QString& error, QString* detail = nullptr);

    // The two password forms of a file name (the name alone, no folder).
    // False when the name carries neither.
    static bool passwordFromFileName(const QString& fileName, QString* title, QString* password);
};
