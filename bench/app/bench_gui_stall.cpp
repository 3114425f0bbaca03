// The GUI thread's longest stall while the window works a queue, offscreen:
// the program folder named by GRAVELWICK_PROGRAM_DIR holds queued NZBs
// (gw_bench_app_prepare --queue). For --seconds seconds another thread
// reports articles done the way the engine does (--articles a second, spread
// over every NZB), the window runs its own timers, and the list takes
// --moves moves to the top and --deletes deletes spread over the run. The
// mail notification is on against a loopback server that accepts the
// connection and never answers, and every --end-every seconds an NZB ends,
// so its mail goes there. A 5 ms GUI-thread timer ticks throughout: the
// longest gap between two ticks, less the period, is printed as
// "BENCH gui-longest-stall-ms".
//
//   gw_bench_gui_stall [--seconds N] [--articles N] [--moves N] [--deletes N] [--end-every N]

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "BenchWindowApp.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListCommands.h"
#include "downloads/ui/DownloadListOrderCommands.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "startup/Startup.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Accepts every connection on its own thread and never says a word.
class SilentMailServer : public QThread
{
public:
    quint16 port() const { return bound.load(); }
    void stop()
    {
        quit();
        wait(5000);
    }

protected:
    void run() override
    {
        QTcpServer server;
        std::vector<QTcpSocket*> held;
        QObject::connect(&server, &QTcpServer::newConnection, [&]() {
            while (QTcpSocket* socket = server.nextPendingConnection())
                held.push_back(socket);
        });
        if (server.listen(QHostAddress::LocalHost, 0))
            bound = server.serverPort();
        exec();
    }

private:
    std::atomic<quint16> bound{0};
};

struct Article
{
    NzbSegment* segment;
    NzbFiles* nzb;
};

