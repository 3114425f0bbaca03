// The real program sent SIGTERM at points of its start, before the window
// is up: it ends as a later TERM ends it, normally with code 0, and its
// settings and queue are still there for the next start.
#include "ProgramRun.h"
#include "app/AppConfiguration.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

class TestE2eEarlyTerm : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-earlyterm-XXXXXX")};
    ProgramRun run;

    // Polls the process without sleeping, so the TERM lands right after the
    // point is reached; false when the process ended or 20 s went by first.
    static bool reached(const QProcess& process, const std::function<bool()>& point)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            if (process.state() != QProcess::Running)
                return false;
            if (point())
                return true;
            QThread::usleep(50);
        }
        return false;
    }

    static bool mapped(qint64 pid, const QByteArray& library)
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
    }
    void cleanup() { run.stop(); }

    void termDuringStartEndsCleanly_data()
    {
        QTest::addColumn<QString>("point");
        // Inside the toolkit's own start, long before the window.
        QTest::newRow("platform plugin loaded") << QStringLiteral("plugin");
        // The single-instance check has taken its lock.
        QTest::newRow("instance lock taken") << QStringLiteral("instance");
        // The data folder has its log: settings and queue are being read.
        QTest::newRow("log opened") << QStringLiteral("log");
    }
    void termDuringStartEndsCleanly()
    {
        QFETCH(QString, point);
        const QString settings = AppConfiguration::getInstance()->getConfigurationFilePath();
        QVERIFY(QFileInfo(settings).size() > 0);

        // The last run's lock file would count as this run's.
        QDirIterator locks(run.runtimeDir, {QStringLiteral("*.lock")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (locks.hasNext())
            QVERIFY(QFile::remove(locks.next()));
        QVERIFY(run.start({}));
        const qint64 pid = run.running->processId();
        const QString runtimeDir = run.runtimeDir;
        const QString dataDir = run.dataDir();
        const int logBefore = run.log().size();
        std::function<bool()> probe;
        if (point == QLatin1String("plugin"))
            probe = [pid]() { return mapped(pid, QByteArrayLiteral("libqoffscreen")); };
        else if (point == QLatin1String("instance"))
            probe = [runtimeDir]() {
                QDirIterator it(runtimeDir, {QStringLiteral("*.lock")}, QDir::Files,
                                QDirIterator::Subdirectories);
                return it.hasNext();
            };
        else
            probe = [dataDir, logBefore]() { return ProgramEnvironment::log(dataDir).size() > logBefore; };
        QVERIFY2(reached(*run.running, probe), "the start point was not reached");

        QVERIFY2(run.terminate(30000), qPrintable(QStringLiteral("exit status %1, code %2")
                                                          .arg(int(run.running->exitStatus()))
                                                          .arg(run.running->exitCode())));
        // What the start had read is still there to be read again.
        AppConfiguration again;
        again.loadConfiguration();
        QVERIFY2(again.isLoaded(), qPrintable(settings));
    }
};

QTEST_GUILESS_MAIN(TestE2eEarlyTerm)
#include "tst_e2e_earlyterm.moc"
