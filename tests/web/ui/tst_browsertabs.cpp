// The browser's tabs and page frames offscreen against loopback pages: tab
// titles (plain text), pages that never end or stop sending cut by the
// bounds, the addresses kept for the next start, middle-click closing,
// links asking for a new window (marker links start searches, others open
// in a tab of their own; a script opens one only on a click), links that
// are never followed, the page script's site (and scripts left on by a move
// within its page), a 401 answered through the login dialog, and a
// certificate nobody vouches for that the user is asked about instead of
// the page loading.
#include <QtTest>
#include <QtWidgets>

#include <QTcpServer>
#include <QTextDocument>
#include <QWebElement>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include "FakeHttpServer.h"
#include "ModalAnswer.h"
#include "ProgramFolder.h"
#include "TestCertificates.h"
#include "app/AppConfiguration.h"
#include "app/WebConfiguration.h"
#include "search/NetworkAccessManager.h"
#include "search/ui/DialogWebAuthentication.h"
#include "web/PageScript.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"
#include "web/ui/WebBrowserPanel.h"

namespace {
const int kWait = 10000;

QByteArray page(const QByteArray& title, const QByteArray& body = QByteArray())
{
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

FakeHttpServer::Response html(const QByteArray& body)
{
    FakeHttpServer::Response r = FakeHttpServer::answer(200, body);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    return r;
}
}  // namespace

class TestBrowserTabs : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    FakeHttpServer server;
    std::unique_ptr<NetworkAccessManager> manager;

    QString url(const char* path) const { return QString::fromLatin1(server.baseUrl() + path); }

    // Loads address into the frame and waits for the end of the load.
    bool load(FrameWebBrowser* frame, const QString& address, bool* ok = nullptr)
    {
        QSignalSpy finished(frame, &FrameWebBrowser::webBrowserLoadFinished);
        frame->webView()->setUrl(QUrl(address));
        if (!finished.wait(kWait))
            return false;
        if (ok)
            *ok = finished.last().at(0).toBool();
        return true;
    }

    // The page asks for a new window after the pointer hovered link.
    void newWindowAfterHover(FrameWebBrowser* frame, const QString& link)
    {
        emit frame->webView()->page()->linkHovered(link, QString(), QString());
        frame->webView()->page()->mainFrame()->evaluateJavaScript(
                QStringLiteral("window.open('about:blank')"));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
        QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
        QVERIFY(server.listen());
        server.setResponse("/a", html(page("Page A")));
        server.setResponse("/b", html(page("Page B")));
        server.setResponse("/long", html(page("  " + QByteArray(50, 'L') + "  ")));
        server.setResponse("/links",
                           html(page("Links", "<a id='f' href='file:///etc/hostname'>local</a>"
                                              "<a id='q' href='qrc:/images/add.png'>res</a>"
                                              "<a id='m' href='/x/Gravelwick_Plus_Search/Some%20Show'>m</a>"
                                              "<a id='b' href='/b'>b</a>")));
        server.setResponse("/popups",
                           html(page("Popups", "<button id='open' style='width:200px;height:80px' "
                                               "onclick=\"window.open('about:blank')\">open</button>"
                                               "<script>window.addEventListener('hashchange', function () {"
                                               " for (var i = 0; i < 20; ++i) window.open('about:blank');"
                                               " document.title = 'tried'; });</script>")));
        server.setResponse("/listing", html(page("Listing", "<a class='titre' href='/nzb/1'>Some Show</a>")));
        manager.reset(new NetworkAccessManager());
    }

    // What a tool tip shows: rich text rendered, plain text as it is (the
    // blanks around it aside, which rich text drops).
    static QString shownTip(const QString& tip)
    {
        if (!Qt::mightBeRichText(tip))
            return tip.trimmed();
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText().trimmed();
    }

