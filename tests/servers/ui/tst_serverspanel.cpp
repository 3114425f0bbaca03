// The servers panel on bare widgets offscreen, against a store of its own
// and a stand-in engine that hands out thread ids: rows and icons, the hint,
// the add, modify and delete paths with their warnings, start and stop with
// the connection rows, statuses, and the import of servers.
#include <QtTest>
#include <QtWidgets>

#include <functional>

#include "CountingTranslator.h"
#include "HeldSync.h"
#include "LineRecorder.h"
#include "engine/NzbSegment.h"
#include "engine/ServersConfiguration.h"
#include "servers/ServerImportMerge.h"
#include "servers/ui/ServersPanel.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

namespace {

// One message box as the handlers set in initTestCase() caught it, in place of a dialog on screen.
// A test compares the number, kind and text of the boxes it provoked, in the order they came up.
struct Box
{
    // The box handler stores "other" for every kind but a warning, so a box with the right text
    // and the wrong kind still fails a comparison with "warning".
    QString kind;  // "warning", "question"
    QString text;
};

// Compares pixels, because two pixmaps loaded apart from each other are different objects even
// when they show the same picture. The null test comes first: a path that does not load gives a
// null image too, and two null images count as equal.
bool samePixmap(const QPixmap& a, const QString& path)
{
    return !a.isNull() && a.toImage() == QPixmap(path).toImage();
}

}  // namespace

// Most tests go the same way: addServer() fills the store, makePanel() builds the panel and its
// rows from it, a button is clicked or a slot is called, and then store, tables, boxes and started
// are compared. Servers meant to be in the table from the beginning must be added before
// makePanel(), which reads the store once.
class TestServersPanel : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QList<Box> boxes;
    // What the question handler returns. init() sets it back to false, so a test that needs a Yes
    // sets it before the click that asks.
    bool answer = false;
    // What happens while a question is open (its own event loop runs).
    std::function<void()> duringQuestion;

    // The page's widgets, the store and the panel, made fresh per test.
    std::unique_ptr<QWidget> window;
    // These raw pointers name children of window and die with it in cleanup(). They hold good only
    // from init() to cleanup() of the same test.
    QTableWidget* servers = nullptr;
    QTableWidget* threads = nullptr;
    QLabel* hint = nullptr;
    QPushButton* add = nullptr;
    QPushButton* modify = nullptr;
    QPushButton* remove = nullptr;
    std::unique_ptr<ServersConfiguration> store;
    // Null after init() until the test calls makePanel(), which leaves room to set server fields
    // or prepare the disk first.
    ServersPanel* panel = nullptr;
    // Starts at 100 in every test, so the ids can be written into the expectations: a first server
    // with 3 connections gets 100, 101 and 102, the next one with 2 gets 103 and 104.
    quint32 nextThreadId = 100;
    // One entry for each call of the thread starter. Its size therefore counts starts, which is
    // how the tests notice a server started twice or not at all.
    QList<QPair<quint32, bool>> started;  // server id, paused
    bool paused = false;

    // Returns the store's own object, not the one built here: that one is deleted as soon as it
    // has been handed over, and the stored one is looked up by the id the store gave back. Tests
    // can go on changing fields through the returned pointer. The active flag is put on the stored
    // object and starts nothing.
    NntpServer* addServer(const QString& nick, quint32 connections = 1, bool active = false)
    {
        auto* s = new NntpServer();
        s->nickname = nick;
        s->serverAddress = QStringLiteral("127.0.0.1");
        s->serverNbConnections = connections;
        const quint32 id = store->addServer(s);
        delete s;
        NntpServer* added = store->findLast(id);
        added->isActive = active;
        return added;
    }

    void makePanel()
    {
        panel = new ServersPanel({window.get(), servers, threads, hint, add, modify, remove}, store.get(),
                                 window.get());
        // Plays the engine's part of a start: notes the call and returns one new id per
        // connection. The ids come back at once, so rows and icons can be checked right after
        // click(). A server with 0 connections gets an empty list, which
        // stopWithoutThreadsResetsLocally() relies on.
        panel->setThreadStarter([this](NntpServer* s, bool p) {
            started.append({s->id, p});
            QList<quint32> ids;
            for (quint32 i = 0; i < s->serverNbConnections; ++i)
                ids.append(nextThreadId++);
            return ids;
        });
        // Reads the member when the panel asks, so a test can change paused between two starts and
        // see each start get its own value.
        panel->setPausedSource([this] { return paused; });
        // Short enough that the qWait(80) of the import tests outlasts it. A test that raises it
        // must also change how it waits.
        panel->setRestartDelay(30);
        panel->fillServersTable();
    }

    // Modify, delete and the double click work on the selected row. Without a selection the panel
    // answers with a warning, which is what the "none selected" rows of warnings_data() use.
    void select(int row) { servers->selectRow(row); }

    // Finds which of the six server images the first cell shows by comparing pixels with each of
    // them. Returning the path makes a failed comparison name the wrong icon; an empty string
    // means there is no label, no pixmap or no match.
    QString stateIconOf(int row)
    {
        auto* label = qobject_cast<QLabel*>(servers->cellWidget(row, 0));
        for (const char* kind : {"LOCKED", "SECONDARY", "PRIMARY"})
            for (const char* on : {"ON", "OFF"}) {
                const QString path = QStringLiteral(":/images/server_%1_%2.png").arg(kind, on);
                if (label && label->pixmap() && samePixmap(*label->pixmap(), path))
                    return path;
            }
        return QString();
    }

    // Keeps the order of the store, so a comparison checks the place of each server as well as its
    // name.
    QStringList nicknames() const
    {
        QStringList n;
        for (const NntpServer* s : store->servers)
            n << s->nickname;
        return n;
    }

    // The description cells of the connection rows (below the reserved row).
    QStringList descriptions() const
    {
        QStringList d;
        for (int row = 1; row < threads->rowCount(); ++row)
            d << threads->item(row, 2)->text();
        return d;
    }

