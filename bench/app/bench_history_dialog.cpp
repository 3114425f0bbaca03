// The NZB history window opened offscreen on a large history: a program
// folder of its own whose history folder holds --entries entries (20,000 by
// default), added over the last two months, one in 50 of them damaged. A
// 5 ms GUI-thread timer ticks while the window is built and shown; the
// longest gap between two ticks, less the period, is printed as
// "BENCH history-open-longest-stall-ms" (the worst of --repeats openings),
// and the time until the window is shown with its last month listed as
// "BENCH history-open-ms" (their median).
//
//   gw_bench_history_dialog [--entries N] [--repeats N]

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
#include "app/AppConfiguration.h"
#include "downloads/ui/DialogHistoryNzb.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

bool writeEntries(const QString& folder, int entries)
{
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray nzb = qCompress(
            "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
            "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
            " <file poster=\"p@x\" date=\"1300000000\" subject=\"[1/1] &quot;show.rar&quot; yEnc (1/1)\">\n"
            "  <groups><group>alt.binaries.test</group></groups>\n"
            "  <segments><segment bytes=\"1000\" number=\"1\">s1@example.invalid</segment></segments>\n"
            " </file>\n</nzb>\n");
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < entries; ++i) {
        const QString path = QStringLiteral("%1/Entry %2.20240101000000%3.gwz")
                                     .arg(folder)
                                     .arg(i)
                                     .arg(i % 1000, 3, 10, QLatin1Char('0'));
        QFile f(path);
        const QByteArray data = i % 50 == 7 ? QByteArray("damaged") : nzb;
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return false;
        // Two months back to now, evenly.
        if (!f.setFileTime(now.addSecs(-qint64(i) * 60 * 86400 / entries), QFileDevice::FileModificationTime))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    nameBenchApplication();
    const QStringList args = QCoreApplication::arguments();
    const int entries = std::max(1, benchIntOption(args, "--entries", 20000));
    const int repeats = std::max(1, benchIntOption(args, "--repeats", 5));

    QTemporaryDir program;
    AppConfiguration* config = benchFreshProgram(program);
    if (!config)
        return 1;
    config->setAutoSaveHistoNzb(true);
    MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString& text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    });
    if (!writeEntries(config->getHistoNzbFolder(), entries)) {
        std::fprintf(stderr, "cannot write the history in %s\n", qPrintable(config->getHistoNzbFolder()));
        return 1;
    }

    const int periodMs = 5;
    std::vector<double> stalls;
    std::vector<double> opens;
    for (int r = 0; r < repeats; ++r) {
        double longest = 0;
        double openMs = 0;
        int rows = 0;
        QElapsedTimer sinceTick;
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(periodMs);
        QObject::connect(&tick, &QTimer::timeout, [&]() {
            longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6 - periodMs);
            sinceTick.restart();
        });
        sinceTick.start();
        tick.start();
        DialogHistoryNzb* dialog = nullptr;
        QTimer::singleShot(50, [&]() {
            QElapsedTimer clock;
            clock.start();
            dialog = new DialogHistoryNzb(nullptr);
            dialog->show();
            openMs = clock.nsecsElapsed() / 1e6;
            rows = dialog->findChild<QTableWidget*>(QStringLiteral("tableWidgetListNzb"))->rowCount();
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
        });
        loop.exec();
        delete dialog;
        if (rows == 0) {
            std::fprintf(stderr, "the window listed nothing\n");
            return 1;
        }
        stalls.push_back(longest);
        opens.push_back(openMs);
        std::fprintf(stderr, "opening %d: %d rows, longest stall %.1f ms, shown in %.1f ms\n", r + 1, rows,
                     longest, openMs);
    }
    std::sort(opens.begin(), opens.end());
    std::printf("BENCH history-entries %d entries\n", entries);
    std::printf("BENCH history-open-longest-stall-ms %.1f ms\n",
                *std::max_element(stalls.begin(), stalls.end()));
    std::printf("BENCH history-open-ms %.1f ms\n", opens[opens.size() / 2]);
    return 0;
}
