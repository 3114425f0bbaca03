// Arbitrary bytes as an NzbIndex page and as a hit's description: whatever
// the scanner reads must be exactly what Qt's XML readers read.
#include "app/XmlNesting.h"
#include "search/NzbIndexScanner.h"
#include "search/NzbIndexStreamReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
void compareCells(const QByteArray& html)
{
    // Deeper than the bound, or declaring entities, the readers refuse on purpose.
    if (!XmlNesting::withinBound(html) || XmlNesting::declaresEntities(html))
        return;
    QList<NzbIndexScanner::Cell> scanned;
    // The scanner may decline a text by returning false, and then nothing is compared; once it
    // accepts, its cells must match the stream reader's in number, order and content.
    if (!NzbIndexScanner::scanCells(html, 10, &scanned))
        return;
    const QList<NzbIndexScanner::Cell> read = NzbIndexStreamReader::cells(QString::fromUtf8(html), 10);
    if (scanned.size() != read.size())
        std::abort();
    for (int i = 0; i < read.size(); ++i) {
        const NzbIndexScanner::Cell& a = scanned.at(i);
        const NzbIndexScanner::Cell& b = read.at(i);
        if (a.value != b.value || a.hasColor != b.hasColor || a.color != b.color)
            std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    compareCells(input);
    if (!XmlNesting::withinBound(input) || XmlNesting::declaresEntities(input))
        return 0;
    QList<NzbIndexScanner::Item> scanned;
    if (!NzbIndexScanner::scanItems(input, &scanned))
        return 0;
    QList<NzbIndexScanner::Item> read;
    // Once the scanner has accepted the input, a failure of the stream reader counts as a mismatch
    // too. Equal sizes are also what lets the loop below index both lists with one counter.
    if (!NzbIndexStreamReader::items(input, &read) || read.size() != scanned.size())
        std::abort();
    for (int i = 0; i < read.size(); ++i) {
        const NzbIndexScanner::Item& a = scanned.at(i);
        const NzbIndexScanner::Item& b = read.at(i);
        // The scanner hands a description over either as raw UTF-8 or as a QString; a null
        // descriptionUtf8, as opposed to an empty one, means the text is in description.
        const QString description =
                a.descriptionUtf8.isNull() ? a.description : QString::fromUtf8(a.descriptionUtf8);
        // The flags are compared besides the texts because QString's == treats null and empty
        // alike: a missing title and an empty one would otherwise pass as equal.
        if (a.hasTitle != b.hasTitle || a.title != b.title || a.hasDate != b.hasDate || a.date != b.date ||
            a.hasEnclosure != b.hasEnclosure || a.hasUrl != b.hasUrl || a.url != b.url ||
            a.hasDescription != b.hasDescription || description != b.description)
            std::abort();
        if (!a.descriptionUtf8.isNull())
            compareCells(a.descriptionUtf8);
    }
    return 0;
}
