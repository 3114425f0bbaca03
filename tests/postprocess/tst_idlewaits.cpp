// An idle engine sleeps: its file decoders and its PAR2, RAR and joining
// workers wait for work on conditions instead of asking again every few
// milliseconds, and a stop still ends them at once.
#include "ThreadWakeups.h"
#include "engine/DownloadNzbManager.h"
#include "engine/FileDecoderWorker.h"
#include "engine/ParityWorker.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"
#include "postprocess/EngineWorkers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

namespace {

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

}  // namespace

class TestIdleWaits : public QObject
{
    Q_OBJECT

private slots:
    void idleWorkersDoNotWake()
    {
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        EngineWorkers workers(manager);
        const int before = threadCount();
        manager->startDecoders();
        workers.parityWorker()->start();
        workers.unrarWorker()->start();
        workers.unsplitWorker()->start();
        // Three decoders and three workers, each on a thread of its own.
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() >= before + 6, 10000);
        QThread::msleep(200);  // let them reach their waits

        const qint64 start = ThreadWakeups::ofProcess();
        QThread::msleep(2000);
        const qint64 woken = ThreadWakeups::ofProcess() - start;
        // Asking every 10 ms (decoders) or 100 ms (workers) was about 700
        // wake-ups in these two seconds; sleeping threads make none. A few
        // stay for the system's own doings.
        QVERIFY2(woken < 30, qPrintable(QStringLiteral("%1 wake-ups in 2 s").arg(woken)));

        // A stop still reaches every sleeping thread at once.
        QElapsedTimer timer;
        timer.start();
        manager->stopDecoders();
        workers.parityWorker()->requestStop();
        workers.unrarWorker()->requestStop();
        workers.unsplitWorker()->requestStop();
        QVERIFY(workers.parityWorker()->wait(5000));
        QVERIFY(workers.unrarWorker()->wait(5000));
        QVERIFY(workers.unsplitWorker()->wait(5000));
        QVERIFY2(timer.elapsed() < 4000, "a stop waited for a time-out");
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), before, 10000);
    }
};

QTEST_GUILESS_MAIN(TestIdleWaits)
#include "tst_idlewaits.moc"
