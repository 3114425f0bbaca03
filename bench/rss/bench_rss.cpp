// RSS figures: the insertion thread on 200 feeds of 500 items, the GUI
// thread's time to show a page of 1,000 items of a 200,000-item store, a
// search until its first page is shown, the feed reader on a 20 MB feed, and
// the window's longest stall while a new 5 MB feed is polled, and while the
// tree is edited under another program's write lock.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>

#include <time.h>

#include "../StallMeter.h"
#include "app/AppConfiguration.h"
#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFeedPoller.h"
#include "rss/RssFeedReader.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ThreadRssInsertResults.h"
#include "rss/ui/RssPanel.h"
#include "rss/ui/RssTreeWidget.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

void bench(const char* name, double value, const char* unit)
{
    std::printf("BENCH %s %.1f %s\n", name, value, unit);
    std::fflush(stdout);
}

QList<RssResult*> feedItems(int rssId, int count)
{
    QList<RssResult*> items;
    // The reader gives every item of one fetch the same time; feeds are
    // fetched one after the other.
    const QDateTime received = QDateTime::currentDateTime().addSecs(rssId - 1000);
    for (int i = 0; i < count; ++i) {
        auto* r = new RssResult;
        r->rssId = rssId;
        r->title = QStringLiteral("Some.Release.Name.%1.%2.1080p.x264-GROUP").arg(rssId).arg(i);
        r->guid = QStringLiteral("http://127.0.0.1/guid/%1/%2").arg(rssId).arg(i);
        r->link = r->guid;
        r->description = QStringLiteral("<p>Size: %1 MB<br>Files: %2</p>").arg(i * 7).arg(i % 50);
        r->pubDate = QStringLiteral("Sun, 13 Dec 2026 10:00:00 GMT");
        r->dateReceived = received;
        items << r;
    }
    return items;
}

// Stores feeds [first, first+count) through the insertion thread, each
// handed over when the one before is stored, as the poller does; seconds.
// The thread's own processor time goes to *threadSeconds: on a loaded
// machine it tells the work apart from the waits.
double insertFeeds(int first, int count, int perFeed, double* threadSeconds = nullptr)
{
    ThreadRssInsertResults thread;
    QElapsedTimer clock;
    qint64 spent = 0;
    QEventLoop loop;
    std::atomic<qint64> threadNs{0};
    // Run by the insertion thread itself as it reports a feed.
    QObject::connect(
            &thread, &ThreadRssInsertResults::signalResultsInserted, &thread,
            [&threadNs](bool, bool) {
                timespec ts;
                if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
                    threadNs = qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            },
            Qt::DirectConnection);
    QObject::connect(&thread, &ThreadRssInsertResults::signalResultsInserted, &loop, &QEventLoop::quit);
    for (int f = first; f < first + count; ++f) {
        const QList<RssResult*> items = feedItems(f, perFeed);
        clock.start();
        thread.insert(items, false);
        loop.exec();
        spent += clock.nsecsElapsed();
    }
    if (threadSeconds)
        *threadSeconds = threadNs / 1e9;
    return spent / 1e9;
}

QByteArray bigFeed(int minBytes, int* items)
{
    QByteArray feed =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Big</title>\n";
    int n = 0;
    while (feed.size() < minBytes) {
        feed += QStringLiteral(
                        "<item><title>Some.Release.Name.%1.1080p.x264-GROUP</title><link>http://127.0.0.1/"
                        "%1</link><description>&lt;p&gt;Size: %1 MB&lt;br&gt;Group: "
                        "alt.binaries.test&lt;/p&gt;</description><guid>guid-%1</guid><pubDate>Sun, 13 "
                        "Dec 2026 10:00:00 GMT</pubDate></item>\n")
                        .arg(n++)
                        .toUtf8();
    }
    feed += "</channel></rss>\n";
    if (items)
        *items = n;
    return feed;
}

// Answers every request on loopback with one feed, from its own thread so
// the window's thread does nothing but the poller's work.
class FeedServerThread : public QThread
{
public:
    explicit FeedServerThread(const QByteArray& body) : body(body) {}
    ~FeedServerThread() override
    {
        stop = true;
        wait();
    }
    quint16 port = 0;
    QSemaphore ready;
    std::atomic<bool> stop{false};

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
        ready.release();
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        while (!stop) {
            if (!server.waitForNewConnection(100))
                continue;
            QTcpSocket* socket = server.nextPendingConnection();
            socket->waitForReadyRead(2000);
            socket->readAll();
            socket->write(head + body);
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(2000)) {
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(2000);
            delete socket;
        }
    }

