/*
 * Runs an RssPanel over a real database file and, where pages of items are needed, a running
 * ThreadCommandRss, with bare widgets standing in for the program's window. A test fills an
 * RssTestStore, builds a Page over it, selects tree rows or calls the panel's slots, then compares
 * tree, table and stored rows with what it expects. A page request comes back from the command
 * thread as a queued signal, so pageShown() has to be awaited before the table is read. Boxes,
 * questions and dialogs are answered by handlers. Store and thread are declared ahead of the page,
 * so that they outlive it.
 */
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include "FakeHttpServer.h"
#include "RssOutsideLock.h"
#include "RssTestStore.h"
#include "ShownBox.h"
#include "SmallFileSystem.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ui/DialogRssConfiguration.h"
#include "rss/ui/DialogRssFeedAdd.h"
#include "rss/ui/RssPanel.h"
#include "rss/ui/RssTreeWidget.h"
#include "ui_DialogRssConfiguration.h"
#include "ui_DialogRssFeedAdd.h"

// The RSS page over a real database and command thread: the tree's counts
// and marks, the commands, pages and marks of the item table.
class TestRssPanel : public QObject
{
    Q_OBJECT

    struct Page
    {
        // The parent of the widgets below, which it deletes. Members are destroyed in reverse
        // order, so the panel, declared after the widgets, goes before the window takes them down;
        // moving the panel above the window would leave it with dead pointers while it is
        // destroyed.
        QWidget window;
        RssTreeWidget* tree = new RssTreeWidget(&window);
        QTableWidget* table = new QTableWidget(0, 3, &window);
        QLabel* title = new QLabel(&window);
        QLabel* count = new QLabel(&window);
        QComboBox* show = new QComboBox(&window);
        QComboBox* recent = new QComboBox(&window);
        QLineEdit* search = new QLineEdit(&window);
        QWebView* details = new QWebView(&window);
        QPushButton* buttons[15];
        RssPanelWidgets widgets;
        std::unique_ptr<RssPanel> panel;

        // A null command thread is allowed for tests that look at the tree alone. No page can
        // arrive then: delivered stays 0, and pageShown() would wait its full ten seconds and
        // return false.
        Page(RssStore* store, ThreadCommandRss* commands)
        {
            for (auto& b : buttons)
                b = new QPushButton(&window);
            // The combo boxes get their entries before the panel is built on them. The indexes
            // matter: entry 0 of the second one stands for recent items first, and runEdit() picks
            // entry 1 to change the display order.
            show->addItems({"All elements", "Only show unread elements"});
            recent->addItems({"Display recent elements first", "Display older elements first"});
            // With whole rows and a single selection, selectRow(n) means one chosen item. The
            // tests count on that: one selected unread row lowers the unread count by exactly one.
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
            table->setSelectionMode(QAbstractItemView::SingleSelection);
            // Filled by position, so this list has to follow the order of the members of
            // RssPanelWidgets. Two buttons swapped here would still compile, as they have the same
            // type.
            widgets = {&window,    tree,        table,       title,       count,      show,
                       recent,     search,      details,     buttons[0],  buttons[1], buttons[2],
                       buttons[3], buttons[4],  buttons[5],  buttons[6],  buttons[7], buttons[8],
                       buttons[9], buttons[10], buttons[11], buttons[12], buttons[13]};
            panel.reset(new RssPanel(widgets, store, commands));
            panel->fillRssTree();
            // As the window gets them: queued to the GUI thread.
            if (commands)
                QObject::connect(commands, &ThreadCommandRss::signalRssResultsAvailable, &window,
                                 [this](QString text) {
                                     // Counted after the panel has taken the page, so a
                                     // pageShown() that returns true means the table is already
                                     // filled. The window is the connection's context, which makes
                                     // the lambda run on the window's thread and drops the
                                     // connection when the window goes.
                                     panel->slotRssResultsAvailable(text);
                                     ++delivered;
                                 });
        }
        // Pages shown so far, against those a test has already waited for. Both are touched on the
        // GUI thread alone, since the signal is queued to it, and so need no lock.
        int delivered = 0;
        int seen = 0;
        // The next page the thread hands over, shown.
        bool pageShown()
        {
            // A page that arrived before the call is reported at once: with delivered 1 and seen 0
            // the loop is not entered. Otherwise qWait() keeps the event loop turning, without
            // which the queued signal would not come in. Call it once after each page request; two
            // pages delivered in between count as one.
            QElapsedTimer clock;
            clock.start();
            while (delivered == seen && clock.elapsed() < 10000)
                QTest::qWait(5);
            const bool shown = delivered > seen;
            seen = delivered;
            return shown;
        }
        QTreeWidgetItem* topRow(int i) { return tree->topLevelItem(i); }
    };

    // What the handlers set in init() collect, and the answer they give to a question. The
    // handlers capture this object, so the lists can be read at any point of a test.
    QList<ShownBox> boxes;
    QStringList questions;
    bool answerYes = true;

    // A row without a font of its own gives a default QFont here, which looks like a plain font. A
    // test that needs to know that no font was set has to check the variant itself, as
    // treeCountsAndMarks() does for the quiet feed.
    static QFont fontOf(const QTreeWidgetItem* row) { return row->data(0, Qt::FontRole).value<QFont>(); }

    // Items are dated one second apart and end 11 seconds ago, so the highest number is the
    // newest: of three items "item 2" is shown on row 0 and "item 0" on row 2. The row numbers in
    // the tests rest on this. The third argument of makeItem() starts at 0 again in each call, so
    // a second batch for the same feed takes another prefix to count as new items.
    static void storeItems(int rssId, int count, const QString& prefix)
    {
        QList<RssResult*> items;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-count - 10);
        for (int i = 0; i < count; ++i)
            items << makeItem(rssId, prefix + QString::number(i), QString::number(i), start.addSecs(i));
        // A failed QVERIFY in a helper returns from the helper alone. The test is marked as
        // failed, but its body goes on with the items missing.
        QVERIFY(storeAndFree(items));
    }

    // Writes the items as the insertion thread would, then frees them.
    static bool storeAndFree(QList<RssResult*>& items)
    {
        // The connection lives for this call only. The insertion is not tried when the file cannot
        // be opened, but the items are freed in both cases, so the caller's pointers into the list
        // are dead afterwards.
        DatabaseRss db;
        const bool stored = db.openDatabase(DatabaseRss::fileName()) && db.insertRssResults(items);
        qDeleteAll(items);
        items.clear();
        return stored;
    }

