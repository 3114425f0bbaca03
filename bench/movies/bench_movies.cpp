// BENCH json-parse-mb-per-s, json-parse-ratio-vs-qjsondocument (the lenient
// reader on a 10 MB reply against QJsonDocument on the same bytes), and
// picture-wall-2000-ms with picture-wall-longest-stall-ms (a folder of 2,000
// generated pictures until every thumbnail is placed, and the GUI thread's
// longest gap between two ticks of a 5 ms timer meanwhile), and
// movies-posters-10-ms with movies-posters-longest-stall-ms (a movies tab's
// result page of 10 titles whose posters are large photographs, served on
// 127.0.0.1 by a server on its own thread, until every row shows its poster,
// and the GUI thread's longest gap meanwhile), and
// movies-imdb-16mb-longest-stall-ms (the IMDb client taking a reply near the
// 16 MB bound from 127.0.0.1 and reading it, the GUI thread's longest gap).
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "../LoopbackServer.h"
#include "../StallMeter.h"
#include "movies/Imdb.h"
#include "movies/JsonCodec.h"
#include "movies/MovieServiceSettings.h"
#include "movies/MoviesNetwork.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "ui_FormTabMovies.h"

namespace {

// The GUI thread's own processor time: a long gap with little of it is the
// machine's other work, not ours.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Appends whole records until the target is reached, so the reply ends up larger than asked for by
// at most about one record. The escaped accents and quotes make a reader unescape text instead of
// copying it straight through.
QByteArray makeReply(int targetBytes)
{
    QByteArray out = "[";
    int i = 0;
    while (out.size() < targetBytes) {
        if (i)
            out += ',';
        // The values follow from the index, so the reply is the same on each run: record 72 gets
        // the year 1950 + 2 = 1952 and the rating 5.0 + 2.2 = 7.2.
        out += "{\"title\":\"Movie number " + QByteArray::number(i) +
               " \\u00e9t\\u00e9 \\\"quoted\\\"\",\"year\":" + QByteArray::number(1950 + i % 70) +
               ",\"rating\":" + QByteArray::number(5.0 + (i % 50) / 10.0) +
               ",\"rating_count\":" + QByteArray::number(i * 37) +
               ",\"actors\":[\"First Actor\",\"Second Actor\",\"Third Actor\"],\"plot\":\"" +
               QByteArray(200, 'p') + "\",\"poster\":{\"imdb\":\"http://img.example/" +
               QByteArray::number(i) +
               ".jpg\",\"cover\":null},\"episodes\":[{\"season\":1,\"episode\":2,\"title\":\"x\"}],"
               "\"adult\":false,\"type\":\"M\"}";
        ++i;
    }
    out += "]";
    return out;
}

// Keeps the fastest run, the one least disturbed by other work on the machine. The starting value
// is merely larger than any real run.
template <typename F>
double bestSeconds(int runs, F f)
{
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        best = qMin(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

void benchJson()
{
    const QByteArray reply = makeReply(10 * 1024 * 1024);
    const double mb = reply.size() / (1024.0 * 1024.0);
    bool ok = false;
    // The reader takes text: the clients decode the reply first, timed apart.
    const double decode = bestSeconds(5, [&] {
        if (QString::fromUtf8(reply).isEmpty())
            std::abort();
    });
    const QString text = QString::fromUtf8(reply);
    // The parsed value is built and destroyed inside the timed call. Testing it also aborts the
    // benchmark on a failed or empty parse, so that a quick failure cannot pass as a good time.
    const double ours = bestSeconds(5, [&] {
        const QVariant v = JsonCodec::parse(text, ok);
        if (!ok || v.toList().isEmpty())
            std::abort();
    });
    // Reads the UTF-8 bytes directly, so its time includes decoding them, which the reader above
    // has had done beforehand.
    const double theirs = bestSeconds(5, [&] {
        QJsonParseError error;
        const QJsonDocument d = QJsonDocument::fromJson(reply, &error);
        if (error.error != QJsonParseError::NoError || d.array().isEmpty())
            std::abort();
    });
    std::printf("BENCH json-parse-mb-per-s %.1f MB/s\n", mb / ours);
    std::printf("BENCH json-qjsondocument-mb-per-s %.1f MB/s\n", mb / theirs);
    // Above 1 the lenient reader is the faster: 0.10 s against 0.05 s for QJsonDocument gives
    // 0.50, half its speed.
    std::printf("BENCH json-parse-ratio-vs-qjsondocument %.2f ratio\n", theirs / ours);
    std::printf("BENCH json-utf8-decode-ms %.1f ms\n", decode * 1000.0);
}

// Writes p0000.jpg, p0001.jpg and so on, each a checkerboard on a background whose hue moves 37
// degrees per picture. Stops at the first one that cannot be saved.
bool makePictures(const QString& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 200, 200));
        QPainter painter(&image);
        for (int y = 0; y < 480; y += 40)
            for (int x = (y / 40 % 2) * 40; x < 640; x += 80)
                painter.fillRect(x, y, 40, 40, QColor(i % 255, 255 - i % 255, 128));
        // The painter has to let go of the image before it is saved.
        painter.end();
        if (!image.save(dir + QStringLiteral("/p%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "JPG", 85))
            return false;
    }
    return true;
}

int benchWall()
{
    QTemporaryDir dir;
    if (!dir.isValid() || !makePictures(dir.path(), 2000)) {
        std::fprintf(stderr, "could not write the pictures\n");
        return 1;
    }
    CPictureWallMainWindow window(nullptr);
    window.resize(1280, 800);
    window.show();
    // Handles the events of showing the window now, so that they do not count as part of the load.
    QCoreApplication::processEvents();
    CMainPictureWallArea* wall = window.m_pMainPictureWallArea;

    qint64 longest = 0;
    qint64 longestAt = 0;
    qint64 longestCpu = 0;
    qint64 cpuAtTick = threadCpuMs();
    int placedAt = 0;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(5);
    // Runs on the GUI thread, so a tick can only come late when that thread is busy or not
    // scheduled. An undisturbed gap is about 5 ms, not 0. For a new longest gap the processor time
    // used within it is kept as well: 80 ms with 5 ms of processor time points to waiting, not to
    // work here.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 cpu = threadCpuMs();
        if (sinceTick.elapsed() > longest) {
            longest = sinceTick.elapsed();
            longestCpu = cpu - cpuAtTick;
            longestAt = clock.elapsed();
            placedAt = wall->pictureItems().size();
        }
        sinceTick.restart();
        cpuAtTick = cpu;
    });
    bool filled = false;
    // The flag tells a filled wall from a timeout, since both end the loop below.
    QObject::connect(wall, &CMainPictureWallArea::wallFilled, [&] { filled = true; });

    clock.start();
    sinceTick.start();
    ticker.start();
    // Starts the load from inside the event loop, where the ticker is already running, so that
    // time the slot itself spends shows up as a gap.
    QTimer::singleShot(0, wall, [&] { wall->loadImagesFromDirectoryRecursivelySlot(dir.path()); });
    // The window's own loop: it sleeps while nothing is due, as the program
    // does (a loop of processEvents calls never sleeps and competes with
    // the decoding threads for the processors).
    QEventLoop loop;
    // Queued, so the loop is left by a later event and not in the middle of the wall's own signal.
    QObject::connect(wall, &CMainPictureWallArea::wallFilled, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Gives up after ten minutes. The flag is then still false and the run is reported as failed.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    if (!filled)
        loop.exec();
    const qint64 took = clock.elapsed();
    ticker.stop();
    if (!filled || wall->pictureItems().size() != 2000) {
        std::fprintf(stderr, "wall not filled: %d placed\n", int(wall->pictureItems().size()));
        return 1;
    }
    std::printf("BENCH picture-wall-2000-ms %lld ms\n", took);
    std::printf("BENCH picture-wall-longest-stall-ms %lld ms\n", longest);
    // Goes to stderr, so that stdout holds nothing but the BENCH lines.
    std::fprintf(stderr,
                 "longest stall ended %lld ms into the load, %d pictures placed, %lld ms of it on the GUI "
                 "thread's processor time\n",
                 longestAt, placedAt, longestCpu);
    return 0;
}

// Answers /imdb... with the titles and /p/... with the poster, on the
// thread it lives in.
class PosterServer : public QTcpServer
{
public:
    // Read on the server's thread without a lock. They must be set before the first request
    // arrives and left alone after that.
    QByteArray titles;
    QByteArray poster;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // A request may arrive in several pieces, so it is gathered in a buffer that outlives each
        // readyRead. The disconnected handler frees it together with the socket.
        auto* request = new QByteArray;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            *request += socket->readAll();
            // Nothing is answered until the blank line that ends the headers has come.
            if (!request->contains("\r\n\r\n"))
                return;
            const bool isPoster = request->startsWith("GET /p/");
            const QByteArray& body = isPoster ? poster : titles;
            socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: ") +
                          (isPoster ? "image/jpeg" : "application/json") + "\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            // Closes only after the pending bytes are written, so a large poster is still sent
            // whole. One connection serves one request, as the header announces.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, [socket, request] {
            delete request;
            socket->deleteLater();
        });
    }
};

