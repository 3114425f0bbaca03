/*
 * Drives RssResultsTable over a plain three-column QTableWidget and checks cell texts, fonts,
 * icons and the lifetime of the records, then checks the escaping and cutting of tool tips. The
 * tests share one store, into which initTestCase puts a folder with feeds 901 and 902; records
 * refer to feeds by these ids, and that is how a row gets its feed name. A page goes in through
 * take(), which hands over ownership, and fill() then draws it, so the two are called in that
 * order.
 */
#include "rss/ui/RssResultsTable.h"

#include <QPointer>
#include <QTableWidget>
#include <QtTest>

#include "RssTestStore.h"
#include "rss/ui/RssTreeRows.h"

// The item table of the RSS page: its rows as the page's records say, the
// records it owns, and the tool tips of the feed tree's rows.
class TestRssResultsTable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsShowTheRecords_data();
    void rowsShowTheRecords();
    void recordsOutsideThePage_data();
    void recordsOutsideThePage();
    void ownsOnePageAtATime();
    void rowWeight();
    void toolTipIsTextCut_data();
    void toolTipIsTextCut();

private:
    static QList<RssResult*>* makePage(const QList<RssResult*>& items);
    static RssResult* item(int rssId, const QString& title, bool read, bool favourite,
                           const QDateTime& received);
    static bool showsStar(const QTableWidgetItem* cell, bool favourite);

    RssTestStore data;
};

void TestRssResultsTable::initTestCase()
{
    // Registers the compiled-in resources by hand, since the linker can drop their automatic
    // registration when they come from a static library.
    Q_INIT_RESOURCE(resources);
    QVERIFY(data.make());
    auto* folder = new RssFolder;
    folder->id = 900;
    folder->name = QStringLiteral("Folder");
    // The markup in the first name must reach the cell as literal text; the second is long enough
    // to be cut. They become feeds 901 and 902.
    const QStringList names{QStringLiteral("Linux <b>news</b>"), QString(2000, QLatin1Char('n'))};
    for (int i = 0; i < names.size(); ++i) {
        auto* feed = new RssFeed;
        feed->id = 901 + i;
        feed->folderId = folder->id;
        feed->name = names.at(i);
        folder->feeds << feed;
    }
    // Added straight to the configuration's folder list, so the tests can rely on fixed ids
    // instead of ones handed out by the store.
    data.config->getRssFolders() << folder;
}

// The list is on the heap because the table that takes it owns it from then on; a test must not
// delete it or its records.
QList<RssResult*>* TestRssResultsTable::makePage(const QList<RssResult*>& items)
{
    return new QList<RssResult*>(items);
}

RssResult* TestRssResultsTable::item(int rssId, const QString& title, bool read, bool favourite,
                                     const QDateTime& received)
{
    auto* r = new RssResult;
    r->rssId = rssId;
    r->title = title;
    r->read = read;
    r->favourite = favourite;
    r->dateReceived = received;
    return r;
}

// QIcon has no equality operator, so both icons are rendered at 16 by 16 and their pixels
// compared. The null check keeps a missing icon from passing.
bool TestRssResultsTable::showsStar(const QTableWidgetItem* cell, bool favourite)
{
    const QImage shown = cell->icon().pixmap(16, 16).toImage();
    return !shown.isNull() && shown == RssResultsTable::star(favourite).pixmap(16, 16).toImage();
}

void TestRssResultsTable::rowsShowTheRecords_data()
{
    QTest::addColumn<bool>("several");
    QTest::newRow("items of several feeds") << true;
    QTest::newRow("items of one feed") << false;
}

void TestRssResultsTable::rowsShowTheRecords()
{
    QFETCH(bool, several);
    QTableWidget widget(0, 3);
    RssResultsTable table(&widget, data.store.get());
    // Same clock time on two days: a record received today shows "09:07", an older one shows its
    // date.
    const QDateTime today(QDate::currentDate(), QTime(9, 7));
    const QDateTime before(QDate(2020, 3, 4), QTime(9, 7));
    const QString longTitle(5000, QLatin1Char('t'));
    // Feed 777 is in no folder, so its row stands for a record whose feed is gone. The read and
    // favourite flags differ between rows, so both weights and both stars occur.
    table.take(makePage({item(901, "Unread", false, false, today), item(902, longTitle, true, true, before),
                         item(777, "Of no feed", true, false, before)}));
    table.fill(several);

    QCOMPARE(widget.rowCount(), 3);
    QCOMPARE(widget.isColumnHidden(0), !several);
    // With one feed the name column is hidden, so the star moves to the title column, the first
    // one still visible. The feed name is still written to the hidden cell, as the checks below
    // run in both cases.
    const int star = several ? 0 : 1;
    QCOMPARE(table.starColumn(), star);

    QCOMPARE(widget.item(0, 0)->text(), QStringLiteral("Linux <b>news</b>"));
    QCOMPARE(widget.item(0, 1)->text(), QStringLiteral("Unread"));
    QCOMPARE(widget.item(0, 2)->text(), QStringLiteral("09:07"));
    // Names and titles are cut; a feed the tree no longer has shows none.
    QCOMPARE(widget.item(1, 0)->text(), QString(RssResultsTable::kShownTitleChars, QLatin1Char('n')));
    QCOMPARE(widget.item(1, 1)->text(), longTitle.left(RssResultsTable::kShownTitleChars));
    QCOMPARE(widget.item(1, 2)->text(), before.toString(QStringLiteral("dd MMMM yyyy")));
    QCOMPARE(widget.item(2, 0)->text(), QString());

    for (int row = 0; row < 3; ++row) {
        const bool read = table.recordAt(row)->read;
        for (int c = 0; c < 3; ++c) {
            const QTableWidgetItem* cell = widget.item(row, c);
            // The weight is read from the item's font role, and the casts give QCOMPARE two values
            // of the same type.
            QCOMPARE(cell->data(Qt::FontRole).value<QFont>().weight(),
                     read ? int(QFont::Normal) : int(QFont::Bold));
            if (c == star)
                QVERIFY2(showsStar(cell, table.recordAt(row)->favourite), qPrintable(QString::number(row)));
            else
                QVERIFY(cell->icon().isNull());
        }
    }
}

