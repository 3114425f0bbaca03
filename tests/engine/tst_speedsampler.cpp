// A connection's speed sampler sleeps once its connection has been quiet for
// ten samples, and the next article wakes it: an idle program does not wake
// once a second per connection.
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

        // The next article wakes it: its bytes are counted and shown.
        QString again = QStringLiteral("a@x");
        QVERIFY(c.bodyToTempFile(again, dir.filePath(QStringLiteral("b.raw")), QString(), 1, 1));
        QTRY_VERIFY_WITH_TIMEOUT(c.getAverageSpeed() > 0, 5000);
        QVERIFY(samples.count() > taken);
    }
};

QTEST_GUILESS_MAIN(TestSpeedSampler)
#include "tst_speedsampler.moc"
