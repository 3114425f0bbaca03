// Pictures of the search page with a result tab of each site, filled from
// small sample answers read by the sites' own parsers (no network).
#include "mainwindow/PageScreenshotsSearch.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QTabWidget>

#include "QsLog/QsLog.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/ui/FrameSearchResults.h"
#include "search/ui/SearchPanel.h"

namespace {

QString binSearchSample()
{
    // The columns are id, title, size text, parts, poster and age. Accents are percent-encoded
    // UTF-8, so "Caf%C3%A9" stands for Café and the table stays plain ASCII, as QLatin1String
    // needs. The second row has parts missing, 901 of 960, and marks them in red.
    const char* rows[][6] = {
            {"1001", "Big.Buck.Bunny.2008.1080p &quot;bbb.part01.rar&quot; yEnc",
             "size: 1.2&nbsp;GB, parts available:", "1642 / 1642", "blender@example.invalid", "12d"},
            {"1002", "Sintel.2010.720p &quot;sintel.par2&quot;", "size: 700.5&nbsp;MB, parts available:",
             "<font color='red'>901 / 960</font>", "durian@example.invalid", "3h"},
            {"1003", "Caf%C3%A9 Concert [5/12] &quot;cafe.mp3&quot;",
             "size: 85&nbsp;MB, parts available:", "12 / 12", "J%C3%BCrgen@example.invalid", "45m"},
            {"1004", "Elephants.Dream &quot;ed.nfo&quot;", "", "", "orange@example.invalid", "2d"},
    };
    QString page = QStringLiteral("<table>");
    for (const auto& row : rows) {
        page += QStringLiteral(
                        "<tr><td><input type=\"checkbox\" name=\"%1\"></td><td><span class=\"s\">%2</span>")
                        .arg(QLatin1String(row[0]), QLatin1String(row[1]));
        // The fourth row has an empty size text, so it gets no details link, size or parts. That
        // puts a post without these fields in front of the parser.
        if (*row[2])
            page += QStringLiteral(" <a href=\"/d\">details</a>%1<br>%2<br></td>")
                            .arg(QLatin1String(row[2]), QLatin1String(row[3]));
        page += QStringLiteral("<td><a href=\"/p\">%1</a></td><td><a href=\"/g\">alt.binaries.movies</a><br>"
                               "<a href=\"/g\">alt.binaries.hdtv</a><td>%2")
                        .arg(QLatin1String(row[4]), QLatin1String(row[5]));
    }
    return page + QStringLiteral("</table>");
}

QByteArray nzbIndexSample()
{
    QByteArray rss = "<rss><channel>";
    // The columns are title, size, colour, file count and contents. The incomplete item, 901 of
    // 960 files, has a different colour from the two complete ones. The accent is given as its two
    // UTF-8 bytes, and the space after it ends the escape.
    const char* items[][5] = {{"Big Buck Bunny 1080p", "1.2 GB", "#3DA233", "1642 files", "12 par2"},
                              {"Sintel 720p", "700 MB", "#C20000", "901 of 960 files", "8 par2"},
                              {"Caf\xC3\xA9 Concert", "85 MB", "#3DA233", "12 files", "1 nfo"}};
    for (const auto& item : items) {
        const QByteArray description = QByteArray("<p><b>alt.binaries.movies</b><br/><b>") + item[1] +
                                       "</b><br/><i>-</i><i>-</i><font color=\"" + item[2] + "\">" + item[3] +
                                       "</font><b>poster@example.invalid</b><i>-</i><i>" + item[4] +
                                       "</i></p>";
        QByteArray escaped = description;
        // The description is HTML carried as text inside XML, so its markup has to be escaped. The
        // ampersand goes first: done last, it would turn the "&lt;" just made into "&amp;lt;".
        escaped.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        rss += QByteArray("<item><title>") + item[0] + "</title><description>" + escaped +
               "</description><pubDate>Sun, 13 Dec 2026 09:00:00 GMT</pubDate>"
               "<enclosure url=\"https://www.example.invalid/1.nzb\"/></item>";
    }
    return rss + "</channel></rss>";
}

QString nzbCcSample()
{
    // A script with two rows of nine values each: id, title, poster, file, groups, size, age,
    // parts and a last "1". Titles come both with bold tags and with entities, and some strings
    // end in two quotes, so the parser meets each form.
    return QStringLiteral(
            "var t=60;var d=[[31,\"<b>Big Buck Bunny<\\/b> 1080p\"\",\"blender\",\"bbb.part01.rar\","
            "\"alt.binaries.movies alt.binaries.hdtv\",1229,\"12 d\"\",\"1642/1642\",\"1\"],"
            "[32,\"Sintel &quot;720p&quot;\"\",\"durian\",\"sintel.par2\",\"alt.binaries.movies\",700,\"3 "
            "h\"\","
            "\"960/960\",\"1\"]];dt=1;");
}

}  // namespace

// Opens one result tab per site, feeds it a sample answer and grabs the whole window, then takes
// one more picture at the least width. Nothing is changed unless the tab widget, the search page
// and the panel are all there.
void PageScreenshotsSearch::write(QMainWindow* window, SearchPanel* panel, const QString& folder,
                                  QStringList* written)
{
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    QWidget* page = window->findChild<QWidget*>(QStringLiteral("tabSearch"));
    if (!tabs || !page || !panel)
        return;
    tabs->setCurrentWidget(page);
    const struct
    {
        int engine;
        const char* file;
    } shots[] = {{FrameSearchResults::EngineBinSearch, "page-search-binsearch.png"},
                 {FrameSearchResults::EngineNzbIndex, "page-search-nzbindex.png"},
                 {FrameSearchResults::EngineNzbCc, "page-search-nzbcc.png"}};
    for (const auto& shot : shots) {
        FrameSearchResults* frame = panel->addResultTab(shot.engine, QStringLiteral("open movies"), true);
        // Each sample goes to the parser of its own site. The last branch takes whatever is not
        // matched above, so an engine added to the table needs a branch here or it would be fed
        // the BinSearch page.
        if (shot.engine == FrameSearchResults::EngineNzbIndex)
            frame->nzbIndexClient()->parseRss(nzbIndexSample());
        else if (shot.engine == FrameSearchResults::EngineNzbCc)
            frame->nzbCcClient()->parseAnswer(nzbCcSample());
        else
            frame->binSearchClient()->parseResultsPage(binSearchSample());
        // Called after the parsing, so the client already holds the sample results when they are
        // to be shown.
        frame->showResults(shot.engine, QStringLiteral("open movies"));
        QCoreApplication::processEvents();
        const QString path = folder + QLatin1Char('/') + QLatin1String(shot.file);
        if (window->grab().save(path, "PNG"))
            written->append(path);
        else
            QLOG_WARN() << "Could not write the screenshot" << path;
    }
    // The page at the window's least width, where its option boxes scroll.
    const QSize size = window->size();
    // Only the width shrinks. The sample tabs are still open, so this picture has results in it as
    // well.
    window->resize(window->minimumWidth(), size.height());
    QCoreApplication::processEvents();
    const QString path = folder + QLatin1String("/page-search-least-width.png");
    if (window->grab().save(path, "PNG"))
        written->append(path);
    else
        QLOG_WARN() << "Could not write the screenshot" << path;
    // The size is put back before the tabs are closed, so the pictures that follow start from the
    // usual window.
    window->resize(size);
    QCoreApplication::processEvents();
    panel->slotSearchCloseAllTabs();
}