private slots:
    // Runs once, before the first init(). The handlers stay installed for all tests and read
    // answer and duringQuestion when they are called, so each test steers them by setting the
    // members.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Set before init() makes the first store, so code that reads this variable is pointed at
        // the temporary folder.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(dir.path()));
        // With a handler in place the test goes on by itself; a real modal box would wait for a
        // click nobody makes.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes.append({kind == MessageBoxSeam::Warning ? "warning" : "other", text});
                });
        // The order matters. The question is recorded first, so boxes raised by duringQuestion
        // come after it in the list; the answer is read last, after whatever duringQuestion
        // changed.
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            boxes.append({"question", text});
            if (duringQuestion)
                duringQuestion();
            return answer;
        });
    }

    // Puts back every member a test may have changed and builds new widgets and an empty store.
    // The panel is left to makePanel().
    void init()
    {
        boxes.clear();
        answer = false;
        duringQuestion = nullptr;
        started.clear();
        nextThreadId = 100;
        paused = false;
        window.reset(new QWidget());
        window->resize(600, 400);
        servers = new QTableWidget(0, 4, window.get());
        servers->setSelectionBehavior(QAbstractItemView::SelectRows);
        // One row at most can be selected, so "the selected server" is a single one for modify and
        // delete.
        servers->setSelectionMode(QAbstractItemView::SingleSelection);
        threads = new QTableWidget(0, 3, window.get());
        // The row above the connections belongs to post-processing.
        threads->insertRow(0);
        // All three cells get an item, because QTableWidget::item() returns null for a cell never
        // set and statuses() reads the text of every cell, this row included.
        for (int c = 0; c < 3; ++c)
            threads->setItem(0, c, new QTableWidgetItem(QStringLiteral("post %1").arg(c)));
        // The text must not be empty: hintBlinks() tells the two halves of the blink apart by it.
        hint = new QLabel(QStringLiteral("Click on Start button to begin"), window.get());
        add = new QPushButton(window.get());
        modify = new QPushButton(window.get());
        remove = new QPushButton(window.get());
        // Each test and each data row gets a folder of its own, for example "deleteQuestionok" for
        // the row "ok" of deleteQuestion(). A test without data rows has a null tag, which becomes
        // an empty string.
        const QString folder = dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                                            QString::fromLatin1(QTest::currentDataTag()));
        // Clears the folder before the store is pointed at it, so no record can come from an
        // earlier run of the same row.
        QDir(folder).removeRecursively();
        store.reset(new ServersConfiguration());
        store->setServersFolder(folder);
        panel = nullptr;
    }

    // QtTest calls this after a failed test too. A failed check in
    // startStopDoesNotWaitForTheDisk() can leave the disk sync held, so it is released before the
    // store goes. The widgets go before the store, because the panel was given a raw pointer to
    // it.
    void cleanup()
    {
        HeldSync::instance().release();
        window.reset();
        store.reset();
    }

    // The hint shows exactly when there is at least one server and none is active. An empty list
    // hides it, since there would be no Start button to click.
    void hintRule_data()
    {
        QTest::addColumn<QList<bool>>("active");
        QTest::addColumn<bool>("visible");
        QTest::newRow("no server") << QList<bool>{} << false;
        QTest::newRow("one stopped") << QList<bool>{false} << true;
        QTest::newRow("two stopped") << QList<bool>{false, false} << true;
        QTest::newRow("one of two started") << QList<bool>{false, true} << false;
        QTest::newRow("one started") << QList<bool>{true} << false;
    }
    void hintRule()
    {
        QFETCH(QList<bool>, active);
        for (int i = 0; i < active.size(); ++i)
            addServer(QStringLiteral("S%1").arg(i), 1, active.at(i));
        makePanel();
        QCOMPARE(servers->rowCount(), active.size());
        // Checked in the row without servers as well, so the header must be there for an empty
        // table. isVisibleTo() is used because the test never shows the window, which makes
        // isVisible() false for every child.
        QVERIFY(servers->horizontalHeader()->isVisibleTo(window.get()));
        // isHidden() tells whether the label itself was hidden, whatever the state of its window,
        // which the test never shows.
        QTEST(!hint->isHidden(), "visible");
        QCOMPARE(servers->horizontalHeaderItem(3)->text(), QStringLiteral("Start / Stop"));
        QCOMPARE(threads->horizontalHeaderItem(2)->text(), QStringLiteral("Description"));
    }

    // Two servers that differ in role, state, colour and counter, so each cell is seen in both of
    // its forms.
    void rowLayout()
    {
        NntpServer* s = addServer(QStringLiteral("News"));
        s->isSupportServer = true;
        s->color = ServerColor(200, 10, 20);
        // 1536 KiB, which is 1.5 MiB and brings out the decimal.
        s->bytesDownloaded = 1536 * 1024;
        NntpServer* t = addServer(QStringLiteral("Plain"), 1, true);
        // A server without a valid colour is shown in black.
        t->color = ServerColor::invalid();
        // One byte short of 1 KiB. The cell must say 0 KiB, so the count is cut to whole KiB and
        // not rounded up.
        t->bytesDownloaded = 1023;
        makePanel();
        QCOMPARE(servers->item(0, 1)->text(), QStringLiteral(" News "));
        // The nickname cell carries the server's id as user data. refreshCounters() in this class
        // changes that value to show that a row finds its server through it.
        QCOMPARE(servers->item(0, 1)->data(Qt::UserRole).toUInt(), s->id);
        QCOMPARE(servers->item(0, 2)->text(), QStringLiteral(" 1.5 MiB "));
        QCOMPARE(servers->item(0, 1)->foreground().color(), QColor(200, 10, 20));
        QCOMPARE(servers->item(0, 2)->foreground().color(), QColor(200, 10, 20));
        QCOMPARE(servers->item(1, 2)->text(), QStringLiteral(" 0 KiB "));
        QCOMPARE(servers->item(1, 1)->foreground().color(), QColor(Qt::black));
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_SECONDARY_OFF.png"));
        QCOMPARE(stateIconOf(1), QStringLiteral(":/images/server_PRIMARY_ON.png"));
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Start"));
        QCOMPARE(panel->buttonAtRow(1)->text(), QStringLiteral("Stop"));
        // Icons are compared as rendered 16 pixel images, because QIcon offers no comparison of
        // its own.
        QCOMPARE(panel->buttonAtRow(0)->icon().pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/images/start_server.png")).pixmap(16).toImage());
        QCOMPARE(panel->buttonAtRow(1)->icon().pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/images/stop_server.png")).pixmap(16).toImage());
        QCOMPARE(panel->buttonAtRow(0)->maximumWidth(), 100);
    }

    void stateIcons_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("secondary");
        QTest::addColumn<QString>("kind");
        QTest::newRow("primary") << false << false << "PRIMARY";
        QTest::newRow("secondary") << false << true << "SECONDARY";
        // Both flags are set and the icon must be the locked one, so the order of the two checks
        // in the panel matters.
        QTest::newRow("locked before secondary") << true << true << "LOCKED";
        QTest::newRow("locked") << true << false << "LOCKED";
    }
    // Walks one server through a whole start and stop. The kind of icon must stay the same while
    // only ON and OFF change.
    void stateIcons()
    {
        QFETCH(bool, locked);
        QFETCH(bool, secondary);
        QFETCH(QString, kind);
        NntpServer* s = addServer(QStringLiteral("A"), 2);
        s->isLocked = locked;
        s->isSupportServer = secondary;
        makePanel();
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_%1_OFF.png").arg(kind));
        panel->buttonAtRow(0)->click();
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_%1_ON.png").arg(kind));
        // The spy has to exist before the click, since it records only what is emitted after it
        // was made.
        QSignalSpy stop(panel, &ServersPanel::signalStopThreads);
        panel->buttonAtRow(0)->click();
        QCOMPARE(stop.count(), 1);
        // The test answers in place of the engine: it hands back the ids from the first argument
        // of the signal. Only this answer turns the icon to OFF; the click alone merely asks for
        // the stop.
        panel->slotThreadsStopped(stop.at(0).at(0).value<QList<quint32>>(), 0);
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_%1_OFF.png").arg(kind));
    }

    // Every refusal names its reason; the locked test comes before the enabled one.
    void warnings_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("select");  // -1: none
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("warning");
        QTest::newRow("modify, none selected")
                << "modify" << -1 << false << false << "Please select a server to update in the list";
        QTest::newRow("modify, locked")
                << "modify" << 0 << true << false << "You cannot modify a Locked Server";
        QTest::newRow("modify, locked and started")
                << "modify" << 0 << true << true << "You cannot modify a Locked Server";
        QTest::newRow("modify, started") << "modify" << 0 << false << true
                                         << "Please stop the selected server before updating configuration";
        QTest::newRow("delete, none selected")
                << "delete" << -1 << false << false << "Please select a server to delete in the list";
        QTest::newRow("delete, started")
                << "delete" << 0 << false << true << "Please stop the selected server before deleting it";
        // Being locked does not matter for a deletion, so the started server gets the stop warning
        // here. For modify the same two flags give the locked warning.
        QTest::newRow("delete, locked and started")
                << "delete" << 0 << true << true << "Please stop the selected server before deleting it";
    }
    void warnings()
    {
        QFETCH(QString, action);
        QFETCH(int, select);
        QFETCH(bool, locked);
        QFETCH(bool, active);
        NntpServer* s = addServer(QStringLiteral("A"), 1, active);
        s->isLocked = locked;
        makePanel();
        int dialogs = 0;
        // Would accept at once if it were called, so a refusal that still opened the dialog shows
        // up in the counter.
        panel->setServerDialog([&](QWidget*, const QString&, const NntpServer*, ServerEdit*) {
            ++dialogs;
            return true;
        });
        // The fetched column select hides the method of the same name, hence this->.
        if (select >= 0)
            this->select(select);
        (action == "modify" ? modify : remove)->click();
        // Exactly one box, so a refusal may not raise a second warning for the next rule it also
        // breaks, as with a server both locked and started.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, QStringLiteral("warning"));
        QTEST(boxes.at(0).text, "warning");
        QCOMPARE(dialogs, 0);
        QCOMPARE(store->servers.size(), 1);
        QCOMPARE(servers->rowCount(), 1);
    }

    // A stopped locked server can go; No keeps it; both grow the window.
    void deleteQuestion_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("ok") << true;
        QTest::newRow("no") << false;
    }
    // The window must grow by one pixel each way for either answer, from 600 x 400 to 601 x 401,
    // while the store and the table lose the server only on Yes.
    void deleteQuestion()
    {
        QFETCH(bool, yes);
        NntpServer* s = addServer(QStringLiteral("Locked one"));
        s->isLocked = true;
        makePanel();
        answer = yes;
        const QSize before = window->size();
        select(0);
        remove->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, QStringLiteral("question"));
        QCOMPARE(boxes.at(0).text, QStringLiteral("Remove the server 'Locked one'?"));
        QCOMPARE(store->servers.size(), yes ? 0 : 1);
        QCOMPARE(servers->rowCount(), yes ? 0 : 1);
        QCOMPARE(window->size(), before + QSize(1, 1));
        // Hint rule again: with no server left it hides.
        QCOMPARE(!hint->isHidden(), !yes);
    }

    // A servers file handed over with -start while the question is open
    // starts the server: Yes then deletes nothing whose connections run.
    void deleteOfAServerStartedMeanwhile()
    {
        NntpServer* s = addServer(QStringLiteral("news"), 2);
        const quint32 id = s->id;
        makePanel();
        answer = true;
        // The import matches the server by nickname, and its start comes only after the restart
        // delay. qWaitFor() keeps the event loop turning so that this timer can fire while the
        // question is still open.
        duringQuestion = [&]() {
            NntpServer file;
            file.nickname = QStringLiteral("news");
            file.serverAddress = QStringLiteral("127.0.0.1");
            file.serverNbConnections = 2;
            panel->importServers({&file}, ServerImportMerge::Force | ServerImportMerge::Silent |
                                                  ServerImportMerge::Start);
            QVERIFY(QTest::qWaitFor([&] { return !started.isEmpty(); }, 5000));
        };
        select(0);
        remove->click();
        QCOMPARE(started.size(), 1);
        // Looked up again by id instead of using the old pointer: had the server been deleted, the
        // check below fails cleanly and does not touch freed memory.
        s = store->findLast(id);
        QVERIFY(s);
        QVERIFY(s->isActive);
        QCOMPARE(servers->rowCount(), 1);
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Stop"));
        // The last box, because the question itself is the first in the list.
        QCOMPARE(boxes.last().kind, QStringLiteral("warning"));
        QCOMPARE(boxes.last().text, QStringLiteral("Please stop the selected server before deleting it"));
    }

    // After deleting the second of four rows, the buttons now shown second
    // and third start the servers they show.
    void rowToIdAfterDelete()
    {
        QList<quint32> ids;
        for (const char* n : {"A", "B", "C", "D"})
            ids << addServer(QString::fromLatin1(n))->id;
        makePanel();
        answer = true;
        select(1);
        remove->click();
        QCOMPARE(nicknames(), (QStringList{"A", "C", "D"}));
        QCOMPARE(panel->serverAtRow(1)->id, ids.at(2));
        panel->buttonAtRow(1)->click();
        panel->buttonAtRow(2)->click();
        QCOMPARE(started.size(), 2);
        QCOMPARE(started.at(0).first, ids.at(2));
        QCOMPARE(started.at(1).first, ids.at(3));
        QCOMPARE(panel->buttonAtRow(1)->text(), QStringLiteral("Stop"));
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Start"));
    }

    // Two servers with one id (a hand-made record): the last one answers.
    void rowResolvesToLastServerWithId()
    {
        NntpServer* a = addServer(QStringLiteral("A"));
        auto* twin = new NntpServer();
        twin->id = a->id;
        twin->nickname = QStringLiteral("Twin");
        // Appended to the list directly, not through the store's addServer(), so that it keeps the
        // copied id.
        store->servers.append(twin);
        makePanel();
        QCOMPARE(panel->serverAtRow(0), twin);
        QCOMPARE(panel->serverAtRow(1), twin);
        QCOMPARE(panel->serverAtRow(2), nullptr);
    }

    // The speed tick's refresh: every row from its server's byte counter; a
    // row whose id no server carries keeps its text.
    void refreshCounters()
    {
        NntpServer* a = addServer(QStringLiteral("A"));
        addServer(QStringLiteral("B"));
        makePanel();
        // No server has the id 999, so the second row now belongs to none.
        servers->item(1, 1)->setData(Qt::UserRole, 999u);
        servers->item(1, 2)->setText(QStringLiteral("kept"));
        a->bytesDownloaded = 3 * 1048576ull;
        panel->refreshCounters();
        QCOMPARE(servers->item(0, 2)->text(), QStringLiteral(" 3 MiB "));
        QCOMPARE(servers->item(1, 2)->text(), QStringLiteral("kept"));
        // The counter goes down here, so the refresh may not take only growing values. 1023 bytes
        // are again less than one whole KiB.
        a->bytesDownloaded = 1023;
        panel->refreshCounters();
        QCOMPARE(servers->item(0, 2)->text(), QStringLiteral(" 0 KiB "));
    }

    // Each second the counters are refreshed: a count that stayed is not
    // formatted again, one that moved (or a reset, or a cell written
    // elsewhere) is.
    void refreshCountersFormatOnlyChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");  // of row 0 after the change; empty: as before
        QTest::newRow("nothing") << QString() << QString();
        // 3 MiB plus 100 bytes is still 3072 whole KiB, the unit shown, so nothing has to be
        // formatted.
        QTest::newRow("below a KiB") << "bytes+100" << QString();
        QTest::newRow("bytes") << "bytes+2MiB"
                               << " 5 MiB ";
        QTest::newRow("reset") << "reset"
                               << " 0 KiB ";
        // The byte count stays the same, yet the cell no longer holds what the panel wrote.
        // Comparing counts alone would leave the foreign text in place.
        QTest::newRow("cell written elsewhere") << "cell"
                                                << " 3 MiB ";
    }

    // Formatting a size looks up translated texts, so the number of translator look-ups shows
    // whether the panel formatted anything. The first refresh after the change may cause some; the
    // second, with nothing changed since, must cause none.
    void refreshCountersFormatOnlyChanges()
    {
        QFETCH(QString, change);
        QFETCH(QString, text);
        NntpServer* a = addServer(QStringLiteral("A"));
        NntpServer* b = addServer(QStringLiteral("B"));
        makePanel();
        a->bytesDownloaded = 3 * 1048576ull;
        b->bytesDownloaded = 7 * 1048576ull;
        // Brings both cells up to date before the change, so that the counted refreshes see just
        // that one change.
        panel->refreshCounters();
        QCOMPARE(servers->item(0, 2)->text(), QStringLiteral(" 3 MiB "));
        if (change == "bytes+100")
            a->bytesDownloaded += 100;
        else if (change == "bytes+2MiB")
            a->bytesDownloaded += 2 * 1048576ull;
        else if (change == "reset")
            a->bytesDownloaded = 0;
        else if (change == "cell")
            servers->item(0, 2)->setText(QStringLiteral("other"));

        CountingTranslator counting;
        QCoreApplication::installTranslator(&counting);
        counting.lookups = 0;  // the application's own look-up on a new translator
        panel->refreshCounters();
        // Kept before the next refresh, so the look-ups of the second one can be told from those
        // of the first.
        const int lookups = counting.lookups;
        panel->refreshCounters();
        const int again = counting.lookups - lookups;
        QCoreApplication::removeTranslator(&counting);
        QCOMPARE(servers->item(0, 2)->text(), text.isEmpty() ? QStringLiteral(" 3 MiB ") : text);
        QCOMPARE(servers->item(1, 2)->text(), QStringLiteral(" 7 MiB "));
        // Look-ups must happen exactly in the rows that expect a new text. The second server never
        // changes and so may not add any in the other rows.
        QCOMPARE(lookups > 0, !text.isEmpty());
        QCOMPARE(again, 0);
    }

    void addThroughDialog_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void addThroughDialog()
    {
        QFETCH(bool, accepted);
        addServer(QStringLiteral("A"));
        makePanel();
        QString title;
        panel->setServerDialog(
                [&](QWidget* parent, const QString& t, const NntpServer* current, ServerEdit* out) {
                    // A wrong parent or a current server makes the dialog return false. Since that
                    // counts as cancelled, the accepted row then fails on the number of servers.
                    title = t;
                    if (parent != window.get() || current)
                        return false;
                    out->server.nickname = QStringLiteral("B");
                    out->server.isSupportServer = true;
                    out->server.color = ServerColor::invalid();
                    return accepted;
                });
        const QSize before = window->size();
        add->click();
        QCOMPARE(title, QStringLiteral("Configuration of a new server"));
        QCOMPARE(store->servers.size(), accepted ? 2 : 1);
        QCOMPARE(servers->rowCount(), accepted ? 2 : 1);
        // The window grows by a pixel each way even when the dialog was cancelled.
        QCOMPARE(window->size(), before + QSize(1, 1));
        if (!accepted)
            return;
        const quint32 id = store->servers.last()->id;
        QCOMPARE(servers->item(1, 1)->data(Qt::UserRole).toUInt(), id);
        QCOMPARE(servers->item(1, 1)->text(), QStringLiteral(" B "));
        QCOMPARE(servers->item(1, 1)->foreground().color(), QColor(Qt::black));
        QCOMPARE(stateIconOf(1), QStringLiteral(":/images/server_SECONDARY_OFF.png"));
        // Records are written in the background; without this wait the file may not exist yet when
        // it is looked for.
        QVERIFY(store->waitForWrites(5000));
        QVERIFY(QFileInfo::exists(
                QDir(store->getServersFolder()).filePath(QStringLiteral("Server_%1").arg(id))));
        // The new row's button is mapped.
        panel->buttonAtRow(1)->click();
        // value(0) gives a default pair when nothing was started, so a button without a server
        // fails the comparison, where at(0) would stop the program.
        QCOMPARE(started.value(0).first, id);
    }

    // The dialog hands back 2048 KiB in every row. With neither flag set that number is ignored
    // and the stored 5000 KiB stay; edited takes it over; reset gives 0.
    void modifyThroughDialog_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<quint64>("bytes");
        QTest::newRow("counter kept") << false << false << quint64(5000 * 1024);
        QTest::newRow("counter edited") << true << false << quint64(2048 * 1024);
        QTest::newRow("counter reset") << false << true << quint64(0);
    }
    // Besides the fields from the dialog, this checks that three counters move together: the
    // total, the value of the last save and the byte history.
    void modifyThroughDialog()
    {
        QFETCH(bool, edited);
        QFETCH(bool, reset);
        QFETCH(quint64, bytes);
        NntpServer* s = addServer(QStringLiteral("A"));
        s->bytesDownloaded = s->bytesAtLastSave = s->histoNbBytes.nbBytes = 5000 * 1024;
        const quint32 id = s->id;
        makePanel();
        panel->setServerDialog([&](QWidget*, const QString& title, const NntpServer* current,
                                   ServerEdit* out) {
            // A wrong title or server makes the dialog count as cancelled, and the nickname check
            // further down fails.
            if (title != QLatin1String("Server Configuration") || !current || current->nickname != "A")
                return false;
            out->server.nickname = QStringLiteral("Renamed");
            out->server.serverAddress = QStringLiteral("::1");
            out->server.serverPort = 563;
            out->server.isSsl = true;
            out->server.color = ServerColor(1, 2, 3);
            out->server.bytesDownloaded = 2048 * 1024;
            out->counterEdited = edited;
            out->counterReset = reset;
            return true;
        });
        // The double click below names the cell (3, 7), which this table of one row and four
        // columns does not have. The server edited must therefore come from this selection.
        select(0);
        // A double click on any cell edits the selected row.
        emit servers->cellDoubleClicked(3, 7);
        s = store->findLast(id);
        QCOMPARE(s->nickname, QStringLiteral("Renamed"));
        QCOMPARE(s->serverAddress, QStringLiteral("::1"));
        QCOMPARE(s->serverPort, 563);
        QVERIFY(s->isSsl);
        // The dialog never set an id in its result, so the panel has to keep the stored one; rows
        // and record files are found by it.
        QCOMPARE(s->id, id);
        QCOMPARE(s->bytesDownloaded, bytes);
        QCOMPARE(s->bytesAtLastSave, bytes);
        QCOMPARE(s->histoNbBytes.nbBytes, bytes);
        QCOMPARE(servers->item(0, 1)->text(), QStringLiteral(" Renamed "));
        QCOMPARE(servers->item(0, 1)->foreground().color(), QColor(1, 2, 3));
        QCOMPARE(servers->item(0, 2)->text(),
                 QStringLiteral(" %1 ").arg(SizeFormat::formatSize(double(bytes >> 10))));
    }

    // A count edited or reset is on disk once the dialog is accepted: a
    // program killed before it closes shows it at the next start.
    void counterChangeOutlivesAKill_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::addColumn<quint64>("bytes");
        QTest::newRow("counter edited") << true << quint64(2048 * 1024);
        QTest::newRow("counter reset") << false << quint64(0);
    }
    // The store is saved, changed through the dialog and then read by a second store, with no
    // explicit save after the dialog. Whatever the second store finds was written because the
    // dialog was accepted.
    void counterChangeOutlivesAKill()
    {
        QFETCH(bool, edited);
        QFETCH(quint64, bytes);
        NntpServer* s = addServer(QStringLiteral("A"));
        s->bytesDownloaded = s->bytesAtLastSave = s->histoNbBytes.nbBytes = 5000 * 1024;
        // Far enough in the past that a kept date and a new one cannot be mistaken for each other.
        const QDateTime since = QDateTime::currentDateTime().addDays(-40);
        s->histoNbBytes.sinceDate = since;
        const quint32 id = s->id;
        // What an earlier session left: its record and its byte history.
        QVERIFY(store->saveServers());
        QVERIFY(store->saveAllServersHisto());
        makePanel();
        panel->setServerDialog([&](QWidget*, const QString&, const NntpServer* current, ServerEdit* out) {
            // Starts from the current server, so apart from the counter nothing is changed by the
            // edit.
            out->server.copyFrom(*current);
            out->server.bytesDownloaded = 2048 * 1024;
            out->counterEdited = edited;
            out->counterReset = !edited;
            return true;
        });
        // Taken before the click as the lower bound for the date a reset writes.
        const QDateTime before = QDateTime::currentDateTime();
        select(0);
        modify->click();
        QCOMPARE(store->findLast(id)->bytesDownloaded, bytes);
        QVERIFY(store->waitForWrites(5000));

        // Read back as the next start does, without the saves of a close.
        ServersConfiguration reread;
        reread.setServersFolder(store->getServersFolder());
        reread.loadServers();
        const NntpServer* back = reread.findLast(id);
        QVERIFY(back);
        QCOMPARE(back->bytesDownloaded, bytes);
        QCOMPARE(back->histoNbBytes.nbBytes, bytes);
        // A reset counts from now; an edit keeps the date it counts from.
        if (edited)
            QCOMPARE(back->histoNbBytes.sinceDate.toSecsSinceEpoch(), since.toSecsSinceEpoch());
        else
            QVERIFY(back->histoNbBytes.sinceDate.toSecsSinceEpoch() >= before.toSecsSinceEpoch());
    }

    // A server added, changed or imported that could not be written is told:
    // it would be gone, or back as it was, at the next start. An import asked
    // to be silent only logs it.
    void unsavedServerIsTold_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("told");
        QTest::newRow("added, the servers folder cannot be made") << "add" << 1;
        QTest::newRow("changed, its record cannot be written") << "modify" << 1;
        QTest::newRow("imported, the servers folder cannot be made") << "import" << 1;
        QTest::newRow("imported silently") << "silent import" << 0;
    }
    // Each case leaves one server named B in memory whether or not it reached the disk: added,
    // imported, or A renamed. The write error is reported and the change is not taken back.
    void unsavedServerIsTold()
    {
        QFETCH(QString, how);
        QFETCH(int, told);
        const QString folder = store->getServersFolder();
        if (how != QLatin1String("modify")) {
            // A file where the folder should be.
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            // Opening the file creates it under the very name of the servers folder, so the folder
            // can no longer be made.
            QFile occupied(folder);
            QVERIFY(occupied.open(QIODevice::WriteOnly));
        } else {
            addServer(QStringLiteral("A"));
            // Writes the record once, so that the next lines can check its name by removing it.
            // The first server of a new store has the id 1.
            QVERIFY(store->saveServers());
            // A folder where the record should be.
            const QString record = QDir(folder).filePath(QStringLiteral("Server_1"));
            QVERIFY(QFile::remove(record));
            // The folder gets a subfolder so that it is not empty: a file cannot be renamed over
            // it, and it cannot be removed as an empty folder either.
            QVERIFY(QDir().mkpath(record + QStringLiteral("/inside")));
        }
        makePanel();
        NntpServer entered;
        entered.nickname = QStringLiteral("B");
        entered.serverAddress = QStringLiteral("127.0.0.1");
        panel->setServerDialog([&](QWidget*, const QString&, const NntpServer* current, ServerEdit* out) {
            // There is a current server only when modifying; for an added one the pointer is null
            // and there is nothing to copy.
            if (current)
                out->server.copyFrom(*current);
            out->server.nickname = entered.nickname;
            out->server.serverAddress = entered.serverAddress;
            return true;
        });
        if (how == QLatin1String("add")) {
            add->click();
        } else if (how == QLatin1String("modify")) {
            select(0);
            modify->click();
        } else {
            panel->importServers({&entered}, how == QLatin1String("import") ? 0 : ServerImportMerge::Silent);
        }
        QCOMPARE(nicknames(), QStringList{QStringLiteral("B")});
        // The result is not checked, since this test makes the writes fail on purpose. The call
        // only lets them come to an end.
        store->waitForWrites(5000);
        // Gives the event loop time to deliver a late report. For the silent import 0 boxes are
        // expected, and the comparison below would pass at once, before a wrong box could appear.
        QTest::qWait(50);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), told, 5000);
        if (told)
            QVERIFY2(boxes.at(0).text.startsWith(QStringLiteral("The servers could not be saved: ")),
                     qPrintable(boxes.at(0).text));
    }

    // The server being edited is started meanwhile (a servers file handed
    // over with -start while the dialog is open): the edit leaves it running
    // as it is shown, and its button stops it instead of starting a second
    // set of connections.
    void editOfAServerStartedMeanwhile()
    {
        NntpServer* s = addServer(QStringLiteral("news"), 2);
        const quint32 id = s->id;
        makePanel();
        panel->setServerDialog([&](QWidget*, const QString&, const NntpServer* current, ServerEdit* out) {
            out->server.copyFrom(*current);
            NntpServer file;
            file.nickname = QStringLiteral("news");
            file.serverAddress = QStringLiteral("127.0.0.1");
            file.serverNbConnections = 2;
            panel->importServers({&file}, ServerImportMerge::Force | ServerImportMerge::Silent |
                                                  ServerImportMerge::Start);
            // Waits until the delayed start has happened inside the open dialog. If it never does,
            // the dialog counts as cancelled and the checks below fail.
            if (!QTest::qWaitFor([&] { return !started.isEmpty(); }, 5000))
                return false;
            out->server.nickname = QStringLiteral("renamed");
            // States the outdated value openly: a panel that copied it would show a stopped server
            // whose connections are running.
            out->server.isActive = false;
            return true;
        });
        select(0);
        modify->click();
        QCOMPARE(started.size(), 1);
        s = store->findLast(id);
        QCOMPARE(s->nickname, QStringLiteral("renamed"));
        QVERIFY(s->isActive);
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_PRIMARY_ON.png"));
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Stop"));

        QSignalSpy stops(panel, &ServersPanel::signalStopThreads);
        panel->buttonAtRow(0)->click();
        QCOMPARE(started.size(), 1);
        QCOMPARE(stops.size(), 1);
        // The stop must name the ids of the start made by the import. Had the edit lost them, the
        // panel could not tell the engine what to end.
        QCOMPARE(stops.at(0).at(0).value<QList<quint32>>(), (QList<quint32>{100, 101}));
    }

    // A (3) and B (2) started: stopping A asks the engine once, and its end
    // moves B's rows up to 0 and 1; the row above the connections stays.
    void startAndStopRenumbers()
    {
        NntpServer* a = addServer(QStringLiteral("A"), 3);
        NntpServer* b = addServer(QStringLiteral("B"), 2);
        b->isSsl = true;
        makePanel();
        QVERIFY(!hint->isHidden());
        // Only A's start sees the paused state; it is switched off again before B is started,
        // which the recorded pairs confirm.
        paused = true;
        panel->buttonAtRow(0)->click();
        paused = false;
        panel->buttonAtRow(1)->click();
        QCOMPARE(started, (QList<QPair<quint32, bool>>{{a->id, true}, {b->id, false}}));
        QVERIFY(hint->isHidden());
        QVERIFY(a->isActive && b->isActive);
        // The reserved row, three of A and two of B make six.
        QCOMPARE(threads->rowCount(), 6);
        QCOMPARE(panel->connectionRow(100), 0);
        // B's first id is 103. It follows A's three connections, so it is connection row 3 and
        // table row 4.
        QCOMPARE(panel->connectionRow(103), 3);
        QCOMPARE(threads->item(1, 0)->text(), QStringLiteral(" A "));
        QCOMPARE(threads->item(4, 0)->text(), QStringLiteral(" B "));
        QCOMPARE(threads->item(4, 1)->text(), QStringLiteral(" "));
        QCOMPARE(threads->item(4, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        QCOMPARE(threads->item(4, 0)->icon().pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/images/lock.png")).pixmap(16).toImage());
        QCOMPARE(threads->item(1, 0)->icon().pixmap(16).toImage(),
                 QIcon(QStringLiteral(":/images/unlock.png")).pixmap(16).toImage());

        QSignalSpy stop(panel, &ServersPanel::signalStopThreads);
        panel->buttonAtRow(0)->click();
        QCOMPARE(stop.count(), 1);
        QCOMPARE(stop.at(0).at(0).value<QList<quint32>>(), (QList<quint32>{100, 101, 102}));
        // The second argument is the row in the servers table, which the engine's answer brings
        // back to slotThreadsStopped().
        QCOMPARE(stop.at(0).at(1).toInt(), 0);
        // The button stays disabled until the connections have ended. As click() does nothing on a
        // disabled button, the second press below emits the signal itself.
        QVERIFY(!panel->buttonAtRow(0)->isEnabled());
        // A second press while stopping asks nothing more.
        emit panel->buttonAtRow(0)->clicked();
        QCOMPARE(stop.count(), 1);
        // The server counts as active until its connections have really ended; asking for the stop
        // does not change the flag.
        QVERIFY(a->isActive);

        panel->slotThreadsStopped({100, 101, 102}, 0);
        // A's three rows are gone, so B's ids move from 3 and 4 to 0 and 1. An id that is gone
        // gives -1.
        QCOMPARE(panel->connectionRow(103), 0);
        QCOMPARE(panel->connectionRow(104), 1);
        QCOMPARE(panel->connectionRow(100), -1);
        QCOMPARE(panel->connectionCount(), 2);
        QCOMPARE(threads->rowCount(), 3);
        QCOMPARE(threads->item(0, 0)->text(), QStringLiteral("post 0"));
        QCOMPARE(threads->item(1, 0)->text(), QStringLiteral(" B "));
        QCOMPARE(threads->item(2, 0)->text(), QStringLiteral(" B "));
        QVERIFY(!a->isActive);
        QVERIFY(panel->buttonAtRow(0)->isEnabled());
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Start"));
        QVERIFY(hint->isHidden());
        // The stored record no longer says started.
        QVERIFY(store->waitForWrites(5000));
        // A second store on the same folder sees only what was written, not what the first one
        // holds in memory.
        ServersConfiguration reread;
        reread.setServersFolder(store->getServersFolder());
        reread.loadServers();
        QVERIFY(!reread.findLast(a->id)->isActive);
        QVERIFY(reread.findLast(b->id)->isActive);

        // Statuses now reach B's rows at their new places.
        panel->slotThreadIdle(104);
        QCOMPARE(threads->item(2, 2)->text(), QStringLiteral(" Idle"));
        // A second answer to the same stop, or the close's stop, moves nothing.
        panel->buttonAtRow(0)->click();
        panel->slotThreadsStopped({100, 101, 102}, 0);
        // A's restart got new ids, 105 to 107, so the repeated answer above matches nothing. This
        // one names B's live ids, but with row -1 it must not take their rows away.
        panel->slotThreadsStopped({103, 104}, -1);
        QVERIFY(a->isActive && b->isActive);
        QCOMPARE(threads->rowCount(), 6);
        // B stayed first in the connection table, and the rows of A's new start were added after
        // it.
        QCOMPARE(panel->connectionRow(103), 0);

        panel->buttonAtRow(1)->click();
        // The spy has been collecting since it was made, so the newest request is the last entry.
        panel->slotThreadsStopped(stop.last().at(0).value<QList<quint32>>(), 1);
        panel->buttonAtRow(0)->click();
        panel->slotThreadsStopped(stop.last().at(0).value<QList<quint32>>(), 0);
        QCOMPARE(threads->rowCount(), 1);
        QVERIFY(!hint->isHidden());
    }

    // Marked started but nothing recorded (the record said so, or the start
    // gave no thread): Stop resets it here instead of waiting for nothing.
    void stopWithoutThreadsResetsLocally_data()
    {
        QTest::addColumn<bool>("fromRecord");
        QTest::newRow("started in the record") << true;
        QTest::newRow("start gave no thread") << false;
    }
    void stopWithoutThreadsResetsLocally()
    {
        QFETCH(bool, fromRecord);
        NntpServer* s = addServer(QStringLiteral("A"), fromRecord ? 2 : 0, fromRecord);
        makePanel();
        if (!fromRecord) {
            panel->buttonAtRow(0)->click();
            QVERIFY(s->isActive);
            QCOMPARE(panel->connectionCount(), 0);
        }
        QSignalSpy stop(panel, &ServersPanel::signalStopThreads);
        panel->buttonAtRow(0)->click();
        // No request goes out, because there is no id to name and so no answer that could ever end
        // the stop. Everything has to be back to stopped when the click returns.
        QCOMPARE(stop.count(), 0);
        QVERIFY(!s->isActive);
        QVERIFY(panel->buttonAtRow(0)->isEnabled());
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Start"));
        QCOMPARE(stateIconOf(0), QStringLiteral(":/images/server_PRIMARY_OFF.png"));
        QVERIFY(!hint->isHidden());
    }

    // The server's active flag as a fresh load of the records finds it.
    bool savedActive(quint32 id)
    {
        ServersConfiguration reloaded;
        reloaded.setServersFolder(store->getServersFolder());
        reloaded.loadServers();
        const NntpServer* s = reloaded.findLast(id);
        return s && s->isActive;
    }

    // Start and stop save the records; a disk slow to sync them (busy with
    // a download's data) must not hold the window, and what lands on disk
    // is the last thing the user did.
    void startStopDoesNotWaitForTheDisk()
    {
        NntpServer* a = addServer(QStringLiteral("A"), 1);
        makePanel();
        // Written before the hold begins, so the record held later is the one the start causes.
        QVERIFY(store->saveServers());
        HeldSyncTicks ticks;
        HeldSync::instance().hold(QFile::encodeName(store->getServersFolder()));
        // The click is queued and runs inside the event loop of the wait below.
        QTimer::singleShot(0, panel->buttonAtRow(0), &QPushButton::click);
        QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().heldCount() > 0, 5000);
        // The window keeps turning while the record waits for the disk.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, 3000);
        QVERIFY(a->isActive);
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Stop"));
        // Stopped while the start's record still waits: the stop lands last.
        QSignalSpy stop(panel, &ServersPanel::signalStopThreads);
        panel->buttonAtRow(0)->click();
        QCOMPARE(stop.count(), 1);
        panel->slotThreadsStopped(stop.at(0).at(0).value<QList<quint32>>(), 0);
        QVERIFY(!a->isActive);
        // No sync may have waited on the thread of the window; that would freeze it just as a slow
        // disk does.
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        HeldSync::instance().release();
        QVERIFY(store->waitForWrites(5000));
        // Two writes were pending, start and then stop. If they landed in the wrong order, the
        // record would say started here.
        QVERIFY(!savedActive(a->id));
        // And a start alone lands too.
        panel->buttonAtRow(0)->click();
        // Polled, because the write ends in the background some time after the click.
        QTRY_VERIFY_WITH_TIMEOUT(savedActive(a->id), 5000);
    }

    // Each row names the slot that statuses() calls, the column it may change and the text
    // expected there. Descriptions start with a blank; the speed does not.
    void statuses_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::newRow("date") << "date" << 2 << " Date";
        QTest::newRow("capabilities") << "capabilities" << 2 << " Capabilities";
        QTest::newRow("help") << "help" << 2 << " Help";
        QTest::newRow("stat") << "stat" << 2 << " Stat <a@b>";
        QTest::newRow("select group") << "group" << 2 << " Select group alt.binaries.test";
        QTest::newRow("get groups") << "groups" << 2 << " Downloading Groups";
        QTest::newRow("disconnect") << "disconnect" << 2 << " Disconnecting from server";
        QTest::newRow("connect") << "connect" << 2 << " Connecting to server";
        QTest::newRow("body") << "body" << 2 << " Downloading <part1@x>";
        QTest::newRow("idle") << "idle" << 2 << " Idle";
        // A connection that was just started holds a single blank as its description, and this
        // status must leave it so.
        QTest::newRow("working keeps the text") << "working" << 2 << " ";
        QTest::newRow("paused") << "paused" << 2 << " Paused";
        QTest::newRow("timed pause") << "timedpause" << 2 << " Paused - Delay before thread starts: 00:01:00";
        QTest::newRow("missing") << "missing" << 2 << " Segment is missing on server: <gone@x>";
        QTest::newRow("connect error") << "error" << 2 << " Error: not connected";
        // The slot is given 1572864 bytes, which is 1.5 times 1048576.
        QTest::newRow("speed") << "speed" << 1 << "1.5 MiB/s";
    }
    // Sends one status to the middle one of three connections and then compares the whole table,
    // so a status landing in a neighbouring row or column fails as well.
    void statuses()
    {
        QFETCH(QString, slot);
        QFETCH(int, column);
        addServer(QStringLiteral("A"), 2);
        addServer(QStringLiteral("B"), 1);
        makePanel();
        panel->buttonAtRow(0)->click();
        panel->buttonAtRow(1)->click();
        QString pauseLeft;
        if (slot == "timedpause")
            pauseLeft = QStringLiteral("00:01:00");
        // The panel asks for the text when a pause is shown. An empty one gives the plain "
        // Paused", any other is added after the delay notice.
        panel->setTimedPauseText([&] { return pauseLeft; });
        NzbSegment segment;
        segment.setMessageId(QStringLiteral("<gone@x>"));
        // A has the ids 100 and 101 and B has 102, so 101 is connection row 1 and table row 2.
        const quint32 id = 101;  // A's second connection
        auto send = [&](quint32 t) {
            if (slot == "date")
                panel->slotThreadDate(t);
            else if (slot == "capabilities")
                panel->slotThreadCapabilities(t);
            else if (slot == "help")
                panel->slotThreadHelp(t);
            else if (slot == "stat")
                panel->slotThreadStat(QStringLiteral("<a@b>"), t);
            else if (slot == "group")
                panel->slotThreadSelectGroup(QStringLiteral("alt.binaries.test"), t);
            else if (slot == "groups")
                panel->slotThreadGetGroups(t);
            else if (slot == "disconnect")
                panel->slotThreadDisconnect(t);
            else if (slot == "connect")
                panel->slotThreadConnect(t);
            else if (slot == "body")
                panel->slotThreadBody(QStringLiteral("<part1@x>"), t);
            else if (slot == "idle")
                panel->slotThreadIdle(t);
            else if (slot == "working")
                panel->slotThreadWorking(t);
            else if (slot == "paused" || slot == "timedpause")
                panel->slotThreadPaused(t);
            else if (slot == "missing")
                panel->slotThreadSegmentIsMissing(t, &segment);
            else if (slot == "error")
                panel->slotThreadErrorConnect(t, nullptr, QStringLiteral("Error: not connected"));
            else if (slot == "speed")
                panel->slotThreadCurrentSpeedBytesPerSec(1572864, t);
        };
        // Flattens the table row by row with three cells each, so the cell (row, column) is at
        // index row * 3 + column.
        auto cells = [&] {
            QStringList all;
            for (int r = 0; r < threads->rowCount(); ++r)
                for (int c = 0; c < 3; ++c)
                    all << threads->item(r, c)->text();
            return all;
        };
        // An id without a row changes no row.
        const QStringList before = cells();
        // Threads can report after their rows are gone, so an unknown id must be ignored.
        send(999);
        QCOMPARE(cells(), before);

        send(id);
        QTEST(threads->item(2, column)->text(), "text");
        QStringList expected = before;
        // Row 2, column 2 gives index 8. The text may be taken from the table itself because the
        // line before last has already compared it.
        expected[2 * 3 + column] = threads->item(2, column)->text();
        QCOMPARE(cells(), expected);
    }

    // Articles named faster than the interval: the first shows at once, the
    // newest of the rest when the interval is over; a newer state wins.
    void articleTextsOfABurst()
    {
        addServer(QStringLiteral("A"), 2);
        makePanel();
        panel->buttonAtRow(0)->click();
        panel->setArticleTextInterval(300);
        auto text = [&](int row) { return threads->item(row, 2)->text(); };
        panel->slotThreadBody(QStringLiteral("<1@x>"), 100);
        QCOMPARE(text(1), QStringLiteral(" Downloading <1@x>"));
        panel->slotThreadBody(QStringLiteral("<2@x>"), 100);
        panel->slotThreadBody(QStringLiteral("<3@x>"), 100);
        // Another connection's first article is not held back by these.
        panel->slotThreadBody(QStringLiteral("<a@x>"), 101);
        QCOMPARE(text(2), QStringLiteral(" Downloading <a@x>"));
        QCOMPARE(text(1), QStringLiteral(" Downloading <1@x>"));
        QTRY_COMPARE_WITH_TIMEOUT(text(1), QStringLiteral(" Downloading <3@x>"), 5000);

        // This one may still be waiting when the idle status arrives. The status has to discard
        // it, or the row would go back to a download that is over.
        panel->slotThreadBody(QStringLiteral("<4@x>"), 100);
        panel->slotThreadIdle(100);
        QCOMPARE(text(1), QStringLiteral(" Idle"));
        // Twice the interval, so a text still waiting would have been shown by now.
        QTest::qWait(600);
        QCOMPARE(text(1), QStringLiteral(" Idle"));
    }

    void statusLogLines()
    {
        QsLogging::Logger& logger = QsLogging::Logger::getInstance();
        // Static because the logger is a single object for the whole program and keeps the
        // destination after this test has ended.
        static LineRecorder recorder;
        if (logger.destinationCount() == 0)
            logger.attachDestination(&recorder);
        addServer(QStringLiteral("A"), 1);
        makePanel();
        panel->buttonAtRow(0)->click();
        NzbSegment segment;
        segment.setMessageId(QStringLiteral("<gone@x>"));

        // At this level only errors pass, so the missing segment writes nothing and the failed
        // connection writes one line.
        logger.setLevel(QsLogging::ErrorLevel);
        recorder.lines.clear();
        panel->slotThreadSegmentIsMissing(100, &segment);
        QVERIFY(recorder.lines.isEmpty());
        panel->slotThreadErrorConnect(100, nullptr, QStringLiteral("E"));
        QCOMPARE(recorder.lines.size(), 1);
        QVERIFY(recorder.lines.at(0).startsWith(QLatin1String("ERROR ")));
        QVERIFY2(recorder.lines.at(0).contains(QLatin1String("Thread 100: E")),
                 qPrintable(recorder.lines.at(0)));

        // One server's "no such article" is a detail: the download list
        // writes the one line for a segment no server has.
        for (const QsLogging::Level level : {QsLogging::WarnLevel, QsLogging::InfoLevel}) {
            logger.setLevel(level);
            recorder.lines.clear();
            panel->slotThreadSegmentIsMissing(100, &segment);
            QVERIFY2(recorder.lines.isEmpty(), qPrintable(recorder.lines.join('\n')));
        }
        logger.setLevel(QsLogging::DebugLevel);
        recorder.lines.clear();
        panel->slotThreadSegmentIsMissing(100, &segment);
        QCOMPARE(recorder.lines.size(), 1);
        // There are two blanks after the colon because the status text begins with one of its own.
        QVERIFY(recorder.lines.at(0).contains(
                QLatin1String("Thread 100:  Segment is missing on server: <gone@x>")));
        // The level belongs to the shared logger and would otherwise stay at debug for the tests
        // that follow.
        logger.setLevel(QsLogging::InfoLevel);
    }

    // Each call switches between the text and an empty label. Once the hint is hidden, a further
    // call changes nothing, so the text stays empty as the third call left it.
    void hintBlinks()
    {
        addServer(QStringLiteral("A"));
        makePanel();
        const QString text = hint->text();
        panel->slotLabelInfoStartServerBlink();
        QCOMPARE(hint->text(), QString());
        panel->slotLabelInfoStartServerBlink();
        QCOMPARE(hint->text(), text);
        panel->slotLabelInfoStartServerBlink();
        panel->buttonAtRow(0)->click();  // hides it
        QVERIFY(hint->isHidden());
        panel->slotLabelInfoStartServerBlink();
        QCOMPARE(hint->text(), QString());
    }

    // The option bits against one clash (an existing "news" meets " News").
    void importFlags_data()
    {
        // As the rows show, 0x01 forces a replacement, 0x02 keeps silent, 0x10 starts the imported
        // servers and 0x20 locks them. The bits combine: 0x12 adds silently and starts.
        QTest::addColumn<int>("flags");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("questions");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("host");  // of the first server afterwards
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("restarted");  // servers started after the wait

        // A replaced server takes over the nickname exactly as the file has it, with the blank at
        // its end.
        const QStringList replaced{"News ", "Other"};
        // An added one gets the trimmed nickname with a number behind it, and the old server stays
        // in first place.
        const QStringList added{"news", "News1", "Other"};
        QTest::newRow("asked, yes replaces") << 0 << true << 1 << replaced << "new.host" << false << 0;
        QTest::newRow("asked, no adds News1") << 0 << false << 1 << added << "old.host" << false << 0;
        QTest::newRow("force replaces") << 0x01 << false << 0 << replaced << "new.host" << false << 0;
        // With both bits set, force decides: the server is replaced and not added beside the old
        // one.
        QTest::newRow("force and silent replace")
                << 0x03 << false << 0 << replaced << "new.host" << false << 0;
        // The answer is Yes but nobody asks, so silence alone must lead to adding and not to
        // replacing.
        QTest::newRow("silent adds") << 0x02 << true << 0 << added << "old.host" << false << 0;
        QTest::newRow("lock") << 0x21 << false << 0 << replaced << "new.host" << true << 0;
        // Two starts, for News1 and Other. The existing server was not imported and stays stopped.
        QTest::newRow("start") << 0x12 << false << 0 << added << "old.host" << false << 2;
        QTest::newRow("start replaced") << 0x11 << false << 0 << replaced << "new.host" << false << 2;
    }
    // Checks one import from every side: the question, the list in memory, the table, the records
    // on disk and the delayed start.
    void importFlags()
    {
        QFETCH(int, flags);
        QFETCH(bool, answer);
        QFETCH(QStringList, names);
        QFETCH(int, restarted);
        NntpServer* existing = addServer(QStringLiteral("news"), 2);
        existing->serverAddress = QStringLiteral("old.host");
        existing->bytesDownloaded = 4096;
        const quint32 existingId = existing->id;
        // Puts the old record on disk before the import. In the locked row it is the only record
        // left, and it must still name the old host.
        QVERIFY(store->saveServers());
        makePanel();
        // The fetched column hides the member, which is the one the question handler reads.
        this->answer = answer;

        NntpServer clash;
        // Differs from "news" in case and by a blank at the end and still has to clash.
        clash.nickname = QStringLiteral("News ");
        clash.serverAddress = QStringLiteral("new.host");
        NntpServer other;
        other.nickname = QStringLiteral("Other");
        other.isActive = true;  // whatever a file says, nothing runs for it yet
        const QSize before = window->size();
        panel->importServers({&clash, &other}, quint16(flags));

        QTEST(boxes.size(), "questions");
        if (!boxes.isEmpty())
            QCOMPARE(boxes.at(0).text,
                     QStringLiteral("The Server \"News\" already exists.\nDo you want to replace it?"));
        QCOMPARE(nicknames(), names);
        QTEST(store->servers.at(0)->serverAddress, "host");
        // Replaced or not, the first server keeps its id and its byte count; a replacement changes
        // the stored object's settings and not its identity.
        QCOMPARE(store->servers.at(0)->id, existingId);
        QCOMPARE(store->servers.at(0)->bytesDownloaded, quint64(4096));
        QTEST(store->servers.last()->isLocked, "locked");
        QCOMPARE(window->size(), before + QSize(1, 1));
        QCOMPARE(servers->rowCount(), names.size());
        for (int row = 0; row < names.size(); ++row)
            QCOMPARE(servers->item(row, 1)->text(), QLatin1Char(' ') + names.at(row) + QLatin1Char(' '));
        QVERIFY(!store->servers.last()->isActive);
        // Locked servers are not written to records.
        QVERIFY(store->waitForWrites(5000));
        ServersConfiguration reread;
        reread.setServersFolder(store->getServersFolder());
        reread.loadServers();
        // With the lock bit both imported servers stay out of the records, so only the one written
        // before the import is read back.
        QCOMPARE(reread.servers.size(), flags & 0x20 ? 1 : names.size());
        // A server locked by a replacement keeps its record as it was.
        QCOMPARE(reread.findLast(existingId)->serverAddress,
                 flags & 0x20 ? QStringLiteral("old.host") : store->servers.at(0)->serverAddress);

        // The wait box exists only while a start is due.
        QCOMPARE(panel->waitBox() != nullptr, restarted > 0);
        if (restarted) {
            QCOMPARE(panel->waitBox()->text(), QStringLiteral("Please Wait..."));
            QVERIFY(panel->waitBox()->isModal());
            QVERIFY(panel->waitBox()->isVisible());
            // Nothing may start while the box is up; the starts belong to the end of the delay.
            QVERIFY(started.isEmpty());
        }
        // Longer than the delay of 30 set in makePanel(). The rows without the start bit wait as
        // well, to show that nothing starts late.
        QTest::qWait(80);
        QCOMPARE(started.size(), restarted);
        QVERIFY(panel->waitBox() == nullptr);
        if (restarted) {
            // In the order they were imported, each once.
            QCOMPARE(started.at(0).first, panel->serversToRestart().at(0));
            QCOMPARE(started.at(1).first, panel->serversToRestart().at(1));
            // Active must be exactly the servers on the restart list. In the "start" row that
            // leaves the old one stopped.
            for (const NntpServer* s : store->servers)
                QCOMPARE(s->isActive, panel->serversToRestart().contains(s->id));
        }
    }

    // A replacing server without a password (exports leave them out) keeps
    // the stored one only for the same account on the same host, still over
    // TLS if it was: a file that names another login, none, another host or
    // plain text never has the old password sent there.
    void importReplacedServerPassword_data()
    {
        QTest::addColumn<QString>("fileLogin");
        QTest::addColumn<QString>("filePassword");
        QTest::addColumn<QString>("fileAddress");
        QTest::addColumn<bool>("storedSsl");
        QTest::addColumn<bool>("fileSsl");
        QTest::addColumn<QString>("password");  // afterwards

        const QString same = QStringLiteral("news.example.org");
        const QString other = QStringLiteral("other.host");
        QTest::newRow("same login, none in the file")
                << "bob" << QString() << same << false << false << "stored";
        // Case and surrounding blanks do not make another host, so the stored password stays.
        QTest::newRow("same login, host in other case")
                << "bob" << QString() << " NEWS.Example.org" << false << false << "stored";
        QTest::newRow("same login, TLS kept") << "bob" << QString() << same << true << true << "stored";
        // Going from plain text to TLS keeps the password; only the opposite direction drops it.
        QTest::newRow("same login, TLS taken up") << "bob" << QString() << same << false << true << "stored";
        QTest::newRow("same login, one in the file") << "bob"
                                                     << "new one" << same << false << false << "new one";
        QTest::newRow("same login, other host") << "bob" << QString() << other << false << false << QString();
        QTest::newRow("same login, TLS dropped") << "bob" << QString() << same << true << false << QString();
        QTest::newRow("other login, none in the file")
                << "alice" << QString() << same << false << false << QString();
        // A password in the file is taken as it is, whatever the host and login, since it is not
        // the stored one.
        QTest::newRow("other login, one in the file") << "alice"
                                                      << "hers" << other << false << false << "hers";
        QTest::newRow("no login in the file")
                << QString() << QString() << same << false << false << QString();
    }
    void importReplacedServerPassword()
    {
        QFETCH(QString, fileLogin);
        QFETCH(QString, filePassword);
        QFETCH(QString, fileAddress);
        QFETCH(bool, storedSsl);
        QFETCH(bool, fileSsl);
        NntpServer* news = addServer(QStringLiteral("news"));
        news->serverAddress = QStringLiteral("news.example.org");
        news->isSsl = storedSsl;
        news->login = QStringLiteral("bob");
        news->password = QStringLiteral("stored");
        makePanel();
        NntpServer imported;
        imported.nickname = QStringLiteral("news");
        imported.serverAddress = fileAddress;
        imported.isSsl = fileSsl;
        imported.login = fileLogin;
        imported.password = filePassword;
        panel->importServers({&imported}, 0x01);
        QCOMPARE(store->servers.size(), 1);
        // The old pointer is still good, because a replacement writes into the stored object. The
        // address is taken over as the file spells it, blank included.
        QCOMPARE(news->serverAddress, fileAddress);
        QCOMPARE(news->isSsl, fileSsl);
        QCOMPARE(news->login, fileLogin);
        QTEST(news->password, "password");
    }

    // The clash found in the list is the server replaced, even when another
    // server carries the same id (a hand-made record).
    void importReplacesTheClashingServer()
    {
        NntpServer* news = addServer(QStringLiteral("news"));
        auto* twin = new NntpServer();
        twin->id = news->id;
        twin->nickname = QStringLiteral("Twin");
        twin->serverAddress = QStringLiteral("twin.host");
        store->servers.append(twin);
        makePanel();
        NntpServer imported;
        imported.nickname = QStringLiteral("news");
        imported.serverAddress = QStringLiteral("new.host");
        panel->importServers({&imported}, 0x01);
        QCOMPARE(news->serverAddress, QStringLiteral("new.host"));
        QCOMPARE(twin->serverAddress, QStringLiteral("twin.host"));
        QCOMPARE(twin->nickname, QStringLiteral("Twin"));
    }

    // A running server replaced with the start bit: stopped at once, and
    // started again only once its connections have ended.
    void importReplacesRunningServer()
    {
        NntpServer* existing = addServer(QStringLiteral("A"), 2);
        makePanel();
        panel->buttonAtRow(0)->click();
        QSignalSpy stop(panel, &ServersPanel::signalStopThreads);
        NntpServer replacement;
        replacement.nickname = QStringLiteral("A");
        replacement.serverNbConnections = 3;
        // Force and start together: the running server is replaced without a question and is to
        // run again with the new settings.
        panel->importServers({&replacement}, 0x11);
        QCOMPARE(stop.count(), 1);
        QVERIFY(existing->isActive);
        // The new count is stored at once although two old connections still run; the stop
        // therefore has to use the recorded ids, not this number.
        QCOMPARE(existing->serverNbConnections, 3u);
        // The rebuilt row's button waits for the stop too.
        QVERIFY(!panel->buttonAtRow(0)->isEnabled());
        QTest::qWait(80);
        QVERIFY(panel->waitBox() == nullptr);
        // The end of the delay may neither ask for a second stop nor start anything while the
        // first stop is unanswered.
        QCOMPARE(stop.count(), 1);
        QCOMPARE(started.size(), 1);

        panel->slotThreadsStopped(stop.at(0).at(0).value<QList<quint32>>(), stop.at(0).at(1).toInt());
        // The answer to the stop sets off the waiting start, now with 3 connections.
        QCOMPARE(started.size(), 2);
        QVERIFY(existing->isActive);
        QCOMPARE(panel->connectionCount(), 3);
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Stop"));
        QVERIFY(panel->buttonAtRow(0)->isEnabled());
    }

    // A second import with the start bit replaces the first wait box.
    void secondImportReplacesWaitBox()
    {
        makePanel();
        // Long enough that no start comes by itself during the test; the slot is called by hand at
        // the end.
        panel->setRestartDelay(10000);
        NntpServer one;
        one.nickname = QStringLiteral("One");
        panel->importServers({&one}, 0x10);
        // A QPointer turns null when its object is deleted, so the end of the first box can be
        // seen without touching freed memory.
        QPointer<DialogWait> first = panel->waitBox();
        QVERIFY(first);
        NntpServer two;
        two.nickname = QStringLiteral("Two");
        panel->importServers({&two}, 0x10);
        QVERIFY(panel->waitBox() && panel->waitBox() != first);
        // Waited for, because the old box may be deleted only once the event loop runs.
        QTRY_VERIFY(first.isNull());
        // The second import also replaces the restart list, so only its own server is started and
        // the first one stays stopped.
        QCOMPARE(panel->serversToRestart().size(), 1);
        panel->slotRestartServersAfterImport();
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).first, store->servers.last()->id);
    }
};

// Creates the application object that widgets need and runs the private slots. The class is
// defined in a source file, so the moc output has to be included after it.
QTEST_MAIN(TestServersPanel)
#include "tst_serverspanel.moc"