private:
    QByteArray body;
};

// The window's longest stall while the poller fetches a new feed (its
// name still the placeholder, so its title is read too) of about 5 MB and
// hands its items over: the gaps between the ticks of a 1 ms timer.
int benchPollStall()
{
    QTemporaryDir dir;
    DatabaseManager::releaseAllConnections();
    DatabaseManager::setDataFolder(dir.path());
    AppConfiguration config;
    RssStore store(&config);
    store.initRssDatabase();
    int items = 0;
    FeedServerThread server(bigFeed(5 * 1000 * 1000, &items));
    server.start();
    server.ready.acquire();
    double worst = 0;
    for (int run = 0; run < 3; ++run) {
        RssFeed* feed =
                store.addRss(QStringLiteral("..."),
                             QStringLiteral("http://127.0.0.1:%1/feed%2").arg(server.port).arg(run), 1);
        if (!feed) {
            std::fprintf(stderr, "poll: no feed\n");
            return 1;
        }
        RssFeedPoller poller(&store);
        bool done = false;
        QObject::connect(&poller, &RssFeedPoller::signalFetchDone, [&done](int) { done = true; });
        StallMeter stall(1);
        stall.start();
        poller.pollTick();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        stall.stop();
        const qint64 longest = stall.longestNs();
        if (feed->name != QLatin1String("Big"))
            std::fprintf(stderr, "poll: the feed is named %s\n", qPrintable(feed->name));
        worst = qMax(worst, longest / 1e6);
        store.deleteRss(feed->id);
    }
    bench("rss-poll-longest-stall-ms", worst, "ms");
    return 0;
}

// The GUI thread's recount of one feed's unread items, as after each fetch
// that brought items, on a feed of 200,000 items (half a year of a busy
// feed); the best of three.
int benchUnreadCount()
{
    QTemporaryDir dir;
    DatabaseManager::releaseAllConnections();
    DatabaseManager::setDataFolder(dir.path());
    AppConfiguration config;
    RssStore store(&config);
    store.initRssDatabase();
    RssFeed* feed = store.addRss(QStringLiteral("busy"), QStringLiteral("http://127.0.0.1/busy"), 1);
    if (!feed)
        return 1;
    {
        const QList<RssResult*> items = feedItems(feed->id, 200000);
        DatabaseRss db;
        db.openDatabase(DatabaseRss::fileName());
        db.insertRssResults(items);
        qDeleteAll(items);
    }
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        store.updateRssUnreadCount(feed->id);
        const double ms = clock.nsecsElapsed() / 1e6;
        if (run == 0 || ms < best)
            best = ms;
    }
    if (feed->unreadCount != 200000)
        std::fprintf(stderr, "unread: %llu of 200000\n", static_cast<unsigned long long>(feed->unreadCount));
    bench("rss-unread-count-ms", best, "ms");
    return 0;
}

