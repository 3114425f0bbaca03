// The search page of the real window against loopback sites: what each
// engine choice enables and lists, the history (deduplicated, at most 100,
// saved), the tab titles, "All engines" opening three tabs, a fetch
// reaching the download list under the cleaned search text with its file
// deleted once its queue record and history copy are written, and a fetch
// ending while another tab's search runs.
#include <QPointer>
#include <QtTest>
#include <QtWidgets>

#include "FakeControlsEngine.h"
#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "SearchFixtures.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbIntake.h"
#include "mainwindow/MainWindow.h"
#include "search/ui/FrameSearchResults.h"
#include "search/ui/SearchPanel.h"

using namespace SearchFixtures;

namespace {
// Upper bound in milliseconds for the QTRY waits. They end as soon as their condition holds, so
// the length costs time only when a test fails.
const int kWait = 10000;
}

// Each test builds its own MainWindow as a local, while the fakes, the web server and the
// configuration singleton live through the whole run. What a test changes in those shared objects
// is still there for the next one unless init() or cleanup() puts it back.
class TestMainWindowSearch : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    // Handed to each window by address in options(). As a member it outlives the windows, which
    // are locals of the tests.
    FakeControlsEngine engine;
    // One server for the whole run. The listing answers are set once in initTestCase(), and each
    // test that fetches an NZB sets the answer for that path before it clicks.
    FakeHttpServer server;
    // Texts of the message boxes raised so far. Its address is registered once in initTestCase(),
    // so init() empties this same list between tests.
    QStringList boxes;

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.controlsEngine = &engine;
        return o;
    }

    // Does not return null: a name found nowhere ends the run through qFatal, which is why callers
    // use the result without a check.
    template <typename T>
    T* find(MainWindow& w, const char* name)
    {
        // The movies and RSS pages have widgets of the same names: the
        // search page's own are looked up inside it.
        QWidget* page = w.findChild<QWidget*>(QStringLiteral("tabSearch"));
        T* widget = page ? page->findChild<T*>(QLatin1String(name)) : nullptr;
        // Widgets that belong to the window but not to the search page are found by this second,
        // wider lookup.
        if (!widget)
            widget = w.findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Reads the entries in index order, so a comparison with an expected list checks their order
    // as well as their texts.
    QStringList items(QComboBox* box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    // Types text and starts the search as the search line's Return does
    // (the button is disabled while an earlier search runs).
    void search(MainWindow& w, const QString& text)
    {
        // The slot reads its text from this line edit, so it has to be filled first.
        find<QLineEdit>(w, "lineEditSearch")->setText(text);
        w.slotSearchNzb();
    }

private slots:
    void initTestCase()
    {
        // Comes before the configuration is loaded, so that standard paths lead to Qt's test
        // locations and not to the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        // The three engine URLs below are built from baseUrl(), so the server listens before they
        // are made.
        QVERIFY(server.listen());
        AppConfiguration* config = AppConfiguration::getInstance();
        // The engines share one server and are told apart by their path prefix: /bs/, /rss/ and
        // /cc/. The answers set further down use the same prefixes.
        config->setBinSearchUrl(QString::fromLatin1(server.baseUrl() + "/bs/"));
        config->setNzbIndexUrl(QString::fromLatin1(server.baseUrl() + "/rss/"));
        config->setNzbCcUrl(QString::fromLatin1(server.baseUrl() + "/cc/"));
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        ProgramUnderTest::keepBoxTexts(&boxes);
        ProgramUnderTest::answerQuestionsNo();
        // Default listings for every test: three rows from the first engine and one from each of
        // the others. The result counts of 3, 1 and 1 in allEnginesOpenThreeTabs() rest on these.
        server.setResponse("/bs/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(3))));
        server.setResponse("/rss/",
                           FakeHttpServer::answer(200, nzbIndexRss({{"i", "d", "/1.nzb", QByteArray()}})));
        server.setResponse("/cc/q.php",
                           FakeHttpServer::answer(
                                   200, nzbCcAnswer("1", {{"5", "t", "p", "d", "g", "1", "1 d", "1/1"}})));
    }

    void init()
    {
        boxes.clear();
        // The getter returns a reference, so this empties the live history. Without it the
        // singleton would carry searches into the next test and the exact history comparisons
        // would fail.
        AppConfiguration::getInstance()->getSearchIntellisense().clear();
    }

    // Runs after a failed test too. Releasing the hold here keeps a test that stopped halfway from
    // leaving a writer blocked, and the history setting is one that a single test turns on.
    void cleanup()
    {
        HeldSync::instance().release();
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(false);
    }

    // Walks the engine box through 0, 1, 2 and back to 0. The return shows that the lists and
    // enabled states are worked out again for the engine chosen, not left over from the one
    // before.
    void engineStates()
    {
        MainWindow w(nullptr, options());
        auto* engineBox = find<QComboBox>(w, "comboBoxSearchEngine");
        auto* maxAge = find<QComboBox>(w, "comboBoxSearchMaximumAge");
        auto* sort = find<QComboBox>(w, "comboBoxSearchSortBy");
        auto* perPage = find<QComboBox>(w, "comboBoxSearchResultsPerPage");
        QCOMPARE(items(perPage), (QStringList{"25", "50", "100", "250"}));
        // The first engine offers 12 ages and the second 16, so these counts tell which list is in
        // the box.
        QCOMPARE(maxAge->count(), 12);
        QCOMPARE(maxAge->currentText(), QStringLiteral("-- All results --"));
        QVERIFY(!sort->isEnabled());

        engineBox->setCurrentIndex(1);
        QCOMPARE(maxAge->count(), 16);
        QCOMPARE(maxAge->itemText(15), QStringLiteral("-- All results --"));
        // The age list has grown from 12 to 16 entries and its catch-all entry now sits last, at
        // 15. The selection has to land there, or changing the engine would by itself narrow the
        // search.
        QCOMPARE(maxAge->currentIndex(), 15);
        QCOMPARE(items(sort), (QStringList{"Age (newest first)", "Age (oldest first)",
                                           "Size (smallest first)", "Size (largest first)"}));
        QVERIFY(sort->isEnabled());
        QVERIFY(!find<QWidget>(w, "checkBoxSearchOnlyShowCollections")->isEnabled());
        // Checked with isHidden() because this window is never shown: isVisible() would be false
        // for every widget in it, whether or not the panel hid it.
        QVERIFY(find<QWidget>(w, "groupBoxSearchGroups")->isHidden());

        engineBox->setCurrentIndex(2);
        QCOMPARE(items(sort), (QStringList{"Relevance", "Date", "Size"}));
        // With this engine the age and page size boxes are disabled, but the age box keeps the 16
        // entries it had.
        QVERIFY(!maxAge->isEnabled());
        QVERIFY(!perPage->isEnabled());
        QCOMPARE(maxAge->count(), 16);  // kept
        QVERIFY(!find<QWidget>(w, "groupBoxSearchExperimental")->isEnabled());

        // Coming from the third engine, whose disabled age box still held 16 entries, the list has
        // to shrink to 12 and be enabled again.
        engineBox->setCurrentIndex(0);
        QCOMPARE(maxAge->count(), 12);
        QCOMPARE(maxAge->currentText(), QStringLiteral("-- All results --"));
        QVERIFY(maxAge->isEnabled());
        QVERIFY(!sort->isEnabled());
        QVERIFY(!find<QWidget>(w, "groupBoxSearchGroups")->isHidden());
    }

    void historyAndTitles()
    {
        MainWindow w(nullptr, options());
        QTabWidget* tabs = w.getSearchPanel()->resultTabs();
        // The blanks around the text are trimmed before it is used: the line edit, the tab title
        // and the history all show the bare word.
        search(w, QStringLiteral("  Show  "));
        QCOMPARE(find<QLineEdit>(w, "lineEditSearch")->text(), QStringLiteral("Show"));
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Show (BinSearch)"));
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);
        search(w, QStringLiteral("Show"));
        search(w, QStringLiteral("show"));
        QStringList& history = AppConfiguration::getInstance()->getSearchIntellisense();
        // Three searches gave two entries. The repeated text added nothing, while the same word in
        // another case counts as its own, so the comparison of entries is case-sensitive.
        QCOMPARE(history, (QStringList{"Show", "show"}));
        // The completer has to follow the history at once, not from the next start on.
        QCOMPARE(w.getSearchPanel()->completer()->model()->rowCount(), 2);
        // Saved with the configuration (written off the GUI thread).
        QVERIFY(AppConfiguration::getInstance()->waitForSaves(5000));
        QFile file(ProgramFolder::configPathOf(root.filePath(QStringLiteral("program"))));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("show"));

        // 26 letters and 5 digits make 31 characters, one more than a tab title holds. The title
        // is cut to 30 and gets dots, while the 30-character text searched next is shown whole and
        // without dots.
        const QString thirtyOne = QStringLiteral("abcdefghijklmnopqrstuvwxyz01234");
        search(w, thirtyOne);
        QCOMPARE(tabs->tabText(tabs->count() - 1), thirtyOne.left(30) + QStringLiteral("... (BinSearch)"));
        search(w, thirtyOne.left(30));
        QCOMPARE(tabs->tabText(tabs->count() - 1), thirtyOne.left(30) + QStringLiteral(" (BinSearch)"));
        // An ampersand shows as one, not as the tab's shortcut.
        search(w, QStringLiteral("R&D"));
        QCOMPARE(tabs->tabText(tabs->count() - 1), QStringLiteral("R&&D (BinSearch)"));

        // Five different texts are in the history by now: Show, show, the 31 characters, their
        // first 30, and R&D. A hundred more make 105, so the limit of 100 drops those five and
        // leaves text 0 in front.
        for (int i = 0; i < 100; ++i)
            search(w, QStringLiteral("text %1").arg(i));
        QCOMPARE(history.size(), 100);
        QCOMPARE(history.first(), QStringLiteral("text 0"));  // the five first ones went
        QCOMPARE(history.last(), QStringLiteral("text 99"));

        // A text of nothing but blanks is empty once trimmed, so it raises the message instead of
        // starting a search.
        search(w, QStringLiteral("   "));
        QCOMPARE(boxes.count(QStringLiteral("Please enter a search request.")), 1);

        // One click empties the history, the completer and the line edit. The local history
        // variable is a reference to the configuration's list, so it sees the change without being
        // read again.
        find<QPushButton>(w, "pushButtonSearchClear")->click();
        QVERIFY(history.isEmpty());
        QCOMPARE(w.getSearchPanel()->completer()->model()->rowCount(), 0);
        QVERIFY(find<QLineEdit>(w, "lineEditSearch")->text().isEmpty());

        // click() does nothing on a disabled button, so the test waits until the running searches
        // have let go of this one.
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchCloseAllTabs")->isEnabled(), kWait);
        find<QPushButton>(w, "pushButtonSearchCloseAllTabs")->click();
        QCOMPARE(tabs->count(), 0);
    }

    // A page link or an RSS item can carry any length: what it hands over
    // is cut before it becomes a search and a history entry, never in the
    // middle of a letter; a text typed in the box is kept whole.
    void outsideTextIsCutToASearch()
    {
        MainWindow w(nullptr, options());
        QStringList& history = AppConfiguration::getInstance()->getSearchIntellisense();
        // About a million letters behind two blanks. The result is 256 letters and not 254, which
        // shows that the blanks are trimmed before the text is cut.
        const QString huge = QStringLiteral("  ") + QString(1 << 20, QLatin1Char('a'));
        w.searchNzbFor(huge);
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.last(), QString(256, QLatin1Char('a')));
        QCOMPARE(find<QLineEdit>(w, "lineEditSearch")->text(), history.last());
        // Each search is left to finish before the next one starts, here and after the later
        // texts.
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);

        // A letter outside the basic plane across the cut goes whole.
        const QString clef = QString::fromUcs4(U"\U0001D11E");
        // The clef takes two UTF-16 units, here the 256th and 257th. A plain cut at 256 would keep
        // half of it, so the text ends after the 255 letters before it.
        w.searchNzbFor(QString(255, QLatin1Char('b')) + clef + QStringLiteral("tail"));
        QCOMPARE(history.last(), QString(255, QLatin1Char('b')));
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);
        // One letter fewer puts the clef on units 255 and 256. It just fits the limit and is kept
        // whole.
        w.searchNzbFor(QString(254, QLatin1Char('c')) + clef + QStringLiteral("tail"));
        QCOMPARE(history.last(), QString(254, QLatin1Char('c')) + clef);
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);

        // Nearly four times the limit for outside text, yet it goes into the history uncut because
        // it came through the line edit.
        const QString typed(1000, QLatin1Char('d'));
        search(w, typed);
        QCOMPARE(history.last(), typed);
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);
        find<QPushButton>(w, "pushButtonSearchCloseAllTabs")->click();
    }

    void allEnginesOpenThreeTabs()
    {
        MainWindow w(nullptr, options());
        QTabWidget* tabs = w.getSearchPanel()->resultTabs();
        find<QLineEdit>(w, "lineEditSearch")->setText(QStringLiteral("film"));
        find<QPushButton>(w, "pushButtonSearchNzbAllEngines")->click();
        // Counted right after the click: the tabs are opened with the searches and do not wait for
        // answers.
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), QStringLiteral("film (BinSearch)"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("film (NzbIndex)"));
        QCOMPARE(tabs->tabText(2), QStringLiteral("film (NzbCC)"));
        // The first engine's tab is in front although two more were opened after it.
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(!find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled(), kWait);
        for (int i = 0; i < 3; ++i) {
            auto* frame = qobject_cast<FrameSearchResults*>(tabs->widget(i));
            // The engine number matches the index in the engine box, so the tab order is the order
            // of that box.
            QCOMPARE(frame->getEngine(), i);
            // The button coming back and the rows being listed are awaited separately, so the
            // counts get a wait of their own.
            QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), i == 0 ? 3 : 1, kWait);
        }
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    void fetchReachesTheDownloadList()
    {
        server.setResponse(
                "/bs/fcgi/nzb.fcgi",
                FakeHttpServer::answer(200, nzb("[1/1] &quot;show.part01.rar&quot; yEnc", {"a@b"})));
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        // New rows are counted from here on, so downloads left by an earlier test do not disturb
        // the result.
        const int before = list->topLevelItemCount();
        search(w, QStringLiteral("my: show?"));
        QTabWidget* tabs = w.getSearchPanel()->resultTabs();
        auto* frame = qobject_cast<FrameSearchResults*>(tabs->currentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), 3, kWait);
        // Row 1 is the second result. Its checkbox is what the request body below names as 100001.
        frame->findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"))
                ->item(1, 0)
                ->setCheckState(Qt::Checked);
        find<QPushButton>(w, "pushButtonSearchDownloadNzb")->click();
        // Disabled while the fetch is under way, so that a second click cannot start another one.
        // The last check of this test sees it enabled again.
        QVERIFY(!find<QPushButton>(w, "pushButtonSearchDownloadNzb")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        // The colon and the question mark are gone from the name. The new row stands at index
        // before, since rows are added at the end.
        QCOMPARE(list->topLevelItem(before)->text(0), QStringLiteral("my show"));
        QCOMPARE(server.bodies().last(), QByteArray("100001=on&action=nzb"));
        const QString nzbFolder = AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB");
        // The file goes some time after the row has appeared, hence the wait. Hidden files are
        // listed too, so a leftover temporary file would also fail the test.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(nzbFolder).entryList(QDir::Files | QDir::Hidden), QStringList(),
                                  kWait);
        QVERIFY(find<QPushButton>(w, "pushButtonSearchDownloadNzb")->isEnabled());
    }

    // Until its queue record is on disk the fetched file is all there is of
    // the NZB, and the history copy reads it after intake has returned: it
    // stays until both are written, then goes.
    void fetchedNzbStaysUntilItsRecordIsWritten()
    {
        server.setResponse(
                "/bs/fcgi/nzb.fcgi",
                FakeHttpServer::answer(200, nzb("[1/1] &quot;held.part01.rar&quot; yEnc", {"h@b"})));
        AppConfiguration* config = AppConfiguration::getInstance();
        // Gives the fetched file a second reader, the history copy. cleanup() turns the setting
        // off again.
        config->setAutoSaveHistoNzb(true);
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        search(w, QStringLiteral("held record"));
        auto* frame = qobject_cast<FrameSearchResults*>(w.getSearchPanel()->resultTabs()->currentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), 3, kWait);
        frame->findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"))
                ->item(2, 0)
                ->setCheckState(Qt::Checked);
        // Set before the click, so that the sync of the queue record blocks as soon as the NZB is
        // taken in.
        HeldSync::instance().hold(QFile::encodeName(config->getNzbFolder()));
        find<QPushButton>(w, "pushButtonSearchDownloadNzb")->click();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
        // Makes sure the record's write has really reached the hold. Without this wait the folder
        // could be listed before the write began, and the check would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().waiting(), kWait);
        const QString nzbFolder = config->getCacheFolder() + QStringLiteral("/NZB");
        QCOMPARE(QDir(nzbFolder).entryList(QDir::Files | QDir::Hidden), QStringList{"held record.nzb"});

        HeldSync::instance().release();
        // Waits for the history copies to end. With the record released as well, both readers are
        // done and the file may go.
        w.getNzbIntake()->finishHistoryCopies();
        QTRY_COMPARE_WITH_TIMEOUT(QDir(nzbFolder).entryList(QDir::Files | QDir::Hidden), QStringList(),
                                  kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        const QStringList history =
                QDir(config->getHistoNzbFolder()).entryList({"held record.*"}, QDir::Files);
        // One copy and no more. The pattern leaves the extension open, since the test is about the
        // copy being there.
        QCOMPARE(history.size(), 1);
    }

    void failedFetchShowsItsError()
    {
        server.setResponse("/bs/fcgi/nzb.fcgi", FakeHttpServer::answer(500, "down"));
        MainWindow w(nullptr, options());
        search(w, QStringLiteral("x"));
        auto* frame = qobject_cast<FrameSearchResults*>(w.getSearchPanel()->resultTabs()->currentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), 3, kWait);
        // Nothing checked first.
        find<QPushButton>(w, "pushButtonSearchDownloadNzb")->click();
        // With nothing checked the message comes straight from the click, without a request, so no
        // wait is needed.
        QCOMPARE(boxes, QStringList{"Download error : No selected result."});
        frame->findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"))
                ->item(0, 0)
                ->setCheckState(Qt::Checked);
        find<QPushButton>(w, "pushButtonSearchDownloadNzb")->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, kWait);
        // The number is Qt's own error code, not the HTTP status: an answer of 500 becomes
        // QNetworkReply::InternalServerError, whose value is 401.
        QCOMPARE(boxes.last(), QStringLiteral("Download error : Network reply error: 401"));
    }

    void closingAPendingTabGivesTheControlsBack()
    {
        FakeHttpServer::Response stall;
        stall.mode = FakeHttpServer::Response::Stall;
        stall.body = "<html>";
        // Set for the whole query, with the page size of 25 and the empty age and server fields,
        // so that only this search stalls. If the request line changes, this text has to change
        // with it.
        server.setResponse("/bs/?q=stalled&max=25&adv_age=&server=", stall);
        MainWindow w(nullptr, options());
        search(w, QStringLiteral("stalled"));
        QVERIFY(!find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled());
        w.getSearchPanel()->slotSearchTabCloseRequested(0);
        // Checked without a wait: closing the tab gives the button back before the slot returns.
        QVERIFY(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled());
        QCOMPARE(w.getSearchPanel()->resultTabs()->count(), 0);
    }

    // A fetch that ends while a search of another tab runs leaves that
    // search awaited: closing its tab unanswered gives the search back.
    void fetchEndingDuringASearchKeepsItAwaited()
    {
        server.setResponse(
                "/bs/fcgi/nzb.fcgi",
                FakeHttpServer::answer(200, nzb("[1/1] &quot;during.part01.rar&quot; yEnc", {"d@b"})));
        FakeHttpServer::Response stall;
        stall.mode = FakeHttpServer::Response::Stall;
        stall.body = "<html>";
        // The blank of the search text stands as a plus sign in the query, and the path has to
        // match that form.
        server.setResponse("/bs/?q=still+running&max=25&adv_age=&server=", stall);
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        auto* searchButton = find<QPushButton>(w, "pushButtonSearchNzb");
        search(w, QStringLiteral("fetched"));
        auto* frame = qobject_cast<FrameSearchResults*>(w.getSearchPanel()->resultTabs()->currentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), 3, kWait);
        frame->findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"))
                ->item(0, 0)
                ->setCheckState(Qt::Checked);
        find<QPushButton>(w, "pushButtonSearchDownloadNzb")->click();
        // Started right after the download click, so the fetch and the second search overlap.
        search(w, QStringLiteral("still running"));
        QVERIFY(!searchButton->isEnabled());
        // The new row marks the end of the fetch. The search button is looked at again just after
        // it, when a mix-up of the two would show.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, kWait);
        QVERIFY(!searchButton->isEnabled());  // the second search still runs

        // Tab 1 is the stalled search, tab 0 the one whose NZB was fetched.
        w.getSearchPanel()->slotSearchTabCloseRequested(1);
        QVERIFY(searchButton->isEnabled());
        QVERIFY(find<QLineEdit>(w, "lineEditSearch")->isEnabled());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    // Both ways of closing have to deal with a fetch under way, so the test runs once for each.
    void closingAFetchingTabLeavesNoFile_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("its tab closed") << false;
        QTest::newRow("all tabs closed") << true;
    }

    // The NZB of a tab closed while it is fetched is read by nobody: it goes
    // once written, nothing is queued, and the controls come back.
    void closingAFetchingTabLeavesNoFile()
    {
        QFETCH(bool, all);
        server.setResponse(
                "/bs/fcgi/nzb.fcgi",
                FakeHttpServer::answer(200, nzb("[1/1] &quot;closed.part01.rar&quot; yEnc", {"c@b"})));
        AppConfiguration* config = AppConfiguration::getInstance();
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        search(w, QStringLiteral("closed fetch"));
        auto* frame = qobject_cast<FrameSearchResults*>(w.getSearchPanel()->resultTabs()->currentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(frame->getResultCount(), 3, kWait);
        frame->findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"))
                ->item(0, 0)
                ->setCheckState(Qt::Checked);
        const QString nzbFolder = config->getCacheFolder() + QStringLiteral("/NZB");
        // Holds the sync in the folder the fetched NZB is written to, so the tab can be closed in
        // the middle of that write.
        HeldSync::instance().hold(QFile::encodeName(nzbFolder));
        auto* downloadButton = find<QPushButton>(w, "pushButtonSearchDownloadNzb");
        downloadButton->click();
        // From here on the write is known to have begun. Closing earlier would only test an
        // abandoned request.
        QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().waiting(), kWait);
        if (all)
            w.getSearchPanel()->slotSearchCloseAllTabs();
        else
            w.getSearchPanel()->slotSearchTabCloseRequested(0);
        QCOMPARE(w.getSearchPanel()->resultTabs()->count(), 0);
        // The controls come back while the write is still held: closing the tab does not wait for
        // the disk.
        QVERIFY(downloadButton->isEnabled());
        QVERIFY(find<QPushButton>(w, "pushButtonSearchNzb")->isEnabled());

        // The tab is gone but its frame still exists until the held write ends. QPointer turns
        // null when the frame is deleted.
        QPointer<FrameSearchResults> closed(frame);
        HeldSync::instance().release();
        QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kWait);
        // No wait is needed here: once the frame is gone its file has to be gone already.
        QCOMPARE(QDir(nzbFolder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(list->topLevelItemCount(), before);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    void optionPanelAndSettings()
    {
        MainWindow w(nullptr, options());
        w.show();
        auto* params = find<QWidget>(w, "widgetSearchParams");
        auto* toggle = find<QPushButton>(w, "pushButtonSearchHideShowSearchParams");
        QVERIFY(!params->isHidden());
        toggle->click();
        QVERIFY(params->isHidden());
        // QIcon has no equality operator, so both icons are drawn at the same size and their
        // images compared.
        auto image = [](const QIcon& icon) { return icon.pixmap(22, 22).toImage(); };
        QCOMPARE(image(toggle->icon()), image(QIcon(QStringLiteral(":/images/SearchParamsShow.png"))));
        toggle->click();
        QVERIFY(!params->isHidden());
        QCOMPARE(image(toggle->icon()), image(QIcon(QStringLiteral(":/images/SearchParamsHide.png"))));
        find<QComboBox>(w, "comboBoxSearchFontSize")->setCurrentIndex(4);
        QCOMPARE(AppConfiguration::getInstance()->getSearchFontSize(), 4);
        auto* autoSwitch = find<QCheckBox>(w, "checkBoxSearchAutoOpenServerTab");
        // Flips whatever state the configuration gave the box. Setting the state it already had
        // would emit no signal and test nothing.
        autoSwitch->setChecked(!autoSwitch->isChecked());
        QCOMPARE(AppConfiguration::getInstance()->getAutoSwitchDownloadTabNzbAdded(),
                 autoSwitch->isChecked());
    }
};

// Supplies main() with a QApplication. The moc file is included after it because the Q_OBJECT
// class is declared in this source and not in a header.
QTEST_MAIN(TestMainWindowSearch)
#include "tst_mainwindowsearch.moc"
