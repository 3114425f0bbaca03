#include <QtTest>

#include "engine/DownloadNzbManager.h"

// A close that comes while the manager's thread is still starting its
// workers: each must be stopped, none may outlive the manager (a QThread
// destroyed while it runs ends the process).
class TestManagerShutdown : public QObject
{
    Q_OBJECT

private slots:
    void shutdownJustAfterStartStopsEveryWorker_data()
    {
        QTest::addColumn<int>("delayUs");
        QTest::newRow("at once") << 0;
        QTest::newRow("50 us") << 50;
        QTest::newRow("500 us") << 500;
    }

    void shutdownJustAfterStartStopsEveryWorker()
    {
        QFETCH(int, delayUs);
        for (int i = 0; i < 20; ++i) {
            DownloadNzbManager manager;
            manager.start();
            if (delayUs > 0)
                QThread::usleep(ulong(delayUs));
            manager.shutdown();
            QVERIFY(manager.isFinished());
            const QList<QThread*> threads = manager.findChildren<QThread*>();
            for (QThread* thread : threads)
                QVERIFY(!thread->isRunning());
        }
    }
};

QTEST_GUILESS_MAIN(TestManagerShutdown)
#include "tst_managershutdown.moc"
