// BENCH json-parse-mb-per-s, json-parse-ratio-vs-qjsondocument (the lenient
// reader on a 10 MB reply against QJsonDocument on the same bytes), and
// picture-wall-2000-ms with picture-wall-longest-stall-ms (a folder of 2,000
// generated pictures until every thumbnail is placed, and the GUI thread's
// longest gap between two ticks of a 5 ms timer meanwhile).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "movies/JsonCodec.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"

namespace {

// The GUI thread's own processor time: a long gap with little of it is the
// machine's other work, not ours.
qint64 threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

QByteArray makeReply(int targetBytes)
{
    QByteArray out = "[";
    int i = 0;
    while (out.size() < targetBytes) {
        if (i)
            out += ',';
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
    const double ours = bestSeconds(5, [&] {
        const QVariant v = JsonCodec::parse(text, ok);
        if (!ok || v.toList().isEmpty())
            std::abort();
    });
    const double theirs = bestSeconds(5, [&] {
        QJsonParseError error;
        const QJsonDocument d = QJsonDocument::fromJson(reply, &error);
        if (error.error != QJsonParseError::NoError || d.array().isEmpty())
            std::abort();
    });
    std::printf("BENCH json-parse-mb-per-s %.1f MB/s\n", mb / ours);
    std::printf("BENCH json-qjsondocument-mb-per-s %.1f MB/s\n", mb / theirs);
    std::printf("BENCH json-parse-ratio-vs-qjsondocument %.2f ratio\n", theirs / ours);
    std::printf("BENCH json-utf8-decode-ms %.1f ms\n", decode * 1000.0);
}

bool makePictures(const QString& dir, int count)
{
    for (int i = 0; i < count; ++i) {
        QImage image(640, 480, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 200, 200));
        QPainter painter(&image);
        for (int y = 0; y < 480; y += 40)
            for (int x = (y / 40 % 2) * 40; x < 640; x += 80)
                painter.fillRect(x, y, 40, 40, QColor(i % 255, 255 - i % 255, 128));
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
    QObject::connect(wall, &CMainPictureWallArea::wallFilled, [&] { filled = true; });

    clock.start();
    sinceTick.start();
    ticker.start();
    QTimer::singleShot(0, wall, [&] { wall->loadImagesFromDirectoryRecursivelySlot(dir.path()); });
    // The window's own loop: it sleeps while nothing is due, as the program
    // does (a loop of processEvents calls never sleeps and competes with
    // the decoding threads for the processors).
    QEventLoop loop;
    QObject::connect(wall, &CMainPictureWallArea::wallFilled, &loop, &QEventLoop::quit, Qt::QueuedConnection);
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
    std::fprintf(stderr,
                 "longest stall ended %lld ms into the load, %d pictures placed, %lld ms of it on the GUI "
                 "thread's processor time\n",
                 longestAt, placedAt, longestCpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchJson();
    return benchWall();
}
