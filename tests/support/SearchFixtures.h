#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Pages of the three NZB search sites, shaped as the program reads them:
// BinSearch's HTML result table, NzbIndex's RSS search and NzbCC's answer
// with its two script variables. Tests and the benchmark serve or parse them.
namespace SearchFixtures {

struct BinSearchRow
{
    QByteArray id;
    QByteArray subject;   // as in the page: percent- and entity-encoded
    QByteArray details1;  // first line of the details; empty: no details line
    QByteArray details2;
    QByteArray poster;
    QList<QByteArray> groups;
    QByteArray age;
};

inline QByteArray binSearchRowHtml(const BinSearchRow& row)
{
    QByteArray html = "<tr><td><input type=\"checkbox\" name=\"" + row.id + "\"></td>";
    html += "<td><span class=\"s\">" + row.subject + "</span>";
    if (!row.details1.isEmpty())
        html += " <a href=\"/details?id=" + row.id + "\">details</a>" + row.details1 + "<br>" + row.details2 +
                "<br></td>";
    html += "<td><a href=\"/?q=" + row.poster + "\">" + row.poster + "</a></td><td>";
    for (int i = 0; i < row.groups.size(); ++i) {
        if (i)
            html += "<br>";
        html += "<a href=\"/browse?g=" + row.groups.at(i) + "\">" + row.groups.at(i) + "</a>";
    }
    html += "<td>" + row.age + "\n";
    return html;
}

// A whole result page; nextMarker, when not empty, is the link to the next
// page as the site writes it.
inline QByteArray binSearchPage(const QList<BinSearchRow>& rows, const QByteArray& nextMarker = QByteArray())
{
    QByteArray page = "<html><head><title>BinSearch</title></head><body>\n<table class=\"xMenuT\">\n";
    for (const BinSearchRow& row : rows)
        page += binSearchRowHtml(row);
    page += "</table>\n";
    if (!nextMarker.isEmpty())
        page += "<a href=\"/?q=x" + nextMarker + "\">&gt;</a>\n";
    page += "</body></html>\n";
    return page;
}

inline QList<BinSearchRow> manyBinSearchRows(int count)
{
    QList<BinSearchRow> rows;
    for (int i = 0; i < count; ++i)
        rows.append({QByteArray::number(100000 + i),
                     "Show.S01E" + QByteArray::number(i) + ".720p &quot;x&quot;",
                     "size: " + QByteArray::number(100 + i) + ".5&nbsp;MB, parts available:",
                     QByteArray::number(i % 50) + " / 50",
                     "poster" + QByteArray::number(i) + "@example.invalid",
                     {"alt.binaries.teevee", "alt.binaries.multimedia"},
                     QByteArray::number(i % 900) + "d"});
    return rows;
}

struct NzbIndexItem
{
    QByteArray title;
    QByteArray date;
    QByteArray enclosure;    // empty: no enclosure
    QByteArray description;  // the description's HTML, unescaped; empty: none
};

inline QByteArray xmlEscaped(const QByteArray& text)
{
    QByteArray out = text;
    out.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
    return out;
}

// The description NzbIndex writes: the group, the size, the parts with
// their colour and the poster at their places.
inline QByteArray nzbIndexDescription(const QByteArray& group, const QByteArray& size,
                                      const QByteArray& color, const QByteArray& parts,
                                      const QByteArray& poster, const QByteArray& more)
{
    return "<p><b>" + group + "</b><br/><b>" + size + "</b><br/><i>x</i><i>y</i><font" +
           (color.isEmpty() ? QByteArray() : " color=\"" + color + "\"") + ">" + parts + "</font><b>" +
           poster + "</b><i>z</i><i>" + more + "</i></p>";
}

inline QByteArray nzbIndexRss(const QList<NzbIndexItem>& items)
{
    QByteArray rss = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\">\n<channel>\n"
                     "<title>NzbIndex</title>\n";
    for (const NzbIndexItem& item : items) {
        rss += "<item><title>" + xmlEscaped(item.title) + "</title><link>http://example.invalid/</link>";
        if (!item.description.isEmpty())
            rss += "<description>" + xmlEscaped(item.description) + "</description>";
        rss += "<pubDate>" + item.date + "</pubDate>";
        if (!item.enclosure.isEmpty())
            rss += "<enclosure url=\"" + xmlEscaped(item.enclosure) + "\" length=\"100\" type=\"text/xml\"/>";
        rss += "</item>\n";
    }
    rss += "</channel>\n</rss>\n";
    return rss;
}

struct NzbCcRow
{
    QByteArray id;  // empty: a row without a key
    QByteArray title;
    QByteArray poster;
    QByteArray description;
    QByteArray groups;  // blank-separated
    QByteArray sizeMb;  // empty: no size
    QByteArray age;
    QByteArray parts;
};

inline QByteArray nzbCcRowText(const NzbCcRow& row)
{
    QByteArray text = "[";
    if (row.id.isEmpty())
        text += "\"" + row.title + "\"\",";
    else
        text += row.id + ",\"" + row.title + "\"\",";
    text += "\"" + row.poster + "\",\"" + row.description + "\",\"" + row.groups + "\",";
    if (row.sizeMb.isEmpty())
        text += "\"" + row.age + "\"\",";
    else
        text += row.sizeMb + ",\"" + row.age + "\"\",";
    text += "\"" + row.parts + "\",\"1\"]";
    return text;
}

inline QByteArray nzbCcAnswer(const QByteArray& total, const QList<NzbCcRow>& rows)
{
    QByteArray answer = "<html><head><script type=\"text/javascript\">\nvar t=" + total + ";var d=[";
    for (int i = 0; i < rows.size(); ++i) {
        if (i)
            answer += ",";
        answer += nzbCcRowText(rows.at(i));
    }
    answer += "];dt=1;\n</script></head><body></body></html>\n";
    return answer;
}

// An NZB of one file with the given subject (UTF-8) and article ids.
inline QByteArray nzb(const QByteArray& subject, const QList<QByteArray>& ids)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                      "<file poster=\"p&#233;ter@example.invalid\" date=\"1700000000\" subject=\"" +
                      subject + "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>\n";
    for (int i = 0; i < ids.size(); ++i)
        text += "<segment bytes=\"1000\" number=\"" + QByteArray::number(i + 1) + "\">" + ids.at(i) +
                "</segment>\n";
    text += "</segments>\n</file>\n</nzb>\n";
    return text;
}

}  // namespace SearchFixtures