// The window's longest stall while the user edits the tree and another
// program holds the database's write lock for 3 s (python3's sqlite3 in a
// process of its own): a new folder, a folder's new name, a deleted feed.
// Each edit is followed until its row changed.
int benchLockedEdits()
{
    QTemporaryDir dir;
    DatabaseManager::releaseAllConnections();
    DatabaseManager::setDataFolder(dir.path());
    AppConfiguration config;
    RssStore store(&config);
    store.initRssDatabase();
    if (!store.addRssFolder(QStringLiteral("Second")) ||
        !store.addRss(QStringLiteral("Feed"), QStringLiteral("http://127.0.0.1/feed"), 1)) {
        std::fprintf(stderr, "edits: no tree\n");
        return 1;
    }
    QWidget window;
    RssPanelWidgets w;
    w.window = &window;
    w.tree = new RssTreeWidget(&window);
    w.table = new QTableWidget(0, 3, &window);
    w.title = new QLabel(&window);
    w.count = new QLabel(&window);
    w.showElements = new QComboBox(&window);
    w.recentFirst = new QComboBox(&window);
    w.searchLine = new QLineEdit(&window);
    QPushButton** buttons[] = {&w.add,       &w.folderAdd,   &w.modify,      &w.remove,    &w.configuration,
                               &w.favourite, &w.markAllRead, &w.markUnread,  &w.previous,  &w.next,
                               &w.search,    &w.searchNzb,   &w.searchMovie, &w.resultLink};
    for (QPushButton** b : buttons)
        *b = new QPushButton(&window);
    RssPanel panel(w, &store, nullptr);
    panel.fillRssTree();
    MessageBoxSeam::setTextHandler([](QWidget*, const QString&, const QString&, bool, QString* text) {
        *text = QStringLiteral("Renamed");
        return true;
    });
    MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    static const char* const script = "import select, sqlite3, sys\n"
                                      "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)\n"
                                      "c.execute('BEGIN IMMEDIATE')\n"
                                      "print('held', flush=True)\n"
                                      "select.select([sys.stdin], [], [], 3.0)\n"
                                      "c.execute('COMMIT')\n";
    struct Edit
    {
        const char* name;
        std::function<void()> run;
        std::function<bool()> landed;
    };
    const Edit edits[] = {
            {"add folder", [&] { panel.slotRssFolderAdd(); },
             [&] { return w.tree->topLevelItemCount() == 4; }},
            {"rename folder",
             [&] {
                 w.tree->clearSelection();
                 w.tree->topLevelItem(2)->setSelected(true);
                 panel.slotRssModify();
             },
             [&] { return w.tree->topLevelItem(2)->text(0) == QLatin1String("Renamed"); }},
            {"delete feed",
             [&] {
                 w.tree->clearSelection();
                 w.tree->topLevelItem(1)->child(0)->setSelected(true);
                 panel.slotRssDelete();
             },
             [&] { return w.tree->topLevelItem(1)->childCount() == 0; }},
    };
    double worst = 0;
    for (const Edit& edit : edits) {
        QProcess holder;
        holder.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
        if (!holder.waitForStarted(10000) || !holder.waitForReadyRead(10000) ||
            !holder.readAllStandardOutput().contains("held")) {
            std::fprintf(stderr, "edits: no outside lock\n");
            return 1;
        }
        StallMeter stall(1);
        stall.start();
        edit.run();
        QElapsedTimer bound;
        bound.start();
        while (!edit.landed() && bound.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        stall.stop();
        const qint64 longest = stall.longestNs();
        if (!edit.landed())
            std::fprintf(stderr, "edits: %s did not land\n", edit.name);
        holder.waitForFinished(10000);
        std::fprintf(stderr, "edits: %s: longest stall %.1f ms\n", edit.name, longest / 1e6);
        worst = qMax(worst, longest / 1e6);
    }
    MessageBoxSeam::setTextHandler(nullptr);
    MessageBoxSeam::setQuestionHandler(nullptr);
    bench("rss-edit-locked-longest-stall-ms", worst, "ms");
    return 0;
}

int benchParse()
{
    QElapsedTimer clock;
    // The reader on a 20 MB feed.
    int n = 0;
    const QByteArray feed = bigFeed(20 * 1000 * 1000, &n);
    // The best of three: the machine is shared, and the figure is the
    // reader's speed, not the load's.
    double parseSeconds = 0;
    for (int run = 0; run < 3; ++run) {
        QList<RssResult*> items;
        clock.start();
        const QString error = RssFeedReader::readItems(feed, 1, &items);
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!error.isEmpty() || items.size() != n)
            std::fprintf(stderr, "reader: %d of %d items\n", items.size(), n);
        qDeleteAll(items);
        if (run == 0 || seconds < parseSeconds)
            parseSeconds = seconds;
    }
    bench("rss-feed-parse-mb-per-s", feed.size() / 1e6 / parseSeconds, "MB/s");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // An optional name runs one part alone, for profiling: "parse" the feed
    // reader, "insert" the insertion thread.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only == QLatin1String("parse"))
        return benchParse();
    if (only == QLatin1String("poll"))
        return benchPollStall();
    if (only == QLatin1String("unread"))
        return benchUnreadCount();
    if (only == QLatin1String("edits"))
        return benchLockedEdits();
    QTemporaryDir dir;
    DatabaseManager::setDataFolder(dir.path());
    {
        DatabaseRss db;
        if (!db.openDatabase(DatabaseRss::fileName()) || !db.createDatabase()) {
            std::fprintf(stderr, "cannot create the database\n");
            return 1;
        }
        QSqlQuery q(db.database());
        for (int f = 1; f <= 400; ++f)
            q.exec(QStringLiteral(
                           "insert into rss (id, folderid, name, url, rssorder, lastTimeUpdated, todelete) "
                           "values (%1, 1, 'feed %1', 'http://127.0.0.1/%1', %1, '2000-01-01 00:00:00', 0)")
                           .arg(f));
    }

    double threadSeconds = 0;
    const double seconds = insertFeeds(1, 200, 500, &threadSeconds);
    // A figure of items that were not stored means nothing.
    {
        DatabaseRss db;
        db.openDatabase(DatabaseRss::fileName());
        QSqlQuery q(db.database());
        if (!q.exec(QStringLiteral("select count(*) from rssresults")) || !q.next() ||
            q.value(0).toInt() != 100000) {
            std::fprintf(stderr, "insert: %d of 100000 items stored\n", q.value(0).toInt());
            return 1;
        }
    }
    bench("rss-insert-items-per-s", 100000 / seconds, "items/s");
    bench("rss-insert-thread-cpu-us-per-item", threadSeconds * 1e6 / 100000, "us");
    if (only == QLatin1String("insert"))
        return 0;
    insertFeeds(201, 200, 500);

    // The page's widgets, with the real command thread.
    QWidget window;
    RssPanelWidgets w;
    w.window = &window;
    w.tree = new RssTreeWidget(&window);
    w.table = new QTableWidget(0, 3, &window);
    w.title = new QLabel(&window);
    w.count = new QLabel(&window);
    w.showElements = new QComboBox(&window);
    w.showElements->addItems({"All elements", "Only show unread elements"});
    w.recentFirst = new QComboBox(&window);
    w.recentFirst->addItems({"Display recent elements first", "Display older elements first"});
    w.searchLine = new QLineEdit(&window);
    QPushButton** buttons[] = {&w.add,       &w.folderAdd,   &w.modify,      &w.remove,    &w.configuration,
                               &w.favourite, &w.markAllRead, &w.markUnread,  &w.previous,  &w.next,
                               &w.search,    &w.searchNzb,   &w.searchMovie, &w.resultLink};
    for (QPushButton** b : buttons)
        *b = new QPushButton(&window);
    window.resize(1200, 800);
    window.show();
    AppConfiguration config;
    RssStore store(&config);
    ThreadCommandRss commands;
    commands.start();
    RssPanel panel(w, &store, &commands);

    // Page: the GUI thread's part only (the query runs in the thread). The
    // page before it loads the fonts and icons a window loads once.
    quint64 total = 0;
    auto readPage = [&](quint64 offset) {
        DatabaseRss db;
        db.openDatabase(DatabaseRss::fileName());
        auto* page = new QList<RssResult*>;
        db.getFolderRssResults(page, &total, 1, offset, 1000, true);
        return page;
    };
    panel.showPage(QStringLiteral("Default folder"), readPage(4000), total, true);
    QCoreApplication::processEvents();
    QList<RssResult*>* page = readPage(5000);
    QElapsedTimer clock;
    clock.start();
    panel.showPage(QStringLiteral("Default folder"), page, total, true);
    QCoreApplication::processEvents();
    bench("rss-page-ms", clock.nsecsElapsed() / 1e6, "ms");
    if (total != 200000)
        std::fprintf(stderr, "store holds %llu items\n", static_cast<unsigned long long>(total));

    // Search: from the request to its first page shown.
    bool shown = false;
    QObject::connect(&commands, &ThreadCommandRss::signalRssResultsAvailable, &panel, [&](QString text) {
        panel.slotRssResultsAvailable(text);
        shown = true;
    });
    w.searchLine->setText(QStringLiteral("Name.37.4"));
    clock.start();
    panel.slotRssSearchClicked();
    while (!shown)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    bench("rss-search-ms", clock.nsecsElapsed() / 1e6, "ms");
    commands.stopAndWait(2000);
    if (benchParse() != 0 || benchUnreadCount() != 0 || benchLockedEdits() != 0)
        return 1;
    return benchPollStall();
}
