// The log viewer opened on a large log, offscreen: a program folder of its
// own whose log of this run holds --lines lines (100,000 by default) of
// every level in turn, written in the logger's layout. A 5 ms GUI-thread
// timer ticks while the viewer opens and until its table shows every kept
// line; the longest gap between two ticks, less the period, is printed as
// "BENCH log-viewer-longest-stall-ms" (the worst of --repeats openings) and
// the time from the opening until the last row is in as
// "BENCH log-viewer-fill-ms" (their median).
//
//   gw_bench_log_viewer [--lines N] [--repeats N]

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchWindowApp.h"
#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogLogs.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

struct Opening
{
    double longestStallMs = 0;
    double fillMs = 0;
    bool complete = false;
};

// Opens a viewer and ticks until its table holds rows rows, all filled.
Opening openViewer(int rows)
{
    const int periodMs = 5;
    Opening result;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    DialogLogs* viewer = nullptr;
    QTableWidget* table = nullptr;
    QTimer tick;
    tick.setInterval(periodMs);
    qint64 doneAt = -1;
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        result.longestStallMs = std::max(result.longestStallMs, sinceTick.nsecsElapsed() / 1e6 - periodMs);
        sinceTick.restart();
        if (!table || doneAt >= 0) {
            if (doneAt >= 0 && clock.elapsed() - doneAt > 100)
                loop.quit();
            return;
        }
        if (table->rowCount() == rows && table->item(rows - 1, 1) && table->item(0, 1)) {
            doneAt = clock.elapsed();
            result.fillMs = doneAt;
            result.complete = true;
        }
        if (clock.elapsed() > 60000)
            loop.quit();
    });
    sinceTick.start();
    tick.start();
    QTimer::singleShot(50, [&]() {
        clock.start();
        viewer = new DialogLogs(nullptr);
        viewer->show();
        table = viewer->findChild<QTableWidget*>(QStringLiteral("tableWidgetLogs"));
    });
    loop.exec();
    delete viewer;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    nameBenchApplication();
    const QStringList args = QCoreApplication::arguments();
    const int lines = std::max(1, benchIntOption(args, "--lines", 100000));
    const int repeats = std::max(1, benchIntOption(args, "--repeats", 5));

    QTemporaryDir program;
    if (!program.isValid())
        return 1;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(program.path()));
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setSecretStore(nullptr);
    config->loadConfiguration();
    if (!config->initLogs()) {
        std::fprintf(stderr, "the logs could not be started in %s\n", qPrintable(program.path()));
        return 1;
    }
    config->setLogLevel(QsLogging::InfoLevel);
    MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString& text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    });

    // The lines after what the logger wrote at its start.
    const QString path = QDir(config->getLogsFolder()).filePath(config->getCurrentLogFileName());
    QFile log(path);
    if (!log.open(QIODevice::Append)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    QDateTime when = QDateTime::currentDateTime();
    QByteArray chunk;
    int kept = 0;
    for (int i = 0; i < lines; ++i) {
        const int level = i % 6;
        if (level >= 2 && level <= 4)
            ++kept;
        chunk +=
                QsLogging::LogLine::formatLine(
                        level, when.addMSecs(i),
                        QStringLiteral("\"Segment %1 of holiday.part%2.rar is missing on news.example.org\" ")
                                .arg(i)
                                .arg(i % 40))
                        .toUtf8() +
                '\n';
        if (chunk.size() > (1 << 20)) {
            log.write(chunk);
            chunk.clear();
        }
    }
    log.write(chunk);
    log.close();
    // What the logger itself wrote before counts too.
    {
        QFile whole(path);
        if (!whole.open(QIODevice::ReadOnly))
            return 1;
        kept = 0;
        while (!whole.atEnd()) {
            QString level, time, message;
            if (DialogLogs::parseLine(QString::fromUtf8(whole.readLine()).chopped(1), &level, &time,
                                      &message))
                ++kept;
        }
    }

    std::vector<double> stalls;
    std::vector<double> fills;
    for (int r = 0; r < repeats; ++r) {
        const Opening o = openViewer(kept);
        if (!o.complete) {
            std::fprintf(stderr, "the viewer did not show the %d lines within a minute\n", kept);
            return 1;
        }
        stalls.push_back(o.longestStallMs);
        fills.push_back(o.fillMs);
        std::fprintf(stderr, "opening %d: longest stall %.1f ms, filled in %.1f ms\n", r + 1,
                     o.longestStallMs, o.fillMs);
    }
    std::sort(fills.begin(), fills.end());
    std::printf("BENCH log-viewer-lines %d lines\n", kept);
    std::printf("BENCH log-viewer-longest-stall-ms %.1f ms\n",
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("BENCH log-viewer-fill-ms %.1f ms\n", fills[fills.size() / 2]);
    return 0;
}
