// Where the browser goes: the in-page search markers (text taken as data),
// the schemes pages and typed addresses may lead to, the page script's
// site rule and the script itself in the program's resources.
#include <QtTest>

#include "web/BrowserLinks.h"
#include "web/PageScript.h"

class TestBrowserLinks : public QObject
{
    Q_OBJECT

private slots:
    // Resources linked in from a static library are not registered by themselves. initTestCase()
    // runs before the other tests, so the script can be read by the time
    // scriptComesFromResources() asks for it.
    void initTestCase() { Q_INIT_RESOURCE(resources); }

    void markers_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("marker");
        QTest::addColumn<QString>("text");
        // The marker is found in any mix of cases, and the text is what follows its slash with the
        // percent codes decoded: %20 becomes a space.
        QTest::newRow("search, any case, decoded")
                << "http://site.example/GRAVELWICK_plus_search/Ubuntu%2012.04" << int(BrowserLinks::NzbSearch)
                << "Ubuntu 12.04";
        // The text runs to the end of the address, so the second marker is kept as part of what is
        // searched for.
        QTest::newRow("both: search wins")
                << "http://h/Gravelwick_Plus_Search/a/Gravelwick_Plus_MoviesInfos/b"
                << int(BrowserLinks::NzbSearch) << "a/Gravelwick_Plus_MoviesInfos/b";
        QTest::newRow("movies") << "http://h/x/gravelwick_plus_moviesinfos/Heat"
                                << int(BrowserLinks::MovieSearch) << "Heat";
        // The marker is reported although no text follows it. An empty text alone therefore does
        // not mean a plain page; callers have to look at the marker.
        QTest::newRow("ends with marker")
                << "http://h/Gravelwick_Plus_Search/" << int(BrowserLinks::NzbSearch) << "";
        // %3C, %3E and %22 come back as <, > and a quote. The text is decoded but not escaped, so
        // whoever displays it must treat it as plain text.
        QTest::newRow("markup stays text") << "http://h/Gravelwick_Plus_Search/%3Cb%3E%22x%22"
                                           << int(BrowserLinks::NzbSearch) << "<b>\"x\"";
        QTest::newRow("plain page") << "http://h/page.html" << int(BrowserLinks::NoMarker) << "";
        QTest::newRow("empty") << "" << int(BrowserLinks::NoMarker) << "";
    }

    void markers()
    {
        QFETCH(QString, link);
        QFETCH(int, marker);
        QFETCH(QString, text);
        QString found;
        QCOMPARE(int(BrowserLinks::marker(QUrl(link), &found)), marker);
        QCOMPARE(found, text);
    }

    // ftp is the one row where the two rules differ: the user may type such an address, but a page
    // may not lead there.
    void schemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fromPage");
        QTest::addColumn<bool>("typed");
        QTest::newRow("http") << "http://127.0.0.1:8080/a" << true << true;
        QTest::newRow("https") << "HTTPS://host.example/" << true << true;
        QTest::newRow("blank") << "about:blank" << true << true;
        QTest::newRow("ftp") << "ftp://ftp.example/pub/x" << false << true;
        QTest::newRow("file") << "file:///etc/passwd" << false << false;
        QTest::newRow("qrc") << "qrc:/images/add.png" << false << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false << false;
        // The scheme alone is not enough. With a single slash, QUrl reads /x as the path and
        // leaves the host empty.
        QTest::newRow("http without host") << "http:/x" << false << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false << false;
    }

    void schemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, fromPage);
        QFETCH(bool, typed);
        QCOMPARE(BrowserLinks::isFollowedFromPage(QUrl(url)), fromPage);
        QCOMPARE(BrowserLinks::isLoadedWhenTyped(QUrl(url)), typed);
    }

    // A site with a leading dot covers the domain itself and the hosts under it; without the dot
    // only the very same host matches.
    void scriptSite_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("site");
        QTest::addColumn<bool>("runs");
        QTest::newRow("suffix: the site itself") << "binnews.in"
                                                 << ".binnews.in" << true;
        QTest::newRow("suffix: under it, capitals") << "WWW.BinNews.in"
                                                    << ".binnews.in" << true;
        // The host ends in "binnews.in" but has no dot in front of it. Comparing the end without
        // the dot would let this stranger in.
        QTest::newRow("suffix: look-alike") << "evilbinnews.in"
                                            << ".binnews.in" << false;
        QTest::newRow("suffix: site inside another") << "binnews.in.evil.example"
                                                     << ".binnews.in" << false;
        QTest::newRow("exact: same") << "www.binnews.in"
                                     << "www.binnews.in" << true;
        QTest::newRow("exact: under it") << "a.www.binnews.in"
                                         << "www.binnews.in" << false;
        QTest::newRow("empty host") << ""
                                    << ".binnews.in" << false;
        // A lone dot names no domain, so it must match nothing rather than act as a rule for every
        // host.
        QTest::newRow("dot alone") << "anything"
                                   << "." << false;
    }

    void scriptSite()
    {
        QFETCH(QString, host);
        QFETCH(QString, site);
        QFETCH(bool, runs);
        QCOMPARE(PageScript::hostMatches(host, site), runs);
    }

    void scriptRunsOnItsSiteOnly()
    {
        QCOMPARE(PageScript::site(), QStringLiteral(".binnews.in"));
        QVERIFY(PageScript::runsOn(QUrl(QStringLiteral("http://www.binnews.in/_bin/liste.php"))));
        // A path naming the site is no page of it.
        QVERIFY(!PageScript::runsOn(QUrl(QStringLiteral("http://evil.example/www.binnews.in/"))));
        // Three slashes leave the host empty, so the site's name is only a folder in the path
        // here.
        QVERIFY(!PageScript::runsOn(QUrl(QStringLiteral("file:///www.binnews.in/x"))));
        // JavaScript is held back on the site's pages except for search.php, whose name is matched
        // in any case. Pages of other sites are left alone even if their path resembles the name.
        QVERIFY(PageScript::suspendsJavascript(QUrl(QStringLiteral("http://www.BINNEWS.in/liste"))));
        QVERIFY(!PageScript::suspendsJavascript(
                QUrl(QStringLiteral("http://www.binnews.in/_bin/SEARCH.php"))));
        QVERIFY(!PageScript::suspendsJavascript(QUrl(QStringLiteral("http://other.example/binnews"))));
    }

    void scriptComesFromResources()
    {
        const QString script = PageScript::script();
        // The script's links have to carry the marker that BrowserLinks::marker() looks for; if
        // one side is renamed alone, a click would open a plain page and start no search.
        QVERIFY(script.contains(QLatin1String("Gravelwick_Plus_Search/")));
        // Titles reach the page as text, never as markup.
        QVERIFY(script.contains(QLatin1String("textContent")));
        QVERIFY(!script.contains(QLatin1String("innerHTML")));
    }
};

// No browser window is created: addresses and the script's text are all these tests need, so a
// QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestBrowserLinks)
#include "tst_browserlinks.moc"
