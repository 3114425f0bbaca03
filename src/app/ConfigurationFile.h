#pragma once

#include <QByteArray>
#include <QString>

class QDomDocument;

// The configuration file on disk, as a whole: read and recognised as ours,
// or written in one piece, readable by its owner only.
class ConfigurationFile
{
public:
    // The bytes and parsed document of one configuration file; false with the
    // reason when it cannot be read, is empty or is not XML.
    static bool read(const QString& path, QDomDocument* document, QByteArray* content, QString* error);
    // False when the file could not be written whole; the previous one is
    // then as it was.
    static bool write(const QByteArray& content, const QString& path);
};
