#pragma once

#include <QList>
#include <QString>

class NzbFile;

// The order an NZB's files are handed to the connections. The list order
// compares subjects as plain text, so "[10/29]" comes before "[2/29]" and a
// RAR set would arrive from its middle: the early extraction, which reads
// volumes in order, would then wait for the first ones until the end.
class DownloadOrder
{
public:
    // files with their RAR files (subject holding ".rar", as the list's
    // order tells them) in natural order of their subjects, in the places
    // RAR files held; every other file keeps its place.
    static QList<NzbFile*> forHandOut(const QList<NzbFile*>& files);

    // a before b with runs of digits compared as numbers ("a2" < "a10"),
    // the rest by UTF-16 code units; equal numbers with more leading zeros
    // come first, so distinct texts never compare equal.
    static bool naturalLess(const QString& a, const QString& b);
};