// Every NZB's segments, one NZB after the other round robin, each with its
// NZB read now: the window frees what it deletes.
std::vector<Article> articleOrder(const QList<NzbFiles*>& nzbs)
{
    std::vector<std::vector<Article>> perNzb;
    for (NzbFiles* nzb : nzbs) {
        std::vector<Article> segments;
        for (NzbFile* file : nzb->getFilesList()) {
            for (NzbSegment* segment : file->segmentsByNumber())
                segments.push_back({segment, nzb});
        }
        perNzb.push_back(std::move(segments));
    }
    std::vector<Article> order;
    for (size_t i = 0;; ++i) {
        bool any = false;
        for (const auto& segments : perNzb) {
            if (i < segments.size()) {
                order.push_back(segments[i]);
                any = true;
            }
        }
        if (!any)
            break;
    }
    return order;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    nameBenchApplication();
    const QStringList args = app.arguments();
    auto value = [&args](const char* name, int fallback) { return benchIntOption(args, name, fallback); };
    const int seconds = qMax(2, value("--seconds", 20));
    const int perSecond = qMax(1, value("--articles", 1500));
    const int moves = qMax(0, value("--moves", 20));
    const int deletes = qMax(0, value("--deletes", 5));
    const int endEvery = qMax(1, value("--end-every", 5));

    SilentMailServer mail;
    mail.start();
    for (int i = 0; i < 500 && mail.port() == 0; ++i)
        QThread::msleep(10);
    if (mail.port() == 0) {
        std::fprintf(stderr, "the mail server did not start\n");
        return 1;
    }

    AppConfiguration* config = AppConfiguration::getInstance();
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    if (!Startup(*config, *ServersConfiguration::getInstance(), *queue).initialize()) {
        std::fprintf(stderr, "configuration not loaded\n");
        return 1;
    }
    if (!benchFoldersAreOwn(*config))
        return 1;
    config->setAutoServersStoppedWhenAppStarts(true);
    config->setMailEnabled(true);
    config->setMailSsl(false);
    config->setMailServer(QStringLiteral("127.0.0.1"));
    config->setMailPort(mail.port());
    config->setMailUser(QString());
    config->setMailPassword(QString());
    config->setMailRecipients({QStringLiteral("bench@example.invalid")});
    config->setAutoNotificationsEnabled(false);
    MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
    MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString&) {});

    const QList<NzbFiles*> nzbs = queue->getQueuedNzbs();
    if (nzbs.size() < deletes + 2) {
        std::fprintf(stderr, "too few queued NZBs in the program folder\n");
        return 1;
    }

    MainWindow window;
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    DownloadListTreeWidget* list = window.getDownloadList();
    if (!list || list->topLevelItemCount() != nzbs.size()) {
        std::fprintf(stderr, "the list does not show every NZB\n");
        return 1;
    }
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();

    // The engine's side: articles each second, an NZB ending now and then.
    // The last NZBs end, the first ones are deleted: never the same one. The
    // deleted ones get no articles (the window frees them, and this stand-in
    // for the engine does not hold them as the real one does), nor do the
    // ended ones once ended.
    const QList<NzbFiles*> victims = nzbs.mid(0, deletes);
    const std::vector<Article> order = articleOrder(nzbs.mid(deletes));
    std::atomic<bool> stop{false};
    std::thread engine([&]() {
        size_t next = 0;
        int ended = 0;
        std::set<const NzbFiles*> endedNzbs;
        for (int second = 0; second < seconds && !stop; ++second) {
            const auto start = std::chrono::steady_clock::now();
            const size_t last = std::min(order.size(), next + size_t(perSecond));
            for (; next < last && !stop; ++next) {
                if (endedNzbs.count(order[next].nzb))
                    continue;
                NzbSegment* segment = order[next].segment;
                emit manager->signalBody(segment->getMessageId(), quint32(next % 8) + 1);
                segment->setDownloaded();
                emit manager->signalSegmentDownloadOK(segment);
            }
            for (quint32 c = 1; c <= 8; ++c)
                emit manager->signalThreadCurrentSpeedBytesPerSec(quint64(perSecond) * 716800 / 8, c);
            if ((second + 1) % endEvery == 0 && ended < nzbs.size() - deletes - 1) {
                NzbFiles* nzb = nzbs.at(nzbs.size() - 1 - ended++);
                endedNzbs.insert(nzb);
                nzb->postProcessOk = true;
                emit manager->signalNzbFinished(nzb);
            }
            std::this_thread::sleep_until(start + std::chrono::seconds(1));
        }
    });

    // The user's side: moves and deletes spread over the run.
    const int commands = moves + deletes;
    const int spacing = deletes > 0 ? qMax(1, commands / deletes) : commands + 1;
    int done = 0;
    int deleted = 0;
    QTimer user;
    user.setInterval(seconds * 1000 / (commands + 1));
    QObject::connect(&user, &QTimer::timeout, [&]() {
        if (done >= commands)
            return;
        const int count = list->topLevelItemCount();
        list->clearSelection();
        if ((done + 1) % spacing == 0 && deleted < deletes) {
            QTreeWidgetItem* row = DownloadListRows::rowOf(victims.at(deleted));
            if (row)
                row->setSelected(true);
            window.getDownloadCommands()->slotDownloadListNzbItemDelete();
            ++deleted;
        } else {
            list->topLevelItem(count / 2 + done % qMax(1, count / 3))->setSelected(true);
            window.getDownloadOrderCommands()->slotMoveTopNzb();
        }
        ++done;
    });

    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    const int period = 5;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(period);
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        longest = std::max(longest, sinceTick.elapsed() - period);
        sinceTick.restart();
    });

    QEventLoop loop;
    QTimer::singleShot(seconds * 1000 + 500, &loop, &QEventLoop::quit);
    sinceTick.start();
    ticker.start();
    user.start();
    loop.exec();
    ticker.stop();
    user.stop();
    stop = true;
    engine.join();

    std::fprintf(stderr, "%d moves and deletes (%d deletes), %d rows left\n", done, deleted,
                 list->topLevelItemCount());
    std::printf("BENCH gui-longest-stall-ms %lld ms\n", static_cast<long long>(longest));
    std::fflush(stdout);
    queue->flushWrites();
    manager->shutdown();
    mail.stop();
    return 0;
}
