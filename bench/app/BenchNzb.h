#pragma once

#include <QByteArray>

// An NZB of the given number of segments spread over files, each file a
// multi-part RAR volume of 716,800-byte articles, for the window's
// benchmarks. tag keeps the message ids of several NZBs apart.
inline QByteArray makeBenchNzb(int files, int segments, const QByteArray& tag = QByteArray("f"))
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    const int perFile = segments / files;
    int made = 0;
    for (int f = 0; f < files; ++f) {
        const int count = f == files - 1 ? segments - made : perFile;
        text += " <file poster=\"bench@example.invalid\" date=\"1300000000\" subject=\"bench &quot;big.part" +
                QByteArray::number(f + 1) + ".rar&quot; yEnc (1/" + QByteArray::number(count) +
                ")\">\n  <groups><group>alt.binaries.bench</group></groups>\n  <segments>\n";
        for (int s = 1; s <= count; ++s)
            text += "   <segment bytes=\"716800\" number=\"" + QByteArray::number(s) + "\">" + tag +
                    QByteArray::number(f) + "s" + QByteArray::number(s) + "@bench.invalid</segment>\n";
        text += "  </segments>\n </file>\n";
        made += count;
    }
    return text + "</nzb>\n";
}