private slots:
    // Qt Test calls this before each test function and again for each data row. It also replaces
    // handlers a former test left behind: the question handler of rowGoneWhileAsked() refers to
    // locals of that test and must not be called after it.
    void init()
    {
        boxes.clear();
        questions.clear();
        answerYes = true;
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes << ShownBox{kind, title, text};
                });
        // The default answer is yes, so a delete command goes through unless a test clears
        // answerYes first. The text is kept because it names the row that was asked about.
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answerYes;
        });
    }

    void treeCountsAndMarks()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* second = t.store->addRssFolder("Second");
        RssFeed* a = t.store->addRss("A", "http://127.0.0.1/a", 1);
        RssFeed* b = t.store->addRss("B", "http://127.0.0.1/b", 1);
        RssFeed* quiet = t.store->addRss("Quiet", "http://127.0.0.1/q", second->id);
        storeItems(a->id, 3, "a");
        storeItems(b->id, 9, "b");
        // The id is copied because the feed is looked up again after the restart; the pointers
        // taken before it are not used past that point.
        const int bId = b->id;
        Q_UNUSED(quiet);
        t.restart();
        Page page(t.store.get(), nullptr);
        // Row 0 is the favourites row, row 1 the default folder with id 1, row 2 the folder added
        // above. The other tests address the tree by the same indexes.
        QCOMPARE(page.tree->topLevelItemCount(), 3);
        QCOMPARE(page.topRow(0)->text(0), QString("Favourites"));
        QCOMPARE(fontOf(page.topRow(0)).weight(), int(QFont::Bold));
        // A folder shows the sum of its feeds: 3 + 9 = 12. A feed or folder with nothing unread
        // shows its bare name, as "Quiet" does below.
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (12)"));
        QCOMPARE(fontOf(page.topRow(1)).weight(), int(QFont::Bold));
        QCOMPARE(page.topRow(1)->child(1)->text(0), QString("B (9)"));
        QCOMPARE(page.topRow(2)->child(0)->text(0), QString("Quiet"));
        QVERIFY(!page.topRow(2)->child(0)->data(0, Qt::FontRole).isValid());

        // A failed fetch: italic row, the error as an escaped, cut tool tip.
        const QString error = "<b>XML ERROR</b> <script>x</script>" + QString(1000, 'z');
        page.panel->slotRssThreadError(bId, error);
        QTreeWidgetItem* bRow = page.topRow(1)->child(1);
        QVERIFY(fontOf(bRow).italic());
        QCOMPARE(bRow->text(0), QString("B (9)"));
        const QString tip = bRow->toolTip(0);
        QVERIFY2(tip.startsWith("<qt>&lt;b&gt;XML ERROR&lt;/b&gt; &lt;script&gt;"), qPrintable(tip));
        QVERIFY(!tip.contains("<script>"));
        QVERIFY(tip.size() < 400);
        // An error for a feed that does not exist changes nothing.
        page.panel->slotRssThreadError(9999, "x");
        // New items clear the mark and recount.
        storeItems(bId, 12, "more");
        // The recount is an edit of the store, so its result is in the tree once waitForEdits()
        // returns. B goes from 9 to 9 + 12 = 21 and its folder from 12 to 3 + 21 = 24, while the
        // row object stays the same one.
        page.panel->slotRssThreadNewRssItems(bId);
        QVERIFY(t.store->waitForEdits(10000));
        QVERIFY(!fontOf(bRow).italic());
        QCOMPARE(bRow->toolTip(0), QString());
        QCOMPARE(bRow->text(0), QString("B (21)"));
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (24)"));

        // Deleting a feed: the folder's count drops, and it is not polled any more.
        bRow->setSelected(true);
        // The question quotes the row as it is shown, count included. Once the deletion has landed
        // the row is gone, so bRow must not be used below; the folder falls from 24 back to A's 3.
        page.panel->slotRssDelete();
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(questions.last(), QString("Do you really want to delete B (21) ?"));
        QCOMPARE(page.topRow(1)->childCount(), 1);
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (3)"));
        for (const RssFeedEntry& e : t.store->getRssFeedEntries())
            QVERIFY(e.id != bId);
    }

    void favouritesRowAndLastFolderStay()
    {
        RssTestStore t;
        QVERIFY(t.make());
        Page page(t.store.get(), nullptr);
        page.tree->clearSelection();
        page.topRow(0)->setSelected(true);
        // The key is sent to the tree, so the shortcut's path to the delete command is covered and
        // not just the slot. For the favourites row the command ends before the question is put.
        QTest::keyClick(page.tree, Qt::Key_Delete);
        QVERIFY(questions.isEmpty());
        QCOMPARE(page.tree->topLevelItemCount(), 2);
        // No dialog runner or text handler is set in this test: the modify command has to leave
        // the favourites row alone without opening anything.
        page.panel->slotRssModify();
        QCOMPARE(page.tree->topLevelItemCount(), 2);
        // The only folder is refused with its message.
        page.topRow(0)->setSelected(false);
        page.topRow(1)->setSelected(true);
        QTest::keyClick(page.tree, Qt::Key_Delete);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QString("It should at least remain one Folder in the RSS view"));
        QCOMPARE(page.tree->topLevelItemCount(), 2);
        // The flag is checked besides the row, since a folder marked for deletion would still be
        // in the list now and be gone at a later start.
        QVERIFY(!t.config->getRssFolders().first()->toDelete);
    }

    void addCommandsThroughDialogs()
    {
        RssTestStore t;
        QVERIFY(t.make());
        Page page(t.store.get(), nullptr);
        // The runner takes the place of the dialog's own event loop: it fills the form and returns
        // true for OK or false for Cancel. An unexpected dialog is cancelled, so the checks after
        // the command then fail instead of the test hanging.
        page.panel->setDialogRunner([](QDialog* dialog) {
            if (auto* add = qobject_cast<DialogRssFeedAdd*>(dialog)) {
                add->form()->lineEditRssUrl->setText("  http://127.0.0.1:1/feed.xml  ");
                return true;
            }
            if (auto* config = qobject_cast<DialogRssConfiguration*>(dialog)) {
                // A polling text that is no number shows as 15.
                if (config->getPolling() != 15)
                    return false;
                config->form()->spinBoxDeleteDays->setValue(0);
                return true;
            }
            return false;
        });
        page.panel->slotRssAdd();
        // A command returns before the file has taken the edit. The row and the stored value may
        // be compared only after this wait.
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(page.topRow(1)->childCount(), 1);
        QCOMPARE(page.topRow(1)->child(0)->text(0), QString("..."));
        QCOMPARE(RssTestStore::value("select url from rss").toString(),
                 QString("http://127.0.0.1:1/feed.xml"));
        // The text is no number, so the dialog opens with 15. Accepting it unchanged writes that
        // 15 back, which is why both the configuration and the config table are expected to hold
        // it. Had the dialog shown another value, the runner would have cancelled and neither
        // check would hold.
        t.store->setRssPolling("abc");
        page.panel->slotRssConfiguration();
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(t.config->getRssPolling(), QString("15"));
        QCOMPARE(RssTestStore::value("select value from config where key = 'polling'").toString(),
                 QString("15"));
        QCOMPARE(RssTestStore::value("select value from config where key = 'histoDays'").toString(),
                 QString("0"));
        // An empty URL is refused with its message, nothing stored.
        page.panel->setDialogRunner([](QDialog*) { return true; });
        page.panel->slotRssAdd();
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(boxes.last().text, QString("RSS Feed URL cannot be empty."));
        QCOMPARE(RssTestStore::value("select count(*) from rss").toInt(), 1);
    }

    void detailsPaneIsInert()
    {
        RssTestStore t;
        QVERIFY(t.make());
        Page page(t.store.get(), nullptr);
        // A feed's description runs no script, plugin or Java, reads no
        // clipboard and fetches nothing by itself.
        QWebSettings* settings = page.details->settings();
        for (QWebSettings::WebAttribute a :
             {QWebSettings::JavascriptEnabled, QWebSettings::PluginsEnabled, QWebSettings::JavaEnabled,
              QWebSettings::JavascriptCanAccessClipboard, QWebSettings::AutoLoadImages})
            QVERIFY(!settings->testAttribute(a));
        // With this policy the page hands a clicked link to the program as a signal instead of
        // following it, so the panel decides what the pane loads. descriptionLinkOpensInThePane()
        // covers the click itself.
        QCOMPARE(page.details->page()->linkDelegationPolicy(), QWebPage::DelegateAllLinks);
    }

    // Every text the pane shows, its frames' included, and every address
    // those frames now show.
    static QString paneText(QWebFrame* frame)
    {
        // The address comes first so that a frame which moved to a file is seen even if it shows
        // no text. The function calls itself for the child frames and so reaches frames nested at
        // any depth.
        QString text = frame->url().toString() + QLatin1Char('\n') + frame->toPlainText();
        for (QWebFrame* child : frame->childFrames())
            text += QLatin1Char('\n') + paneText(child);
        return text;
    }

    void descriptionReadsNoLocalFile_data()
    {
        // The rows differ in who would fetch the file: a child frame, the main frame by a
        // redirect, or an embedded object. The word "Release" is in each of them, as the test
        // waits for it to know the description is laid out.
        QTest::addColumn<QString>("description");  // %1: a local file's address
        QTest::newRow("frame") << "<p>Release</p><iframe src=\"%1\"></iframe>";
        QTest::newRow("refresh") << "<meta http-equiv=\"refresh\" content=\"0;url=%1\"><p>Release</p>";
        QTest::newRow("object") << "<p>Release</p><object data=\"%1\" type=\"text/plain\"></object>";
    }

    // A description is the feed's text: whatever it names, the pane never
    // shows (or reads) a file of this machine.
    void descriptionReadsNoLocalFile()
    {
        QFETCH(QString, description);
        RssTestStore t;
        QVERIFY(t.make());
        // The marker is written to a file that can be read, so its absence from the pane cannot
        // come from a missing file. The file is closed before the pane starts, which puts the text
        // on disk.
        QFile secret(t.dir.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        QVERIFY(secret.write("local-secret-marker\n") > 0);
        secret.close();
        const QString address = QUrl::fromLocalFile(secret.fileName()).toString();
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QList<RssResult*> items{makeItem(feed->id, "Item", "g1", QDateTime::currentDateTime())};
        items.first()->description = description.arg(address);
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 1);
        page.table->selectRow(0);
        QWebFrame* main = page.details->page()->mainFrame();
        // Without this wait the check below could pass on a pane that is still empty.
        QTRY_VERIFY_WITH_TIMEOUT(paneText(main).contains("Release"), 5000);
        // A refresh or a frame would have shown the file by now.
        QElapsedTimer clock;
        clock.start();
        // The loop ends early when the marker turns up, so a failure is reported fast, while a
        // passing row takes the full 1.5 seconds.
        while (clock.elapsed() < 1500 && !paneText(main).contains("local-secret-marker"))
            QTest::qWait(20);
        QVERIFY2(!paneText(main).contains("local-secret-marker"), qPrintable(paneText(main)));
        // A redirect would have moved the main frame itself to the file, even where its text could
        // not be shown.
        QVERIFY(main->url().scheme() != QLatin1String("file"));
        QVERIFY(commands.stopAndWait(3000));
    }

    void hugeDescriptionIsShownInPart_data()
    {
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<bool>("whole");
        // One filler paragraph is 41 characters. With the two marker paragraphs, 50 of them make
        // 2087 characters, which has to be shown whole; 100000 make about 4.1 million, which has
        // to be cut.
        QTest::newRow("ordinary") << 50 << true;
        QTest::newRow("4 MB") << 100000 << false;
    }

    // The pane lays a description out on the window's thread: one of
    // megabytes (a feed may send 32 MB) froze the window for seconds, so
    // only its first part is shown; the stored item keeps it whole.
    void hugeDescriptionIsShownInPart()
    {
        QFETCH(int, paragraphs);
        QFETCH(bool, whole);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QList<RssResult*> items{makeItem(feed->id, "Item", "g1", QDateTime::currentDateTime())};
        QString description = QStringLiteral("<p>first-marker</p>");
        for (int i = 0; i < paragraphs; ++i)
            description += QStringLiteral("<p>word word word word word word word</p>");
        description += QStringLiteral("<p>last-marker</p>");
        items.first()->description = description;
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 1);
        // The item handed over by the thread is compared with the full text. The cut therefore
        // belongs to the display and not to the storing or the reading.
        QCOMPARE(page.panel->pageResults()->first()->description, description);
        page.table->selectRow(0);
        // Read with no wait after the row is selected: the pane must hold the text by the time
        // selectRow() returns. The first marker shows that the start was kept, the last one
        // whether the end was.
        const QString shown = page.details->page()->mainFrame()->toPlainText();
        QVERIFY(shown.startsWith(QStringLiteral("first-marker")));
        QCOMPARE(shown.contains(QStringLiteral("last-marker")), whole);
        QVERIFY(shown.size() <= RssPanel::kShownDescriptionChars);
        QVERIFY(commands.stopAndWait(3000));
    }

    void longTitlesAreShownInPart_data()
    {
        QTest::addColumn<int>("chars");
        QTest::addColumn<bool>("whole");
        QTest::newRow("ordinary") << 200 << true;
        QTest::newRow("half a megabyte") << 500000 << false;
    }

    // Titles and feed names are outside text of any length: the table and
    // the link show their start (each paint measured them whole, seconds
    // of frozen window), while the item keeps them whole.
    void longTitlesAreShownInPart()
    {
        QFETCH(int, chars);
        QFETCH(bool, whole);
        // Built up to the first length that reaches the wanted one, then closed with the end
        // marker: 200 asked for gives 13 + 38 * 5 + 11 = 214 characters, so a title of that length
        // must still be shown whole.
        QString title = QStringLiteral("first-marker ");
        while (title.size() < chars)
            title += QStringLiteral("word ");
        title += QStringLiteral("last-marker");
        RssTestStore t;
        QVERIFY(t.make());
        // The same text serves as feed name and item title, so one loop can check the feed column,
        // the title column and the link button.
        RssFeed* feed = t.store->addRss(title, "http://127.0.0.1/feed", 1);
        QList<RssResult*> items{makeItem(feed->id, title, "g1", QDateTime::currentDateTime())};
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 1);
        QCOMPARE(page.panel->pageResults()->first()->title, title);
        page.table->selectRow(0);
        // Column 0 holds the feed's name. It has its text even on a feed's own page, where the
        // column is hidden.
        const QStringList shown{page.table->item(0, 0)->text(), page.table->item(0, 1)->text(),
                                page.widgets.resultLink->text()};
        for (const QString& text : shown) {
            QVERIFY(text.startsWith(QStringLiteral("first-marker")));
            QCOMPARE(text.endsWith(QStringLiteral("last-marker")), whole);
            QVERIFY(text.size() <= RssPanel::kShownTitleChars);
        }
        QVERIFY(commands.stopAndWait(3000));
    }

    // The tree as shown: one line a row, feeds indented under their folder.
    static QStringList treeLines(QTreeWidget* tree)
    {
        QStringList lines;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = tree->topLevelItem(i);
            lines << row->text(0);
            for (int c = 0; c < row->childCount(); ++c)
                lines << "  " + row->child(c)->text(0);
        }
        return lines;
    }

