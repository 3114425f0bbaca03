#pragma once

#include <QByteArray>
#include <QList>

class NzbFile;

// Writes posted files as an NZB 1.0 document in ISO 8859-1, removed files
// left out (NzbFiles::writeNzb).
class NzbDocumentWriter
{
public:
    static void write(const QList<NzbFile*>& files, QByteArray* out);
};
