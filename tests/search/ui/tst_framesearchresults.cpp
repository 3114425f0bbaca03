// One result tab against a loopback server serving the sites' pages: the
// rows it shows for each site (texts, colours, keys, sort order), paging
// with its way back on a failed page, the messages of a failed or empty
// search, which rows a fetch takes and one fetch at a time, the title as
// plain text, and a tab closed while its table fills or its answer is read.
#include <QtTest>
#include <QtWidgets>

#include "FakeHttpServer.h"
#include "HeldGate.h"
#include "LiveObjects.h"
#include "ProgramFolder.h"
#include "SearchFixtures.h"
#include "SearchSiteTest.h"
#include "app/ParseAside.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/ui/FrameSearchResults.h"

using namespace SearchFixtures;

namespace {
// Milliseconds a signal or condition may take to come. It only bounds a hang: the waits return as
// soon as the event is there, so a large value does not slow a passing run.
const int kWait = 10000;

// The reading of a site's answer, held by a test.
struct ParseTag
{};
using HeldParse = HeldGate<ParseTag>;

// Lets one data-driven test run for several sites: the value picks the start call and, where
// needed, the answers the server gives.
enum Site { SiteBinSearch, SiteNzbIndex, SiteNzbCc };
}  // namespace
// Test data travels in a QVariant, which needs the enum known as a meta type. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Site)

class TestFrameSearchResults : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // Shared by all tests of the class, so requests logged by earlier tests are still counted.
    // Tests that count requests compare with a number taken just before.
    FakeHttpServer server;

    // This and the two helpers below find widgets by object name, so the names are part of what
    // the tests depend on.
    QTableWidget* table(FrameSearchResults& frame)
    {
        return frame.findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"));
    }
    QString label(FrameSearchResults& frame, const char* name)
    {
        return frame.findChild<QLabel*>(QLatin1String(name))->text();
    }
    bool enabled(FrameSearchResults& frame, const char* name)
    {
        return frame.findChild<QPushButton*>(QLatin1String(name))->isEnabled();
    }
    // Waits for the tab's end of search: its error flag and message.
    QList<QVariant> waitSearch(FrameSearchResults& frame, const std::function<void()>& start)
    {
        // The spy has to exist before start() runs. wait() counts only signals that come while it
        // waits, so the end of a search must arrive through the event loop after start() has
        // returned.
        QSignalSpy spy(&frame, &FrameSearchResults::signalSearchFinished);
        start();
        // The empty list stands for no end within kWait, or for more than one.
        if (!spy.wait(kWait) || spy.size() != 1)
            return {};
        return spy.first();
    }
    // With these fixed arguments the client asks for q=<text>&max=25&adv_age=&server=, the query
    // pagingAndAFailedPage spells out in the paths it answers. A change here has to be made there
    // too.
    QList<QVariant> binSearch(FrameSearchResults& frame, const QString& text)
    {
        return waitSearch(frame,
                          [&] { frame.startBinSearch(text, 11, 0, 0, false, false, 0, 0, QString(), 1); });
    }

