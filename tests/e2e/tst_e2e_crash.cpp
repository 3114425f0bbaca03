// The real program killed with SIGKILL at chosen points of a download, then
// started again without any argument: the queue record brings the NZB back
// and the program must finish it with the payload byte for byte in the
// destination, nothing left of the set or of the program's own work beside
// it, no record left, one history entry and no error in its log.
//
// One RAR set with PAR2 volumes is posted once; one of its data articles is
// cancelled, so every run also fetches recovery volumes and repairs. Each row
// runs in a fresh program folder.

#include "InnTestbed.h"
#include "ProgramEnvironment.h"
#include "ProgramFolder.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

enum class KillPoint {
    MidArticles,    // a file decoded, others still downloading
    MidDecode,      // the file decoder writing a volume from raw articles
    MidRepair,      // a damaged volume being rewritten
    MidExtraction,  // the extraction's staging folder in the destination
    MidCleanUp,     // the clean-up running its end-of-job program
};

const QString kTitle = QStringLiteral("release");

}  // namespace

Q_DECLARE_METATYPE(QList<KillPoint>)

class TestE2eCrash : public QObject
{
    Q_OBJECT
private:
    InnTestbed inn;
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-crash-XXXXXX")};
    QString program;
    QString syncHold;
    QString nzbPath;
    QByteArray payload;
    QHash<QString, qint64> setSizes;  // name -> size of every posted file
    QString programDir;
    QString runtimeDir;
    std::unique_ptr<QProcess> running;
    int rowNumber = 0;

    QString dataDir() const { return ProgramFolder::dataFolderOf(programDir); }
    QString destination() const { return dataDir() + QStringLiteral("/Destination/") + kTitle; }
    QString doneLine() const
    {
        return QStringLiteral("NZB %1 has been successfully downloaded in ").arg(kTitle);
    }

    QString log() const { return ProgramEnvironment::log(dataDir()); }

    QStringList records() const { return ProgramEnvironment::queueRecords(dataDir()); }

