// NZB intake of a large NZB in the window offscreen: an NZB of 100,000
// segments is handed over as the command line hands it, and timed until its
// row is in the download list ("BENCH intake-100k-segments-s"), with the GUI
// thread's longest stall meanwhile, seen by a 5 ms timer ("BENCH
// intake-100k-segments-longest-stall-ms").
//
//   gw_bench_intake [--segments N] [--files N]

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "../StallMeter.h"
#include "BenchNzb.h"
#include "BenchWindowApp.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "mainwindow/MainWindow.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(root.path()));
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&args](const char* name, int fallback) { return benchIntOption(args, name, fallback); };
    const int segments = value("--segments", 100000);
    const int files = qMax(1, value("--files", 100));

    AppConfiguration* config = AppConfiguration::getInstance();
    config->loadConfiguration();
    config->setAutoDownloadNzb(true);
    config->setAutoNotificationsEnabled(false);
    config->setAutoSaveHistoNzb(true);
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    manager->cacheFolder = root.filePath(QStringLiteral("cache"));
    manager->downloadFolder = root.filePath(QStringLiteral("download"));
    manager->destinationFolder = root.filePath(QStringLiteral("destination"));

    const QString nzbPath = root.filePath(QStringLiteral("big.nzb"));
    QFile nzb(nzbPath);
    const QByteArray data = makeBenchNzb(files, segments);
    if (!nzb.open(QIODevice::WriteOnly) || nzb.write(data) != data.size() || !nzb.flush()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(nzbPath));
        return 1;
    }
    nzb.close();

    MainWindow window;
    DownloadListTreeWidget* list = window.getDownloadList();
    const int before = list ? list->topLevelItemCount() : 0;
    // The window's ticks: the longest gap between two is the longest stall.
    StallMeter stall;
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    stall.start();
    window.addNzbFile(nzbPath, false, QStringLiteral("big"), QString(), true);
    benchWaitFor([&]() { return list && list->topLevelItemCount() != before; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    stall.stop();
    const qint64 longest = stall.longestMs();
    if (!list || list->topLevelItemCount() != before + 1 ||
        list->topLevelItem(before)->childCount() != files) {
        std::fprintf(stderr, "the NZB's row is not in the list\n");
        return 1;
    }
    std::printf("BENCH intake-100k-segments-s %.3f s\n", seconds);
    std::printf("BENCH intake-100k-segments-longest-stall-ms %lld ms\n", static_cast<long long>(longest));
    std::fflush(stdout);
    manager->shutdown();
    return 0;
}
