// Commands on a long queue, in the window offscreen: the program folder named
// by GRAVELWICK_PROGRAM_DIR holds queued NZBs (gw_bench_app_prepare
// --queue). One more NZB of --segments segments over --files files is added
// --adds times as intake adds it (the median time until its row is in the
// list, the file read on intake's worker meanwhile: "BENCH
// queue-add-into-<N>-ms"), then the last NZB
// of the list is moved to the top --moves times ("BENCH
// queue-move-in-<N>-ms"), N being the number of NZBs queued at start. The
// folder's records change: run it after the benchmarks that read them. With
// --clear, every NZB is then marked finished and "clear finished" takes them
// all out ("BENCH queue-clear-finished-<N>-ms", until the GUI thread is back
// in its event loop); the queue is empty after it. With --delete K, before
// the clear, a selection of K NZBs spread over the list (every
// N/K-th row) is deleted as the Delete key deletes it, confirmed ("BENCH
// queue-delete-<K>-of-<N>-ms", until the GUI thread is back in its event
// loop).
//
//   gw_bench_queue_ops [--segments N] [--files N] [--adds N] [--moves N] [--delete K] [--clear]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchNzb.h"
#include "BenchWindowApp.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListCommands.h"
#include "downloads/ui/DownloadListOrderCommands.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "startup/Startup.h"
#include "uicommon/GuiTiming.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The clear and the turn of the event loop after it, on its own so that a
// profiler can count it alone (callgrind --toggle-collect=clearAndSettle*).
__attribute__((noinline)) void clearAndSettle(MainWindow& window)
{
    window.slotDeleteNzbFinished();
    QApplication::processEvents();
}

