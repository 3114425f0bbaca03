// The download list's refresh with many NZBs downloading, in the window
// offscreen: the program folder named by GRAVELWICK_PROGRAM_DIR holds queued
// NZBs (gw_bench_app_prepare --queue). Each simulated second, another thread
// reports articles done the way the engine does (the segment's state, then
// the manager's signals, queued to the GUI thread), spread over every NZB;
// the GUI thread then delivers them, runs the once-a-second refresh and
// paints. Prints the median GUI-thread CPU time of one such second as
// "BENCH list-refresh-ms", and its parts on standard error.
//
//   gw_bench_list_refresh [--articles N] [--seconds N] [--connections N]

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchWindowApp.h"
#include "app/AppConfiguration.h"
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
#include "uicommon/GuiTiming.h"

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The articles in the order they are reported: one NZB after the other,
// round robin, each NZB's segments in download order.
std::vector<NzbSegment*> articleOrder(const QList<NzbFiles*>& nzbs)
{
    std::vector<std::vector<NzbSegment*>> perNzb;
    for (NzbFiles* nzb : nzbs) {
        std::vector<NzbSegment*> segments;
        for (NzbFile* file : nzb->getFilesList()) {
            for (NzbSegment* segment : file->segmentsByNumber())
                segments.push_back(segment);
        }
        perNzb.push_back(std::move(segments));
    }
    std::vector<NzbSegment*> order;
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
    const int perSecond = qMax(1, value("--articles", 1500));
    const int seconds = qMax(1, value("--seconds", 10));
    const int connections = qMax(1, value("--connections", 8));

    AppConfiguration* config = AppConfiguration::getInstance();
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    if (!Startup(*config, *ServersConfiguration::getInstance(), *queue).initialize()) {
        std::fprintf(stderr, "configuration not loaded\n");
        return 1;
    }
    const QList<NzbFiles*> nzbs = queue->getQueuedNzbs();
    if (nzbs.isEmpty()) {
        std::fprintf(stderr, "no queued NZB in the program folder\n");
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
    const std::vector<NzbSegment*> order = articleOrder(nzbs);
    size_t next = 0;
    std::vector<double> totals, refreshes, events;
    for (int second = 0; second < seconds && next < order.size(); ++second) {
        const size_t first = next;
        const size_t last = std::min(order.size(), first + size_t(perSecond));
        QThread* engine = QThread::create([&]() {
            for (size_t i = first; i < last; ++i) {
                NzbSegment* segment = order[i];
                const quint32 thread = quint32(i % connections) + 1;
                emit manager->signalBody(segment->getMessageId(), thread);
                segment->setDownloaded();
                emit manager->signalSegmentDownloadOK(segment);
            }
            for (int c = 1; c <= connections; ++c)
                emit manager->signalThreadCurrentSpeedBytesPerSec(quint64(perSecond) * 716800 / connections,
                                                                  quint32(c));
        });
        engine->start();
        engine->wait();
        delete engine;
        next = last;

        // CPU time of this thread: the wait for the paint below costs none.
        const qint64 start = GuiTiming::threadCpuNs();
        QApplication::processEvents();
        const qint64 eventsNs = GuiTiming::threadCpuNs() - start;
        window.slotCurrentSpeedDownload();
        const qint64 refreshNs = GuiTiming::threadCpuNs() - start - eventsNs;
        // With a speed, every NZB row's remaining time changes each second:
        // that cell of every row on screen repaints, as the refresh asks for
        // it (here the engine's speed is 0, so the benchmark asks).
        QHeaderView* header = list->header();
        const int timeColumn = DownloadListRows::ColumnEstimatedTime;
        list->viewport()->update(QRect(header->sectionViewportPosition(timeColumn), 0,
                                       header->sectionSize(timeColumn), list->viewport()->height()));
        // The rows fetched articles changed are brought up to date within
        // 200 ms; the window paints what changed on its next update.
        QEventLoop loop;
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
        loop.exec();
        const double total = (GuiTiming::threadCpuNs() - start) / 1e6;
        totals.push_back(total);
        refreshes.push_back(refreshNs / 1e6);
        events.push_back(eventsNs / 1e6);
        std::fprintf(stderr,
                     "second %d: %zu articles, events %.2f ms, refresh %.2f ms, with the paint %.2f ms\n",
                     second + 1, last - first, eventsNs / 1e6, refreshNs / 1e6, total);
    }
    std::fprintf(stderr, "median over %zu s: events %.2f ms, refresh %.2f ms\n", totals.size(),
                 median(events), median(refreshes));
    std::printf("BENCH list-refresh-ms %.2f ms\n", median(totals));
    std::fflush(stdout);
    manager->shutdown();
    return 0;
}
