#include <QtTest>

#include <atomic>
#include <cstdint>
#include <vector>

#include "postprocess/Par2RepairBuffers.h"
#include "postprocess/Par2WorkerPool.h"

class TestPar2WorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void eachIndexOnce_data();
    void eachIndexOnce();
    void phasesInARow();
    void buffersCountWhatTheyHold_data();
    void buffersCountWhatTheyHold();
};

void TestPar2WorkerPool::eachIndexOnce_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("count");
    QTest::newRow("caller alone") << 1 << 100;
    QTest::newRow("no work") << 4 << 0;
    QTest::newRow("fewer items than threads") << 8 << 3;
    QTest::newRow("many items") << 4 << 5000;
}

void TestPar2WorkerPool::eachIndexOnce()
{
    QFETCH(int, threads);
    QFETCH(int, count);
    Par2WorkerPool pool(threads);
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    pool.forEach(count, [&runs](int i) { runs[static_cast<size_t>(i)].fetch_add(1); });
    // Every index ran exactly once, and all of them before forEach returned.
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[static_cast<size_t>(i)].load(), 1);
}

void TestPar2WorkerPool::phasesInARow()
{
    // A repair hands the same threads one phase after another: none may
    // miss a phase or run an index of the one before.
    Par2WorkerPool pool(4);
    for (int phase = 1; phase <= 50; ++phase) {
        std::atomic<qint64> sum{0};
        const int count = 10 + phase;
        pool.forEach(count, [&sum, phase](int i) { sum.fetch_add(qint64(i + 1) * phase); });
        QCOMPARE(sum.load(), qint64(count) * (count + 1) / 2 * phase);
    }
}

void TestPar2WorkerPool::buffersCountWhatTheyHold_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("expectedPeak");
    // Below 64 bytes a buffer still takes 64.
    QTest::newRow("tiny") << 1 << 10 << 128;
    QTest::newRow("sizes") << 4096 << 1000 << 5096;
}

void TestPar2WorkerPool::buffersCountWhatTheyHold()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(int, expectedPeak);
    Par2RepairBuffers held;
    {
        Par2RepairBuffers::Buffer a = held.allocate(size_t(first));
        Par2RepairBuffers::Buffer b = held.allocate(size_t(second));
        QVERIFY(a && b);
        QCOMPARE(reinterpret_cast<std::uintptr_t>(a.get()) % 64, std::uintptr_t(0));
        QCOMPARE(reinterpret_cast<std::uintptr_t>(b.get()) % 64, std::uintptr_t(0));
        QCOMPARE(held.peak(), quint64(expectedPeak));
    }
    // Freed buffers leave the count: the same again does not raise the peak.
    Par2RepairBuffers::Buffer again = held.allocate(size_t(first));
    QVERIFY(again);
    QCOMPARE(held.peak(), quint64(expectedPeak));
}

QTEST_GUILESS_MAIN(TestPar2WorkerPool)
#include "tst_par2workerpool.moc"