// The delete of the selection likewise (deleteAndSettle*).
__attribute__((noinline)) void deleteAndSettle(MainWindow& window)
{
    window.getDownloadCommands()->slotDownloadListSupprEvent();
    QApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    nameBenchApplication();
    const QStringList args = app.arguments();
    auto value = [&args](const char* name, int fallback) { return benchIntOption(args, name, fallback); };
    const int segments = qMax(1, value("--segments", 200));
    const int files = qBound(1, value("--files", 4), segments);
    const int adds = qMax(1, value("--adds", 20));
    const int moves = qMax(1, value("--moves", 5));
    const bool clearFinished = args.contains(QStringLiteral("--clear"));
    const int deletes = qMax(0, value("--delete", 0));

    AppConfiguration* config = AppConfiguration::getInstance();
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    if (!Startup(*config, *ServersConfiguration::getInstance(), *queue).initialize()) {
        std::fprintf(stderr, "configuration not loaded\n");
        return 1;
    }
    if (!benchFoldersAreOwn(*config))
        return 1;
    const int queued = queue->getQueuedNzbs().size();
    if (queued == 0) {
        std::fprintf(stderr, "no queued NZB in the program folder\n");
        return 1;
    }
    // Added without the dialog, and nothing downloads meanwhile.
    config->setAutoDownloadNzb(true);
    config->setAutoNotificationsEnabled(false);
    config->setAutoSaveHistoNzb(false);
    config->setAutoServersStoppedWhenAppStarts(true);

    MainWindow window;
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    DownloadListTreeWidget* list = window.getDownloadList();
    if (!list || list->topLevelItemCount() != queued) {
        std::fprintf(stderr, "the list does not show every NZB\n");
        return 1;
    }

    const QString nzbPath = QDir(config->getCache()).filePath(QStringLiteral("bench-add.nzb"));
    QDir().mkpath(config->getCache());
    QFile nzb(nzbPath);
    const QByteArray data = makeBenchNzb(files, segments, "add");
    if (!nzb.open(QIODevice::WriteOnly) || nzb.write(data) != data.size() || !nzb.flush()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(nzbPath));
        return 1;
    }
    nzb.close();

    std::vector<double> addMs, moveMs;
    for (int i = 0; i < adds; ++i) {
        const int before = list->topLevelItemCount();
        QElapsedTimer clock;
        clock.start();
        const qint64 cpu = GuiTiming::threadCpuNs();
        window.addNzbFile(nzbPath, false, QStringLiteral("added"), QString(), true);
        // Read on a worker, then taken in through the event loop.
        benchWaitFor([&]() { return list->topLevelItemCount() != before; });
        addMs.push_back(clock.nsecsElapsed() / 1e6);
        std::fprintf(stderr, "add %d: %.2f ms (GUI CPU %.2f ms)\n", i + 1, addMs.back(),
                     (GuiTiming::threadCpuNs() - cpu) / 1e6);
        if (list->topLevelItemCount() != before + 1) {
            std::fprintf(stderr, "the added NZB has no row\n");
            return 1;
        }
    }

    DownloadListOrderCommands* order = window.getDownloadOrderCommands();
    for (int i = 0; i < moves; ++i) {
        QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1);
        list->clearSelection();
        last->setSelected(true);
        QApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        const qint64 cpu = GuiTiming::threadCpuNs();
        order->slotMoveTopNzb();
        QApplication::processEvents();
        moveMs.push_back(clock.nsecsElapsed() / 1e6);
        std::fprintf(stderr, "move %d: %.2f ms (GUI CPU %.2f ms)\n", i + 1, moveMs.back(),
                     (GuiTiming::threadCpuNs() - cpu) / 1e6);
        if (list->topLevelItem(0) != last) {
            std::fprintf(stderr, "the NZB did not move to the top\n");
            return 1;
        }
    }
    std::printf("BENCH queue-add-into-%d-ms %.2f ms\n", queued, median(addMs));
    std::printf("BENCH queue-move-in-%d-ms %.2f ms\n", queued, median(moveMs));
    if (deletes > 0) {
        const int rows = list->topLevelItemCount();
        const int step = qMax(1, rows / deletes);
        list->clearSelection();
        int selected = 0;
        for (int i = 0; i < rows && selected < deletes; i += step, ++selected)
            list->topLevelItem(i)->setSelected(true);
        QApplication::processEvents();
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
        QElapsedTimer clock;
        clock.start();
        const qint64 cpu = GuiTiming::threadCpuNs();
        deleteAndSettle(window);
        const double deleteMs = clock.nsecsElapsed() / 1e6;
        std::fprintf(stderr, "delete %d of %d rows: %.2f ms (GUI CPU %.2f ms)\n", selected, rows, deleteMs,
                     (GuiTiming::threadCpuNs() - cpu) / 1e6);
        if (list->topLevelItemCount() != rows - selected) {
            std::fprintf(stderr, "the delete left %d rows, not %d\n", list->topLevelItemCount(),
                         rows - selected);
            return 1;
        }
        std::printf("BENCH queue-delete-%d-of-%d-ms %.2f ms\n", selected, queued, deleteMs);
    }
    if (clearFinished) {
        for (NzbFiles* nzb : DownloadNzbManager::getInstance()->getNzbList()) {
            nzb->setFinished(true);
            nzb->cleaned = true;
        }
        const int rows = list->topLevelItemCount();
        QElapsedTimer clock;
        clock.start();
        const qint64 cpu = GuiTiming::threadCpuNs();
        clearAndSettle(window);
        const double clearMs = clock.nsecsElapsed() / 1e6;
        std::fprintf(stderr, "clear finished of %d rows: %.2f ms (GUI CPU %.2f ms)\n", rows, clearMs,
                     (GuiTiming::threadCpuNs() - cpu) / 1e6);
        if (list->topLevelItemCount() != 0) {
            std::fprintf(stderr, "clear finished left %d rows\n", list->topLevelItemCount());
            return 1;
        }
        std::printf("BENCH queue-clear-finished-%d-ms %.2f ms\n", queued, clearMs);
    }
    std::fflush(stdout);
    // What the writer holds reaches the disk before the process ends.
    queue->flushWrites();
    QFile::remove(nzbPath);
    DownloadNzbManager::getInstance()->shutdown();
    return 0;
}