private:
    // The edits of the tree and of the settings, as the user makes them
    // (answers to the dialogs included) on a tree with "Feed" in the default
    // folder and an empty folder "Second".
    static QStringList editRows()
    {
        // These names are more than labels: runEdit() chooses the row and the command by their
        // beginnings and ends, such as "delete" or "feed". A new name has to fit those patterns or
        // get a branch of its own.
        return {"add folder",  "add feed",      "rename folder", "rename feed",  "move feed",
                "delete feed", "delete folder", "settings",      "display order"};
    }

    void runEdit(Page& page, const QString& edit, int secondId)
    {
        // Answers the question for a name, used when a folder is added or renamed. It stays set
        // for the whole program, so it is taken out again at the end of this function.
        MessageBoxSeam::setTextHandler([edit](QWidget*, const QString&, const QString&, bool, QString* text) {
            *text = edit == "add folder" ? "Third" : "Renamed";
            return true;
        });
        // One runner serves the feed's dialog and the settings. Moving a feed changes its folder
        // alone, and renaming it its name alone, so the two edits can be told apart in the file
        // afterwards.
        page.panel->setDialogRunner([edit, secondId](QDialog* dialog) {
            if (auto* feed = qobject_cast<DialogRssFeedAdd*>(dialog)) {
                if (edit == "add feed")
                    feed->form()->lineEditRssUrl->setText("http://127.0.0.1/new");
                else if (edit == "move feed")
                    feed->setRssFolderId(secondId);
                else
                    feed->form()->lineEditRssName->setText("Renamed");
                return true;
            }
            if (auto* config = qobject_cast<DialogRssConfiguration*>(dialog)) {
                // The deletion is started from inside the dialog, as its button does. The dialog
                // is then cancelled, so that no saving of the settings follows and a refusal gives
                // one box.
                if (edit == "delete all news") {
                    config->slotDeleteAllRssNews();
                    return false;
                }
                config->setPolling(30);
                return true;
            }
            return false;
        });
        page.tree->clearSelection();
        // Folder edits act on "Second" and feed edits on "Feed". The two add commands, the
        // settings, the display order and the deletion of the news run with nothing selected.
        if (edit.endsWith("folder") && edit != "add folder")
            page.topRow(2)->setSelected(true);
        else if (edit.endsWith("feed") && edit != "add feed")
            page.topRow(1)->child(0)->setSelected(true);
        // The order of the branches counts: "delete all news" also starts with "delete" and has to
        // be caught with the settings before that test. What is left for the last branch is the
        // renaming of a folder or feed and the moving of a feed.
        if (edit == "add folder")
            page.panel->slotRssFolderAdd();
        else if (edit == "add feed")
            page.panel->slotRssAdd();
        else if (edit == "settings" || edit == "delete all news")
            page.panel->slotRssConfiguration();
        else if (edit.startsWith("delete"))
            page.panel->slotRssDelete();
        else if (edit == "display order")
            page.recent->setCurrentIndex(1);
        else
            page.panel->slotRssModify();
        MessageBoxSeam::setTextHandler(nullptr);
    }

    // The tree of the edit rows before any edit.
    static const QStringList& editTree()
    {
        // The feed has the two unread items stored by makeEditStore(), hence the 2 on its row and
        // on its folder; "Second" is empty and shows no number.
        static const QStringList lines{"Favourites", "Default folder (2)", "  Feed (2)", "Second"};
        return lines;
    }

    // The start of the edit rows: the store, its restart and the page.
    int makeEditStore(RssTestStore& t)
    {
        // Returns the id of "Second", or 0 when the folder or the feed could not be made; callers
        // check for 0 before they go on. The restart at the end makes the page start from what the
        // file holds.
        RssFolder* second = t.store->addRssFolder("Second");
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        if (!second || !feed)
            return 0;
        storeItems(feed->id, 2, "item ");
        const int secondId = second->id;
        t.restart();
        return secondId;
    }