private slots:
    void initTestCase()
    {
        // The result is not used: the call makes sure the counter exists before the first frame
        // does, for closedWhileTheAnswerIsRead().
        LiveObjects::instance();
        // The hook runs on the thread that reads an answer. After HeldParse's hold() the reading
        // stops there until release(); with no hold set it goes straight on.
        ParseAside::setHoldForTests([] { HeldParse::instance().holdHere(); });
        QVERIFY(SearchSiteTest::prepare(root, server));
        AppConfiguration* config = AppConfiguration::getInstance();
        // One server plays all three sites, told apart by the first part of the path: /bs/, /rss/
        // and /cc/.
        config->setBinSearchUrl(QString::fromLatin1(server.baseUrl() + "/bs/"));
        config->setNzbIndexUrl(QString::fromLatin1(server.baseUrl() + "/rss/"));
        config->setNzbCcUrl(QString::fromLatin1(server.baseUrl() + "/cc/"));
        config->setCache(root.filePath(QStringLiteral("cache")));
    }

    // Runs before each test and each data row. fontSize() changes this setting, while
    // binSearchRows() counts on 0, which gives 8 points.
    void init() { AppConfiguration::getInstance()->setSearchFontSize(0); }
    // Runs also when a failed check has left a test early, so a reading still held does not block
    // the tests that follow.
    void cleanup() { HeldParse::instance().release(); }

    void binSearchRows()
    {
        // Four shapes of a row: complete, one part short, without size and parts, and with a size
        // line that lacks the comma.
        const QList<BinSearchRow> rows = {
                {"111",
                 "green",
                 "size: 1.2&nbsp;GB, parts available:",
                 "5 / 5",
                 "p1",
                 {"g1", "g2"},
                 "3d<!--"},
                {"222",
                 "red",
                 "size: 1.2&nbsp;GB, parts available:",
                 "<font color='red'>4 / 5</font>",
                 "p2",
                 {"g"},
                 "1h"},
                {"333", "none", QByteArray(), QByteArray(), "p3", {"g"}, "20m"},
                {"444", "no comma", "size 3 MB parts available:", "2 / 2", "p4", {"g"}, "2d"},
        };
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(rows)));
        FrameSearchResults frame;
        const QList<QVariant> end = binSearch(frame, QStringLiteral("a search"));
        QCOMPARE(end, (QList<QVariant>{false, QString()}));
        QTableWidget* t = table(frame);
        QCOMPARE(t->rowCount(), 4);
        QCOMPARE(t->columnCount(), 7);
        // Sorted by the header's column (none chosen: the site's order).
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("green"));
        // The blanks in front, and the line feed after the age, belong to the cell texts, so a
        // change of the padding shows up here.
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral(" 1.2 GB"));
        QCOMPARE(t->item(0, 3)->text(), QStringLiteral(" 3d\n"));
        QCOMPARE(t->item(0, 4)->text(), QStringLiteral(" g1 - g2"));
        QCOMPARE(t->item(0, 5)->text(), QStringLiteral("  5 / 5"));
        QCOMPARE(t->item(0, 6)->text(), QStringLiteral(" p1"));
        // Column 0 carries the check box and, under Qt::UserRole, the site's id for the row.
        QCOMPARE(t->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("111"));
        QCOMPARE(t->item(0, 0)->checkState(), Qt::Unchecked);
        // The parts decide the colour of the title: 5 / 5 is green, 4 / 5 is red, and a row that
        // gives no parts stays black.
        QCOMPARE(t->item(0, 1)->foreground().color(), QColor(Qt::darkGreen));
        QCOMPARE(t->item(1, 1)->foreground().color(), QColor(Qt::red));
        QCOMPARE(t->item(1, 2)->text(), QStringLiteral(" 1.2 GB"));
        QCOMPARE(t->item(1, 5)->text(), QStringLiteral("  4 / 5"));
        QCOMPARE(t->item(2, 1)->foreground().color(), QColor(Qt::black));
        QCOMPARE(t->item(2, 2)->text(), QStringLiteral(" ?"));
        QCOMPARE(t->item(2, 5)->text(), QStringLiteral(" ?"));
        // Without the comma the size is not found and shows as ?, yet the parts 2 / 2 are still
        // read and turn the title green.
        QCOMPARE(t->item(3, 1)->foreground().color(), QColor(Qt::darkGreen));
        QCOMPARE(t->item(3, 2)->text(), QStringLiteral(" ?"));
        QCOMPARE(t->item(3, 1)->font().pointSize(), 8);
        QCOMPARE(label(frame, "labelInfoNbResults"), QStringLiteral("4 result(s)"));
        QCOMPARE(label(frame, "labelSearchTitle"), QStringLiteral("a search"));

        // The size and age columns sort by value.
        t->sortItems(3, Qt::AscendingOrder);
        // In minutes these are 20, 60 and 2880. Sorted as text, 1h would come before 20m.
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("none"));      // 20m
        QCOMPARE(t->item(1, 1)->text(), QStringLiteral("red"));       // 1h
        QCOMPARE(t->item(2, 1)->text(), QStringLiteral("no comma"));  // 2d
    }

    // The search text may come from a page's link: the tab's title shows
    // it as it reads, never as markup.
    void titleShowsTheTextAsItReads()
    {
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        FrameSearchResults frame;
        // An image, a tag and an entity: three things that rich text would load, swallow or
        // change.
        const QString text = QStringLiteral("<img src=\"file:///etc/x.png\"> <b>bold</b> &amp;");
        QCOMPARE(binSearch(frame, text).value(0).toBool(), false);
        auto* title = frame.findChild<QLabel*>(QStringLiteral("labelSearchTitle"));
        QCOMPARE(title->text(), text);
        // text() gives back what was set whatever the format is, so only this check shows that the
        // label does not render the tags.
        QCOMPARE(title->textFormat(), Qt::PlainText);
    }

    void longTextsAreShownInPart_data()
    {
        QTest::addColumn<int>("chars");
        QTest::addColumn<bool>("whole");
        // 200 characters stay below the limit of 1024 checked further down and are shown whole;
        // 500000 must be cut.
        QTest::newRow("ordinary") << 200 << true;
        QTest::newRow("half a megabyte") << 500000 << false;
    }

    // A site's subject, poster and groups can be of any length: the table
    // shows their start (painting them whole froze the window for seconds);
    // the row's key, what a fetch sends, stays as the site gave it.
    void longTextsAreShownInPart()
    {
        QFETCH(int, chars);
        QFETCH(bool, whole);
        // The markers tell which part of the text is shown: a whole text has both, a cut one only
        // the first.
        QByteArray text = "first-marker+";
        while (text.size() < chars)
            text += "word+";
        text += "last-marker";
        server.setResponse("/bs/", FakeHttpServer::answer(
                                           200, binSearchPage({{"777", text, "size: 700 MB, parts available:",
                                                                "1 / 1", text, {text}, "1d"}})));
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "long").value(0).toBool(), false);
        QTableWidget* t = table(frame);
        QCOMPARE(t->rowCount(), 1);
        QCOMPARE(t->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("777"));
        // Columns 1, 4 and 6 are subject, groups and poster, which were all given the same long
        // text.
        for (int column : {1, 4, 6}) {
            const QString shown = t->item(0, column)->text().trimmed();
            QVERIFY2(shown.startsWith(QStringLiteral("first-marker")), qPrintable(shown.left(40)));
            QCOMPARE(shown.endsWith(QStringLiteral("last-marker")), whole);
            QVERIFY(shown.size() <= 1024);
        }
    }

    void sizeColumnSortsBySize()
    {
        QList<BinSearchRow> rows;
        // In kilobytes these are 921600, 1572864, 350 and 20480, which gives the order r2, r3, r0,
        // r1. Sorted as text, 1.5 GB would come first.
        const QList<QByteArray> sizes = {"900 MB", "1.5 GB", "350 KB", "20 MB"};
        for (int i = 0; i < sizes.size(); ++i)
            rows.append({QByteArray::number(i),
                         "r" + QByteArray::number(i),
                         "size: " + sizes.at(i) + ", parts available:",
                         "1 / 1",
                         "p",
                         {"g"},
                         "1d"});
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(rows)));
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "x").value(0).toBool(), false);
        table(frame)->sortItems(2, Qt::AscendingOrder);
        QStringList order;
        for (int row = 0; row < 4; ++row)
            order << table(frame)->item(row, 1)->text();
        QCOMPARE(order, (QStringList{"r2", "r3", "r0", "r1"}));
    }

    void fontSize_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("points");
        // Setting 6 gives 14 points, while 7 and -1 give the same 8 points as setting 0.
        QTest::newRow("6") << 6 << 14;
        QTest::newRow("7") << 7 << 8;
        QTest::newRow("-1") << -1 << 8;
    }

    void fontSize()
    {
        QFETCH(int, setting);
        QFETCH(int, points);
        // Set before the frame is built and its rows are filled; init() puts it back to 0 before
        // the next row.
        AppConfiguration::getInstance()->setSearchFontSize(setting);
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "x").value(0).toBool(), false);
        QCOMPARE(table(frame)->item(0, 1)->font().pointSize(), points);
        QCOMPARE(table(frame)->item(0, 0)->font().pointSize(), points);
    }

    // Goes from page 1 to page 2, then to a page 3 that fails, and checks that the frame stands on
    // page 2 again with its rows still shown.
    void pagingAndAFailedPage()
    {
        // Each page carries the link to the next one, first with min=25, then with min=50. The
        // link is escaped as in HTML (&amp;), while the request must carry a plain &, or the
        // server would not find the answer set for that path.
        server.setResponse("/bs/?q=x&max=25&adv_age=&server=",
                           FakeHttpServer::answer(
                                   200, binSearchPage(manyBinSearchRows(3),
                                                      "&amp;max=25&amp;adv_age=&amp;server=&amp;min=25")));
        server.setResponse("/bs/?q=x&max=25&adv_age=&server=&min=25",
                           FakeHttpServer::answer(
                                   200, binSearchPage(manyBinSearchRows(2),
                                                      "&amp;max=25&amp;adv_age=&amp;server=&amp;min=50")));
        server.setResponse("/bs/?q=x&max=25&adv_age=&server=&min=50", FakeHttpServer::answer(500, "down"));
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "x").value(0).toBool(), false);
        // The link in the page turns Next on; on page 1 there is nothing to go back to.
        QVERIFY(enabled(frame, "pushButtonNext"));
        QVERIFY(!enabled(frame, "pushButtonBack"));
        QCOMPARE(label(frame, "labelInfoNbResults"), QStringLiteral("3 result(s) - More results available"));

        QCOMPARE(waitSearch(frame, [&] { frame.slotNext(); }).value(0).toBool(), false);
        QCOMPARE(label(frame, "labelPageNumber"), QStringLiteral("2"));
        QCOMPARE(table(frame)->rowCount(), 2);
        QVERIFY(enabled(frame, "pushButtonBack"));

        const QList<QVariant> failed = waitSearch(frame, [&] { frame.slotNext(); });
        QCOMPARE(failed.value(0).toBool(), true);
        // The number is Qt's own and not the HTTP status: a 500 is
        // QNetworkReply::InternalServerError, whose value is 401.
        QCOMPARE(failed.value(1).toString(), QStringLiteral("Network reply error: 401"));
        QCOMPARE(label(frame, "labelPageNumber"), QStringLiteral("2"));
        // The label and the page the frame counts with must agree, since the next click on Back or
        // Next starts from the latter.
        QCOMPARE(frame.getCurrentPage(), 2);
        QCOMPARE(table(frame)->rowCount(), 2);
        // Page 2 had a link to a further page, but after the failure the count stands without the
        // hint at more results.
        QCOMPARE(label(frame, "labelInfoNbResults"), QStringLiteral("2 result(s)"));
    }

    // The user fetches the checked rows of a page while the next page is on
    // its way: the fetch's end leaves Back and Next off until that page is
    // shown (a page started meanwhile dropped the records the table was
    // filled from).
    void fetchEndingDuringAPageLeavesPagingOff_data()
    {
        QTest::addColumn<Site>("site");
        QTest::newRow("BinSearch") << SiteBinSearch;
        QTest::newRow("NzbCC") << SiteNzbCc;
    }

    void fetchEndingDuringAPageLeavesPagingOff()
    {
        QFETCH(Site, site);
        // Enough rows for the table to let the loop run while it fills.
        const int kNextRows = 250;
        // Both branches prepare the same course: a small first page that offers a next one, a
        // second page of kNextRows rows, and an NZB for the fetch.
        if (site == SiteBinSearch) {
            server.setResponse("/bs/?q=paged&max=25&adv_age=&server=",
                               FakeHttpServer::answer(
                                       200, binSearchPage(manyBinSearchRows(3),
                                                          "&amp;max=25&amp;adv_age=&amp;server=&amp;min=25")));
            server.setResponse("/bs/?q=paged&max=25&adv_age=&server=&min=25",
                               FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(kNextRows),
                                                                         "&amp;max=25&amp;adv_age=&amp;server="
                                                                         "&amp;min=50")));
            server.setResponse("/bs/fcgi/nzb.fcgi", FakeHttpServer::answer(200, nzb("paged", {"a@b"})));
        } else {
            const QList<NzbCcRow> rows{{"9", "t", "p", "d", "a b", "700", "1d", "p"}};
            QList<NzbCcRow> next;
            for (int i = 0; i < kNextRows; ++i)
                next.append({QByteArray::number(100 + i), "t", "p", "d", "a b", "700", "1d", "p"});
            // NzbCC gives a total instead of a link: 600 hits against one row served turn Next on.
            // The second page is then asked for with m=25.
            server.setResponse("/cc/q.php?q=paged&r=0", FakeHttpServer::answer(200, nzbCcAnswer("600", rows)));
            server.setResponse("/cc/q.php?q=paged&r=0&m=25",
                               FakeHttpServer::answer(200, nzbCcAnswer("600", next)));
            server.setResponse("/cc/nzb.php", FakeHttpServer::answer(200, nzb("paged", {"a@b"})));
        }
        FrameSearchResults frame;
        const QList<QVariant> first = waitSearch(frame, [&] {
            if (site == SiteBinSearch)
                frame.startBinSearch("paged", 11, 0, 0, false, false, 0, 0, QString(), 1);
            else
                frame.startNzbCc("paged", 0, 1);
        });
        QCOMPARE(first.value(0).toBool(), false);
        QVERIFY(enabled(frame, "pushButtonNext"));
        // Checked on page 1, so that there is a row to fetch once the next page is under way.
        table(frame)->item(0, 0)->setCheckState(Qt::Checked);

        // Made after the first search has ended, so it counts the second page's end alone.
        QSignalSpy pageDone(&frame, &FrameSearchResults::signalSearchFinished);
        // The signal carries an error flag, a message, the path of the saved NZB and the
        // destination folder, in this order.
        QSignalSpy fetched(&frame, &FrameSearchResults::signalNzbDownloaded);
        // The next page stays on its way (its answer is held while read)
        // until the fetch has ended.
        HeldParse::instance().hold("parse");
        // The order is the case under test: the page is started first, and the fetch then still
        // takes the row checked on page 1.
        frame.slotNext();
        frame.downloadSelectedNzb(root.filePath(QStringLiteral("paged")), QString());
        // The fetch can end although the page is held, because the gate stops only the reading of
        // a search answer.
        QVERIFY(fetched.wait(kWait));
        QCOMPARE(fetched.first().at(0).toBool(), false);
        // The page has not ended yet, so if a button were on now, the fetch's end would have
        // turned it on too early.
        QVERIFY(pageDone.isEmpty());
        QVERIFY(!enabled(frame, "pushButtonBack"));
        QVERIFY(!enabled(frame, "pushButtonNext"));

        // The user clicks Back and Next while the page's table fills.
        int clicks = 0;
        QTimer clicker;
        // With an interval of 0 the timer fires each time the event loop is free, so it also gets
        // its turn in the short moments the fill leaves to the loop.
        clicker.setInterval(0);
        connect(&clicker, &QTimer::timeout, [&] {
            QTableWidget* t = table(frame);
            // Lets clicks through only during the fill: rows are there, but sorting is still off
            // and the table still disabled. Once the page is shown, a click on Back would be an
            // ordinary change of page and spoil the checks below.
            if (t->rowCount() == 0 || t->isSortingEnabled() || t->isEnabled())
                return;
            // click() does nothing on a disabled button, so these clicks have an effect only if
            // paging was turned on before the fill was over.
            frame.findChild<QPushButton*>(QStringLiteral("pushButtonBack"))->click();
            frame.findChild<QPushButton*>(QStringLiteral("pushButtonNext"))->click();
            ++clicks;
        });
        clicker.start();
        HeldParse::instance().release();
        QVERIFY(pageDone.wait(kWait));
        clicker.stop();
        // Without a click during the fill the checks below would show nothing. If this fails, the
        // page may be too small for the loop to run while it is filled.
        QVERIFY(clicks > 0);
        // Leaves 300 ms for a second end, which a page started by one of the clicks would bring.
        QVERIFY(!pageDone.wait(300));
        QCOMPARE(pageDone.size(), 1);
        QCOMPARE(pageDone.first().at(0).toBool(), false);
        QCOMPARE(label(frame, "labelPageNumber"), QStringLiteral("2"));
        QCOMPARE(table(frame)->rowCount(), kNextRows);
        QVERIFY(enabled(frame, "pushButtonBack"));
        // Removes the saved NZB, so the next data row finds the folder as this one did.
        QFile::remove(fetched.first().at(2).toString());
    }

    void emptyAndFailedFirstSearches_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("message");
        // A page that arrives with status 200 but has no rows ends the search as an error too,
        // with a message that quotes the search text.
        QTest::newRow("no hit") << FakeHttpServer::answer(200, "<html>no results</html>")
                                << "No result found for \"nothing here\"";
        // Again Qt's number: a 503 is QNetworkReply::ServiceUnavailableError, whose value is 403.
        QTest::newRow("site down") << FakeHttpServer::answer(503, "down") << "Network reply error: 403";
    }

    void emptyAndFailedFirstSearches()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, message);
        server.setResponse("/bs/", response);
        FrameSearchResults frame;
        const QList<QVariant> end = binSearch(frame, "nothing here");
        QCOMPARE(end, (QList<QVariant>{true, message}));
        QCOMPARE(table(frame)->rowCount(), 0);
        // A table is disabled while it is filled; a search that brings no rows must not leave it
        // that way.
        QVERIFY(table(frame)->isEnabled());
    }

    void nzbIndexAndNzbCcRows()
    {
        // For NzbIndex the colour in the description decides the title's: #C20000 gives red,
        // #3DA233 green, and an empty description leaves it black.
        server.setResponse(
                "/rss/",
                FakeHttpServer::answer(
                        200, nzbIndexRss({{"red", "d1", "/1.nzb",
                                           nzbIndexDescription("g", "9 MB", "#C20000", "1", "p", "2")},
                                          {"green", "d2", "/2.nzb",
                                           nzbIndexDescription("g", "8 MB", "#3DA233", "1", "p", "2")},
                                          {"black", "d3", "/3.nzb", QByteArray()}})));
        FrameSearchResults index;
        QCOMPARE(waitSearch(index, [&] { index.startNzbIndex("x", 15, 0, 0, 0, 0); }).value(0).toBool(),
                 false);
        QTableWidget* t = table(index);
        QCOMPARE(t->rowCount(), 3);
        // The key is the full address of the NZB, the link /1.nzb behind the server's address,
        // where BinSearch and NzbCC keep an id.
        QCOMPARE(t->item(0, 0)->data(Qt::UserRole).toString(),
                 QString::fromLatin1(server.baseUrl() + "/1.nzb"));
        QCOMPARE(t->item(0, 1)->foreground().color(), QColor(Qt::red));
        QCOMPARE(t->item(1, 1)->foreground().color(), QColor(Qt::darkGreen));
        QCOMPARE(t->item(2, 1)->foreground().color(), QColor(Qt::black));
        QCOMPARE(t->item(0, 2)->text(), QStringLiteral(" 9 MB"));
        QCOMPARE(t->item(0, 5)->text(), QStringLiteral(" 1 - 2"));
        QVERIFY(!enabled(index, "pushButtonNext"));
        QVERIFY(!enabled(index, "pushButtonBack"));

        server.setResponse("/cc/q.php",
                           FakeHttpServer::answer(200, nzbCcAnswer("60", {{"9", "t", "p", "d", "a b", "700",
                                                                           "5 d", "1/1"}})));
        FrameSearchResults cc;
        QCOMPARE(waitSearch(cc, [&] { cc.startNzbCc("x", 0, 1); }).value(0).toBool(), false);
        QCOMPARE(table(cc)->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("9"));
        // The title is put together from two fields, t and d. Below, the bare 700 gets its unit,
        // and the groups "a b" are split at the blank and shown with a comma.
        QCOMPARE(table(cc)->item(0, 1)->text(), QStringLiteral("t - d"));
        QCOMPARE(table(cc)->item(0, 2)->text(), QStringLiteral(" 700 MB"));
        QCOMPARE(table(cc)->item(0, 4)->text(), QStringLiteral(" a, b"));
        QCOMPARE(table(cc)->item(0, 1)->foreground().color(), QColor(Qt::darkGreen));
        // The site counts 60 hits and has served one row, so there is more to ask for.
        QVERIFY(enabled(cc, "pushButtonNext"));
        QCOMPARE(label(cc, "labelInfoNbResults"), QStringLiteral("1 result(s) - More results available"));
    }

    // A site that counts more hits than it serves answers the page past its
    // last hit without one: that page ends the paging instead of offering
    // one empty page after another.
    void emptyNzbCcPageEndsThePaging()
    {
        server.setResponse("/cc/q.php?q=past&r=0",
                           FakeHttpServer::answer(200, nzbCcAnswer("1000", {{"9", "t", "p", "d", "g", "700",
                                                                             "5 d", "1/1"}})));
        server.setResponse("/cc/q.php?q=past&r=0&m=25", FakeHttpServer::answer(200, nzbCcAnswer("1000", {})));
        FrameSearchResults cc;
        QCOMPARE(waitSearch(cc, [&] { cc.startNzbCc("past", 0, 1); }).value(0).toBool(), false);
        QVERIFY(enabled(cc, "pushButtonNext"));

        const QList<QVariant> empty = waitSearch(cc, [&] { cc.slotNext(); });
        QCOMPARE(empty.value(1).toString(), QStringLiteral("No result found for \"past\""));
        // The empty page counts as shown: the number moves on to 2 and Back leads to page 1. A
        // page that fails, as in pagingAndAFailedPage(), leaves the frame on the page before.
        QCOMPARE(label(cc, "labelPageNumber"), QStringLiteral("2"));
        QCOMPARE(label(cc, "labelInfoNbResults"), QStringLiteral("0 result(s)"));
        QVERIFY(!enabled(cc, "pushButtonNext"));
        QVERIFY(enabled(cc, "pushButtonBack"));
    }

    void fetchTakesTheCheckedRows()
    {
        // The six rows get the ids 100000 to 100005 in the site's order, which is how the request
        // bodies below tell the rows apart.
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(6))));
        server.setResponse("/bs/fcgi/nzb.fcgi", FakeHttpServer::answer(200, nzb("s", {"a@b"})));
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "my: show?").value(0).toBool(), false);
        QSignalSpy fetched(&frame, &FrameSearchResults::signalNzbDownloaded);

        // Nothing checked: refused at once, nothing sent.
        const int before = server.requests().size();
        frame.downloadSelectedNzb(root.filePath(QStringLiteral("nzb")), QStringLiteral("/dest"));
        // The refusal is signalled before downloadSelectedNzb() returns, so the spy has it without
        // a wait.
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().at(0).toBool(), true);
        QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("No selected result."));
        QCOMPARE(server.requests().size(), before);

        // Rows 1 and 2 checked, then row 5 double-clicked: row 5 alone.
        table(frame)->item(1, 0)->setCheckState(Qt::Checked);
        table(frame)->item(2, 0)->setCheckState(Qt::Checked);
        // A double click on any cell stands for its row: this one hits column 3, while the check
        // box is in column 0.
        frame.slotItemDoubleClicked(table(frame)->item(5, 3));
        QVERIFY(fetched.wait(kWait));
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(server.bodies().last(), QByteArray("100005=on&action=nzb"));
        QCOMPARE(fetched.last().at(0).toBool(), false);
        // A double click saves into the NZB folder of the cache and, as the check after this one
        // shows, passes no destination. The file is named after the search text "my: show?"
        // without its colon and question mark.
        QCOMPARE(fetched.last().at(2).toString(),
                 AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB/my show.nzb"));
        QCOMPARE(fetched.last().at(3).toString(), QString());

        // Select all: every row, in the order shown.
        table(frame)->sortItems(1, Qt::DescendingOrder);
        frame.findChild<QCheckBox*>(QStringLiteral("checkBoxSelectAll"))->setChecked(true);
        frame.downloadSelectedNzb(root.filePath(QStringLiteral("nzb")), QStringLiteral("/dest"));
        QVERIFY(fetched.wait(kWait));
        // Sorted downwards by title, the last row comes first, so the ids run from 100005 to
        // 100000: the request follows the table and not the site's order.
        QCOMPARE(server.bodies().last(),
                 QByteArray("100005=on&100004=on&100003=on&100002=on&100001=on&100000=on&action=nzb"));
        QCOMPARE(fetched.last().at(3).toString(), QStringLiteral("/dest"));
    }

    // A tab's site client takes one fetch at a time: a double click or a
    // second request while one runs changes no check and sends nothing, and
    // the NZB saved is the answer to the first; then the next one goes.
    void oneFetchAtATime()
    {
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(6))));
        FakeHttpServer::Response slow = FakeHttpServer::answer(200, nzb("first", {"a@b"}));
        // The delay keeps the first fetch running while the double click and the second request
        // below come in.
        slow.delayMs = 300;
        server.setResponse("/bs/fcgi/nzb.fcgi", slow);
        FrameSearchResults frame;
        QCOMPARE(binSearch(frame, "one at a time").value(0).toBool(), false);
        // Counts the NZB requests in the server's log, which also holds those of earlier tests;
        // hence the comparison with postsBefore.
        const auto posts = [this] {
            int count = 0;
            for (const QByteArray& request : server.requests())
                count += request.startsWith("/bs/fcgi/nzb.fcgi") ? 1 : 0;
            return count;
        };
        const int postsBefore = posts();
        QSignalSpy fetched(&frame, &FrameSearchResults::signalNzbDownloaded);
        const QString folder = root.filePath(QStringLiteral("alone"));
        table(frame)->item(1, 0)->setCheckState(Qt::Checked);
        frame.downloadSelectedNzb(folder, QString());
        frame.slotItemDoubleClicked(table(frame)->item(4, 1));
        QCOMPARE(table(frame)->item(1, 0)->checkState(), Qt::Checked);
        QCOMPARE(table(frame)->item(4, 0)->checkState(), Qt::Unchecked);
        frame.downloadSelectedNzb(folder, QString());

        QVERIFY(fetched.wait(kWait));
        // 600 ms is twice the answer's delay, so a second fetch, had one been sent, would have
        // ended by now.
        QVERIFY(!fetched.wait(600));
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.first().at(0).toBool(), false);
        QCOMPARE(posts(), postsBefore + 1);
        QCOMPARE(server.bodies().last(), QByteArray("100001=on&action=nzb"));
        QFile saved(fetched.first().at(2).toString());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), nzb("first", {"a@b"}));

        frame.slotItemDoubleClicked(table(frame)->item(4, 1));
        QVERIFY(fetched.wait(kWait));
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(server.bodies().last(), QByteArray("100004=on&action=nzb"));
    }

    // The table is filled with the event loop running now and then: a tab
    // closed meanwhile (its frame deleted later, as the search page does)
    // goes once the fill is over, and its end is never reported.
    void closedWhileFilling()
    {
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(250))));
        // The QPointer turns null when the frame is destroyed, which is what the test waits for.
        QPointer<FrameSearchResults> frame = new FrameSearchResults;
        QSignalSpy finished(frame.data(), &FrameSearchResults::signalSearchFinished);
        bool closed = false;
        // The signal comes from inside the fill, so the tab is closed in the middle of it. Rows
        // can be inserted many times, and closed lets only the first insertion count.
        connect(table(*frame)->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            if (closed)
                return;
            closed = true;
            // Queued, so that deleteLater() is called when the fill next lets the event loop run,
            // and not from inside the model's signal.
            QMetaObject::invokeMethod(
                    this, [&frame] { frame->deleteLater(); }, Qt::QueuedConnection);
        });
        frame->startBinSearch(QStringLiteral("closed"), 11, 3, 0, false, false, 0, 0, QString(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!frame, kWait);
        QVERIFY(closed);
        // The spy keeps what it has recorded after the frame is gone, so it can still be asked
        // here.
        QCOMPARE(finished.size(), 0);
    }

    // A site's answer is read on a thread of its own: while its reading is
    // held, the window's timer goes on ticking; then the rows are the
    // page's, in its order, and the search ends as before.
    void answerReadWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("rows");
        // The titles of the first and the last row, enough to notice rows that were lost or came
        // out in another order.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("more");
        QTest::newRow("BinSearch") << SiteBinSearch << QByteArray("/bs/")
                                   << binSearchPage(manyBinSearchRows(250)) << 250 << "Show.S01E0.720p \"x\""
                                   << "Show.S01E249.720p \"x\"" << false;
        QList<NzbIndexItem> items;
        for (int i = 0; i < 120; ++i)
            items.append({"title " + QByteArray::number(i), "d", "/" + QByteArray::number(i) + ".nzb",
                          nzbIndexDescription("g", "9 MB", "#C20000", "1", "p", "2")});
        QTest::newRow("NzbIndex") << SiteNzbIndex << QByteArray("/rss/") << nzbIndexRss(items) << 120
                                  << "title 0"
                                  << "title 119" << false;
        QList<NzbCcRow> rows;
        for (int i = 0; i < 25; ++i)
            rows.append({QByteArray::number(i + 1), "cc " + QByteArray::number(i), "p", "d", "g", "7", "1 d",
                         "1/1"});
        // 60 hits against 25 rows served leave more to show, so Next must be on; the other two
        // answers give no sign of a further page.
        QTest::newRow("NzbCC") << SiteNzbCc << QByteArray("/cc/q.php") << nzbCcAnswer("60", rows) << 25
                               << "cc 0 - d"
                               << "cc 24 - d" << true;
    }

    void answerReadWhileTheWindowGoesOn()
    {
        QFETCH(Site, site);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, answer);
        QFETCH(int, rows);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, more);
        server.setResponse(path, FakeHttpServer::answer(200, answer));
        FrameSearchResults frame;
        // Set before the search starts, so that the reading cannot pass the gate unnoticed.
        HeldParse::instance().hold("parse");
        // Ticks need a running event loop: if the window waited for the held reading, the count
        // would stay below 5.
        HeldGateTicks<HeldParse> ticks(5);
        const QList<QVariant> end = waitSearch(frame, [&] {
            if (site == SiteNzbIndex)
                frame.startNzbIndex("held", 15, 3, 0, 0, 0);
            else if (site == SiteNzbCc)
                frame.startNzbCc("held", 0, 1);
            else
                frame.startBinSearch("held", 11, 3, 0, false, false, 0, 0, QString(), 1);
        });
        // One search means one reading. If none had been held, neither the thread check nor the
        // ticks would say anything about it.
        QCOMPARE(HeldParse::instance().heldCount(), 1);
        QVERIFY(!HeldParse::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 5, qPrintable(QString::number(ticks.count())));
        QCOMPARE(end, (QList<QVariant>{false, QString()}));
        QTableWidget* t = table(frame);
        QCOMPARE(t->rowCount(), rows);
        QCOMPARE(t->item(0, 1)->text(), first);
        QCOMPARE(t->item(rows - 1, 1)->text(), last);
        QCOMPARE(enabled(frame, "pushButtonNext"), more);
    }

    // A tab closed while its answer is read: nothing is reported, nothing
    // breaks, and the records read for it are freed once the reading ends.
    void closedWhileTheAnswerIsRead()
    {
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(250))));
        QPointer<FrameSearchResults> frame = new FrameSearchResults;
        QSignalSpy finished(frame.data(), &FrameSearchResults::signalSearchFinished);
        HeldParse::instance().hold("parse");
        frame->startBinSearch(QStringLiteral("closed"), 11, 3, 0, false, false, 0, 0, QString(), 1);
        // Waits until the reading really stands at the gate, so the tab is closed with its answer
        // in hand and not before the answer has come.
        QTRY_VERIFY_WITH_TIMEOUT(HeldParse::instance().waiting(), kWait);
        frame->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(!frame, kWait);
        // Taken after the frame is gone and while the reading is still held. The frame's own
        // objects are thus no longer in the number, and what is added later comes from the
        // reading.
        const int before = LiveObjects::instance().count();
        HeldParse::instance().release();
        // Answers are read and handed back in order: once a later one is
        // back, the closed tab's has been dropped.
        bool after = false;
        QObject context;
        // The posted function runs as a reading and returns the delivery that sets after. context
        // lives until the end of the test, so this delivery, unlike the closed tab's, has someone
        // to go to.
        ParseAside::post(&context, [&after]() -> ParseAside::Delivery { return [&after] { after = true; }; });
        QTRY_VERIFY_WITH_TIMEOUT(after, kWait);
        // Leaves a moment for deletions still under way before the objects are counted.
        QTest::qWait(20);
        QCOMPARE(finished.size(), 0);
        // Not the 250 records read for the closed tab.
        QVERIFY2(LiveObjects::instance().count() - before < 50,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(LiveObjects::instance().count())));
    }

    void closedWhileFetchingStopsTheFetch_data()
    {
        QTest::addColumn<Site>("site");
        QTest::addColumn<QByteArray>("stalled");
        QTest::newRow("BinSearch") << SiteBinSearch << QByteArray("/bs/fcgi/nzb.fcgi");
        // BinSearch sends one request for all checked rows, so that one stalls. NzbIndex and NzbCC
        // ask for each NZB on its own; there the second stalls after the first has been answered.
        QTest::newRow("NzbIndex, second NZB") << SiteNzbIndex << QByteArray("/2.nzb");
        QTest::newRow("NzbCC, second NZB") << SiteNzbCc << QByteArray("/cc/nzb.php?c=6");
    }

    // A tab closed while its NZBs are fetched stops the fetch: the reply
    // that stalls is aborted instead of waited for until its deadline, the
    // tab goes at once, no file is left and nothing is reported.
    void closedWhileFetchingStopsTheFetch()
    {
        QFETCH(Site, site);
        QFETCH(QByteArray, stalled);
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(2))));
        server.setResponse("/rss/",
                           FakeHttpServer::answer(200, nzbIndexRss({{"one", "d1", "/1.nzb", QByteArray()},
                                                                    {"two", "d2", "/2.nzb", QByteArray()}})));
        server.setResponse("/cc/q.php",
                           FakeHttpServer::answer(
                                   200, nzbCcAnswer("2", {{"5", "t", "p", "d", "g", "1", "1 d", "1/1"},
                                                          {"6", "u", "p", "d", "g", "1", "1 d", "1/1"}})));
        server.setResponse("/1.nzb", FakeHttpServer::answer(200, nzb("one", {"1@b"})));
        server.setResponse("/cc/nzb.php?c=5", FakeHttpServer::answer(200, nzb("five", {"5@b"})));
        FakeHttpServer::Response stall = FakeHttpServer::answer(200, nzb("stalled", {"s@b"}));
        // The answer starts, but stops after 10 bytes, so the reply does not finish by itself.
        stall.mode = FakeHttpServer::Response::Stall;
        stall.stallAfter = 10;
        server.setResponse(stalled, stall);

        QPointer<FrameSearchResults> frame = new FrameSearchResults;
        const QString text = QStringLiteral("stopped fetch");
        std::function<void()> start = [&] {
            frame->startBinSearch(text, 11, 0, 0, false, false, 0, 0, QString(), 1);
        };
        if (site == SiteNzbIndex)
            start = [&] { frame->startNzbIndex(text, 15, 0, 0, 0, 0); };
        else if (site == SiteNzbCc)
            start = [&] { frame->startNzbCc(text, 0, 1); };
        QCOMPARE(waitSearch(*frame, start).value(0).toBool(), false);
        // Only the abort can end the stalled reply within the test's wait.
        frame->binSearchClient()->replyDeadlineMs = 10 * kWait;
        frame->nzbIndexClient()->replyDeadlineMs = 10 * kWait;
        frame->nzbCcClient()->replyDeadlineMs = 10 * kWait;
        QSignalSpy fetched(frame.data(), &FrameSearchResults::signalNzbDownloaded);
        frame->findChild<QCheckBox*>(QStringLiteral("checkBoxSelectAll"))->setChecked(true);
        const QString folder = root.filePath(QStringLiteral("stopped"));
        // The stalled request, its query aside.
        const auto stalledAsked = [&] {
            int count = 0;
            for (const QByteArray& request : server.requests())
                count += request.startsWith(stalled) ? 1 : 0;
            return count;
        };
        const int askedBefore = stalledAsked();
        frame->downloadSelectedNzb(folder, QString());
        // The tab is closed only when the stalled request has reached the server, so the fetch is
        // caught midway. For NzbIndex and NzbCC the first NZB has been asked for by then.
        QTRY_COMPARE_WITH_TIMEOUT(stalledAsked(), askedBefore + 1, kWait);

        frame->deleteLater();
        QTRY_VERIFY_WITH_TIMEOUT(!frame, kWait);
        QCOMPARE(fetched.size(), 0);
        // Hidden files are listed too, so a partly written one would also be noticed. A folder
        // that was not created lists as empty.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        // The server outlives this test, and a later request for the path must not run into the
        // stall.
        server.setResponse(stalled, FakeHttpServer::answer(404, QByteArray()));
    }

    void fileNameFromTheSearchText()
    {
        // The ten characters between the letters are dropped and not replaced, so the letters
        // close up.
        QCOMPARE(FrameSearchResults::nzbFileNameFor(QStringLiteral("a\\b/c:d*e?f\"g<h>i|j@k")),
                 QStringLiteral("abcdefghijk.nzb"));
        // When nothing of the text is left, the name is the bare extension.
        QCOMPARE(FrameSearchResults::nzbFileNameFor(QStringLiteral("???")), QStringLiteral(".nzb"));
    }
};

// Widgets need a QApplication, which this macro creates; the guiless one would provide only a
// QCoreApplication.
QTEST_MAIN(TestFrameSearchResults)
#include "tst_framesearchresults.moc"