// A photograph-like poster: noise does not compress, so it decodes slowly.
QByteArray largePoster()
{
    QImage image(2400, 3600, QImage::Format_RGB32);
    // A fixed seed makes the poster the same on each run. The unsigned arithmetic wraps at 32
    // bits, and red and green come from the upper bits, which vary more than the lowest ones in
    // such a generator.
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = qRgb(int(seed >> 24), int((seed >> 16) & 0xff), (x + y) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

int benchPosters()
{
    const int count = 10;
    QThread serverThread;
    auto* server = new PosterServer;
    server->poster = largePoster();
    const quint16 port = listenOnOwnThread(server, serverThread);
    if (port == 0) {
        std::fprintf(stderr, "no loopback server\n");
        return 1;
    }
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(port);
    QByteArray titles = "[";
    for (int i = 0; i < count; ++i)
        titles += QByteArray(i ? "," : "") + "{\"title\":\"Movie " + QByteArray::number(i) +
                  "\",\"year\":2000,\"poster\":{\"imdb\":\"" + base + "/p/" + QByteArray::number(i) +
                  ".jpg\"}}";
    // The titles hold the port in their poster addresses, so they can only be set once the server
    // listens. No request has been made yet at this point.
    server->titles = titles + "]";

    int result = 0;
    {
        // The tab lives in its own block, so it is gone before the server it loads from is taken
        // down.
        FormTabMovies tab;
        MovieServiceSettings settings;
        settings.imdbBaseUrl = QString::fromLatin1(base + "/imdb/");
        tab.applySettings(settings);
        tab.resize(1024, 700);
        tab.show();
        QCoreApplication::processEvents();
        QTableWidget* table = tab.form()->tableWidgetSearchResults;
        // Done means all 10 rows exist and each has a height of 105. The row count is tested
        // first, so that a table still empty does not pass.
        auto shown = [table, count] {
            if (table->rowCount() != count)
                return false;
            for (int row = 0; row < count; ++row)
                if (table->rowHeight(row) != 105)
                    return false;
            return true;
        };

        qint64 longest = 0;
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(5);
        QEventLoop loop;
        // The gap is recorded before the check, so the last one counts too. Completion is noticed
        // on a tick, which can add about 5 ms to the total.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.elapsed());
            sinceTick.restart();
            if (shown())
                loop.quit();
        });
        clock.start();
        sinceTick.start();
        ticker.start();
        QTimer::singleShot(0, &tab, [&tab] { tab.searchMovieInfos(QStringLiteral("posters")); });
        // A timeout after five minutes leaves the loop the same way as success, so shown() is
        // asked again afterwards.
        QTimer::singleShot(300000, &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 took = clock.elapsed();
        ticker.stop();
        if (!shown()) {
            std::fprintf(stderr, "posters not shown\n");
            result = 1;
        } else {
            std::printf("BENCH movies-posters-10-ms %lld ms\n", took);
            std::printf("BENCH movies-posters-longest-stall-ms %lld ms\n", longest);
        }
    }
    // The server and its sockets belong to the other thread and have to be deleted there. The
    // blocking call needs that thread's event loop, so it comes before quit, and wait makes sure
    // the thread has ended before its QThread object is destroyed.
    QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return result;
}

}  // namespace

