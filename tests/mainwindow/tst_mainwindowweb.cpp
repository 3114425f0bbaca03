// The web browser page of the real window against loopback pages: typed
// addresses (leading slashes, refused schemes, no tab left), in-page search
// links starting the NZB search and the movie search, an NZB a page leads
// to reaching the download list through the usual intake (its file kept
// until the queue record and history copy are written), the web search's
// words as one value, favourites and options stored and applied, and the
// open tabs back after a restart.
#include <QtTest>
#include <QtWidgets>

#include <QNetworkProxy>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include "FakeControlsEngine.h"
#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "SearchFixtures.h"
#include "SilentListener.h"
#include "TestCertificates.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "app/TemporaryFolders.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbIntake.h"
#include "mainwindow/MainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "rss/RssFeedPoller.h"
#include "rss/RssStore.h"
#include "search/NetworkAccessManager.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/PageScript.h"
#include "web/ui/BrowserDownloads.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/DialogWebFavourite.h"
#include "web/ui/DialogWebOptions.h"
#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"
#include "web/ui/WebBrowserPanel.h"

namespace {
// Milliseconds, the upper limit of a wait and not a delay: QSignalSpy::wait and the QTRY macros go
// on as soon as their condition holds, so only a failing test takes this long.
const int kWait = 10000;

// The title is what tells the tests which page a tab has loaded. It goes into the markup
// unescaped, so a caller can also pad the page through it, as closingALoadingTabEndsItsLoad does.
FakeHttpServer::Response html(const QByteArray& title)
{
    FakeHttpServer::Response r = FakeHttpServer::answer(200, "<html><head><title>" + title +
                                                                     "</title></head><body>x</body></html>");
    // The type is given so that WebKit shows the body as a page; the NZB response below carries a
    // type and a disposition of its own instead.
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    return r;
}
}  // namespace