void TestRssResultsTable::recordsOutsideThePage_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("before the first") << -1;
    // The page below holds two records, so the valid rows are 0 and 1, and 2 is the first one past
    // the end.
    QTest::newRow("past the last") << 2;
}

void TestRssResultsTable::recordsOutsideThePage()
{
    QFETCH(int, row);
    QTableWidget widget(0, 3);
    RssResultsTable table(&widget, data.store.get());
    // Before a page is taken there is no record, even at row 0.
    QVERIFY(!table.recordAt(0));
    const QDateTime now = QDateTime::currentDateTime();
    table.take(makePage({item(901, "a", false, false, now), item(901, "b", false, false, now)}));
    QVERIFY(!table.recordAt(row));
    QCOMPARE(table.recordAt(1)->title, QStringLiteral("b"));
}

void TestRssResultsTable::ownsOnePageAtATime()
{
    QTableWidget widget(0, 3);
    const QDateTime now = QDateTime::currentDateTime();
    // A QPointer turns null when its object is destroyed, which lets the test see deletions made
    // by the table without touching freed memory.
    QPointer<RssResult> first = item(901, "first", false, false, now);
    QPointer<RssResult> second = item(901, "second", false, false, now);
    {
        RssResultsTable table(&widget, data.store.get());
        // Kept in a variable so that the very same list can be given twice; it must not be used
        // once another page has been taken.
        QList<RssResult*>* page = makePage({first});
        table.take(page);
        table.fill(true);
        // The same page again: its records stay.
        table.take(page);
        QVERIFY(first);
        QCOMPARE(table.records(), page);
        // Another one: the one before and its rows go.
        table.take(makePage({second}));
        QVERIFY(!first);
        QCOMPARE(widget.rowCount(), 0);
        table.fill(true);
        QCOMPARE(widget.rowCount(), 1);
        table.clear();
        QVERIFY(!second);
        QVERIFY(!table.records());
        QCOMPARE(widget.rowCount(), 0);
        // The pointer is null after clear(), so it is reused for a record that is still in the
        // table when the scope ends; the table's destructor has to delete it.
        second = item(901, "kept", false, false, now);
        table.take(makePage({second}));
    }
    // The table owns its page to the end.
    QVERIFY(!second);
}

void TestRssResultsTable::rowWeight()
{
    QTableWidget widget(0, 3);
    RssResultsTable table(&widget, data.store.get());
    const QDateTime now = QDateTime::currentDateTime();
    table.take(makePage({item(901, "a", false, false, now), item(901, "b", false, false, now)}));
    table.fill(true);
    // Both records are unread and so start bold; changing row 1 must reach its three cells and
    // leave row 0 alone.
    table.setRowWeight(1, QFont::Normal);
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(widget.item(0, c)->data(Qt::FontRole).value<QFont>().weight(), int(QFont::Bold));
        QCOMPARE(widget.item(1, c)->data(Qt::FontRole).value<QFont>().weight(), int(QFont::Normal));
    }
}

void TestRssResultsTable::toolTipIsTextCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    // Taken from the code under test, so the boundary rows stay on the boundary if the limit
    // changes.
    const int max = RssTreeRows::kToolTipChars;
    QTest::newRow("plain") << "Host not found"
                           << "<qt>Host not found</qt>";
    // The tip is wrapped in <qt> and so is rendered as rich text; unescaped, the feed's own markup
    // would be interpreted, including an image tag naming a local file.
    QTest::newRow("markup shows as text") << "<img src=\"file:///etc/passwd\"> & <a href=x>y</a>"
                                          << "<qt>&lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; &lt;a "
                                             "href=x&gt;y&lt;/a&gt;</qt>";
    QTest::newRow("exactly the bound")
            << QString(max, QLatin1Char('x')) << "<qt>" + QString(max, QLatin1Char('x')) + "</qt>";
    // The dots come on top of the bound: max characters of text are kept, then "..." is added.
    QTest::newRow("past the bound") << QString(max + 1, QLatin1Char('x'))
                                    << "<qt>" + QString(max, QLatin1Char('x')) + "...</qt>";
    // The text is max + 1 characters long, so the cut drops the second "<" and the first becomes a
    // whole "&lt;". Escaping before the cut would count the entity as four characters and split
    // it.
    QTest::newRow("cut before escaping") << QString(max - 1, QLatin1Char('x')) + "<<"
                                         << "<qt>" + QString(max - 1, QLatin1Char('x')) + "&lt;...</qt>";
}

void TestRssResultsTable::toolTipIsTextCut()
{
    QFETCH(QString, text);
    QTEST(RssTreeRows::safeToolTip(text), "tip");
}

// Widgets and pixmaps need a full QApplication, which this macro creates and the GUI-less variant
// does not.
QTEST_MAIN(TestRssResultsTable)
#include "tst_rssresultstable.moc"