    void titles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");  // the tab's text, where "&&" shows one ampersand
        const QString forty(40, QLatin1Char('x'));
        QTest::newRow("40 after trimming, whole") << " " + forty + " "
                                                  << " " + forty + " "
                                                  << " " + forty + " ";
        QTest::newRow("41 cut") << forty + "y" << forty + "..." << forty + "...";
        QTest::newRow("blanks") << "   "
                                << "New tab"
                                << "New tab";
        QTest::newRow("short") << "Page"
                               << "Page"
                               << "Page";
        // A page's title is text: no markup in the tool tip, no shortcut in
        // the tab.
        QTest::newRow("markup") << "<b>b</b><img src=\"file:///x.png\">"
                                << "<b>b</b><img src=\"file:///x.png\">"
                                << "<b>b</b><img src=\"file:///x.png\">";
        QTest::newRow("ampersands") << "Tom & Jerry &Quit"
                                    << "Tom & Jerry &Quit"
                                    << "Tom && Jerry &&Quit";
    }

    void titles()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QFETCH(QString, label);
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        tabs.addBrowserTab(QString());
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        tabs.webBrowserTitleChanged(title, frame);
        QCOMPARE(tabs.tabText(1), label);
        QCOMPARE(shownTip(tabs.tabToolTip(1)), shown.trimmed());
        QCOMPARE(tabs.tabText(0), QStringLiteral("New tab"));
    }

    void loadedTitleFollowsThePage()
    {
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QList<QPair<QUrl, QWidget*>> urls;
        connect(&tabs, &BrowserTabWidget::urlChanged, this, [&urls](const QUrl& url, QWidget* from) {
            urls.append({url, from});
        });
        QVERIFY(load(frame, url("/long")));
        QCOMPARE(tabs.tabText(0), QString(40, QLatin1Char('L')) + QStringLiteral("..."));
        QCOMPARE(shownTip(tabs.tabToolTip(0)), tabs.tabText(0));
        QVERIFY(!urls.isEmpty());
        QCOMPARE(urls.last().first.toString(), url("/long"));
        QVERIFY(urls.last().second == frame);
    }

    void openUrlsLeaveOutEmptyTabs()
    {
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        QSignalSpy finished(&tabs, &BrowserTabWidget::loadFinished);
        tabs.addBrowserTab(url("/a"));
        tabs.addBrowserTab(QString());
        tabs.addBrowserTab(url("/b"));
        QCOMPARE(tabs.count(), 3);
        QCOMPARE(tabs.currentIndex(), 0);  // tabs open in the background
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, kWait);
        QCOMPARE(tabs.openUrls(), (QStringList{url("/a"), url("/b")}));
    }

    void middleClickAsksToClose()
    {
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        tabs.resize(800, 400);
        for (int i = 0; i < 3; ++i)
            tabs.addBrowserTab(QString());
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QSignalSpy close(&tabs, &QTabWidget::tabCloseRequested);
        QTabBar* bar = tabs.tabBar();
        const QPoint second = bar->mapTo(&tabs, bar->tabRect(1).center());
        QTest::mouseRelease(&tabs, Qt::LeftButton, Qt::NoModifier, second);
        QCOMPARE(close.count(), 0);
        QTest::mouseRelease(&tabs, Qt::MiddleButton, Qt::NoModifier, second);
        QCOMPARE(close.count(), 1);
        QCOMPARE(close.last().at(0).toInt(), 1);
        // Beyond the last tab: no tab there.
        QTest::mouseRelease(&tabs, Qt::MiddleButton, Qt::NoModifier,
                            bar->mapTo(&tabs, bar->tabRect(2).center() + QPoint(bar->tabRect(2).width(), 0)));
        QCOMPARE(close.count(), 2);
        QCOMPARE(close.last().at(0).toInt(), -1);
    }

    void newWindowLinks()
    {
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* first = tabs.addBrowserTab(QString());
        FrameWebBrowser* second = tabs.addBrowserTab(QString());
        tabs.addBrowserTab(QString());
        tabs.setCurrentWidget(second);
        QVERIFY(load(second, url("/a")));
        QSignalSpy nzb(&tabs, &BrowserTabWidget::signalNzbInternalSearch);
        QSignalSpy movie(&tabs, &BrowserTabWidget::signalMovieInfosSearch);

        newWindowAfterHover(second, url("/Gravelwick_Plus_Search/Ubuntu%2012.04"));
        QCOMPARE(nzb.count(), 1);
        QCOMPARE(nzb.last().at(0).toString(), QStringLiteral("Ubuntu 12.04"));
        newWindowAfterHover(second, url("/gravelwick_plus_moviesinfos/Heat"));
        QCOMPARE(movie.count(), 1);
        QCOMPARE(movie.last().at(0).toString(), QStringLiteral("Heat"));
        QCOMPARE(tabs.count(), 3);

        // Another hovered link came last: that one opens, in a tab of its
        // own; the tab it came from keeps its page.
        emit second->webView()->page()->linkHovered(url("/a"), QString(), QString());
        newWindowAfterHover(second, url("/b"));
        QCOMPARE(tabs.count(), 4);
        auto* opened = qobject_cast<FrameWebBrowser*>(tabs.widget(3));
        QCOMPARE(tabs.currentWidget(), opened);
        QTRY_COMPARE_WITH_TIMEOUT(opened->webView()->title(), QStringLiteral("Page B"), kWait);
        QCOMPARE(second->webView()->url(), QUrl(url("/a")));
        QCOMPARE(first->webView()->url(), QUrl(QStringLiteral("about:blank")));
        QCOMPARE(nzb.count(), 1);
    }

    void linksThatAreNotFollowed()
    {
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QVERIFY(load(frame, url("/links")));
        QSignalSpy nzb(&tabs, &BrowserTabWidget::signalNzbInternalSearch);
        QSignalSpy started(frame, &FrameWebBrowser::webBrowserLoadStarted);
        QWebFrame* main = frame->webView()->page()->mainFrame();
        main->evaluateJavaScript(QStringLiteral("document.getElementById('f').click()"));
        main->evaluateJavaScript(QStringLiteral("document.getElementById('q').click()"));
        frame->slotLinkIsClicked(QUrl(QStringLiteral("JAVASCRIPT:WINDOW.CLOSE()")));
        // A marker link clicked in place is the search, nothing loads.
        main->evaluateJavaScript(QStringLiteral("document.getElementById('m').click()"));
        QCOMPARE(nzb.count(), 1);
        QCOMPARE(nzb.last().at(0).toString(), QStringLiteral("Some Show"));
        // An ordinary link still goes: the refused ones left nothing queued
        // before it.
        main->evaluateJavaScript(QStringLiteral("document.getElementById('b').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(frame->webView()->title(), QStringLiteral("Page B"), kWait);
        QCOMPARE(started.count(), 1);
        QCOMPARE(server.requestCount("/x/Gravelwick_Plus_Search/Some%20Show"), 0);
    }

    void pagesLeadOnlyToTheWeb_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("script") << "script";
        QTest::newRow("new window") << "new window";
    }

    // A page that sends the tab on to another kind of address (by a
    // refresh, by its script, by a link for a new window) is not followed
    // there; an address the user gives (here: a tab opened on it) still may
    // be an ftp one.
    void pagesLeadOnlyToTheWeb()
    {
        QFETCH(QString, way);
        QTcpServer ftp;
        QVERIFY(ftp.listen(QHostAddress::LocalHost));
        QSignalSpy connected(&ftp, &QTcpServer::newConnection);
        const QByteArray away = "ftp://127.0.0.1:" + QByteArray::number(ftp.serverPort()) + "/pub/x.nzb";
        QByteArray body = "<p>Away</p>";
        if (way == "refresh")
            body = "<meta http-equiv='refresh' content='0;url=" + away + "'>" + body;
        else if (way == "script")
            body += "<script>location.href = '" + away + "';</script>";
        server.setResponse("/away", html(page("Away", body)));
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QVERIFY(load(frame, url("/away")));
        if (way == "new window")
            newWindowAfterHover(frame, QString::fromLatin1(away));
        // What the page asked for would have connected by now.
        QVERIFY(!connected.wait(1500));
        QCOMPARE(connected.count(), 0);
        tabs.addBrowserTab(QString::fromLatin1(away));
        QVERIFY(connected.count() > 0 || connected.wait(kWait));
    }

    // A page's answer is bounded like every other: one that never ends is
    // cut at the size bound, one that stops sending ends at the time-out;
    // either way the load ends instead of holding the tab and the memory.
    void pagesThatNeverEndAreCut_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        FakeHttpServer::Response endless = html("<html><body>");
        endless.mode = FakeHttpServer::Response::Endless;
        endless.contentLength = false;
        FakeHttpServer::Response stalled = html(page("Half", "never finished"));
        stalled.mode = FakeHttpServer::Response::Stall;
        stalled.stallAfter = 30;
        QTest::newRow("never ends") << endless;
        QTest::newRow("stops sending") << stalled;
    }

    void pagesThatNeverEndAreCut()
    {
        QFETCH(FakeHttpServer::Response, response);
        server.setResponse("/never", response);
        NetworkAccessManager bounded;
        bounded.setDefaultBounds(256 * 1024, 700);
        BrowserTabWidget tabs;
        tabs.networkAccessManager = &bounded;
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        const qint64 before = server.endlessBytes();
        QVERIFY(load(frame, url("/never")));
        // The bound plus what the sockets' buffers hold.
        QVERIFY2(server.endlessBytes() - before < 32 * 1024 * 1024,
                 qPrintable(QString::number(server.endlessBytes() - before)));
        // The tab takes the next page.
        QVERIFY(load(frame, url("/b")));
        QCOMPARE(frame->webView()->title(), QStringLiteral("Page B"));
    }

    void pageScriptRunsOnItsSiteOnly_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<bool>("runs");
        QTest::newRow("this host") << "127.0.0.1" << true;
        QTest::newRow("another host") << ".binnews.in" << false;
    }

    // A page's script opens a window only on the user's click: one opening
    // windows on its own (a loop, a timer) filled the browser with tabs,
    // each loading the last hovered link.
    void scriptsOpenWindowsOnlyOnAClick()
    {
        AppConfiguration::getInstance()->getWebConfiguration()->setJavascriptEnabled(true);
        WebBrowserPanel::applyWebSettings();
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        tabs.resize(800, 600);
        tabs.show();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QVERIFY(load(frame, url("/popups")));
        emit frame->webView()->page()->linkHovered(url("/a"), QString(), QString());
        QWebFrame* main = frame->webView()->page()->mainFrame();
        main->evaluateJavaScript(QStringLiteral("location.hash = 'flood'"));
        QTRY_COMPARE_WITH_TIMEOUT(frame->webView()->title(), QStringLiteral("tried"), kWait);
        QCOMPARE(tabs.count(), 1);

        const QPoint button = main->findFirstElement(QStringLiteral("#open")).geometry().center();
        QTest::mouseClick(frame->webView(), Qt::LeftButton, Qt::NoModifier, button);
        QTRY_COMPARE_WITH_TIMEOUT(tabs.count(), 2, kWait);
        QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);
    }

    void pageScriptRunsOnItsSiteOnly()
    {
        QFETCH(QString, site);
        QFETCH(bool, runs);
        const QString before = PageScript::site();
        PageScript::setSite(site);
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        const bool loaded = load(frame, url("/listing"));
        PageScript::setSite(before);
        QVERIFY(loaded);
        const QWebElement added =
                frame->webView()->page()->mainFrame()->findFirstElement(QStringLiteral("a[target=_blank]"));
        QCOMPARE(!added.isNull(), runs);
        if (runs)
            QVERIFY(added.attribute(QStringLiteral("href"))
                            .endsWith(QLatin1String("Gravelwick_Plus_Search/Some%20Show")));
    }

    // The script's site moving within its page (its script changes the
    // fragment or the address; nothing loads) leaves scripts as the user
    // set them, for this tab and every other: no load ends to give them back.
    void moveWithinTheSitesPageKeepsScripts_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("fragment") << "location.hash = 'more'";
        QTest::newRow("address") << "history.pushState(null, '', '/listing?page=2')";
    }

    void moveWithinTheSitesPageKeepsScripts()
    {
        QFETCH(QString, move);
        const QString before = PageScript::site();
        PageScript::setSite(QStringLiteral("127.0.0.1"));
        AppConfiguration::getInstance()->getWebConfiguration()->setJavascriptEnabled(true);
        QWebSettings* settings = QWebSettings::globalSettings();
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        const bool loaded = load(frame, url("/listing"));
        const bool scriptsAfterLoad = settings->testAttribute(QWebSettings::JavascriptEnabled);
        QSignalSpy moved(frame, &FrameWebBrowser::webBrowserUrlChanged);
        frame->webView()->page()->mainFrame()->evaluateJavaScript(move);
        const bool told = !moved.isEmpty() || moved.wait(kWait);
        const bool scripts = settings->testAttribute(QWebSettings::JavascriptEnabled);
        settings->setAttribute(QWebSettings::JavascriptEnabled, true);
        PageScript::setSite(before);
        QVERIFY(loaded);
        QVERIFY(scriptsAfterLoad);
        QVERIFY(told);
        QVERIFY(scripts);
    }

    void loginAskedOn401()
    {
        FakeHttpServer::Response secret = html(page("Members"));
        secret.basicAuth = "reader:s3cret";
        server.setResponse("/members", secret);
        DialogWebAuthentication::installAsPrompt();
        bool asked = false;
        QString intro;
        answerModal<DialogWebAuthentication>(
                this,
                [&](DialogWebAuthentication* dialog) {
                    auto* password = dialog->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
                    QCOMPARE(password->echoMode(), QLineEdit::Password);
                    intro = dialog->findChild<QLabel*>(QStringLiteral("introLabel"))->text();
                    dialog->findChild<QLineEdit*>(QStringLiteral("lineEditLogin"))
                            ->setText(QStringLiteral("reader"));
                    password->setText(QStringLiteral("s3cret"));
                    dialog->accept();
                },
                &asked);
        BrowserTabWidget tabs;
        tabs.networkAccessManager = manager.get();
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        bool ok = false;
        QVERIFY(load(frame, url("/members"), &ok));
        NetworkAccessManager::setAuthenticationPrompt(nullptr);
        QVERIFY(asked);
        QVERIFY(intro.contains(url("/members")));
        QVERIFY(ok);
        QCOMPARE(frame->webView()->title(), QStringLiteral("Members"));
        QCOMPARE(server.requestCount("/members"), 2);
    }

    void certificateNobodyVouchesForIsAsked()
    {
        TestCertificates certificates;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tls"))));
        QVERIFY2(certificates.generate(root.filePath(QStringLiteral("tls"))),
                 qPrintable(certificates.errorText));
        FakeHttpServer tls;
        tls.setTls(certificates.untrustedCertFile, certificates.untrustedKeyFile);
        QVERIFY(tls.listen());
        tls.setResponse("/", html(page("Secure page")));
        NetworkAccessManager::forgetAcceptedCertificates();
        NetworkAccessManager browser;
        QStringList asked;
        bool accept = false;
        browser.setCertificatePrompt([&](QObject*, const QString& host, const QString& details) {
            asked << host + QLatin1Char('|') + details;
            return accept;
        });
        BrowserTabWidget tabs;
        tabs.networkAccessManager = &browser;
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        const QString address = QString::fromLatin1(tls.baseUrl() + "/");

        bool ok = true;
        QVERIFY(load(frame, address, &ok));
        QVERIFY(!ok);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first().startsWith(QLatin1String("127.0.0.1|")));
        QVERIFY(asked.first().contains(QLatin1String("SHA-256 fingerprint: ")));
        QVERIFY(frame->webView()->title() != QLatin1String("Secure page"));

        accept = true;
        QVERIFY(load(frame, address, &ok));
        QVERIFY(ok);
        QCOMPARE(frame->webView()->title(), QStringLiteral("Secure page"));
        QCOMPARE(asked.size(), 2);

        // Accepted once: that certificate of that host is not asked about again.
        accept = false;
        FrameWebBrowser* other = tabs.addBrowserTab(QString());
        QVERIFY(load(other, address, &ok));
        QVERIFY(ok);
        QCOMPARE(asked.size(), 2);

        // Managers without a prompt still refuse it.
        NetworkAccessManager plain;
        std::unique_ptr<QNetworkReply> reply(plain.get(NetworkAccessManager::request(QUrl(address))));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        QVERIFY(done.wait(kWait));
        QVERIFY(NetworkAccessManager::errorText(reply.get()).startsWith(QLatin1String("SSL error: ")));
        NetworkAccessManager::forgetAcceptedCertificates();
    }
};

QTEST_MAIN(TestBrowserTabs)
#include "tst_browsertabs.moc"