// The server, the controls engine and the AppConfiguration singleton are shared by the whole run,
// while a test that needs a window builds its own. Settings, stored favourites and QWebSettings'
// global attributes therefore carry over from one test to the next, and a test that changes them
// has to put them back. Qt Test runs the slots in the order they are declared.
class TestMainWindowWeb : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    // options() hands out this member's address, so it has to outlive the windows. They are locals
    // of the test functions, which takes care of that.
    FakeControlsEngine engine;
    FakeHttpServer server;
    // Texts of the message boxes, appended through the pointer given in initTestCase. init()
    // empties the list before each test function, so a test can compare the whole list and not
    // just look for one entry.
    QStringList boxes;

    // The usual fakes with this class's engine in place of theirs. The windows in the tests are
    // all built from this.
    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.controlsEngine = &engine;
        return o;
    }

    // The path must begin with a slash, since the base address ends without one.
    QString url(const QByteArray& path) const { return QString::fromLatin1(server.baseUrl() + path); }

    // Looks for both the type and the object name below the given widget. A miss ends the whole
    // run through qFatal, so callers can use the result at once, also inside an expression, where
    // QVERIFY with its hidden return could not stand.
    template <typename T>
    T* find(QWidget* in, const char* name)
    {
        T* widget = in->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Controls are looked up below their page and not in the whole window because object names
    // repeat: both the search page and the movies page have a lineEditSearch.
    QWidget* webPage(MainWindow& w) { return find<QWidget>(&w, "tabWebBrowser"); }

    // Types the address and calls the panel's slot directly. It returns before the page has
    // loaded, so a test that waits for a load must create its signal spy before calling this.
    void go(MainWindow& w, const QString& address)
    {
        find<QLineEdit>(webPage(w), "lineEditWebUrl")->setText(address);
        w.getWebBrowserPanel()->webBrowserGoUrl();
    }

private slots:
    void initTestCase()
    {
        // Comes first so that standard paths asked for later lead to Qt's test locations and not
        // to the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(root.isValid());
        // Must run before the first getInstance() below. The restart tests open this same
        // "program" folder again with a second store to see what was really written.
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        QVERIFY(server.listen());
        AppConfiguration* config = AppConfiguration::getInstance();
        // Needs the server to be listening already, since the port is part of the base address.
        // The /bs/ path matters twice: markerLinksStartSearches recognises the search's requests
        // by it, and barCommands expects the site's address without it.
        config->setBinSearchUrl(QString::fromLatin1(server.baseUrl() + "/bs/"));
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        // Questions are answered No from here on, so a prompt on exit could keep close() from
        // returning true in the restart tests.
        config->setAutoPromptBeforeExiting(false);
        ProgramUnderTest::keepBoxTexts(&boxes);
        ProgramUnderTest::answerQuestionsNo();
        server.setResponse("/a", html("Page A"));
        server.setResponse("/b", html("Page B"));
        server.setResponse("/bs/",
                           FakeHttpServer::answer(
                                   200, SearchFixtures::binSearchPage(SearchFixtures::manyBinSearchRows(1))));
        FakeHttpServer::Response nzb =
                FakeHttpServer::answer(200, SearchFixtures::nzb("show.rar yEnc (1/1)", {"part1@example"}));
        // Replaces the header list instead of adding to it. The name given here, not the one in
        // the address, decides the title in the download list: /get.nzb arrives as "My File.nzb"
        // and its row reads "My File".
        nzb.headers = {{"Content-Type", "application/x-nzb"},
                       {"Content-Disposition", "attachment; filename=\"My File.nzb\""}};
        server.setResponse("/get.nzb", nzb);
    }

    void init() { boxes.clear(); }

    // Runs after a failed test too. A QVERIFY that fails leaves its function at once, so without
    // the release here a held sync would go on blocking the tests that follow.
    void cleanup()
    {
        HeldSync::instance().release();
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(false);
    }

    // The RSS feeds and the RSS page's view go through the program's network
    // access, so the configured proxy applies to them; the poller, which
    // outlives the window, keeps it.
    void rssUsesTheProgramsNetworkAccess()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setProxyEnabled(true);
        config->setProxyAutoDetect(false);
        config->setProxyType(int(QNetworkProxy::HttpProxy));
        config->setProxyName(QStringLiteral("127.0.0.9"));
        config->setProxyPort(3128);
        RssStore store(config);
        RssFeedPoller poller(&store);
        // Declared outside the block so that the poller's pointer can be compared with it once the
        // window is gone. The store and the poller stand outside for the same reason. After the
        // block only the address is compared.
        QNetworkAccessManager* manager = nullptr;
        {
            MainWindow w(nullptr, options());
            manager = w.getRssNetworkAccessManager();
            QVERIFY(manager);
            QCOMPARE(manager->proxy().type(), QNetworkProxy::HttpProxy);
            QCOMPARE(manager->proxy().hostName(), QStringLiteral("127.0.0.9"));
            QCOMPARE(manager->proxy().port(), quint16(3128));
            QCOMPARE(poller.networkAccessManager(), manager);
            QCOMPARE(find<QWebView>(&w, "webViewRssInfos")->page()->networkAccessManager(), manager);
        }
        QCOMPARE(poller.networkAccessManager(), manager);
        config->setProxyEnabled(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void typedAddresses()
    {
        MainWindow w(nullptr, options());
        BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
        QCOMPARE(tabs->objectName(), QStringLiteral("webTabView"));
        QCOMPARE(tabs->count(), 1);
        auto* line = find<QLineEdit>(webPage(w), "lineEditWebUrl");

        // Two leading slashes and no scheme: http in front.
        QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
        go(w, QStringLiteral("  //") + url("/a").mid(7) + QStringLiteral(" "));
        QVERIFY(finished.wait(kWait));
        QCOMPARE(tabs->currentWebView()->title(), QStringLiteral("Page A"));
        QCOMPARE(line->text(), url("/a"));
        QVERIFY(boxes.isEmpty());

        // Blanks only, a local file and a Qt resource. The box is compared straight after go(), so
        // the refusal has to come within the call itself, and the list is emptied each round to
        // show that one box came for each address.
        for (const QString& refused : {QStringLiteral("   "), QStringLiteral("file:///etc/passwd"),
                                       QStringLiteral("qrc:/images/add.png")}) {
            boxes.clear();
            go(w, refused);
            QCOMPARE(boxes, QStringList{QStringLiteral("This is not a valid URL")});
        }
        // The refused addresses must also leave the page that was open where it is.
        QCOMPARE(tabs->currentWebView()->url(), QUrl(url("/a")));

        // The last tab closed: Back does nothing, Go opens a tab.
        w.getWebBrowserPanel()->webBrowserTabCloseRequested(0);
        QCOMPARE(tabs->count(), 0);
        QVERIFY(!find<QPushButton>(webPage(w), "pushButtonWebBack")->isEnabled());
        // Called directly because a click on the disabled button would do nothing: the slot itself
        // has to cope with there being no current tab.
        w.getWebBrowserPanel()->webBrowserBack();
        go(w, url("/b"));
        QCOMPARE(tabs->count(), 1);
        QVERIFY(finished.wait(kWait));
        QCOMPARE(tabs->currentWebView()->title(), QStringLiteral("Page B"));
    }

    // A link counts by the address last hovered. The test emits linkHovered by hand in place of
    // the mouse, then lets a script ask for a new window; the address that the script passes is
    // only about:blank, so the search words can come from nowhere but the hovered link.
    void markerLinksStartSearches()
    {
        MainWindow w(nullptr, options());
        BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
        auto* frame = qobject_cast<FrameWebBrowser*>(tabs->currentWidget());
        QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
        go(w, url("/a"));
        QVERIFY(finished.wait(kWait));
        auto* mainTabs = find<QTabWidget>(&w, "tabWidget");
        // Moves away from the search page, which is index 1, so that the check below proves the
        // link switched to it.
        mainTabs->setCurrentIndex(2);
        // Without this attribute WebKit ignores window.open from a script that no user action
        // started.
        QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, true);

        // The last part of the path holds the words, percent-encoded: "Ubuntu%2012.04" has to
        // reach the search line as "Ubuntu 12.04".
        emit frame->webView()->page()->linkHovered(url("/Gravelwick_Plus_Search/Ubuntu%2012.04"), QString(),
                                                   QString());
        frame->webView()->page()->mainFrame()->evaluateJavaScript(
                QStringLiteral("window.open('about:blank')"));
        QCOMPARE(mainTabs->currentIndex(), 1);
        QCOMPARE(find<QLineEdit>(find<QWidget>(&w, "tabSearch"), "lineEditSearch")->text(),
                 QStringLiteral("Ubuntu 12.04"));
        // The search's request goes out later, so this is polled. Only the start of the path is
        // compared, whatever query follows it.
        auto searched = [this] {
            for (const QByteArray& path : server.requests())
                if (path.startsWith("/bs/"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(searched(), kWait);

        emit frame->webView()->page()->linkHovered(url("/Gravelwick_Plus_MoviesInfos/Heat"), QString(),
                                                   QString());
        frame->webView()->page()->mainFrame()->evaluateJavaScript(
                QStringLiteral("window.open('about:blank')"));
        FormTabMovies* movies = w.getMoviesTab();
        QVERIFY(movies);
        QCOMPARE(mainTabs->currentWidget(), movies);
        QCOMPARE(find<QLineEdit>(movies, "lineEditSearch")->text(), QStringLiteral("Heat"));
        // Neither window.open may leave a tab behind: both were used up by the searches.
        QCOMPARE(tabs->count(), 1);
    }

    void nzbFromAPageReachesTheDownloadList()
    {
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        // The list may already hold rows from earlier tests, so only the growth is checked. New
        // rows go to the end, which makes the old count the index of the new row: with two rows
        // before, the new one is topLevelItem(2).
        const int before = list->topLevelItemCount();
        go(w, url("/get.nzb"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        QCOMPARE(list->topLevelItem(before)->text(0), QStringLiteral("My File"));
        // The row can appear while the download is still being wound up. The boxes are looked at
        // again afterwards to catch a message that comes late.
        QTRY_COMPARE_WITH_TIMEOUT(w.getWebBrowserPanel()->downloads()->pendingCount(), 0, kWait);
        QVERIFY(boxes.isEmpty());
    }

    // The downloaded NZB is all there is of it until its queue record is on
    // disk, and the history copy reads it after intake has returned: it
    // stays until both are written, then goes.
    void pageNzbStaysUntilItsRecordIsWritten()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoSaveHistoNzb(true);
        const QDir temporary(TemporaryFolders::privateBase() + QStringLiteral("/web"));
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        // Set before the page is opened, so that the writer cannot get past the sync of the NZB
        // folder before the test has looked. The path is passed in the encoding used for file
        // names.
        HeldSync::instance().hold(QFile::encodeName(config->getNzbFolder()));
        go(w, url("/get.nzb"));
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
        // The row alone does not show that the writer has got as far as the sync. Only once it is
        // waiting there does the file count below say something about a record not yet written.
        QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().waiting(), kWait);
        QCOMPARE(temporary.entryList(QDir::Files | QDir::Hidden).size(), 1);

        HeldSync::instance().release();
        // With the record free to be written, the history copy is the other reader of the file.
        // Its end is waited for here, and the removal is then polled for because it may follow a
        // little later.
        w.getNzbIntake()->finishHistoryCopies();
        QTRY_COMPARE_WITH_TIMEOUT(temporary.entryList(QDir::Files | QDir::Hidden), QStringList(), kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        // Under the title the list gave it ("My File" may be taken by then).
        const QString title = list->topLevelItem(before)->text(0);
        QCOMPARE(QDir(config->getHistoNzbFolder()).entryList({title + ".*"}, QDir::Files).size(), 1);
    }

    // The web search's words reach the site as one value, whatever they hold.
    void webSearchWordsStayOneValue_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("address");
        const QString search = QStringLiteral("http://www.google.com/search?q=");
        // Blanks may stay as they are, but characters with a meaning in a query may not. Left bare
        // in the next row, "#" would start the fragment and "&" a second item, so "c# & q=d" would
        // reach the site as "c".
        QTest::newRow("blanks") << "a b" << search + "a b";
        QTest::newRow("ampersand and hash") << "c# & q=d" << search + "c%23 %26 q%3Dd";
        QTest::newRow("percent and plus") << "100% a+b" << search + "100%25 a%2Bb";
        // Encoded as UTF-8, where each é becomes the two bytes C3 A9.
        QTest::newRow("non-ASCII") << QString::fromUtf8("été") << search + "%C3%A9t%C3%A9";
    }

    void webSearchWordsStayOneValue()
    {
        QFETCH(QString, words);
        QFETCH(QString, address);
        QCOMPARE(WebBrowserPanel::webSearchAddress(words), address);
        // Reads the address back as a query, independently of the expected text: there must be one
        // item, and decoding it must give the words as typed. Tolerant mode is needed because the
        // address may hold bare blanks.
        const QUrlQuery query(QUrl(address, QUrl::TolerantMode));
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), words);
    }

    void favourites()
    {
        MainWindow w(nullptr, options());
        WebBrowserPanel* panel = w.getWebBrowserPanel();
        AppConfiguration::getInstance()->getWebConfiguration()->getFavourites().clear();
        QString title = QStringLiteral("Fav");
        QString proposedTitle;
        // Stands in for showing the dialog. The title is captured by reference, so changing the
        // variable between calls changes what the next dialog is given. The proposed title is read
        // before it is overwritten.
        panel->runDialog = [&](QDialog& dialog) {
            auto* favourite = qobject_cast<DialogWebFavourite*>(&dialog);
            auto* titleLine = dialog.findChild<QLineEdit*>(QStringLiteral("lineEditTitle"));
            proposedTitle = titleLine->text();
            titleLine->setText(title);
            return favourite ? int(QDialog::Accepted) : int(QDialog::Rejected);
        };
        QSignalSpy finished(panel->tabs(), &BrowserTabWidget::loadFinished);
        go(w, url("/a"));
        QVERIFY(finished.wait(kWait));
        panel->webBrowserAddFavourite();
        QCOMPARE(proposedTitle, QStringLiteral("Page A"));
        go(w, url("/b"));
        QVERIFY(finished.wait(kWait));
        panel->webBrowserAddFavourite();  // same title: its address replaced
        // A blank title is answered with a box and stores nothing, which the size of 1 below
        // confirms together with the replaced address.
        title = QStringLiteral("  ");
        panel->webBrowserAddFavourite();
        QCOMPARE(boxes, QStringList{QStringLiteral("Title must not be empty")});

        const QHash<QString, QString>& stored =
                AppConfiguration::getInstance()->getWebConfiguration()->getFavourites();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.value(QStringLiteral("Fav")), url("/b"));
        QStringList entries;
        for (QAction* action : panel->favouritesMenu()->actions())
            entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
        // The two commands and the separator come before the favourites, so last() is a favourite
        // as soon as there is one.
        QCOMPARE(entries, (QStringList{"Add to Favourite", "Browser options", "--", "Fav"}));
        QCOMPARE(find<QPushButton>(webPage(w), "pushButtonWebFavourite")->menu(), panel->favouritesMenu());

        // The entry loads its address in the current tab.
        go(w, url("/a"));
        QVERIFY(finished.wait(kWait));
        panel->favouritesMenu()->actions().last()->trigger();
        QVERIFY(finished.wait(kWait));
        QCOMPARE(panel->tabs()->currentWebView()->title(), QStringLiteral("Page B"));

        // A name with an ampersand (a page's title often has one) shows it.
        title = QStringLiteral("R&D");
        panel->webBrowserAddFavourite();
        QAction* named = panel->favouritesMenu()->actions().last();
        // iconText() is the text without its mnemonic marks. An ampersand that was not doubled in
        // the menu text would be taken for such a mark, and this would read "RD".
        QCOMPARE(named->iconText(), QStringLiteral("R&D"));
        QCOMPARE(named->data().toString(), url("/b"));
    }

    // The configuration file cannot be replaced (a folder took its name, so
    // even root fails): the user is told, and the new favourite stays in use.
    void unsavedFavouritesAreTold_data()
    {
        QTest::addColumn<bool>("throughOptions");
        QTest::newRow("favourite added") << false;
        QTest::newRow("options accepted") << true;
    }
    void unsavedFavouritesAreTold()
    {
        QFETCH(bool, throughOptions);
        MainWindow w(nullptr, options());
        WebBrowserPanel* panel = w.getWebBrowserPanel();
        AppConfiguration* config = AppConfiguration::getInstance();
        // A reference to the stored hash itself and not a copy, so the checks at the end see what
        // the dialogs changed.
        QHash<QString, QString>& favourites = config->getWebConfiguration()->getFavourites();
        favourites.clear();
        favourites.insert(QStringLiteral("Kept"), url("/a"));
        // Saved once while saving still works, so that there is a file whose content can be kept
        // and put back afterwards.
        QVERIFY(config->saveConfiguration());
        const QString path = config->getConfigurationFilePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QVERIFY(QFile::remove(path));
        // The subfolder keeps the folder from being empty, so it cannot be removed as an empty one
        // to make room for the file either.
        QVERIFY(QDir().mkpath(path + QStringLiteral("/blocker")));
        // Runs on each way out, failed checks included, and before the window is destroyed, as it
        // was declared later. The folder has to go first, because a file cannot be opened for
        // writing under its name while it is there.
        auto restore = qScopeGuard([&] {
            QDir(path).removeRecursively();
            QFile back(path);
            if (back.open(QIODevice::WriteOnly))
                back.write(before);
        });

        panel->runDialog = [&](QDialog& dialog) {
            if (auto* options = qobject_cast<DialogWebOptions*>(&dialog)) {
                auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidgetFavourites"));
                // Row 0 is "Kept", the only favourite. Going through the options renames it, while
                // adding a favourite leaves it and puts "New" beside it; the check on "Kept" below
                // depends on this difference.
                table->item(0, 0)->setText(QStringLiteral("New"));
                options->onOkClicked();
                return dialog.result();
            }
            dialog.findChild<QLineEdit*>(QStringLiteral("lineEditTitle"))->setText(QStringLiteral("New"));
            dialog.findChild<QLineEdit*>(QStringLiteral("lineEditUrl"))->setText(url("/b"));
            return int(QDialog::Accepted);
        };
        if (throughOptions)
            panel->webBrowserBrowserOptions();
        else
            panel->webBrowserAddFavourite();
        // Waits until the writer is done, which is not the same as success: it returns true here
        // although the save fails. The box is polled for separately, since it may come only once
        // events are processed.
        QVERIFY(config->waitForSaves(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kWait);
        QVERIFY2(boxes.first().startsWith(
                         QStringLiteral("The favourites and browser options could not be saved: ")),
                 qPrintable(boxes.first()));
        QVERIFY2(boxes.first().contains(path), qPrintable(boxes.first()));
        // In use as the user left them, in the settings and in the menu.
        QVERIFY(favourites.contains(QStringLiteral("New")));
        QCOMPARE(favourites.contains(QStringLiteral("Kept")), !throughOptions);
        QStringList entries;
        for (QAction* action : panel->favouritesMenu()->actions())
            entries << action->text();
        QVERIFY2(entries.contains(QStringLiteral("New")), qPrintable(entries.join(", ")));
        favourites.clear();
    }

    void optionsStoredAndApplied()
    {
        MainWindow w(nullptr, options());
        WebBrowserPanel* panel = w.getWebBrowserPanel();
        WebConfiguration* web = AppConfiguration::getInstance()->getWebConfiguration();
        web->setJavascriptEnabled(true);
        bool accept = false;
        QString homePage = url("/b");
        auto* home = find<QPushButton>(webPage(w), "pushButtonWebHome");
        QVERIFY(!home->isEnabled());
        // The fields are changed before the choice is made, so the rejected run shows that changes
        // in a cancelled dialog do not reach the settings. Both accept and homePage are captured
        // by reference and steer the three runs.
        panel->runDialog = [&](QDialog& dialog) {
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxJavascriptEnabled"))->setChecked(false);
            dialog.findChild<QLineEdit*>(QStringLiteral("lineEditHomePage"))->setText(homePage);
            if (!accept)
                return int(QDialog::Rejected);
            static_cast<DialogWebOptions&>(dialog).onOkClicked();
            return dialog.result();
        };
        panel->webBrowserBrowserOptions();
        QVERIFY(web->getJavascriptEnabled());
        QVERIFY(web->getHomePage().isEmpty());
        accept = true;
        panel->webBrowserBrowserOptions();
        QVERIFY(!web->getJavascriptEnabled());
        QCOMPARE(web->getHomePage(), url("/b"));
        // The stored value is not enough: the options must also reach QWebSettings' global object,
        // which the pages of all tabs go by.
        QVERIFY(!QWebSettings::globalSettings()->testAttribute(QWebSettings::JavascriptEnabled));
        QVERIFY(!QWebSettings::globalSettings()->testAttribute(QWebSettings::JavascriptCanAccessClipboard));
        // Saved at once (written off the GUI thread).
        QVERIFY(AppConfiguration::getInstance()->waitForSaves(5000));
        QFile file(AppConfiguration::getInstance()->getConfigurationFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(url("/b").toUtf8()));
        // Home follows the home page: on once there is one, off once it goes.
        QVERIFY(home->isEnabled());
        homePage.clear();
        panel->webBrowserBrowserOptions();
        QVERIFY(web->getHomePage().isEmpty());
        QVERIFY(!home->isEnabled());
        // Script settings are global to the process. They are stored and then applied again, so
        // that the tests after this one start with scripts switched on.
        web->setJavascriptEnabled(true);
        web->setHomePage(QString());
        WebBrowserPanel::applyWebSettings();
    }

    // A tab closed while its page loads ends that load: "Loading page..."
    // goes, and a page of the script's site, which switches scripts off
    // until its load ends, gives them back to the other tabs.
    void closingALoadingTabEndsItsLoad_data()
    {
        QTest::addColumn<QString>("scriptSite");
        QTest::newRow("a page") << QString();
        QTest::newRow("a page of the script's site") << QStringLiteral("127.0.0.1");
    }

    void closingALoadingTabEndsItsLoad()
    {
        QFETCH(QString, scriptSite);
        // Enough of the page arrives for it to take the tab's address, then
        // nothing more.
        FakeHttpServer::Response stalled = html("Half<!--" + QByteArray(8192, 'x') + "-->");
        stalled.mode = FakeHttpServer::Response::Stall;
        stalled.stallAfter = 4096;
        server.setResponse("/loading", stalled);
        const QString siteBefore = PageScript::site();
        // This is the host the test server answers on, so the stalled page counts as one of the
        // script's site in this row. In the other row the site stays as it was.
        if (!scriptSite.isEmpty())
            PageScript::setSite(scriptSite);
        AppConfiguration::getInstance()->getWebConfiguration()->setJavascriptEnabled(true);
        {
            MainWindow w(nullptr, options());
            WebBrowserPanel* panel = w.getWebBrowserPanel();
            BrowserTabWidget* tabs = panel->tabs();
            auto* label = find<QLabel>(webPage(w), "labelLoadStartedInfo");
            QWebSettings* settings = QWebSettings::globalSettings();
            QVERIFY(settings->testAttribute(QWebSettings::JavascriptEnabled));
            // A second tab, so that one is left after the loading tab is closed and the state of
            // the page's controls can still be checked.
            tabs->addBrowserTab(QString());
            QCOMPARE(tabs->count(), 2);
            QSignalSpy started(tabs, &BrowserTabWidget::loadStarted);
            go(w, url("/loading"));
            // The signal may already have come during go(), and wait() sees only later ones, hence
            // the look at the spy first.
            QVERIFY(!started.isEmpty() || started.wait(kWait));
            // isHidden() asks for the label's own state. The window is never shown in this test,
            // so isVisible() would be false whatever the label does.
            QVERIFY(!label->isHidden());
            QCOMPARE(label->text(), QStringLiteral("Loading page..."));
            if (!scriptSite.isEmpty())
                QTRY_VERIFY_WITH_TIMEOUT(!settings->testAttribute(QWebSettings::JavascriptEnabled), kWait);
            panel->webBrowserTabCloseRequested(tabs->currentIndex());
            QCOMPARE(tabs->count(), 1);
            // Checked without waiting: closing the tab has to hide the label and switch scripts
            // back on before it returns.
            QVERIFY(label->isHidden());
            QVERIFY(settings->testAttribute(QWebSettings::JavascriptEnabled));
        }
        PageScript::setSite(siteBefore);
    }

    void barCommands()
    {
        MainWindow w(nullptr, options());
        WebBrowserPanel* panel = w.getWebBrowserPanel();
        BrowserTabWidget* tabs = panel->tabs();
        QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
        go(w, url("/a"));
        QVERIFY(finished.wait(kWait));
        auto* line = find<QLineEdit>(webPage(w), "lineEditWebUrl");

        // Zoom: the current tab only.
        FrameWebBrowser* other = tabs->addBrowserTab(QString());
        find<QComboBox>(webPage(w), "comboBoxWebZoom")->setCurrentText(QStringLiteral("150%"));
        QCOMPARE(tabs->currentWebView()->zoomFactor(), 1.5);
        QCOMPARE(other->webView()->zoomFactor(), 1.0);

        // Web search: blanks do nothing.
        auto* search = find<QLineEdit>(webPage(w), "lineEditWebSearch");
        search->setText(QStringLiteral("   "));
        // A marker text: had the blanks started a search, the address line would no longer hold
        // it.
        line->setText(QStringLiteral("unchanged"));
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(line->text(), QStringLiteral("unchanged"));

        // The sites menu: the search sites' own addresses, from the settings.
        QCOMPARE(WebBrowserPanel::nzbSiteAddress(QStringLiteral("binsearch")), url("/"));
        QCOMPARE(WebBrowserPanel::nzbSiteAddress(QStringLiteral("nzbclub")).left(8),
                 QStringLiteral("https://"));
        QCOMPARE(WebBrowserPanel::nzbSiteAddress(QStringLiteral("unknown")), QString());
        auto* sites = find<QComboBox>(webPage(w), "comboBoxWebNzbSearch");
        QCOMPARE(sites->currentText(), QStringLiteral("BinSearch"));
        find<QPushButton>(webPage(w), "pushButtonGoNzbEngine")->click();
        // No page was set up for "/", so the request itself is the proof and not a title. The
        // whole path is compared here, so the searches under /bs/ do not count.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains("/"), kWait);
        QCOMPARE(line->text(), url("/"));

        // A background tab's address leaves the line alone.
        QSignalSpy otherDone(other, &FrameWebBrowser::webBrowserLoadFinished);
        other->webView()->setUrl(QUrl(url("/b")));
        QVERIFY(otherDone.wait(kWait));
        QCOMPARE(line->text(), url("/"));
        tabs->setCurrentWidget(other);
        QCOMPARE(line->text(), url("/b"));
    }

    void untrustedCertificateIsAsked()
    {
        TestCertificates certificates;
        const QString dir = root.filePath(QStringLiteral("tls"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY2(certificates.generate(dir), qPrintable(certificates.errorText));
        // A server of its own, because the shared one speaks plain HTTP. Its certificate is
        // generated for this run in the temporary folder.
        FakeHttpServer tls;
        tls.setTls(certificates.untrustedCertFile, certificates.untrustedKeyFile);
        QVERIFY(tls.listen());
        tls.setResponse("/", html("Secure page"));
        // Accepted certificates are remembered outside the window. One accepted earlier would keep
        // the question from being asked.
        NetworkAccessManager::forgetAcceptedCertificates();
        QStringList questions;
        MessageBoxSeam::setQuestionHandler([&questions](QWidget*, const QString&, const QString& text) {
            questions << text;
            return false;
        });
        MainWindow w(nullptr, options());
        BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
        QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
        go(w, QString::fromLatin1(tls.baseUrl() + "/"));
        QVERIFY(finished.wait(kWait));
        // The handler above refers to the local list, so it is replaced before the checks, any of
        // which may leave the function early.
        ProgramUnderTest::answerQuestionsNo();
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions.first().contains(QLatin1String("127.0.0.1")) &&
                         questions.first().contains(QLatin1String("SHA-256 fingerprint: ")),
                 qPrintable(questions.first()));
        QVERIFY(!finished.last().at(0).toBool());
        QVERIFY(tabs->currentWebView()->title() != QLatin1String("Secure page"));
        // The refusal must come before any request is sent: not even the path may reach a server
        // whose certificate was turned down.
        QCOMPARE(tls.requestCount("/"), 0);
    }

    void tabsBackAfterRestart()
    {
        WebConfiguration* web = AppConfiguration::getInstance()->getWebConfiguration();
        web->setWebRestoreTabsEnabled(true);
        web->getRestoreTabs().clear();
        {
            MainWindow w(nullptr, options());
            // Gives the window an empty function for leaving the event loop, since the test has to
            // go on after the window is closed.
            w.setLoopExit([](int) {});
            BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
            QCOMPARE(tabs->count(), 1);
            QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
            // With the tab the window opens by itself there are now four: empty, /a, empty, /b.
            // Only the two with an address are to be saved, in this order.
            tabs->addBrowserTab(url("/a"));
            tabs->addBrowserTab(QString());
            tabs->addBrowserTab(url("/b"));
            // At least two, since an empty tab may report a finished load as well.
            QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, kWait);
            w.show();
            QVERIFY(w.close());
        }
        {
            // What the file holds, read by a store of its own.
            auto saved = ProgramFolder::makeStore(root.filePath(QStringLiteral("program")));
            saved->loadConfiguration();
            QCOMPARE(saved->getWebConfiguration()->getRestoreTabs(), (QStringList{url("/a"), url("/b")}));
        }
        MainWindow again(nullptr, options());
        BrowserTabWidget* tabs = again.getWebBrowserPanel()->tabs();
        // Exactly the restored tabs: the empty one that a window otherwise starts with must not be
        // added to them.
        QCOMPARE(tabs->count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(tabs->openUrls(), (QStringList{url("/a"), url("/b")}), kWait);
        web->setWebRestoreTabsEnabled(false);
    }

    // A tab whose page led to an NZB stands for that page: the page, not
    // the NZB, is what the next start opens again, so the NZB is not added
    // to the download list once more at every start.
    void tabThatLedToAnNzbComesBackOnItsPage()
    {
        WebConfiguration* web = AppConfiguration::getInstance()->getWebConfiguration();
        web->setWebRestoreTabsEnabled(true);
        web->getRestoreTabs().clear();
        {
            MainWindow w(nullptr, options());
            w.setLoopExit([](int) {});
            BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
            DownloadListTreeWidget* list = w.getDownloadList();
            QSignalSpy finished(tabs, &BrowserTabWidget::loadFinished);
            // Gives the tab a page of its own first. The NZB is then opened in the same tab, where
            // it becomes a download and leaves /a as the tab's address.
            go(w, url("/a"));
            QVERIFY(finished.wait(kWait));
            const int before = list->topLevelItemCount();
            go(w, url("/get.nzb"));
            QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(w.getWebBrowserPanel()->downloads()->pendingCount(), 0, kWait);
            w.show();
            QVERIFY(w.close());
        }
        auto saved = ProgramFolder::makeStore(root.filePath(QStringLiteral("program")));
        saved->loadConfiguration();
        // Switched off before the comparison, so that a failure there does not leave later windows
        // restoring tabs.
        web->setWebRestoreTabsEnabled(false);
        QCOMPARE(saved->getWebConfiguration()->getRestoreTabs(), QStringList{url("/a")});
    }

    // A tab whose page is still on its way when the window closes (a site
    // slow to answer, the network not up yet at start) shows the empty page
    // until then: it is back at the next start all the same, with the
    // address it was opening.
    void loadingTabsBackAfterRestart()
    {
        SilentListener silent;
        QVERIFY(silent.isListening());
        const QString slow = QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.port());
        WebConfiguration* web = AppConfiguration::getInstance()->getWebConfiguration();
        web->setWebRestoreTabsEnabled(true);
        // Writes through the returned reference, as if an earlier session had left these two tabs.
        // The window reads the list when it is built.
        web->getRestoreTabs() = QStringList{url("/a"), slow};
        {
            MainWindow w(nullptr, options());
            w.setLoopExit([](int) {});
            BrowserTabWidget* tabs = w.getWebBrowserPanel()->tabs();
            QCOMPARE(tabs->count(), 2);
            // value(0) gives an empty string if the list is too short, so polling is fine at any
            // moment. The slow tab is left out here because it never finishes.
            QTRY_COMPARE_WITH_TIMEOUT(tabs->openUrls().value(0), url("/a"), kWait);
            // Typed into a tab of its own, and not answered either.
            tabs->slotNewTabClicked();
            // Makes the new tab the current one, as go() loads into the current tab and would
            // otherwise replace one of the restored addresses.
            tabs->setCurrentIndex(tabs->count() - 1);
            QSignalSpy started(tabs, &BrowserTabWidget::loadStarted);
            // The added query tells this address from the restored one, so the saved list shows
            // that both unanswered tabs were kept, each with its own address.
            go(w, slow + QStringLiteral("?typed"));
            QVERIFY(!started.isEmpty() || started.wait(kWait));
            w.show();
            QVERIFY(w.close());
        }
        auto saved = ProgramFolder::makeStore(root.filePath(QStringLiteral("program")));
        saved->loadConfiguration();
        web->setWebRestoreTabsEnabled(false);
        QCOMPARE(saved->getWebConfiguration()->getRestoreTabs(),
                 (QStringList{url("/a"), slow, slow + QStringLiteral("?typed")}));
    }
};

// Creates the application object that widgets need and runs the private slots. The moc output is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindowWeb)
#include "tst_mainwindowweb.moc"
