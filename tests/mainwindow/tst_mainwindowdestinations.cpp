// The window's two destination menus offscreen: "Default Destination" first,
// then one entry per named destination, rebuilt whole on each update; the
// open entries hand the folder to the file manager as a local-file URL.
#include <QtTest>
#include <QtWidgets>

#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

using Destinations = QHash<QString, QString>;
// Test data travels through QVariant, so addColumn and QFETCH need the hash declared as a meta
// type. The alias is required here: the comma in QHash<QString, QString> would split the macro's
// argument in two.
Q_DECLARE_METATYPE(Destinations)

namespace {

// Text=data of each entry, in menu order.
QStringList entries(const QMenu* menu)
{
    QStringList list;
    for (const QAction* a : menu->actions())
        list << a->text() + QLatin1Char('=') + a->data().toString();
    return list;
}

}  // namespace

// Each test puts its destinations into the shared AppConfiguration first and builds a MainWindow
// after that, so the window's first menus already show them. The configuration outlives a test, so
// each test sets the destinations it relies on. Triggered entries leave their URLs in opened,
// which the tests then check.
class TestMainWindowDestinations : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    MainWindowOptions options() { return fakeOptionsOpeningUrls(); }

    // Both helpers look the menu up again on each call, so a test holds no menu pointer across a
    // rebuild. The object names must match the form's.
    static QMenu* openMenu(MainWindow& w) { return w.findChild<QAction*>("actionDestinations")->menu(); }
    static QMenu* downloadMenu(MainWindow& w)
    {
        return w.findChild<QPushButton*>("pushButtonSearchDownloadNzbDestination")->menu();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // The empty handler stands in for message boxes, which would otherwise wait for a click
        // that never comes.
        MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString&) {});
        ProgramUnderTest::answerQuestionsNo();
    }

    // Qt Test calls this before each test function and each data row, so counts of opened URLs
    // start at zero.
    void init() { opened.clear(); }

    void menusFollowUpdates_data()
    {
        QTest::addColumn<Destinations>("atStart");
        QTest::addColumn<Destinations>("afterUpdate");

        // With the default entry included, this row grows the menus from 1 entry to 3, and the
        // next shrinks them from 3 to 1.
        QTest::newRow("none, then two") << Destinations() << Destinations{{"Movies", "/m"}, {"Books", "/b"}};
        QTest::newRow("two, then none") << Destinations{{"Movies", "/m"}, {"Books", "/b"}} << Destinations();
        // A label that sorts before "Default Destination" still follows it.
        QTest::newRow("label sorting first")
                << Destinations{{"Anime", "/a"}}
                << Destinations{{"Anime", "/a2"}, {"movies", "/m"}, {"Movies", "/M"}};
    }
    void menusFollowUpdates()
    {
        QFETCH(Destinations, atStart);
        QFETCH(Destinations, afterUpdate);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDestinationFolder(programDir.path() + "/Destination");
        const QString defaultEntry = "Default Destination=" + programDir.path() + "/Destination";
        config->getDestinationConfiguration()->setDestinations(atStart);

        MainWindow w(nullptr, options());
        for (int step = 0; step < 2; ++step) {
            const Destinations& d = step == 0 ? atStart : afterUpdate;
            if (step == 1) {
                // Changes the configuration alone; the window is told separately, by
                // updateDestinationMenus().
                config->getDestinationConfiguration()->setDestinations(afterUpdate);
                // The menus keep their entries until the next rebuild.
                QCOMPARE(openMenu(w)->actions().size(), 1 + atStart.size());
                w.updateDestinationMenus();
            }
            QStringList expected;
            for (auto it = d.constBegin(); it != d.constEnd(); ++it)
                expected << it.key() + QLatin1Char('=') + it.value();
            for (QMenu* menu : {openMenu(w), downloadMenu(w)}) {
                const QStringList got = entries(menu);
                // A wrong size ends the test here, so first() below is not reached with an empty
                // list.
                QCOMPARE(got.size(), 1 + d.size());
                QCOMPARE(got.first(), defaultEntry);
                QStringList rest = got.mid(1);
                // QHash iterates in no fixed order, so both lists are sorted before comparing.
                // Only the default entry's place is checked, not the order of the named ones.
                rest.sort();
                expected.sort();
                QCOMPARE(rest, expected);
            }
        }
        // Old entries are deleted, not just hidden: every window action
        // beyond the form's and the window's own is a menu entry.
        QCOMPARE(openMenu(w)->actions().size(), 1 + afterUpdate.size());
        // Repeating the rebuild with unchanged destinations shows up leftovers: two destinations
        // must still give 3 entries, where appending would give more.
        w.updateDestinationMenus();
        w.updateDestinationMenus();
        QCOMPARE(openMenu(w)->actions().size(), 1 + afterUpdate.size());
        QCOMPARE(downloadMenu(w)->actions().size(), 1 + afterUpdate.size());
    }

    void rebuildDeletesOldEntries()
    {
        AppConfiguration::getInstance()->getDestinationConfiguration()->setDestinations({{"Movies", "/m"}});
        MainWindow w(nullptr, options());
        // A QPointer turns null once its QAction is destroyed. With one destination, last() is the
        // "Movies" entry.
        QPointer<QAction> oldOpen = openMenu(w)->actions().last();
        QPointer<QAction> oldDownload = downloadMenu(w)->actions().last();
        w.updateDestinationMenus();
        // No event loop runs between the rebuild and this check, so the old actions must be gone
        // when updateDestinationMenus() returns; deleteLater() would leave them alive here.
        QVERIFY(oldOpen.isNull());
        QVERIFY(oldDownload.isNull());
    }

    void openEntryOpensFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("opens");
        QTest::newRow("plain") << "/data/movies" << true;
        // Characters that a hand-joined "file:///" text would read as URL syntax.
        QTest::newRow("hash and percent") << "/data/#1 100% done?" << true;
        QTest::newRow("empty path") << "" << false;
    }
    void openEntryOpensFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, opens);
        AppConfiguration::getInstance()->getDestinationConfiguration()->setDestinations({{"Label", path}});
        MainWindow w(nullptr, options());
        QAction* entry = openMenu(w)->actions().last();
        // Makes sure the entry about to be triggered is the named one and not the default.
        QCOMPARE(entry->text(), QStringLiteral("Label"));
        entry->trigger();
        if (opens) {
            QCOMPARE(opened.size(), 1);
            QVERIFY(opened[0].isLocalFile());
            // The path must survive the round trip: parsed as URL text, "/data/#1 100% done?"
            // would end at "/data/", with the rest taken as a fragment.
            QCOMPARE(opened[0].toLocalFile(), path);
        } else {
            QVERIFY(opened.isEmpty());
        }
    }

    void openDefaultDestination()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDestinationFolder(programDir.path() + "/Default place");
        config->getDestinationConfiguration()->setDestinations({{"Movies", "/m"}});
        MainWindow w(nullptr, options());
        openMenu(w)->actions().first()->trigger();
        // Comparing the whole list also proves that the folder was opened exactly once.
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(programDir.path() + "/Default place")});
    }

    void downloadEntryWithoutSearchTabDoesNothing()
    {
        AppConfiguration::getInstance()->getDestinationConfiguration()->setDestinations({{"Movies", "/m"}});
        MainWindow w(nullptr, options());
        auto* button = w.findChild<QPushButton*>("pushButtonSearchDownloadNzbDestination");
        // The state is remembered rather than assumed, since the check is only that triggering
        // leaves it unchanged.
        const bool enabledBefore = button->isEnabled();
        for (QAction* a : downloadMenu(w)->actions())
            a->trigger();
        QVERIFY(opened.isEmpty());
        QCOMPARE(button->isEnabled(), enabledBefore);
        // overrideCursor() is null when no override is set, so a busy cursor left behind on the
        // application fails here; the next line checks the window's own cursor.
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    }
};

QTEST_MAIN(TestMainWindowDestinations)
#include "tst_mainwindowdestinations.moc"
