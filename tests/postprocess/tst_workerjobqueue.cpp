#include "postprocess/WorkerJobQueue.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>

// An idle worker waits on its queue without a time limit: it must start as
// soon as a job comes or a stop is asked (a missed wake-up hangs the test
// until its time-out).
class TestWorkerJobQueue : public QObject
{
    Q_OBJECT

private slots:
    void waitEndsWhenAJobOrAStopComes_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("before");
        QTest::newRow("job queued meanwhile") << "job" << false;
        QTest::newRow("stop asked meanwhile") << "stop" << false;
        QTest::newRow("job already queued") << "job" << true;
        QTest::newRow("stop already asked") << "stop" << true;
    }

    void waitEndsWhenAJobOrAStopComes()
    {
        QFETCH(QString, event);
        QFETCH(bool, before);
        WorkerJobQueue<int> jobs;
        std::atomic<bool> stop{false};
        const auto happen = [&] {
            if (event == QLatin1String("job")) {
                jobs.add(7);
            } else {
                stop = true;
                jobs.wake();
            }
        };
        if (before)
            happen();
        QThread* other = QThread::create([&] {
            QThread::msleep(50);
            happen();
        });
        if (!before)
            other->start();

        QElapsedTimer timer;
        timer.start();
        jobs.waitForJob(stop);
        QVERIFY2(timer.elapsed() < 30000, "the wait ran to its end");
        int job = 0;
        QCOMPARE(jobs.takeNext(job), event == QLatin1String("job"));
        if (event == QLatin1String("job"))
            QCOMPARE(job, 7);
        if (!before)
            QVERIFY(other->wait(30000));
        delete other;
    }
};

QTEST_GUILESS_MAIN(TestWorkerJobQueue)
#include "tst_workerjobqueue.moc"
