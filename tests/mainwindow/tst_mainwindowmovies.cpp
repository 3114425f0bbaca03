// The movies tab and the picture wall as the window wires them: the tab
// opened at start by its setting or by its command, closed only by itself,
// searched from outside; one Image Viewer window at a time.
#include <QtTest>
#include <QtWidgets>

#include <QWebFrame>
#include <QWebPage>

#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/MyWebView.h"
#include "web/ui/WebBrowserPanel.h"

// The configuration singleton outlives each window, and opening or closing the tab rewrites its
// setting. The tests that look at the tab therefore set it themselves before they build a window,
// and do not depend on the order in which they run.
class TestMainWindowMovies : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    QStringList boxes;
    // Stands in for the movie database on a local port, so a search needs no network.
    FakeHttpServer server;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        ProgramUnderTest::keepBoxTexts(&boxes);
        ProgramUnderTest::answerQuestionsNo();
        QVERIFY(server.listen());
        // The answer is registered for this exact path and query. It has title=Heat without
        // blanks, so the search for "  Heat " further down gets its one result only if the text is
        // trimmed first.
        server.setResponse("/imdb/?title=Heat&type=json&limit=10&plot=full",
                           FakeHttpServer::answer(200, "[{\"title\":\"Heat\",\"year\":1995}]"));
        // Known only after listen(), since the address comes from the running server. The added
        // /imdb/ matches the start of the path registered above.
        AppConfiguration::getInstance()->setImdbBaseUrl(QString::fromLatin1(server.baseUrl()) + "/imdb/");
    }

    void settingOpensTheTabAtStart_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("asked for") << true;
        QTest::newRow("not asked for") << false;
    }

    // Runs once for each data row with a new window, as the setting is looked at when the window
    // is built.
    void settingOpensTheTabAtStart()
    {
        QFETCH(bool, enabled);
        AppConfiguration::getInstance()->setMoviesInfosTabEnabled(enabled);
        MainWindow w(nullptr, fakeOptions());
        QTabWidget* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QAction* action = w.findChild<QAction*>(QStringLiteral("actionMoviesInfos"));
        // Four tabs are there without the movies tab, which comes last as the fifth, at index 4.
        QCOMPARE(tabs->count(), enabled ? 5 : 4);
        // The command is enabled only while there is no tab to open, so its state is the reverse
        // of the setting.
        QCOMPARE(action->isEnabled(), !enabled);
        QCOMPARE(w.getMoviesTab() != nullptr, enabled);
        if (enabled) {
            QCOMPARE(tabs->widget(4), w.getMoviesTab());
            QCOMPARE(tabs->tabText(4), QStringLiteral("Movies Infos"));
            QVERIFY(!tabs->tabIcon(4).isNull());
        }
    }

    void commandOpensAndCloseRemoves()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setMoviesInfosTabEnabled(false);
        MainWindow w(nullptr, fakeOptions());
        QTabWidget* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QAction* action = w.findChild<QAction*>(QStringLiteral("actionMoviesInfos"));
        // Handed straight to the slot rather than triggered. The call is repeated below when the
        // action is already disabled, and QAction::trigger() would do nothing then.
        w.slotToolbarActionTriggered(action);
        QVERIFY(w.getMoviesTab());
        QCOMPARE(tabs->currentWidget(), w.getMoviesTab());
        QVERIFY(!action->isEnabled());
        // Opening by command also turns the setting on, so the tab would be there again at the
        // next start.
        QVERIFY(config->getMoviesInfosTabEnabled());
        w.slotToolbarActionTriggered(action);  // no second tab
        QCOMPARE(tabs->count(), 5);

        // Other tabs stay; the movies tab goes and its setting with it.
        w.slotTabMainCloseRequested(0);
        // An index that belongs to no tab has to be ignored, just like the one of a tab that
        // cannot be closed.
        w.slotTabMainCloseRequested(-1);
        QCOMPARE(tabs->count(), 5);
        QPointer<FormTabMovies> tab = w.getMoviesTab();
        w.slotTabMainCloseRequested(4);
        // Checked without running the event loop: the tab must already be destroyed when the slot
        // returns, not merely taken out of the tab widget.
        QVERIFY(!tab);
        QCOMPARE(tabs->count(), 4);
        QVERIFY(action->isEnabled());
        QVERIFY(!config->getMoviesInfosTabEnabled());
    }

    void searchFromOutsideOpensAndSearches()
    {
        AppConfiguration::getInstance()->setMoviesInfosTabEnabled(false);
        MainWindow w(nullptr, fakeOptions());
        QTabWidget* tabs = w.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        w.webBrowserMovieInfosSearch(QStringLiteral("  Heat "));
        FormTabMovies* tab = w.getMoviesTab();
        QVERIFY(tab);
        QCOMPARE(tabs->currentWidget(), tab);
        // The reply arrives over HTTP through the event loop, so the result list is polled for up
        // to ten seconds.
        QTRY_COMPARE_WITH_TIMEOUT(tab->imdb.results.size(), 1, 10000);
        QCOMPARE(tab->findChild<QLineEdit*>(QStringLiteral("lineEditSearch"))->text(),
                 QStringLiteral("Heat"));
        // A second search goes to the tab already open: the pointer stays the same and the count
        // stays at 5.
        w.webBrowserMovieInfosSearch(QStringLiteral("Heat"));
        QCOMPARE(w.getMoviesTab(), tab);
        QCOMPARE(tabs->count(), 5);
    }

    void moviePagesOpenOnlyWebAddresses()
    {
        // A movie's page opens in a browser tab of its own, the browser
        // page shown; nothing else is opened, in the browser or outside.
        AppConfiguration::getInstance()->setMoviesInfosTabEnabled(true);
        // With these options, addresses given to the outside opener are expected in the inherited
        // list `opened`, which has to be empty at the end.
        MainWindow w(nullptr, fakeOptionsOpeningUrls());
        BrowserTabWidget* browser = w.getWebBrowserPanel()->tabs();
        const int before = browser->count();
        // A closed loopback port: nothing is looked up or reached.
        const QString page = QStringLiteral("http://127.0.0.1:9/title/tt1/");
        // Emitting the tab's own signal tests the connection made by the window as well as the
        // slot behind it.
        emit w.getMoviesTab()->signalOpenUrl(page);
        QCOMPARE(browser->count(), before + 1);
        // Tabs count from 0, so the former count is the index of the new last tab: with 1 before,
        // the new one is at 1 and current.
        QCOMPARE(browser->currentIndex(), before);
        // requestedUrl() gives the address that was asked for even when the load fails, as it must
        // on a closed port; url() would not do here.
        QCOMPARE(browser->currentWebView()->page()->mainFrame()->requestedUrl(), QUrl(page));
        QCOMPARE(w.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 2);
        // Neither a local file nor a script address may open a tab, so the count stays at one more
        // than at the start.
        w.webBrowserOpenMovieWebPage(QStringLiteral("file:///etc/passwd"));
        w.webBrowserOpenMovieWebPage(QStringLiteral("javascript:history.back"));
        QCOMPARE(browser->count(), before + 1);
        QVERIFY(opened.isEmpty());
    }

    void oneImageViewerAtATime()
    {
        MainWindow w(nullptr, fakeOptions());
        QAction* action = w.findChild<QAction*>(QStringLiteral("actionImage_Viewer"));
        QCOMPARE(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));
        QVERIFY(!w.getPictureWallWindow());
        action->trigger();
        QPointer<CPictureWallMainWindow> first = w.getPictureWallWindow();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QCOMPARE(first->windowTitle(), QStringLiteral("Image Viewer"));
        // Emptying the scene marks this window. Had the second trigger built or refilled a window,
        // its scene would hold an item again, as the new one does at the end of the test.
        first->m_pMainPictureWallArea->cleanAllResults();
        action->trigger();
        QCOMPARE(w.getPictureWallWindow(), first.data());
        QVERIFY(first->m_pMainPictureWallArea->scene()->items().isEmpty());  // left untouched

        first->close();
        action->trigger();
        // No waiting here: the closed window has to be gone by the time trigger() returns.
        QVERIFY(!first);
        QVERIFY(w.getPictureWallWindow()->isVisible());
        QCOMPARE(w.getPictureWallWindow()->m_pMainPictureWallArea->scene()->items().size(), 1);
    }
};

QTEST_MAIN(TestMainWindowMovies)
#include "tst_mainwindowmovies.moc"
