#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

#include "InnTestbed.h"
#include "ProgramRun.h"
#include "app/AppConfiguration.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

// The program reads its folders from GRAVELWICK_PROGRAM_DIR; this test
// writes the server record and the configuration there with the program's
// own stores, then runs the program and reads its log and queue records.
class TestE2eWindow : public QObject
{
    Q_OBJECT
private:
    InnTestbed inn;
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-window-XXXXXX")};
    ProgramRun run;
    QString nzbPath;
    QString recordName;
    QString firstTitle;
    QPair<int, int> progress;

    QString nzbDir() const { return run.dataDir() + QStringLiteral("/Nzb"); }

    // A later start hands its command line over and ends by itself.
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

    // Segments of the record's NZB that were downloaded, and all of them.
    QPair<int, int> recordProgress(const QString& name) const
    {
        QFile f(QDir(nzbDir()).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return {-1, -1};
        std::unique_ptr<NzbFiles> nzb(NzbConfiguration::decodeRecord(f.readAll()));
        if (!nzb)
            return {-1, -1};
        int done = 0, all = 0;
        for (NzbFile* file : nzb->getFilesList()) {
            for (NzbSegment* segment : file->segmentsByNumber()) {
                ++all;
                if (segment->isDownloaded())
                    ++done;
            }
        }
        return {done, all};
    }

    QString recordTitle(const QString& name) const
    {
        QFile f(QDir(nzbDir()).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        std::unique_ptr<NzbFiles> nzb(NzbConfiguration::decodeRecord(f.readAll()));
        return nzb ? nzb->title : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));

        // The configuration and one active server on the private INN, written
        // by the program's own stores. A slow typed limit keeps the download
        // running long enough to be interrupted.
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setBandwidthLimitValue(128);
        // A later start's NZB is queued without the dialog or a success box.
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        QVERIFY2(ProgramRun::addInnServer(inn.port, 2, &error), qPrintable(error));

        // About 2 MB at 128 KiB/s: some fifteen seconds of download.
        const QString payload = root.filePath(QStringLiteral("window-e2e.bin"));
        QByteArray data(2 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(4242);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(generator.generate() & 0xff);
        QFile f(payload);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
        f.close();
        nzbPath = root.filePath(QStringLiteral("window-e2e.nzb"));
        QVERIFY2(inn.post({payload}, nzbPath, 64000, 4), qPrintable(inn.errorText));
    }

    void cleanupTestCase() { run.stop(); }

    void laterStartQueuesNzb()
    {
        QVERIFY(run.start({}));
        QTRY_VERIFY_WITH_TIMEOUT(
                run.log().contains(QStringLiteral("Server \"inn\" started with 2 connection(s)")), 20000);
        QVERIFY(run.records().isEmpty());

        QVERIFY(laterStart({nzbPath}));
        QTRY_VERIFY_WITH_TIMEOUT(run.records().size() == 1, 10000);
        recordName = run.records().first();
        firstTitle = recordTitle(recordName);
        QCOMPARE(firstTitle, QStringLiteral("window-e2e"));
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(QStringLiteral("NZB window-e2e added to download list")),
                                 10000);
        QCOMPARE(run.running->state(), QProcess::Running);
    }

    void emptyMessageBringsToFront()
    {
        const int before = run.log().count(QStringLiteral("Message from a later start: \"\""));
        QVERIFY(laterStart({}));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().count(QStringLiteral("Message from a later start: \"\"")),
                                  before + 1, 10000);
        QCOMPARE(run.running->state(), QProcess::Running);
        QVERIFY2(!run.log().contains(QStringLiteral(" ERROR ")), qPrintable(run.log()));
        QCOMPARE(run.records().size(), 1);
    }

    void terminateDuringDownloadSavesQueue()
    {
        // Data flows: the connections took segments of the NZB.
        QTest::qWait(4000);
        QVERIFY(!run.log().contains(QStringLiteral("Closing:")));
        QVERIFY(run.terminate(5000));
        const QString text = run.log();
        QVERIFY2(text.contains(QStringLiteral("Signal 15 received: closing and saving")), qPrintable(text));
        // The NZB was not finished: it is still in the saved queue.
        QVERIFY2(text.contains(QStringLiteral("Closing: queue saved, 1 NZB")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Closing: done")));
        QCOMPARE(run.records(), QStringList{recordName});
        QCOMPARE(recordTitle(recordName), firstTitle);
        // Stopped part-way, and the record holds how far it came.
        progress = recordProgress(recordName);
        qInfo("%d of %d segments downloaded at the close", progress.first, progress.second);
        QVERIFY2(progress.first > 0, qPrintable(text));
        QVERIFY(progress.first < progress.second);
        QVERIFY(QFileInfo::exists(run.programDir + QStringLiteral("/Gravelwick.ini")));
    }

    void restartKeepsQueue()
    {
        const int savedBefore = run.log().count(QStringLiteral("Closing: queue saved, 1 NZB"));
        QVERIFY(run.start({}));
        QTRY_VERIFY_WITH_TIMEOUT(run.log().count(QStringLiteral("Server \"inn\" started")) == 2, 20000);
        // The queue records were loaded: the next close saves the same NZB.
        QVERIFY(!run.log().contains(QStringLiteral("not loaded")));
        QVERIFY(run.terminate(5000));
        QCOMPARE(run.log().count(QStringLiteral("Closing: queue saved, 1 NZB")), savedBefore + 1);
        QCOMPARE(run.records(), QStringList{recordName});
        QCOMPARE(recordTitle(recordName), firstTitle);
        // Nothing of what was downloaded before is lost on the way.
        QVERIFY(recordProgress(recordName).first >= progress.first);
    }
};

QTEST_GUILESS_MAIN(TestE2eWindow)
#include "tst_e2e_window.moc"
