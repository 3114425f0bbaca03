// Opens browser tabs on a 200 KB page served on 127.0.0.1 by a server on its
// own thread, offscreen, and prints the median time from opening the tab to
// the end of its load as "BENCH browser-tab-open-ms", and the longest gap
// between two ticks of a 5 ms GUI-thread timer over all loads, less the
// period, as "BENCH browser-longest-stall-ms".
//
//   bench_browser [--tabs N]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/AppConfiguration.h"
#include "search/NetworkAccessManager.h"
#include "web/ui/BrowserTabWidget.h"
#include "../LoopbackServer.h"

namespace {

// The size is tested before each row is added, so the page ends a little past 204,800 bytes: at
// most one row over, plus the closing tags.
QByteArray bigPage()
{
    QByteArray page = "<html><head><title>Benchmark page</title></head><body><table>";
    int row = 0;
    while (page.size() < 200 * 1024) {
        page += "<tr><td>" + QByteArray::number(row) + "</td><td><a href='/r" + QByteArray::number(row) +
                "'>Release number " + QByteArray::number(row) +
                " of the listing</a></td><td>1.2 GB</td><td>alt.binaries.test</td></tr>\n";
        ++row;
    }
    return page + "</table></body></html>";
}

// Answers every request with the page, on the thread it lives in.
class PageServer : public QTcpServer
{
public:
    // Built once, when the server object is created, so no load pays for making the page.
    QByteArray page = bigPage();

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Created on the thread that runs this server, which also handles its signals. The server
        // is its parent, so a socket still open at the end goes with it.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                          "Content-Length: " +
                          QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
            // Closes only once the written reply has gone out; the disconnected signal then frees
            // the socket.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int tabs = 10;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--tabs"));
    // A value that is no number becomes 0 and is raised to 1, so times has at least one entry when
    // the median is taken.
    if (at >= 0 && at + 1 < args.size())
        tabs = std::max(1, args.at(at + 1).toInt());

    AppConfiguration::getInstance()->loadConfiguration();

    QThread serverThread;
    auto* server = new PageServer;
    const quint16 port = listenOnOwnThread(server, serverThread);
    if (port == 0) {
        std::fprintf(stderr, "no loopback server\n");
        return 1;
    }

    NetworkAccessManager manager;
    BrowserTabWidget widget;
    widget.networkAccessManager = &manager;
    widget.resize(1024, 700);
    widget.show();

    const int period = 5;
    qint64 longestStall = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    bool measuring = false;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A gap of 42 ms counts as a stall of 37 ms. Ticks between loads only restart the clock,
        // so closing a tab is not counted.
        if (measuring)
            longestStall = std::max(longestStall, sinceTick.elapsed() - period);
        sinceTick.restart();
    });
    ticker.start(period);

    std::vector<double> times;
    for (int i = 0; i < tabs; ++i) {
        QEventLoop loop;
        bool ok = false;
        const auto connection =
                QObject::connect(&widget, &BrowserTabWidget::loadFinished, &loop, [&](bool done) {
                    ok = done;
                    loop.quit();
                });
        // After 30 seconds the loop ends with ok still false, which fails the run below.
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // Restarted and switched on before the tab is added: work that addBrowserTab does on the
        // GUI thread delays the first tick in the loop and so shows as a stall.
        sinceTick.restart();
        measuring = true;
        QElapsedTimer clock;
        clock.start();
        widget.addBrowserTab(QStringLiteral("http://127.0.0.1:%1/page%2").arg(port).arg(i));
        loop.exec();
        times.push_back(clock.nsecsElapsed() / 1e6);
        measuring = false;
        std::fprintf(stderr, "load %d: %.1f ms, longest stall so far %lld ms\n", i, times.back(),
                     static_cast<long long>(longestStall));
        // The handler refers to ok and loop of this pass, so it is cut off before the tab closes.
        QObject::disconnect(connection);
        if (!ok) {
            std::fprintf(stderr, "load %d did not finish\n", i);
            return 1;
        }
        // The tab closes before the next one, as a user's would.
        QWidget* frame = widget.widget(widget.count() - 1);
        // Removing a tab does not delete its page, hence the pointer taken before and the delete
        // after.
        widget.removeTab(widget.count() - 1);
        delete frame;
    }
    std::sort(times.begin(), times.end());
    // With 10 tabs this is index 5, the sixth shortest time.
    std::printf("BENCH browser-tab-open-ms %.1f ms\n", times[times.size() / 2]);
    std::printf("BENCH browser-longest-stall-ms %lld ms\n", static_cast<long long>(longestStall));
    std::fflush(stdout);

    // The server must be deleted on the thread it lives in. The blocking call needs that thread's
    // event loop still running, so quit comes after it, and wait lets the thread end before its
    // QThread object is destroyed.
    QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
