// The log viewer opened on a large log, offscreen: a program folder of its
// own whose log of this run holds --lines lines (100,000 by default) of
// the shown levels in turn, written in the logger's layout. A 5 ms GUI-thread
// timer ticks while the viewer opens and until its table shows every kept
// line; the longest gap between two ticks, less the period, is printed as
// "BENCH log-viewer-longest-stall-ms" (the worst of --repeats openings) and
// the time from the opening until the last row is in as
// "BENCH log-viewer-fill-ms" (their median). Then the viewer is switched to
// an older log of as many lines and back: the longest stall of those
// switches is "BENCH log-viewer-switch-longest-stall-ms".
//
//   gw_bench_log_viewer [--lines N] [--repeats N]

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// Runs start from the event loop and ticks until shown() says the table
// holds what it should.
Opening measure(const std::function<void()>& start, const std::function<bool()>& shown)
{
    const int periodMs = 5;
    Opening result;
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    QEventLoop loop;
    bool started = false;
    QTimer tick;
    tick.setInterval(periodMs);
    qint64 doneAt = -1;
    QObject::connect(&tick, &QTimer::timeout, [&]() {
        result.longestStallMs = std::max(result.longestStallMs, sinceTick.nsecsElapsed() / 1e6 - periodMs);
        sinceTick.restart();
        if (!started || doneAt >= 0) {
            if (doneAt >= 0 && clock.elapsed() - doneAt > 100)
                loop.quit();
            return;
        }
        if (shown()) {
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
        start();
        started = true;
    });
    loop.exec();
    return result;
}

// Whether the table holds rows rows, all filled, the top one starting with
// prefix.
bool filled(QTableWidget* table, int rows, const QString& prefix)
{
    return table && table->rowCount() == rows && table->item(rows - 1, 1) && table->item(0, 1) &&
           table->item(0, 1)->text().startsWith(prefix);
}

// Lines of the shown levels in turn, each message starting with prefix.
bool writeLines(const QString& path, int lines, const QString& prefix)
{
    QFile log(path);
    if (!log.open(QIODevice::Append))
        return false;
    const QDateTime when = QDateTime::currentDateTime();
    QByteArray chunk;
    for (int i = 0; i < lines; ++i) {
        chunk += QsLogging::LogLine::formatLine(
                         2 + i % 3, when.addMSecs(i),
                         QStringLiteral(
                                 "\"%1 segment %2 of holiday.part%3.rar is missing on news.example.org\" ")
                                 .arg(prefix)
                                 .arg(i)
                                 .arg(i % 40))
                         .toUtf8() +
                 '\n';
        if (chunk.size() > (1 << 20)) {
            if (log.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return log.write(chunk) == chunk.size();
}

// The lines of the file that the viewer shows.
int shownLines(const QString& path)
{
    QFile whole(path);
    if (!whole.open(QIODevice::ReadOnly))
        return 0;
    int kept = 0;
    while (!whole.atEnd()) {
        QString level, time, message;
        if (DialogLogs::parseLine(QString::fromUtf8(whole.readLine()).chopped(1), &level, &time, &message))
            ++kept;
    }
    return kept;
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
    AppConfiguration* config = benchFreshProgram(program);
    if (!config)
        return 1;
    if (!config->initLogs()) {
        std::fprintf(stderr, "the logs could not be started in %s\n", qPrintable(program.path()));
        return 1;
    }
    config->setLogLevel(QsLogging::InfoLevel);
    MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString& text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    });

    // The lines go after what the logger wrote at its start; an older log
    // of as many lines is there to switch to.
    const QString path = QDir(config->getLogsFolder()).filePath(config->getCurrentLogFileName());
    const QString older = QDir(config->getLogsFolder()).filePath(QStringLiteral("2013.12.24-10.30.05.log"));
    if (!writeLines(path, lines, QStringLiteral("Current")) ||
        !writeLines(older, lines, QStringLiteral("Older"))) {
        std::fprintf(stderr, "cannot write the logs in %s\n", qPrintable(config->getLogsFolder()));
        return 1;
    }
    // The logger's own lines of this run's log count too.
    const int kept = shownLines(path);
    const int keptOlder = shownLines(older);

    std::vector<double> stalls;
    std::vector<double> fills;
    std::vector<double> switchStalls;
    for (int r = 0; r < repeats; ++r) {
        DialogLogs* viewer = nullptr;
        QTableWidget* table = nullptr;
        const Opening o = measure(
                [&]() {
                    viewer = new DialogLogs(nullptr);
                    viewer->show();
                    table = viewer->findChild<QTableWidget*>(QStringLiteral("tableWidgetLogs"));
                },
                [&]() { return filled(table, kept, QStringLiteral("Current")); });
        // The older log chosen, then this run's again: the shown rows go
        // and the other file's come.
        auto* combo = viewer ? viewer->findChild<QComboBox*>(QStringLiteral("comboBoxLogName")) : nullptr;
        Opening away, back;
        if (combo) {
            away = measure([&]() { combo->setCurrentIndex(combo->findData(QFileInfo(older).fileName())); },
                           [&]() { return filled(table, keptOlder, QStringLiteral("Older")); });
            back = measure([&]() { combo->setCurrentIndex(combo->findData(QFileInfo(path).fileName())); },
                           [&]() { return filled(table, kept, QStringLiteral("Current")); });
        }
        delete viewer;
        if (!o.complete || !away.complete || !back.complete) {
            std::fprintf(stderr, "the viewer did not show the %d lines within a minute\n", kept);
            return 1;
        }
        stalls.push_back(o.longestStallMs);
        fills.push_back(o.fillMs);
        switchStalls.push_back(std::max(away.longestStallMs, back.longestStallMs));
        std::fprintf(
                stderr,
                "opening %d: longest stall %.1f ms, filled in %.1f ms; switching: longest stall %.1f ms, "
                "filled in %.1f and %.1f ms\n",
                r + 1, o.longestStallMs, o.fillMs, switchStalls.back(), away.fillMs, back.fillMs);
    }
    std::sort(fills.begin(), fills.end());
    std::printf("BENCH log-viewer-lines %d lines\n", kept);
    std::printf("BENCH log-viewer-longest-stall-ms %.1f ms\n",
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("BENCH log-viewer-fill-ms %.1f ms\n", fills[fills.size() / 2]);
    std::printf("BENCH log-viewer-switch-longest-stall-ms %.1f ms\n",
                *std::max_element(switchStalls.begin(), switchStalls.end()));
    return 0;
}