private slots:
    void refusedEditLeavesTheTree_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("box");
        // The start of the box text for each edit. A deletion names the row as it is shown, so the
        // feed appears with its count and the empty folder without one.
        const QMap<QString, QString> boxes{{"add folder", "Failed to create folder : "},
                                           {"add feed", "Failed to add RSS feed : "},
                                           {"rename folder", "Failed to rename folder : "},
                                           {"rename feed", "Failed to modify RSS feed : "},
                                           {"move feed", "Failed to modify RSS feed : "},
                                           {"delete feed", "Failed to delete Feed (2) : "},
                                           {"delete folder", "Failed to delete Second : "},
                                           {"settings", "Failed to save the RSS settings : "},
                                           {"display order", "Failed to save the RSS settings : "},
                                           {"delete all news", "Failed to delete all RSS news : "}};
        const QStringList edits = editRows() << "delete all news";
        // Three faults times ten edits give thirty rows. The deletion of the news is added here
        // because editRows() also feeds the lock test, which does not cover it.
        for (const char* fault : {"file deleted", "writes refused", "folder read-only"}) {
            for (const QString& edit : edits)
                QTest::newRow(qPrintable(QString("%1, %2").arg(fault, edit))) << fault << edit << boxes[edit];
        }
    }

    // The database cannot take an edit (its file is gone, it refuses writes
    // as a full one does, or its folder became read-only): the user is told
    // why in a critical box, the tree keeps what the store keeps, the
    // settings keep what the file keeps, and a restart shows the same tree.
    void refusedEditLeavesTheTree()
    {
        QFETCH(QString, fault);
        QFETCH(QString, edit);
        QFETCH(QString, box);
        // Unmounted before the store's folder goes.
        RssTestStore t;
        std::unique_ptr<SmallFileSystem> fs;
        // The callback gets the data folder while the store is being made. For the read-only fault
        // a small file system is mounted there, so the database is created on it and can be made
        // read-only later without touching other files.
        const bool made = t.make([&](const QString& data) {
            if (fault != "folder read-only")
                return true;
            fs.reset(new SmallFileSystem(8 * 1024 * 1024, data));
            return true;
        });
        // Checked ahead of the store, so that a machine that does not allow the mount skips the
        // row instead of failing it.
        if (fs && !fs->mounted())
            QSKIP(qPrintable(fs->skipReason()));
        QVERIFY(made);
        const int secondId = makeEditStore(t);
        QVERIFY(secondId);
        Page page(t.store.get(), nullptr);
        QCOMPARE(treeLines(page.tree), editTree());
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());

        if (fault == "file deleted") {
            // An open connection would go on working with the removed file, since the system keeps
            // such a file until its last handle is closed. With the connections released, the edit
            // has to open the path anew and finds nothing.
            DatabaseManager::releaseAllConnections();
            QVERIFY(QFile::remove(path));
        } else if (fault == "writes refused") {
            // The statements the edits need, each turned into an error by a trigger. Deleting a
            // feed or folder is covered by the updates, because it sets a flag on the row; only
            // the deletion of the news removes rows, from rssresults.
            const QStringList refused{"update on rss",       "insert on rss",    "update on folders",
                                      "insert on folders",   "update on config", "insert on config",
                                      "delete on rssresults"};
            for (const QString& change : refused)
                QVERIFY(RssTestStore::exec(QString("create trigger \"refuse %1\" before %1 begin "
                                                   "select raise(abort, 'read-only'); end")
                                                   .arg(change)));
        } else {
            // A read-only remount waits for no file open for writing.
            QVERIFY(RssTestStore::exec("PRAGMA wal_checkpoint(TRUNCATE)"));
            // The checkpoint has just moved the write-ahead log into the main file, so the bytes
            // read below hold the complete content and can be compared after the refused edit.
            DatabaseManager::releaseAllConnections();
            QVERIFY(::mount("tmpfs", QFile::encodeName(fs->path()).constData(), "tmpfs",
                            MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        }
        QFile file(path);
        // Stays empty when the file was deleted; the comparison is made for the read-only folder
        // alone.
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        file.close();

        runEdit(page, edit, secondId);
        QVERIFY(t.store->waitForEdits(40000));

        // Exactly one box: an edit that is refused must not be reported once by the command and
        // again by the store's answer.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(int(boxes.first().kind), int(MessageBoxSeam::Critical));
        QCOMPARE(boxes.first().title, QString("Error"));
        QVERIFY2(boxes.first().text.startsWith(box), qPrintable(boxes.first().text));
        // Longer than its fixed start, so a reason follows the colon.
        QVERIFY2(boxes.first().text.size() > box.size(), qPrintable(boxes.first().text));
        // The triggers say "read-only" while SQLite's own message for a read-only database says
        // "readonly". Taking the hyphens out lets one check serve both.
        if (fault == "file deleted")
            QVERIFY2(boxes.first().text.contains("does not exist"), qPrintable(boxes.first().text));
        else
            QVERIFY2(boxes.first().text.remove('-').contains("readonly", Qt::CaseInsensitive),
                     qPrintable(boxes.first().text));
        QCOMPARE(treeLines(page.tree), editTree());
        // What the next start reads back.
        QCOMPARE(t.config->getRssPolling(), QString("60"));
        QVERIFY(t.config->getRssDisplayRecentNewsFirst());
        QCOMPARE(page.recent->currentIndex(), 0);
        if (fault == "file deleted") {
            // A refused edit must not create an empty database in place of the missing one. There
            // is nothing left to restart from, so this fault ends here.
            QVERIFY(!QFile::exists(path));
            return;
        }
        if (fault == "folder read-only") {
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
            file.close();
            DatabaseManager::releaseAllConnections();
            // Made writable again, since the restart below opens the store for normal use.
            QVERIFY(::mount("tmpfs", QFile::encodeName(fs->path()).constData(), "tmpfs", MS_REMOUNT,
                            nullptr) == 0);
        }
        t.restart();
        Page again(t.store.get(), nullptr);
        QCOMPARE(treeLines(again.tree), editTree());
        QCOMPARE(t.config->getRssPolling(), QString("60"));
        QVERIFY(t.config->getRssDisplayRecentNewsFirst());
    }

    void editWaitsForAnotherProgramsLock_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("stored");
        // One line for the whole table, such as "Default folder:0,Second:1", where the number is
        // the deletion mark. The inner select sorts first, so that the names are joined in the
        // order of the tree.
        const QString folders =
                "select group_concat(name || ':' || todelete, ',') from (select * from folders "
                "order by foldersorder)";
        // The same for the feeds, each with the name of its folder: "Feed@Second:0" is a feed in
        // "Second" that is not marked as deleted.
        const QString feeds = "select group_concat(r.name || '@' || f.name || ':' || r.todelete, ',') from "
                              "(select * from rss order by id) r join folders f on f.id = r.folderid";
        QTest::newRow("add folder") << "add folder"
                                    << QStringList{"Favourites", "Default folder (2)", "  Feed (2)", "Second",
                                                   "Third"}
                                    << folders << "Default folder:0,Second:0,Third:0";
        QTest::newRow("add feed") << "add feed"
                                  << QStringList{"Favourites", "Default folder (2)", "  Feed (2)", "  ...",
                                                 "Second"}
                                  << feeds << "Feed@Default folder:0,...@Default folder:0";
        QTest::newRow("rename folder")
                << "rename folder" << QStringList{"Favourites", "Default folder (2)", "  Feed (2)", "Renamed"}
                << folders << "Default folder:0,Renamed:0";
        QTest::newRow("rename feed") << "rename feed"
                                     << QStringList{"Favourites", "Default folder (2)", "  Renamed (2)",
                                                    "Second"}
                                     << feeds << "Renamed@Default folder:0";
        // The unread items go with the feed, so the 2 leaves "Default folder" and appears on
        // "Second".
        QTest::newRow("move feed") << "move feed"
                                   << QStringList{"Favourites", "Default folder", "Second (2)", "  Feed (2)"}
                                   << feeds << "Feed@Second:0";
        // The row leaves the tree, but stays in the table with its mark set to 1. The tree after a
        // restart must leave such a row out as well.
        QTest::newRow("delete feed") << "delete feed" << QStringList{"Favourites", "Default folder", "Second"}
                                     << feeds << "Feed@Default folder:1";
        QTest::newRow("delete folder")
                << "delete folder" << QStringList{"Favourites", "Default folder (2)", "  Feed (2)"} << folders
                << "Default folder:0,Second:1";
        QTest::newRow("settings") << "settings" << editTree()
                                  << "select value from config where key = 'polling'"
                                  << "30";
        QTest::newRow("display order") << "display order" << editTree()
                                       << "select value from config where key = 'displayRecentNewsFirst'"
                                       << "0";
    }

    // Another program holds the database's write lock: the edit waits for it
    // off the window, whose timer goes on ticking, and the tree changes only
    // once the file took the edit, after the lock was let go.
    void editWaitsForAnotherProgramsLock()
    {
        QFETCH(QString, edit);
        QFETCH(QStringList, tree);
        QFETCH(QString, query);
        QFETCH(QString, stored);
        RssTestStore t;
        QVERIFY(t.make());
        const int secondId = makeEditStore(t);
        QVERIFY(secondId);
        Page page(t.store.get(), nullptr);
        QCOMPARE(treeLines(page.tree), editTree());
        // Taken before the lock, to prove at the end that the query can see the edit at all.
        const QString before = RssTestStore::value(query).toString();
        DatabaseManager::releaseAllConnections();

        RssOutsideLock lock;
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));
        bool held = true;
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        // The lambda refers to locals declared before the timer, so they outlive it. Ticks after
        // the release would prove nothing about the wait, hence the flag.
        connect(&timer, &QTimer::timeout, [&] {
            if (held)
                ++ticks;
        });
        timer.start();
        runEdit(page, edit, secondId);
        // The window came back while the lock is still held, and went on.
        QVERIFY(lock.holding());
        // Counted, not timed: a loaded machine fires the timer less often.
        QTRY_VERIFY2_WITH_TIMEOUT(ticks >= 5, qPrintable(QString::number(ticks)), 5000);
        QVERIFY(lock.holding());
        // The edit is still waiting, so the tree must show the old state and not a change that
        // might yet be refused.
        QCOMPARE(treeLines(page.tree), editTree());
        held = false;
        QVERIFY(lock.release());

        // The event loop turns while this compares, which lets the store's answer reach the panel.
        // The comparison after waitForEdits() then makes sure that no later answer changes the
        // tree again.
        QTRY_COMPARE_WITH_TIMEOUT(treeLines(page.tree), tree, 10000);
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(treeLines(page.tree), tree);
        QVERIFY(boxes.isEmpty());
        const QString after = RssTestStore::value(query).toString();
        QVERIFY(after != before);
        QCOMPARE(after, stored);
        if (edit == "settings")
            QCOMPARE(t.config->getRssPolling(), QString("30"));
        if (edit == "display order")
            QVERIFY(!t.config->getRssDisplayRecentNewsFirst());
        // A restart shows the same.
        t.restart();
        Page again(t.store.get(), nullptr);
        QCOMPARE(treeLines(again.tree), tree);
    }

    void refusedMarkIsUndone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("mark");
        for (const char* fault : {"file deleted", "writes refused"}) {
            for (const char* mark : {"read", "unread", "favourite", "all read"})
                QTest::newRow(qPrintable(QString("%1, %2").arg(fault, mark))) << fault << mark;
        }
    }

    // A read or favourite mark the database does not take: the user is told
    // why, and the page and the counts show the items as stored again.
    void refusedMarkIsUndone()
    {
        QFETCH(QString, fault);
        QFETCH(QString, mark);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        storeItems(feed->id, 3, "item ");
        // Set directly in the file so that the page starts with both kinds: row 0, "item 2", is
        // read, and rows 1 and 2 are not. That gives the "Feed (2)" expected below.
        QVERIFY(RssTestStore::exec("update rssresults set read = 1 where title = 'item 2'"));
        t.restart();
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        QTreeWidgetItem* feedRow = page.topRow(1)->child(0);
        QCOMPARE(feedRow->text(0), QString("Feed (2)"));
        feedRow->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 3);
        QCOMPARE(page.table->item(0, 1)->text(), QString("item 2"));

        // The fault comes after the page has been loaded, so it can hit nothing but the writing of
        // the mark.
        if (fault == "file deleted") {
            DatabaseManager::releaseAllConnections();
            QVERIFY(QFile::remove(DatabaseManager::databasePath(DatabaseRss::fileName())));
        } else {
            QVERIFY(RssTestStore::exec("create trigger refuse before update on rssresults begin "
                                       "select raise(abort, 'read-only'); end"));
        }
        // Each mark shows at once, before the file has been asked: reading row 1 gives 2 - 1 = 1,
        // marking the read row 0 as unread gives 2 + 1 = 3, and marking the page leaves the bare
        // name. No events are handled in between, so the refusal cannot have arrived yet.
        if (mark == "read") {
            page.table->selectRow(1);
            QCOMPARE(feedRow->text(0), QString("Feed (1)"));
        } else if (mark == "unread") {
            page.table->selectRow(0);
            page.panel->slotRssMarkAsUnreadClicked();
            QCOMPARE(feedRow->text(0), QString("Feed (3)"));
        } else if (mark == "favourite") {
            page.table->selectRow(0);
            page.panel->slotRssMarkAsFavourite();
            QVERIFY(page.panel->pageResults()->at(0)->favourite);
        } else {
            page.panel->slotRssMarkAllAsReadClicked();
            QCOMPARE(feedRow->text(0), QString("Feed"));
        }

        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QCOMPARE(int(boxes.first().kind), int(MessageBoxSeam::Critical));
        QCOMPARE(boxes.first().title, QString("Error"));
        QVERIFY2(boxes.first().text.startsWith("Failed to save the RSS marks : "),
                 qPrintable(boxes.first().text));
        QVERIFY2(boxes.first().text.contains(fault == "file deleted" ? "does not exist" : "read-only"),
                 qPrintable(boxes.first().text));
        // The counts follow the refusal through the event loop, so they are waited for. The second
        // look after waitForEdits() catches a late recount that would move them again.
        QTRY_COMPARE_WITH_TIMEOUT(feedRow->text(0), QString("Feed (2)"), 10000);
        QVERIFY(t.store->waitForEdits(10000));
        QCOMPARE(feedRow->text(0), QString("Feed (2)"));
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (2)"));
        // Expected state by row, newest item first. The font is checked along with the item, since
        // the two are set separately: a read item is shown in normal weight, an unread one in
        // bold.
        const bool read[3] = {true, false, false};
        for (int row = 0; row < 3; ++row) {
            const RssResult* item = page.panel->pageResults()->at(row);
            QCOMPARE(item->read, read[row]);
            QVERIFY(!item->favourite);
            QCOMPARE(page.table->item(row, 1)->font().weight(), int(read[row] ? QFont::Normal : QFont::Bold));
        }
        QVERIFY(commands.stopAndWait(3000));
        // Looked at again after the thread has ended: stopping must not try the mark once more and
        // report it a second time.
        QCOMPARE(boxes.size(), 1);
    }

    // A title is shown as it is on the link button, "&" included, and gives
    // the button no shortcut; the movie search gets the title itself.
    void titleWithAmpersandOnTheLink()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        // The blanks around the title test the trimming, and the doubled "&" that both characters
        // are kept. A button text takes a single "&" as the mark of a shortcut and shows "&&" as
        // one, so the panel has to change the text for the button only.
        QList<RssResult*> items{
                makeItem(feed->id, " Tom & Jerry && Co ", "g1", QDateTime::currentDateTime())};
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        QStringList searched;
        page.panel->setMovieSearch([&searched](const QString& text) {
            searched << text;
            return true;
        });
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        page.table->selectRow(0);
        // An empty key sequence means that the button's text has no lone "&" left in it.
        QCOMPARE(QKeySequence::mnemonic(page.widgets.resultLink->text()), QKeySequence());
        page.panel->slotRssSearchMovieInfos();
        QCOMPARE(searched, QStringList({"Tom & Jerry && Co"}));
        QVERIFY(commands.stopAndWait(3000));
    }

    void titleOpensTheItemsLink_data()
    {
        QTest::addColumn<QString>("link");  // %1: the site's address; the feed is %1/feeds/feed.xml
        QTest::newRow("as it is") << "%1/page";
        QTest::newRow("on lines of its own") << "\n    %1/page\n  ";
        QTest::newRow("blanks and a tab") << " \t%1/page ";
        QTest::newRow("path on the feed's site") << "/page";
        // Resolved against the feed's address: from /feeds/feed.xml, ".." leads to the root, so
        // "../page" becomes /page. The blanks have to go first or the address would not resolve.
        QTest::newRow("beside the feed") << " ../page ";
    }

    // The title opens the item's page in the pane, also when the feed wrote
    // its link with the blanks and line ends of a laid-out document, or
    // relative to the feed's own address.
    void titleOpensTheItemsLink()
    {
        QFETCH(QString, link);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/page", FakeHttpServer::answer(200, "<p>linked page</p>"));
        RssTestStore t;
        QVERIFY(t.make());
        const QString site = QString::fromLatin1(server.baseUrl());
        RssFeed* feed = t.store->addRss("Feed", site + "/feeds/feed.xml", 1);
        QList<RssResult*> items{makeItem(feed->id, "Item", "g1", QDateTime::currentDateTime())};
        // Filled in only where the row has a place for the site; the relative links are stored as
        // they stand.
        items.first()->link = link.contains("%1") ? link.arg(site) : link;
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        page.table->selectRow(0);
        page.panel->slotRssTitleClicked();
        // The server counts by path, so a link resolved wrongly, such as to /feeds/page, leaves
        // this at 0 and the wait runs out.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/page"), 1, 10000);
        QVERIFY(commands.stopAndWait(3000));
    }

    void descriptionLinkOpensInThePane_data()
    {
        QTest::addColumn<QString>("href");  // %1: the site's address; the feed is %1/feeds/feed.xml
        QTest::newRow("whole address") << "%1/page";
        QTest::newRow("path on the feed's site") << "/page";
        QTest::newRow("beside the feed") << "../page";
    }

    // A link of the description opens its page in the pane when clicked,
    // also when the feed wrote it relative to its own address.
    void descriptionLinkOpensInThePane()
    {
        QFETCH(QString, href);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/page", FakeHttpServer::answer(200, "<p>linked page</p>"));
        RssTestStore t;
        QVERIFY(t.make());
        const QString site = QString::fromLatin1(server.baseUrl());
        RssFeed* feed = t.store->addRss("Feed", site + "/feeds/feed.xml", 1);
        QList<RssResult*> items{makeItem(feed->id, "Item", "g1", QDateTime::currentDateTime())};
        // The link is laid out as a block of fixed size, so that the centre of its geometry lies
        // on it whatever the font is.
        items.first()->description =
                QStringLiteral("<a id=\"link\" href=\"%1\" style=\"display:block; width:300px; "
                               "height:40px\">the release</a>")
                        .arg(href.contains("%1") ? href.arg(site) : href);
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        // The click needs real positions, so the window is shown and the pane gets a size. No
        // layout is set here that would change it.
        page.window.resize(800, 600);
        page.details->resize(600, 400);
        page.window.show();
        page.topRow(1)->child(0)->setSelected(true);
        QVERIFY(page.pageShown());
        page.table->selectRow(0);
        const QWebElement link = page.details->page()->mainFrame()->findFirstElement("#link");
        QVERIFY(!link.isNull());
        // The pane fetches nothing of the feed's site by itself.
        QTest::qWait(100);
        // Checked before the click, so that the one request counted afterwards must come from the
        // click.
        QVERIFY2(server.requests().isEmpty(), server.requests().join(' ').constData());
        // The element's geometry is in page coordinates. They match those of the pane because the
        // page has not been scrolled.
        QTest::mouseClick(page.details, Qt::LeftButton, Qt::NoModifier, link.geometry().center());
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/page"), 1, 10000);
        QVERIFY(commands.stopAndWait(3000));
    }

    // The page's title names the feed (as its channel calls itself) or the
    // searched text: shown as it reads, never as markup.
    void pageTitleShowsTheTextAsItReads_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<QString>("title");
        // Holds a tag that would load a picture, one that would change the font and an entity that
        // would turn into "&". A label that guessed its format would show none of this as written.
        const QString markup = QStringLiteral("<img src=\"file:///etc/x.png\"> <b>bold</b> &amp;");
        QTest::newRow("feed page") << false << markup + " >>";
        QTest::newRow("search page") << true << "Search for : " + markup;
    }

    void pageTitleShowsTheTextAsItReads()
    {
        QFETCH(bool, search);
        QFETCH(QString, title);
        const QString markup = QStringLiteral("<img src=\"file:///etc/x.png\"> <b>bold</b> &amp;");
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss(markup, "http://127.0.0.1/feed", 1);
        QList<RssResult*> items{makeItem(feed->id, markup, "g1", QDateTime::currentDateTime())};
        // The item's title holds the same text, so the search finds this one item and both rows of
        // the test get a page with a result.
        items.first()->description = markup;
        QVERIFY(storeAndFree(items));
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        if (search) {
            page.search->setText(markup);
            page.panel->slotRssSearchClicked();
        } else {
            page.topRow(1)->child(0)->setSelected(true);
        }
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 1);
        QCOMPARE(page.title->text(), title);
        // The text alone would match even if the label drew it as markup, since text() returns
        // what was set. The format decides how it is drawn.
        QCOMPARE(page.title->textFormat(), Qt::PlainText);
        QVERIFY(commands.stopAndWait(3000));
    }

    void storeActionsLeaveTheWindowRunning_data()
    {
        QTest::addColumn<bool>("deleteAll");
        QTest::newRow("delete all news") << true;
        QTest::newRow("clean database") << false;
    }

    // Deleting or compacting a big store takes its time: the window's events
    // go on meanwhile (here: a timer due at once fires before the action
    // returns), and the action is done when it returns.
    void storeActionsLeaveTheWindowRunning()
    {
        QFETCH(bool, deleteAll);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        storeItems(feed->id, 3000, "item ");
        t.store->updateRssUnreadCount(feed->id);
        QCOMPARE(feed->unreadCount, quint64(3000));
        // Removed behind the store's back: 1500 of 3000 items remain, while the count the store
        // holds stays at 3000. The rows also leave free space in the file, which gives the
        // cleaning something to shrink.
        QVERIFY(RssTestStore::exec("delete from rssresults where resultid % 2 = 0"));
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
        // Moves the log into the main file before its size is taken. The same is done after the
        // action, so the two sizes can be compared.
        QVERIFY(RssTestStore::exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        const qint64 before = QFileInfo(path).size();
        DialogRssConfiguration dialog(t.store.get());
        QSignalSpy done(&dialog, &DialogRssConfiguration::signalDeleteAllRssNewsDone);
        bool ticked = false;
        // Due at once, but it fires only when an event loop runs. This test runs none between here
        // and the check, so a true flag proves that the slot did.
        QTimer::singleShot(0, [&ticked] { ticked = true; });
        if (deleteAll)
            dialog.slotDeleteAllRssNews();
        else
            dialog.slotCleanRssDatabase();
        QVERIFY(ticked);
        QVERIFY(dialog.isEnabled());
        QVERIFY(RssTestStore::exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        QVERIFY2(QFileInfo(path).size() < before, qPrintable(QString::number(QFileInfo(path).size())));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), deleteAll ? 0 : 1500);
        // Deleting the news resets the count to 0. Cleaning the file does not count again, so the
        // 3000 from before the direct deletion is still there.
        QCOMPARE(feed->unreadCount, deleteAll ? quint64(0) : quint64(3000));
        QCOMPARE(done.size(), deleteAll ? 1 : 0);
    }

    void dialogRanges()
    {
        RssTestStore t;
        QVERIFY(t.make());
        t.store->addRssFolder("Second");
        DialogRssConfiguration config(t.store.get());
        // Pairs of setter and getter with a value and what must come back. They put the polling
        // between 15 and 240, the days between 0 and 2000 and the lines between 100 and 10000; a
        // value outside is moved to the nearer end, so 5 becomes 15.
        const struct
        {
            void (DialogRssConfiguration::*set)(int);
            int (DialogRssConfiguration::*get)() const;
            int value;
            int shown;
        } cases[] = {
                {&DialogRssConfiguration::setPolling, &DialogRssConfiguration::getPolling, 5, 15},
                {&DialogRssConfiguration::setPolling, &DialogRssConfiguration::getPolling, 300, 240},
                {&DialogRssConfiguration::setDeleteDays, &DialogRssConfiguration::getDeleteDays, 0, 0},
                {&DialogRssConfiguration::setDeleteDays, &DialogRssConfiguration::getDeleteDays, 5000, 2000},
                {&DialogRssConfiguration::setMaxLinesDisplay, &DialogRssConfiguration::getMaxLinesDisplay, 10,
                 100},
                {&DialogRssConfiguration::setMaxLinesDisplay, &DialogRssConfiguration::getMaxLinesDisplay,
                 20000, 10000}};
        for (const auto& c : cases) {
            (config.*c.set)(c.value);
            QCOMPARE((config.*c.get)(), c.shown);
        }
        DialogRssFeedAdd add(t.config->getRssFolders());
        QCOMPARE(add.windowTitle(), QString("Add RSS feed"));
        QCOMPARE(add.getRssFolderId(), 1);
        QCOMPARE(add.getRssName(), QString("..."));
        QVERIFY(add.form()->lineEditRssName->isHidden());
        // An id the dialog does not offer leaves the choice as it was, here on the default folder
        // with id 1.
        add.setRssFolderId(4242);
        QCOMPARE(add.getRssFolderId(), 1);
        add.setRssFolderId(2);
        QCOMPARE(add.getRssFolderId(), 2);
        add.setModifyMode();
        QVERIFY(!add.form()->lineEditRssUrl->isEnabled());
        // Enabled by hand, because the modify mode has just locked the field. The address is cut
        // when it is read: 3000 characters go in and 2048 come out.
        add.form()->lineEditRssUrl->setEnabled(true);
        add.form()->lineEditRssUrl->setText(QString(3000, 'u'));
        QCOMPARE(add.getRssUrl().size(), 2048);
        add.setRssName("  spaced  ");
        QCOMPARE(add.getRssName(), QString("spaced"));
        // No to the delete-all question: every item stays.
        storeItems(1, 2, "keep");
        answerYes = false;
        QSignalSpy done(&config, &DialogRssConfiguration::signalDeleteAllRssNewsDone);
        config.slotDeleteAllRssNews();
        // The signal tells others that the items are gone, so a refused question must not send it.
        QCOMPARE(done.size(), 0);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 2);
    }

    // The user deletes a folder and, before the store has written that,
    // moves a feed into it from the feed's dialog, which still offers it.
    // The feed stays where it was: moved, it would go with the folder at
    // the next start.
    void feedNotMovedIntoAFolderDeletedMeanwhile()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* second = t.store->addRssFolder("Second");
        QVERIFY(second);
        const int secondId = second->id;
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        const int feedId = feed->id;
        t.restart();
        Page page(t.store.get(), nullptr);
        page.topRow(2)->setSelected(true);
        // Asked and accepted, but not waited for: the store has the deletion under way while the
        // folder is still offered.
        page.panel->slotRssDelete();
        QCOMPARE(questions.size(), 1);
        page.tree->clearSelection();
        page.topRow(1)->child(0)->setSelected(true);
        bool landed = false;
        page.panel->setDialogRunner([&t, &landed, secondId](QDialog* dialog) {
            auto* edit = qobject_cast<DialogRssFeedAdd*>(dialog);
            if (!edit)
                return false;
            // Chosen while the folder is still offered; the deletion lands
            // before the dialog closes.
            edit->setRssFolderId(secondId);
            const bool chosen = edit->getRssFolderId() == secondId;
            // Runs the event loop inside the dialog, so the folder vanishes between the choice and
            // the OK. The flag also shows that the choice was accepted; without that the test
            // would prove nothing.
            landed = t.store->waitForEdits(10000) && chosen;
            return true;
        });
        page.panel->slotRssModify();
        QVERIFY(landed);
        QVERIFY(t.store->waitForEdits(10000));

        // The feed is back under the default folder in the tree, the file and the store's own
        // lists. The refused move shows no box.
        QCOMPARE(treeLines(page.tree), QStringList({"Favourites", "Default folder", "  Feed"}));
        QCOMPARE(RssTestStore::value(QString("select folderid from rss where id = %1").arg(feedId)).toInt(),
                 1);
        RssFolder* holder = nullptr;
        QVERIFY(t.store->findFeed(feedId, &holder));
        QCOMPARE(holder->id, 1);
        QCOMPARE(boxes.size(), 0);
    }

    void rowGoneWhileAsked_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("command");
        QTest::newRow("feed, delete asked again") << "feed"
                                                  << "delete";
        QTest::newRow("feed, its dialog open") << "feed"
                                               << "modify";
        QTest::newRow("folder, delete asked again") << "folder"
                                                    << "delete";
        QTest::newRow("folder, its new name asked") << "folder"
                                                    << "modify";
    }

    // The user deletes a row and, before the store has written that, asks
    // for the row again (a second Delete, its dialog): the deletion lands
    // while the question or the dialog is open. The answer then changes
    // nothing: no box, no row back, nothing renamed.
    void rowGoneWhileAsked()
    {
        QFETCH(QString, row);
        QFETCH(QString, command);
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* second = t.store->addRssFolder("Second");
        QVERIFY(second);
        QVERIFY(t.store->addRss("Feed", "http://127.0.0.1/feed", second->id));
        t.restart();
        Page page(t.store.get(), nullptr);
        // The row is deleted when the edit lands, so this pointer is used for the selection and
        // not again afterwards.
        QTreeWidgetItem* target = row == "feed" ? page.topRow(2)->child(0) : page.topRow(2);
        target->setSelected(true);
        page.panel->slotRssDelete();
        QCOMPARE(questions.size(), 1);
        // All three rows are still there, so the second command really acts on a row whose
        // deletion is pending.
        QCOMPARE(page.tree->topLevelItemCount(), 3);

        bool landed = false;
        // What a modal dialog's own event loop does: the store's answer comes.
        auto land = [&t, &landed] { landed = t.store->waitForEdits(10000); };
        MessageBoxSeam::setQuestionHandler([this, land](QWidget*, const QString&, const QString& text) {
            questions << text;
            land();
            return true;
        });
        MessageBoxSeam::setTextHandler([land](QWidget*, const QString&, const QString&, bool, QString* text) {
            land();
            *text = "Renamed";
            return true;
        });
        page.panel->setDialogRunner([land](QDialog* dialog) {
            land();
            if (auto* feed = qobject_cast<DialogRssFeedAdd*>(dialog))
                feed->form()->lineEditRssName->setText("Renamed");
            return true;
        });
        if (command == "delete")
            page.panel->slotRssDelete();
        else
            page.panel->slotRssModify();
        MessageBoxSeam::setTextHandler(nullptr);
        QVERIFY(landed);
        QVERIFY(t.store->waitForEdits(10000));

        QCOMPARE(boxes.size(), 0);
        // Deleting the folder takes its feed along, while deleting the feed leaves the empty
        // folder behind.
        const QStringList shown = row == "feed" ? QStringList{"Favourites", "Default folder", "Second"}
                                                : QStringList{"Favourites", "Default folder"};
        QCOMPARE(treeLines(page.tree), shown);
        QCOMPARE(RssTestStore::value("select count(*) from rss where name = 'Renamed'").toInt(), 0);
        QCOMPARE(RssTestStore::value("select count(*) from folders where name = 'Renamed'").toInt(), 0);
    }

    void newPageReadsNoItem_data()
    {
        QTest::addColumn<QString>("next");  // how the next page is asked for
        QTest::addColumn<bool>("deselected");
        QTest::newRow("next page") << "next" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("search") << "search" << false;
        QTest::newRow("folder, item deselected") << "folder" << true;
    }

    // The user reads one item in the middle of a page and turns to another
    // page: only that item is read. Emptying the table moved the selection
    // up row by row, and every row it passed was marked read.
    void newPageReadsNoItem()
    {
        QFETCH(QString, next);
        QFETCH(bool, deselected);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        storeItems(feed->id, 10, "item ");
        t.restart();
        // Pages of six split the ten items into 9 to 4 and 3 to 0. Row 4 of the first page is
        // therefore "item 5", the one item that is read.
        t.store->setRssMaxLinesToDisplay("6");
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        QTreeWidgetItem* feedRow = page.topRow(1)->child(0);
        feedRow->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 6);
        page.table->selectRow(4);
        QCOMPARE(feedRow->text(0), QString("Feed (9)"));
        // Covers the case where the table has a current row but no selection; the panel must not
        // mark another item while it empties the table then.
        if (deselected)
            page.table->selectionModel()->select(page.table->model()->index(4, 0),
                                                 QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        QVERIFY(page.table->selectedItems().isEmpty() == deselected);

        if (next == "next") {
            page.panel->slotRssNextRssResultsClicked();
        } else if (next == "folder") {
            feedRow->setSelected(false);
            page.topRow(1)->setSelected(true);
        } else {
            page.search->setText("item");
            page.panel->slotRssSearchClicked();
        }
        QVERIFY(page.pageShown());
        // The next page has the remaining 10 - 6 = 4 items. The folder and the search start again
        // with a full page of six.
        QCOMPARE(page.table->rowCount(), next == "next" ? 4 : 6);
        QVERIFY(page.table->selectedItems().isEmpty());
        QVERIFY(!page.widgets.resultLink->isVisible());
        QCOMPARE(feedRow->text(0), QString("Feed (9)"));
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (9)"));
        for (int row = 0; row < page.table->rowCount(); ++row) {
            // The read item is looked up by its title, because the next page does not contain it;
            // all rows there must be bold.
            const bool read = page.table->item(row, 1)->text() == "item 5";
            QCOMPARE(page.table->item(row, 1)->font().weight(), int(read ? QFont::Normal : QFont::Bold));
        }
        // The marks still queued are written at the stop.
        QVERIFY(commands.stopAndWait(5000));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where read = 1").toInt(), 1);
        QCOMPARE(RssTestStore::value("select title from rssresults where read = 1").toString(),
                 QString("item 5"));
    }

    void longPageTitleKeepsTheWindowNarrow_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("title");
        // Repeated twelve times this gives 347 characters without a break at which a label could
        // be narrowed by much. The folder's title is its name alone, whereas a feed's ends in "
        // >>".
        const QString longText = QString("Some.Release.Name.2019.1080p ").repeated(12).trimmed();
        QTest::newRow("search") << "search"
                                << "No result found for " + longText;
        QTest::newRow("folder renamed") << "folder" << longText;
    }

    // The page's title names the folder or the searched text above the
    // table: a long one is cut at the page's edge. Its width made the whole
    // window wider than the screen, and the window could not be narrowed.
    void longPageTitleKeepsTheWindowNarrow()
    {
        QFETCH(QString, source);
        QFETCH(QString, title);
        const QString longText = QString("Some.Release.Name.2019.1080p ").repeated(12).trimmed();
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        storeItems(feed->id, 3, "item ");
        t.store->renameRssFolder(1, longText);
        t.restart();
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        // The page's labels over the table, as the window lays them out.
        auto* layout = new QVBoxLayout(&page.window);
        layout->addWidget(page.title);
        layout->addWidget(page.count);
        page.window.resize(400, 300);
        page.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page.window));
        if (source == "search") {
            page.search->setText(longText);
            page.panel->slotRssSearchClicked();
        } else {
            page.topRow(1)->setSelected(true);
        }
        QVERIFY(page.pageShown());
        QCOMPARE(page.title->text(), title);
        // Makes sure the text is far wider than the window of 400, so that the narrow window below
        // is not due to a small font.
        QVERIFY(QFontMetrics(page.title->font()).horizontalAdvance(title) > 1500);
        QVERIFY2(page.window.minimumSizeHint().width() < 400,
                 qPrintable(QString::number(page.window.minimumSizeHint().width())));
        // A layout that wants more room widens the window while events are handled, so the width
        // is compared after that.
        QCoreApplication::processEvents();
        QCOMPARE(page.window.width(), 400);
        QVERIFY(commands.stopAndWait(3000));
    }

    void countAfterNewItemsKeepsMarks_data()
    {
        QTest::addColumn<QString>("before");  // marks made before the news
        QTest::addColumn<QString>("after");   // marks made before the count is shown
        QTest::addColumn<QString>("shown");
        // Five old and two new items make 7 unread. One read leaves 6, two leave 5. Marking the
        // page covers the five items on it and not the two that came later, which leaves 2; a mark
        // taken back gives 7 again.
        QTest::newRow("one read") << "read 0"
                                  << ""
                                  << "Feed (6)";
        QTest::newRow("one read, another after") << "read 0"
                                                 << "read 1"
                                                 << "Feed (5)";
        QTest::newRow("page read after") << ""
                                         << "all"
                                         << "Feed (2)";
        QTest::newRow("read, then unread after") << "read 0"
                                                 << "unread"
                                                 << "Feed (7)";
    }

    // The poller stores new items of a feed while the user's read marks are
    // still on their way to the file (the insertion held it): the feed is
    // counted again, and its row shows the items the user has not read. It
    // counted the marked items as unread, and kept showing them so.
    void countAfterNewItemsKeepsMarks()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, shown);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        const int feedId = feed->id;
        storeItems(feedId, 5, "item ");
        t.restart();
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        QTreeWidgetItem* feedRow = page.topRow(1)->child(0);
        feedRow->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 5);
        // Two new items came in.
        storeItems(feedId, 2, "new ");
        DatabaseManager::releaseAllConnections();
        RssOutsideLock lock;
        // From here on the marks cannot reach the file, so a plain count there would still find
        // all 7 items unread.
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));

        // "read 1" selects row 1, which marks it as read. "unread" acts on the row selected before
        // it, so it needs an earlier "read". An empty text does nothing.
        auto mark = [&page](const QString& what) {
            if (what.startsWith("read")) {
                page.table->selectRow(what.section(' ', 1).toInt());
            } else if (what == "unread") {
                page.panel->slotRssMarkAsUnreadClicked();
            } else if (what == "all") {
                page.panel->slotRssMarkAllAsReadClicked();
            }
        };
        mark(before);
        // Called between the two marks without handling events, so the recount is pending when the
        // second mark is made, and its answer has to take both into account.
        page.panel->slotRssThreadNewRssItems(feedId);
        mark(after);
        QVERIFY(t.store->waitForEdits(10000));
        // The count was finished while the lock was still held: reading does not have to wait for
        // the other program.
        QVERIFY(lock.holding());
        QVERIFY(lock.release());
        QTRY_COMPARE_WITH_TIMEOUT(feedRow->text(0), shown, 10000);
        // The marks are in the file, and the count stays.
        QVERIFY(commands.stopAndWait(10000));
        // Delivers answers the thread queued before it ended; one of them could still change the
        // row.
        QCoreApplication::processEvents();
        QCOMPARE(feedRow->text(0), shown);
        // The folder holds this feed alone, so it must show the same number.
        QCOMPARE(page.topRow(1)->text(0), QString(shown).replace("Feed", "Default folder"));
        QCOMPARE(QString("Feed (%1)")
                         .arg(RssTestStore::value(QString("select count(*) from rssresults where read = 0 "
                                                          "and rssid = %1")
                                                          .arg(feedId))
                                      .toInt()),
                 shown);
        QVERIFY(boxes.isEmpty());
    }

    void pagesSearchAndMarks()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        storeItems(feed->id, 2500, "item ");
        feed = nullptr;
        t.restart();
        ThreadCommandRss commands;
        commands.start();
        Page page(t.store.get(), &commands);
        QTreeWidgetItem* feedRow = page.topRow(1)->child(0);
        QCOMPARE(feedRow->text(0), QString("Feed (2500)"));

        feedRow->setSelected(true);
        QVERIFY(page.pageShown());
        // 2500 items with a page size of 1000 give pages of 1000, 1000 and 500. Newest first, they
        // start with items 2499, 1499 and 499.
        QCOMPARE(page.table->rowCount(), 1000);
        // On a feed's own page the column with the feed's name is hidden. The search below spans
        // the feeds and shows it.
        QVERIFY(page.table->isColumnHidden(0));
        QCOMPARE(page.title->text(), QString("Feed >>"));
        QCOMPARE(page.count->text(), QString("1000 result(s) displayed (Total : 2500)"));
        QVERIFY(page.widgets.next->isEnabled());
        QVERIFY(!page.widgets.previous->isEnabled());
        QCOMPARE(page.table->item(0, 1)->text(), QString("item 2499"));
        QVERIFY(!page.table->item(0, 1)->icon().isNull());

        page.panel->slotRssNextRssResultsClicked();
        QVERIFY(page.pageShown());
        QVERIFY(page.widgets.next->isEnabled() && page.widgets.previous->isEnabled());
        QCOMPARE(page.table->item(0, 1)->text(), QString("item 1499"));
        page.panel->slotRssNextRssResultsClicked();
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 500);
        QVERIFY(!page.widgets.next->isEnabled() && page.widgets.previous->isEnabled());

        // Selecting an unread item marks it read, in the tree at once and in
        // the database through the thread.
        page.table->selectRow(0);
        QCOMPARE(page.table->item(0, 1)->font().weight(), int(QFont::Normal));
        QCOMPARE(feedRow->text(0), QString("Feed (2499)"));
        QCOMPARE(page.topRow(1)->text(0), QString("Default folder (2499)"));
        QTRY_COMPARE_WITH_TIMEOUT(
                RssTestStore::value("select read from rssresults where title = 'item 499'").toInt(), 1, 5000);
        // The star toggles, and goes to the database.
        page.panel->slotRssMarkAsFavourite();
        QTRY_COMPARE_WITH_TIMEOUT(
                RssTestStore::value("select favourite from rssresults where title = 'item 499'").toInt(), 1,
                5000);
        // Acts on the row that is still selected, "item 499", and brings the count back from 2499
        // to 2500.
        page.panel->slotRssMarkAsUnreadClicked();
        QCOMPARE(feedRow->text(0), QString("Feed (2500)"));
        page.panel->slotRssMarkAllAsReadClicked();
        // Marks the items of the shown page and not the whole feed: 2500 - 500 = 2000.
        QCOMPARE(feedRow->text(0), QString("Feed (2000)"));
        QTRY_COMPARE_WITH_TIMEOUT(
                RssTestStore::value("select count(*) from rssresults where read = 0").toInt(), 2000, 5000);

        // Searches with quotes and wildcards, on all feeds.
        page.search->setText(" item 1'; % _ ");
        page.panel->slotRssSearchClicked();
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 0);
        QCOMPARE(page.title->text(), QString("No result found for item 1'; % _"));
        page.search->setText("item 24");
        page.panel->slotRssSearchClicked();
        QVERIFY(page.pageShown());
        QVERIFY(!page.table->isColumnHidden(0));
        // item 24, 240..249, 2400..2499
        QCOMPARE(page.count->text(), QString("111 result(s) displayed (Total : 111)"));
        QCOMPARE(page.title->text(), QString("Search for : item 24"));
        QCOMPARE(page.table->item(0, 0)->text(), QString("Feed"));

        // The favourites page lists the marked item.
        page.topRow(0)->setSelected(true);
        QVERIFY(page.pageShown());
        QCOMPARE(page.table->rowCount(), 1);
        // The star set earlier was kept while the read mark of the same item was changed twice.
        QCOMPARE(page.table->item(0, 1)->text(), QString("item 499"));
        QVERIFY(commands.stopAndWait(3000));
    }
};

// The widgets and the web view need a full QApplication, which this macro creates. The class is
// declared in a source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestRssPanel)
#include "tst_rsspanel.moc"
