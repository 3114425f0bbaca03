// A connection's speed sampler sleeps once the speed it shows is back at 0,
// and the next article wakes it: an idle program does not wake once a second
// per connection. Samples slept through age the older ones as taken samples
// would have.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeNntpServer.h"
#include "ThreadWakeups.h"
#include "engine/NntpConnection.h"
#include "engine/ThreadComputeSpeed.h"

namespace {

QByteArray body(int lines)
{
    QByteArray out;
    for (int i = 0; i < lines; ++i)
        out += QByteArray(128, char('a' + i % 26)) + "\r\n";
    return out;
}

}  // namespace

class TestSpeedSampler : public QObject
{
    Q_OBJECT

private slots:
    void sleepsWhenQuietAndWakesOnTraffic()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", dir.path().toLocal8Bit());
        FakeNntpServer server;
        QVERIFY(server.listen());
        const QByteArray article = body(200);
        server.addArticle("a@x", article);
        NntpConnection c;
        c.setHost(QStringLiteral("127.0.0.1"));
        c.setPort(server.port());
        c.setTimeout(5000);
        QVERIFY(c.connectToServer());

        QSignalSpy samples(&c, &NntpConnection::signalAverageSpeed);
        ThreadComputeSpeed sampler;
        sampler.setObjectName(QStringLiteral("SpeedSampler"));
        sampler.connection = &c;
        sampler.intervalMs = 20;
        sampler.start();
        // A failed check must not leave the thread running at the end.
        auto joined = qScopeGuard([&sampler]() {
            sampler.quit();
            sampler.wait(5000);
        });
        QString id = QStringLiteral("a@x");
        QVERIFY(c.bodyToTempFile(id, dir.filePath(QStringLiteral("a.raw")), QString(), 1, 1));
        // The article shows in a sample, then ten quiet samples bring the
        // speed back to 0 and the sampler to sleep.
        QTRY_VERIFY_WITH_TIMEOUT(c.getAverageSpeed() > 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(c.getAverageSpeed(), quint64(0), 5000);
        QThread::msleep(200);
        const int taken = samples.count();
        const qint64 before = ThreadWakeups::ofThreadsNamed("SpeedSampler");
        QVERIFY(before >= 0);
        QThread::msleep(1000);
        // A sample every 20 ms was 50 wake-ups here.
        const qint64 woken = ThreadWakeups::ofThreadsNamed("SpeedSampler") - before;
        QVERIFY2(woken <= 2, qPrintable(QStringLiteral("%1 wake-ups").arg(woken)));
        QCOMPARE(samples.count(), taken);
        QCOMPARE(samples.last().at(0).value<quint64>(), quint64(0));
        // It fell asleep at the first 0 it showed, instead of sampling on
        // until the article left all ten samples.
        // (A sample taken before the article arrived counts nothing.)
        int zeros = 0;
        bool seenTraffic = false;
        for (const QList<QVariant>& sample : qAsConst(samples)) {
            const quint64 speed = sample.at(0).value<quint64>();
            seenTraffic = seenTraffic || speed != 0;
            zeros += seenTraffic && speed == 0 ? 1 : 0;
        }
        QCOMPARE(zeros, 1);

        // The next article wakes it: its bytes are counted and shown.
        QString again = QStringLiteral("a@x");
        QVERIFY(c.bodyToTempFile(again, dir.filePath(QStringLiteral("b.raw")), QString(), 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(c.getAverageSpeed() > 0, 5000);
        QVERIFY(samples.count() > taken);
    }

    // Waking after n samples slept through gives the averages that n quiet
    // samples taken would have: bytes still inside the ten samples count,
    // older ones do not.
    void skippedSamplesAgeLikeTakenOnes_data()
    {
        QTest::addColumn<int>("quiet");
        for (int n : {0, 1, 2, 3, 6, 9, 10, 11, 40})
            QTest::newRow(qPrintable(QStringLiteral("%1 quiet").arg(n))) << n;
    }
    void skippedSamplesAgeLikeTakenOnes()
    {
        QFETCH(int, quiet);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", dir.path().toLocal8Bit());
        FakeNntpServer server;
        QVERIFY(server.listen());
        server.addArticle("big@x", body(400));
        server.addArticle("small@x", body(30));
        NntpConnection sampled, slept;
        for (NntpConnection* c : {&sampled, &slept}) {
            c->setHost(QStringLiteral("127.0.0.1"));
            c->setPort(server.port());
            c->setTimeout(5000);
            QVERIFY(c->connectToServer());
        }
        const auto fetch = [&dir](NntpConnection& c, const char* id) {
            QString article = QString::fromLatin1(id);
            return c.bodyToTempFile(article, dir.filePath(QStringLiteral("x.raw")), QString(), 1, 1);
        };
        // The same traffic on both: a big article, two samples, a small one.
        for (NntpConnection* c : {&sampled, &slept}) {
            QVERIFY(fetch(*c, "big@x"));
            c->downloadSpeedTimeout();
            c->downloadSpeedTimeout();
            QVERIFY(fetch(*c, "small@x"));
            c->downloadSpeedTimeout();
        }
        for (int i = 0; i < quiet; ++i)
            sampled.downloadSpeedTimeout();
        slept.skipQuietSamples(quiet);
        // Then the same traffic again, sample by sample.
        for (int round = 0; round < 12; ++round) {
            for (NntpConnection* c : {&sampled, &slept}) {
                if (round == 0)
                    QVERIFY(fetch(*c, "small@x"));
                c->downloadSpeedTimeout();
            }
            QCOMPARE(slept.getAverageSpeed(), sampled.getAverageSpeed());
        }
    }
};

QTEST_GUILESS_MAIN(TestSpeedSampler)
#include "tst_speedsampler.moc"
