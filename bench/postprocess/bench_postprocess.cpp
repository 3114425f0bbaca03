// Verification, repair and extraction of one damaged RAR+PAR2 set through
// our PAR2 worker and RAR worker, timed; the run script times the same steps
// done by the par2 and unrar programs on an identical copy.
//   bench_postprocess <set folder> <index file name> <extraction folder>
// Prints the time of each step and of both, as BENCH lines.

#include "engine/ParityJob.h"
#include "engine/UnrarJob.h"
#include "postprocess/ThreadParity.h"
#include "postprocess/ThreadUnrar.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSemaphore>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SET_FOLDER INDEX_NAME EXTRACT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString index = folder + QLatin1Char('/') + QString::fromLocal8Bit(argv[2]);
    const QString target = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    qRegisterMetaType<ParityJob>("ParityJob");
    qRegisterMetaType<UnrarJob>("UnrarJob");

    ThreadParity parity;
    ThreadUnrar unrar;
    unrar.deleteSourceFiles = false;  // the programs keep the volumes too
    QSemaphore done;
    int parityStatus = -1;
    int unrarCode = 1;
    QObject::connect(
            &parity, &ThreadParity::parityDoneSignal, &parity,
            [&](ParityJob, int status, quint32) {
                parityStatus = status;
                done.release();
            },
            Qt::DirectConnection);
    QObject::connect(
            &unrar, &ThreadUnrar::unrarDoneSignal, &unrar,
            [&](UnrarJob, int code, quint32) {
                unrarCode = code;
                done.release();
            },
            Qt::DirectConnection);
    parity.start(QThread::HighPriority);
    unrar.start(QThread::HighPriority);

    QElapsedTimer timer;
    timer.start();
    ParityJob job;
    job.jobId = 1;
    job.par2File = index;
    job.workFolder = folder;
    job.resultText = QStringLiteral("0");
    parity.addJob(job);
    done.acquire();
    const double par2Seconds = timer.nsecsElapsed() / 1e9;

    UnrarJob extraction;
    extraction.jobId = 1;
    extraction.workFolder = folder;
    extraction.extractFolder = target;
    unrar.addJob(extraction);
    done.acquire();
    const double totalSeconds = timer.nsecsElapsed() / 1e9;

    parity.requestStop();
    unrar.requestStop();
    parity.wait();
    unrar.wait();
    if (parityStatus != 0 || unrarCode != 0) {
        std::fprintf(stderr, "post-processing failed: PAR2 status %d, extraction code %d\n", parityStatus,
                     unrarCode);
        return 1;
    }
    std::printf("BENCH postprocess-ours-par2-s %.2f s\n", par2Seconds);
    std::printf("BENCH postprocess-ours-unrar-s %.2f s\n", totalSeconds - par2Seconds);
    std::printf("BENCH postprocess-ours-s %.2f s\n", totalSeconds);
    return 0;
}