// An IMDb answer near the reply bound: the GUI thread's longest gap from
// the request until the client reports.
int benchImdbStall()
{
    QThread serverThread;
    auto* server = new PosterServer;
    // Half a mebibyte below the bound leaves room for the last record, which may run past the
    // target.
    server->titles = makeReply(MoviesNetwork::kMaxReplyBytes - 512 * 1024);
    const quint16 port = listenOnOwnThread(server, serverThread);
    qint64 best = -1;
    // Without a port no run is made, best stays -1 and the function reports failure after the same
    // clean-up.
    for (int run = 0; run < 3 && port != 0; ++run) {
        Imdb imdb(QStringLiteral("large"));
        imdb.baseUrl = QStringLiteral("http://127.0.0.1:%1/imdb").arg(port);
        bool ok = false;
        QEventLoop loop;
        QObject::connect(&imdb, &Imdb::signalImdbFinished, &loop, [&](bool success) {
            // An answer without results counts as a failure, since its reading would have cost
            // next to nothing.
            ok = success && !imdb.results.isEmpty();
            loop.quit();
        });
        StallMeter stall;
        stall.start();
        QTimer::singleShot(0, &imdb, [&] { imdb.search(); });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
        stall.stop();
        const qint64 longest = stall.longestMs();
        if (!ok) {
            std::fprintf(stderr, "the IMDb search failed: %s\n", qPrintable(imdb.errorText));
            // One failed run discards the figures of the earlier ones, so that no partial result
            // is printed.
            best = -1;
            break;
        }
        // Keeps the smallest of the three longest gaps, as other work on the machine can only
        // lengthen them: 40, 25 and 31 ms give 25.
        best = best < 0 ? longest : qMin(best, longest);
    }
    QMetaObject::invokeMethod(
            server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    if (best < 0)
        return 1;
    std::printf("BENCH movies-imdb-16mb-longest-stall-ms %lld ms\n", best);
    std::fflush(stdout);
    return 0;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--posters")))
        return benchPosters();
    if (app.arguments().contains(QStringLiteral("--imdb")))
        return benchImdbStall();
    benchJson();
    // The results are stored first, so that a failure in one benchmark does not keep the next from
    // running. The posters stand leftmost in the final expression and so run as well, and the exit
    // code is 1 if one of the three failed.
    const int wall = benchWall();
    const int imdb = benchImdbStall();
    return benchPosters() || wall || imdb;
}
