// Each search client's parser on a page of 1,000 hits, the GUI-thread
// time to fill a results tab with 1,000 hits and sort them by size, and an
// NzbIndex fetch of two large NZBs (40,000 segments each, served on
// 127.0.0.1 by a server on its own thread) until the merged file is saved,
// with the GUI thread's longest gap between two ticks of a 5 ms timer; a
// BinSearch page near the 32 MB bound read on the GUI thread (what a search
// used to hold the window for) and the longest gap while the client takes
// that page from 127.0.0.1 and reads it. Prints "BENCH <figure> <value> <unit>" lines; the best of a few runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "../LoopbackServer.h"
#include "../StallMeter.h"
#include "SearchFixtures.h"
#include "app/AppConfiguration.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/SearchSite.h"
#include "search/ui/FrameSearchResults.h"

using namespace SearchFixtures;

namespace {
const int kHits = 1000;
const int kRuns = 7;

double bestMs(const std::function<void()>& work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = qMin(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void print(const char* name, double value)
{
    std::printf("BENCH %s %.2f ms\n", name, value);
    std::fflush(stdout);
}

// Answers every request with the same NZB, on the thread it lives in.
class NzbServer : public QTcpServer
{
public:
    QByteArray body;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/x-nzb\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

// Two large NZBs fetched and merged: the time until the file is saved and
// the GUI thread's longest stall meanwhile; false when the fetch failed.
bool benchMerge(double* totalMs, double* stallMs)
{
    QList<QByteArray> segments;
    for (int i = 0; i < 40000; ++i)
        segments << "part" + QByteArray::number(i) + ".yEnc@news.example.invalid";
    QThread serverThread;
    auto* server = new NzbServer;
    server->body = nzb("Large.Release.2026.1080p &quot;large.part01.rar&quot; yEnc", segments);
    const quint16 port = listenOnOwnThread(server, serverThread);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    QTemporaryDir folder;
    NzbIndex client;
    bool ok = false;
    QEventLoop loop;
    QObject::connect(&client, &NzbIndex::signalNzbDownloaded, &loop, [&](bool error, const QString&) {
        ok = !error;
        loop.quit();
    });
    StallMeter stall;
    QElapsedTimer clock;
    clock.start();
    stall.start();
    QTimer::singleShot(0, &client, [&] {
        client.getNzb({base + QStringLiteral("/1.nzb"), base + QStringLiteral("/2.nzb")}, folder.path(),
                      QStringLiteral("merged.nzb"));
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (port != 0)
        loop.exec();
    *totalMs = clock.elapsed();
    stall.stop();
    *stallMs = stall.longestMs();
    QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (!ok)
        std::fprintf(stderr, "the merged fetch failed: %s\n", qPrintable(client.errorMessage));
    return ok;
}
// A search answered with page: the GUI thread's longest stall from the
// request until the search's end; false when the search failed.
bool benchPageStall(const QByteArray& page, double* stallMs)
{
    QThread serverThread;
    auto* server = new NzbServer;
    server->body = page;
    const quint16 port = listenOnOwnThread(server, serverThread);
    AppConfiguration::getInstance()->setBinSearchUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    BinSearch client;
    bool ok = false;
    QEventLoop loop;
    QObject::connect(&client, &BinSearch::signalSearchFinished, &loop, [&](bool error) {
        ok = !error && !client.results.isEmpty();
        loop.quit();
    });
    StallMeter stall;
    stall.start();
    QTimer::singleShot(0, &client,
                       [&] { client.searchNzb("large", 11, 0, 0, false, false, 0, 0, QString(), 1); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (port != 0)
        loop.exec();
    stall.stop();
    *stallMs = stall.longestMs();
    QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (!ok)
        std::fprintf(stderr, "the large search failed: %s\n", qPrintable(client.errorMessage));
    return ok;
}
}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir programDir;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppConfiguration::getInstance()->loadConfiguration();

    const QString binSearchPageText = QString::fromLatin1(binSearchPage(manyBinSearchRows(kHits)));
    QList<NzbIndexItem> items;
    QList<NzbCcRow> rows;
    for (int i = 0; i < kHits; ++i) {
        const QByteArray n = QByteArray::number(i);
        items.append({"Show.S01E" + n + " Caf\xC3\xA9", "Sun, 13 Dec 2026 10:00:00 +0000",
                      "/get/" + n + ".nzb",
                      nzbIndexDescription("alt.binaries.teevee", n + " MB", "#3DA233", "10 files", "poster@x",
                                          "5 par2")});
        rows.append({n, "<b>Show<\\/b> S01E" + n + " &eacute;", "poster", "720p",
                     "alt.binaries.a alt.binaries.b", n, n + " d", "10/10"});
    }
    const QByteArray rss = nzbIndexRss(items);
    const QString ccAnswer = NzbCC::answerText(nzbCcAnswer("5000", rows));

    BinSearch binSearch;
    binSearch.maxAgeIndex = 11;
    NzbIndex nzbIndex;
    NzbCC nzbCc;
    const double binMs = bestMs([&] { binSearch.parseResultsPage(binSearchPageText); });
    const double indexMs = bestMs([&] { nzbIndex.parseRss(rss); });
    const double ccMs = bestMs([&] { nzbCc.parseAnswer(ccAnswer); });
    if (binSearch.results.size() != kHits || nzbIndex.results.size() != kHits ||
        nzbCc.searchResults.size() != kHits) {
        std::fprintf(stderr, "parsers read %d, %d and %d hits\n", int(binSearch.results.size()),
                     int(nzbIndex.results.size()), int(nzbCc.searchResults.size()));
        return 1;
    }
    print("search-parse-1000-hits-binsearch-ms", binMs);
    print("search-parse-1000-hits-nzbindex-ms", indexMs);
    print("search-parse-1000-hits-nzbcc-ms", ccMs);
    print("search-parse-1000-hits-ms", qMax(binMs, qMax(indexMs, ccMs)));

    FrameSearchResults frame;
    frame.resize(1200, 800);
    frame.show();
    QTableWidget* table = frame.findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"));
    frame.binSearchClient()->maxAgeIndex = 11;
    frame.binSearchClient()->parseResultsPage(binSearchPageText);
    const double showMs = bestMs([&] {
        frame.slotBinSearchSearchFinished(false);
        table->sortItems(2, Qt::AscendingOrder);
    });
    if (table->rowCount() != kHits) {
        std::fprintf(stderr, "the table shows %d rows\n", table->rowCount());
        return 1;
    }
    print("search-results-show-ms", showMs);

    double mergeMs = 1e300;
    double mergeStallMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        double total = 0;
        double stall = 0;
        if (!benchMerge(&total, &stall))
            return 1;
        mergeMs = qMin(mergeMs, total);
        mergeStallMs = qMin(mergeStallMs, stall);
    }
    print("search-merge-2x40k-segments-ms", mergeMs);
    print("search-merge-longest-stall-ms", mergeStallMs);

    // Rows up to just under the page bound.
    QList<BinSearchRow> many = manyBinSearchRows(1);
    const int rowBytes = binSearchRowHtml(many.first()).size();
    const QByteArray largePage =
            binSearchPage(manyBinSearchRows(int((SearchSite::kMaxPageBytes - 4096) / (rowBytes + 32))));
    if (largePage.size() > SearchSite::kMaxPageBytes) {
        std::fprintf(stderr, "the large page has %d bytes\n", largePage.size());
        return 1;
    }
    const QString largeText = QString::fromLatin1(largePage);
    BinSearch onGuiThread;
    onGuiThread.maxAgeIndex = 11;
    double parseMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        onGuiThread.parseResultsPage(largeText);
        parseMs = qMin(parseMs, timer.nsecsElapsed() / 1e6);
    }
    double pageStallMs = 1e300;
    for (int run = 0; run < 3; ++run) {
        double stall = 0;
        if (!benchPageStall(largePage, &stall))
            return 1;
        pageStallMs = qMin(pageStallMs, stall);
    }
    std::printf("BENCH search-page-32mb-bytes %d bytes\n", largePage.size());
    print("search-page-32mb-parse-on-gui-thread-ms", parseMs);
    print("search-page-32mb-longest-stall-ms", pageStallMs);
    return 0;
}
