// bench_earlyextract WORK_FOLDER ORDER VOLUME...
// The volumes (already in WORK_FOLDER, in set order) are handed to the early
// extractor as a download hands them over, in ORDER ("forward" or
// "reverse"), and the extractor's output taken as the extraction stage takes
// it. Prints the wall and processor seconds of the whole.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>

#include "postprocess/RarEarlyExtractor.h"

namespace {

double cpuSeconds()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_earlyextract WORK_FOLDER forward|reverse VOLUME...\n");
        return 2;
    }
    const QString work = QFileInfo(args.at(1)).absoluteFilePath();
    const QString order = args.at(2);
    QStringList volumes = args.mid(3);
    QStringList arrival = volumes;
    if (order == QLatin1String("reverse"))
        std::reverse(arrival.begin(), arrival.end());

    QElapsedTimer timer;
    timer.start();
    const double cpuStart = cpuSeconds();
    RarEarlyExtractor early;
    for (const QString& volume : arrival)
        early.volumeReady(work, work + QLatin1Char('/') + volume, QString());
    // The stage comes once every volume is there; it waits for the run.
    while (!early.isSettled(work) || !early.waitingFor(work).isEmpty())
        QThread::msleep(5);
    std::atomic<bool> stop{false};
    const RarEarlyExtractor::Output out =
            early.takeOutput(work, work + QLatin1Char('/') + volumes.first(), volumes, stop);
    const double wall = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    if (!out.isValid()) {
        std::fprintf(stderr, "no early output\n");
        return 1;
    }
    QDir(out.earlyFolder).removeRecursively();
    std::printf("%.3f %.3f\n", wall, cpu);
    return 0;
}