    // Every file below the data folder outside the destination, the logs and
    // the program's own records.
    QStringList workFiles() const
    {
        QStringList found;
        QDirIterator it(dataDir(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(dataDir().size() + 1);
            if (relative.startsWith(QLatin1String("Destination/")) ||
                relative.startsWith(QLatin1String("Logs/")) || relative.startsWith(QLatin1String("Nzb/")) ||
                relative.startsWith(QLatin1String("HISTO_NZB/")) ||
                relative.startsWith(QLatin1String("Servers/")) || !relative.contains(QLatin1Char('/')) ||
                relative.startsWith(QLatin1String("Cache/WebpageIcons.db")))  // the browser's site icons, its journal
                continue;
            found << relative;
        }
        return found;
    }

    bool start(const QStringList& arguments, const QProcessEnvironment& extra = QProcessEnvironment())
    {
        running.reset(new QProcess);
        return ProgramEnvironment::start(*running, program, arguments, programDir, runtimeDir, root.path(),
                                         extra);
    }

    // The run is held (marker made, then waiting) at a point of its work
    // until the kill, however briefly that point would otherwise last on a
    // loaded machine. Our repair syncs each rewritten volume before putting
    // it in place; an extraction, early or the stage's own, writes its output
    // in pieces below its own folder.
    QString heldMarker() const { return root.filePath(QStringLiteral("held-%1").arg(rowNumber)); }
    QProcessEnvironment holdAt(KillPoint point) const
    {
        QProcessEnvironment env;
        if (point == KillPoint::MidRepair)
            env.insert(QStringLiteral("GW_HOLD_SYNC_PREFIX"), QStringLiteral(".gwpar2-"));
        else if (point == KillPoint::MidExtraction)
            env.insert(QStringLiteral("GW_HOLD_WRITE_FOLDER"),
                       QStringLiteral(".gravelwick-early-,.gravelwick-extract-"));
        else
            return env;
        env.insert(QStringLiteral("LD_PRELOAD"), syncHold);
        env.insert(QStringLiteral("GW_HOLD_MARKER"), heldMarker());
        return env;
    }

    // SIGKILL, or SIGTERM as a user's close; a close must end the program
    // by itself, in time, with the queue saved.
    bool closeByTerm = false;
    QString closeFailure;
    void killNow()
    {
        if (!closeByTerm) {
            ::kill(pid_t(running->processId()), SIGKILL);
            running->waitForFinished(10000);
            return;
        }
        ::kill(pid_t(running->processId()), SIGTERM);
        if (!running->waitForFinished(30000)) {
            closeFailure = QStringLiteral("the program did not end within 30 s of SIGTERM");
            running->kill();
            running->waitForFinished(5000);
        } else if (running->exitStatus() != QProcess::NormalExit || running->exitCode() != 0) {
            closeFailure = QStringLiteral("the program did not end normally on SIGTERM (code %1)")
                                   .arg(running->exitCode());
        } else if (!log().contains(QStringLiteral("Closing: queue saved, 1 NZB"))) {
            closeFailure = QStringLiteral("the close did not save the queue");
        }
    }

    bool stillRunning() const { return running && running->state() != QProcess::NotRunning; }

    // A working file of the set (outside the destination) that exists with
    // a size short of the posted one.
    bool partialVolumeInWork() const
    {
        // The working folders only: the raw articles make the cache slow to walk.
        QDirIterator it(dataDir() + QStringLiteral("/Download"), {QStringLiteral("*.rar")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const qint64 size = QFileInfo(path).size();
            const qint64 full = setSizes.value(QFileInfo(path).fileName(), -1);
            if (size > 0 && full > 0 && size < full)
                return true;
        }
        return false;
    }

    // The par2 program's backup of a volume it rewrites, or our own
    // repair's file that is not yet in place.
    bool repairBackupInWork() const
    {
        QDirIterator it(dataDir() + QStringLiteral("/Download"),
                        {QStringLiteral("*.rar.1"), QStringLiteral(".gwpar2-*")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        return it.hasNext();
    }

    bool stagingInDestination() const
    {
        return !QDir(destination())
                        .entryList({QStringLiteral(".gravelwick-extract-*")},
                                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty();
    }

    // The stage takes the output of the extraction begun while downloading,
    // which still reads (after a repair it reads on from the repaired volume).
    bool earlyRunDuringStage() const
    {
        QDirIterator it(dataDir() + QStringLiteral("/Download"), {QStringLiteral(".gravelwick-early-*")},
                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        bool writing = false;
        while (it.hasNext() && !writing)
            writing = !QDir(it.next() + QStringLiteral("/files")).isEmpty(QDir::Files | QDir::Hidden);
        return writing && log().contains(QStringLiteral("Unrar in progress for %1").arg(kTitle));
    }

    QString launchMarker() const { return root.filePath(QStringLiteral("launched-%1").arg(rowNumber)); }

    bool reached(KillPoint point) const
    {
        switch (point) {
        case KillPoint::MidArticles:
            return log().contains(QStringLiteral(" of NZB %1 decoded").arg(kTitle));
        case KillPoint::MidDecode:
            return partialVolumeInWork();
        case KillPoint::MidRepair:
            return QFileInfo::exists(heldMarker()) && repairBackupInWork();
        case KillPoint::MidExtraction:
            // Held in a write of the output: the early run's makes the stage
            // wait for it.
            return QFileInfo::exists(heldMarker()) && (stagingInDestination() || earlyRunDuringStage());
        case KillPoint::MidCleanUp:
            return QFileInfo::exists(launchMarker());
        }
        return false;
    }

    // Polls (bounded) until the point is reached, then kills the program.
    // False when the program ended or finished the NZB first.
    bool killAt(KillPoint point, QString* why)
    {
        const QDeadlineTimer deadline(90000);
        int round = 0;
        while (!deadline.hasExpired()) {
            if (reached(point)) {
                killNow();
                return true;
            }
            if (!stillRunning()) {
                *why = QStringLiteral("the program ended before the kill point");
                return false;
            }
            // The log is read less often than the folders are looked at.
            if (++round % 50 == 0 && log().contains(doneLine())) {
                *why = QStringLiteral("the NZB was done before the kill point");
                return false;
            }
            QThread::usleep(300);
        }
        *why = QStringLiteral("the kill point was not reached in time");
        return false;
    }

    bool prepareProgramFolder(bool decodeInMemory, bool holdCleanUp)
    {
        ++rowNumber;
        programDir = root.filePath(QStringLiteral("program-%1").arg(rowNumber));
        runtimeDir = root.filePath(QStringLiteral("rt-%1").arg(rowNumber));
        if (!QDir().mkpath(runtimeDir) ||
            !QFile::setPermissions(runtimeDir,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        // A store of the row's own: the program's instance keeps the data
        // folder it was first made for.
        std::unique_ptr<AppConfiguration> config = ProgramFolder::makeStore(programDir);
        config->loadConfiguration();
        if (!config->isLoaded())
            return false;
        config->setAutoDownloadNzb(true);
        config->setAutoSaveHistoNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        config->setDecodeSegmentsInMemory(decodeInMemory);
        // The clean-up's end-of-job program marks that the clean-up runs and
        // holds it there a moment, the first time only.
        if (holdCleanUp) {
            config->setProgramToLaunch(root.filePath(QStringLiteral("on-end.sh")));
            config->setProgramToLaunchArgs(launchMarker());
        }
        if (!config->saveConfiguration())
            return false;
        NntpServer server;
        server.nickname = QStringLiteral("inn");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = inn.port;
        server.serverNbConnections = 4;
        server.isActive = true;
        ServersConfiguration servers;
        servers.setServersFolder(config->getServersFolder());
        servers.addServer(&server);
        return servers.saveServers();
    }

    // The queue record as a save that came after the job's end was decided
    // leaves it: the NZB marked finished, its clean-up not yet told. A file's
    // decoded state is written by the window when it gets to it, which on a
    // busy machine can be after the post-processing ended.
    bool markRecordFinished(QString* why)
    {
        QList<NzbFiles*> queued;
        bool saved = false;
        {
            NzbConfiguration store;
            store.setNzbFolder(dataDir() + QStringLiteral("/Nzb"));
            const int loaded = store.loadNzbs();
            queued = store.getQueuedNzbs();
            if (loaded != 1 || queued.size() != 1) {
                *why = QStringLiteral("%1 queue record(s) read").arg(loaded);
            } else {
                queued.first()->setFinished(true);
                saved = store.saveNzb(queued.first());
                store.flushWrites();
                if (!saved)
                    *why = store.getLastError();
            }
        }
        qDeleteAll(queued);
        return saved;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QVERIFY(root.isValid());
        // For a look at what a failing row left behind.
        root.setAutoRemove(qEnvironmentVariableIsEmpty("GW_KEEP_TEST_FILES"));
        program = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/gravelwick_plus");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        syncHold = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/lib/gw_test_synchold.so");
        QVERIFY2(QFileInfo(syncHold).isFile(), qPrintable(syncHold));
        // The server records are encrypted with the key of the program's store.
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("keys"))));
        QVERIFY(TestFixtures::writeScript(root.filePath(QStringLiteral("on-end.sh")),
                                          "\n[ -e \"$1\" ] && exit 0\n: > \"$1\"\nsleep 4\n"));

        // Large enough that the extraction and the repair take a moment.
        QString error;
        payload = TestFixtures::randomBytes(12 * 1024 * 1024, 31337);
        const QString set = root.filePath(QStringLiteral("set"));
        QVERIFY2(TestFixtures::makeRarParSet(set, root.filePath(QStringLiteral("src")), kTitle, payload, 60,
                                             4, &error),
                 qPrintable(error));
        QStringList files;
        for (const QFileInfo& info : QDir(set).entryInfoList(QDir::Files, QDir::Name)) {
            files << info.absoluteFilePath();
            setSizes.insert(info.fileName(), info.size());
        }
        nzbPath = root.filePath(QStringLiteral("release.nzb"));
        QVERIFY2(inn.post(files, nzbPath, 100000, 4), qPrintable(inn.errorText));

        // A data article is lost: every run repairs with recovery volumes.
        QFile nzb(nzbPath);
        QVERIFY(nzb.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(nzb.readAll());
        const QRegularExpression rarFile(
                QStringLiteral("<file [^>]*subject=\"[^\"]*\\.rar&quot;[^>]*>(.*?)</file>"),
                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpression segment(QStringLiteral("<segment [^>]*>([^<]+)</segment>"));
        QStringList data;
        auto fileMatches = rarFile.globalMatch(xml);
        while (fileMatches.hasNext()) {
            auto segments = segment.globalMatch(fileMatches.next().captured(1));
            while (segments.hasNext())
                data << segments.next().captured(1);
        }
        QVERIFY2(data.size() > 20, qPrintable(data.join(' ')));
        QString output;
        QVERIFY2(inn.cancel(data.at(5), &output), qPrintable(output));
    }

    void cleanup()
    {
        if (stillRunning()) {
            running->kill();
            running->waitForFinished(5000);
        }
    }

    void killedThenRestarted_data()
    {
        QTest::addColumn<bool>("decodeInMemory");
        QTest::addColumn<QList<KillPoint>>("points");
        QTest::addColumn<bool>("term");
        QTest::addColumn<bool>("recordSaysFinished");
        QTest::newRow("mid-articles") << true << QList<KillPoint>{KillPoint::MidArticles} << false << false;
        QTest::newRow("mid-decode, raw articles")
                << false << QList<KillPoint>{KillPoint::MidDecode} << false << false;
        QTest::newRow("mid-repair") << true << QList<KillPoint>{KillPoint::MidRepair} << false << false;
        QTest::newRow("mid-extraction")
                << true << QList<KillPoint>{KillPoint::MidExtraction} << false << false;
        QTest::newRow("mid-clean-up") << true << QList<KillPoint>{KillPoint::MidCleanUp} << false << false;
        QTest::newRow("mid-articles, then mid-extraction")
                << true << QList<KillPoint>{KillPoint::MidArticles, KillPoint::MidExtraction} << false
                << false;
        // Closed by the user (SIGTERM) rather than killed.
        QTest::newRow("closed mid-extraction")
                << true << QList<KillPoint>{KillPoint::MidExtraction} << true << false;
        QTest::newRow("closed mid-clean-up")
                << true << QList<KillPoint>{KillPoint::MidCleanUp} << true << false;
        // Killed after the record was last written with the end decided.
        QTest::newRow("mid-clean-up, record written finished")
                << true << QList<KillPoint>{KillPoint::MidCleanUp} << false << true;
        QTest::newRow("mid-clean-up, record written finished, raw articles")
                << false << QList<KillPoint>{KillPoint::MidCleanUp} << false << true;
    }

    void killedThenRestarted()
    {
        QFETCH(bool, decodeInMemory);
        QFETCH(QList<KillPoint>, points);
        QFETCH(bool, term);
        QFETCH(bool, recordSaysFinished);
        closeByTerm = term;
        closeFailure.clear();
        QVERIFY(prepareProgramFolder(decodeInMemory, points.contains(KillPoint::MidCleanUp)));

        QStringList arguments{nzbPath};
        for (KillPoint point : points) {
            QVERIFY(start(arguments, holdAt(point)));
            QString why;
            QVERIFY2(killAt(point, &why), qPrintable(why + QLatin1Char('\n') + log().right(3000)));
            QVERIFY2(closeFailure.isEmpty(),
                     qPrintable(closeFailure + QLatin1Char('\n') + log().right(3000)));
            QVERIFY2(!records().isEmpty(), "the queue record was gone after the kill");
            // The queue record brings the NZB back.
            arguments.clear();
        }
        QString why;
        QVERIFY2(!recordSaysFinished || markRecordFinished(&why), qPrintable(why));
        QVERIFY(start(arguments));
        QTRY_VERIFY2_WITH_TIMEOUT(log().contains(doneLine()), qPrintable(log().right(3000)), 120000);

        const QStringList top = QDir(dataDir() + QStringLiteral("/Destination"))
                                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(top == QStringList{kTitle}, qPrintable(top.join(QLatin1String(", "))));
        const QStringList placed =
                QDir(destination()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(placed == QStringList{QStringLiteral("release.bin")},
                 qPrintable(placed.join(QLatin1String(", "))));
        QVERIFY(TestFixtures::readFile(destination() + QStringLiteral("/release.bin")) == payload);
        // The outcome is logged before the record, the job journal and the
        // raw articles go (a kill in between ends the job again at the next
        // start), and what goes to the removal thread waits for the disk:
        // all of it goes while the program runs on.
        QTRY_VERIFY2_WITH_TIMEOUT(records().isEmpty(), "the queue record stayed after the outcome", 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(workFiles().isEmpty(), qPrintable(workFiles().join(QLatin1String(", "))),
                                  60000);
        QCOMPARE(QDir(dataDir() + QStringLiteral("/HISTO_NZB"))
                         .entryList({QStringLiteral("release.*.gwz")}, QDir::Files)
                         .size(),
                 1);
        const QStringList errors = log().split(QLatin1Char('\n'))
                                           .filter(QRegularExpression(QStringLiteral("^\\s*(ERROR|FATAL) ")));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        ::kill(pid_t(running->processId()), SIGTERM);
        QVERIFY(running->waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(TestE2eCrash)
#include "tst_e2e_crash.moc"
