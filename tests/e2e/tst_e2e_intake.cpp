#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProgramRun.h"
#include "app/AppConfiguration.h"

// The program reads a handed-over NZB off its window's thread: while the
// disk holds the read of one NZB (here a pipe the test writes when it
// wants), the window answers later starts, and the NZBs they give come
// after it, in the order given.
class TestE2eIntake : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-intake-XXXXXX")};
    ProgramRun run;

    // An NZB of files x segments articles.
    static QByteArray nzbText(const QByteArray& name, int files, int segments)
    {
        QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nzb>\n";
        for (int f = 0; f < files; ++f) {
            text += "<file poster=\"p\" date=\"1\" subject=\"" + name + " &quot;" + name + ".part" +
                    QByteArray::number(f) + ".rar&quot; yEnc (1/" + QByteArray::number(segments) +
                    ")\"><groups><group>alt.binaries.test</group></groups><segments>\n";
            for (int s = 1; s <= segments; ++s)
                text += "<segment bytes=\"500000\" number=\"" + QByteArray::number(s) + "\">" + name + "." +
                        QByteArray::number(f) + "." + QByteArray::number(s) + "@intake.invalid</segment>\n";
            text += "</segments></file>\n";
        }
        return text + "</nzb>\n";
    }
    QString writeNzb(const QString& name, int files, int segments)
    {
        const QByteArray text = nzbText(name.toLatin1(), files, segments);
        const QString path = root.filePath(name + QStringLiteral(".nzb"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return QString();
        return path;
    }

    bool laterStart(const QStringList& arguments)
    {
        QProcess p;
        p.setProcessEnvironment(run.environment());
        p.setWorkingDirectory(root.path());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(run.program, arguments);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration* config = AppConfiguration::getInstance();
        // Queued at once, without the dialog or a success box.
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        // The history copy would read the pipe a second time.
        config->setAutoSaveHistoNzb(false);
        QVERIFY(config->saveConfiguration());
    }

    void cleanupTestCase() { run.stop(); }

    void laterStartsKeepTheirOrder()
    {
        // Its bytes come when the test writes them, as a busy disk's would.
        const QString held = root.filePath(QStringLiteral("held.nzb"));
        QCOMPARE(::mkfifo(QFile::encodeName(held).constData(), 0600), 0);
        const QString first = writeNzb(QStringLiteral("later1"), 1, 2);
        const QString second = writeNzb(QStringLiteral("later2"), 1, 2);
        QVERIFY(!first.isEmpty() && !second.isEmpty());

        QVERIFY(run.start({held}));
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(QStringLiteral("Command line:")), 20000);
        QVERIFY(laterStart({first}));
        QVERIFY(laterStart({second}));
        // Answered while the first NZB is still being read.
        QTRY_COMPARE_WITH_TIMEOUT(run.log().count(QStringLiteral("Message from a later start:")), 2, 10000);
        QVERIFY(!run.log().contains(QStringLiteral("Adding new NZB:")));
        // Opened without waiting: the program holds its end open already.
        const int fd = ::open(QFile::encodeName(held).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, "the program does not read the NZB");
        ::fcntl(fd, F_SETFL, 0);
        const QByteArray text = nzbText("held", 20, 500);
        qint64 written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        QCOMPARE(written, qint64(text.size()));
        const QStringList added{QStringLiteral("NZB held added to download list"),
                                QStringLiteral("NZB later1 added to download list"),
                                QStringLiteral("NZB later2 added to download list")};
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(added.last()), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(run.records().size(), 3, 20000);
        const QString log = run.log();
        // What came when, for whoever reads a failure.
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("later start")) || line.contains(QStringLiteral("NZB")))
                qInfo("%s", qPrintable(line));
        }
        int previous = -1;
        for (const QString& line : added) {
            const int at = log.indexOf(line);
            QVERIFY2(at > previous, qPrintable(line + QStringLiteral("\n") + log.right(4000)));
            previous = at;
        }
        // Both later starts were answered: each message is in the log.
        QCOMPARE(log.count(QStringLiteral("Message from a later start:")), 2);
        QCOMPARE(run.running->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eIntake)
#include "tst_e2e_intake.moc"
