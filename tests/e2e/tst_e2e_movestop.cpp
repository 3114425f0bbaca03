// The real program killed (SIGKILL) while it moves a finished job's files to
// the new destination its user chose, then started again: the move goes on,
// and the job ends with every one of its files in the new folder exactly
// once, byte for byte, the user's files untouched; or, when the new folder
// cannot take them any more, with all of them back in the old one and the
// failure in the log.
//
// The job is prepared as a kill right after the move was noted leaves it:
// its queue record (the old folder), its journal (post-processing ended, the
// move and its files noted), the files in the old folder. The first run goes
// on with the move and is held, by a preloaded library, at a chosen rename
// into the new folder (or at the removal of the emptied old one) until it is
// killed there; the second run must finish it.

#include "ProgramEnvironment.h"
#include "ProgramFolder.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {

const QString kTitle = QStringLiteral("Job");

using TestFiles::filesBelow;

// Polls (bounded) until done answers true.
bool waitFor(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(20);
    }
    return done();
}

}  // namespace

class TestE2eMoveStop : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-movestop-XXXXXX")};
    QString program;
    QString syncHold;
    std::unique_ptr<QProcess> running;
    int rowNumber = 0;
    QString programDir;
    QString runtimeDir;

    QString dataDir() const { return ProgramFolder::dataFolderOf(programDir); }
    QString rowDir() const { return root.filePath(QStringLiteral("row-%1").arg(rowNumber)); }
    QString oldFolder() const { return rowDir() + QStringLiteral("/OldDest/") + kTitle; }
    QString newBase() const { return rowDir() + QStringLiteral("/NewDest"); }
    QString newFolder() const { return newBase() + QLatin1Char('/') + kTitle; }
    QString workFolder() const { return dataDir() + QStringLiteral("/Download/") + kTitle; }
    QString marker() const { return rowDir() + QStringLiteral("/held"); }
    QString log() const { return ProgramEnvironment::log(dataDir()); }

    bool start(const QProcessEnvironment& extra = QProcessEnvironment())
    {
        running.reset(new QProcess);
        return ProgramEnvironment::start(*running, program, {}, programDir, runtimeDir, root.path(), extra);
    }
    bool stillRunning() const { return running && running->state() != QProcess::NotRunning; }

    // A fresh program folder whose queue holds the job as a kill right after
    // its move was noted leaves it.
    bool prepare(const QMap<QString, QByteArray>& ours, QString* why)
    {
        ++rowNumber;
        programDir = rowDir() + QStringLiteral("/program");
        runtimeDir = rowDir() + QStringLiteral("/rt");
        if (!QDir().mkpath(runtimeDir) ||
            !QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner)) {
            *why = QStringLiteral("no runtime folder");
            return false;
        }
        std::unique_ptr<AppConfiguration> config = ProgramFolder::makeStore(programDir);
        config->loadConfiguration();
        if (!config->isLoaded()) {
            *why = QStringLiteral("no configuration");
            return false;
        }
        config->setAutoServersStoppedWhenAppStarts(false);
        config->setRemoveNzbSuccessfullyDownloaded(false);
        config->setAutoSaveHistoNzb(false);
        config->setAutoNotificationsEnabled(false);
        config->setSoundDownloadEnds(false);
        config->setMailEnabled(false);
        if (!config->saveConfiguration()) {
            *why = QStringLiteral("configuration not saved");
            return false;
        }

        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            if (!TestFiles::writeFile(oldFolder() + QLatin1Char('/') + it.key(), it.value())) {
                *why = QStringLiteral("cannot write ") + it.key();
                return false;
            }
        }

        auto* nzb = new NzbFiles();
        nzb->title = kTitle;
        auto* file = new NzbFile();
        file->setSubject(QStringLiteral("Job \"a.bin\" yEnc"));
        auto* segment = new NzbSegment();
        segment->setNumber("1");
        segment->setBytes("1000");
        segment->setMessageId("movestop@test");
        file->addSegment(segment);
        nzb->addFile(file);
        segment->setDownloaded();
        file->setDecoded(true);
        nzb->computeSizes();
        nzb->tempFolder = workFolder();
        nzb->baseDestinationFolder = rowDir() + QStringLiteral("/OldDest");
        nzb->destinationFolder = oldFolder();
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        bool added = false;
        {
            NzbConfiguration store;
            store.setNzbFolder(dataDir() + QStringLiteral("/Nzb"));
            added = store.addNzb(nzb);
            store.flushWrites();
            if (!added)
                *why = store.getLastError();
        }
        delete nzb;
        if (!added)
            return false;

        QDir().mkpath(dataDir() + QStringLiteral("/Download"));
        // The journal as the move leaves it before its first file: the end
        // settled, the move and the job's own files noted.
        JobJournal::Move move;
        move.from = QFileInfo(oldFolder()).canonicalFilePath();
        move.to = newFolder();
        move.base = newBase();
        move.removeEmptiedFrom = true;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            JobJournal::Entry entry;
            if (!JobJournal::identify(move.from + QLatin1Char('/') + it.key(), &entry)) {
                *why = QStringLiteral("cannot identify ") + it.key();
                return false;
            }
            move.files << entry;
        }
        return JobJournal::update(
                workFolder(),
                [&move](JobJournal& journal) {
                    journal.stage = JobJournal::Stage::Ended;
                    journal.success = true;
                    journal.move = move;
                    return true;
                },
                why);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        root.setAutoRemove(qEnvironmentVariableIsEmpty("GW_KEEP_TEST_FILES"));
        program = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/gravelwick_plus");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        syncHold = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/lib/gw_test_synchold.so");
        QVERIFY2(QFileInfo(syncHold).isFile(), qPrintable(syncHold));
    }

    void cleanup()
    {
        if (stillRunning()) {
            running->kill();
            running->waitForFinished(5000);
        }
    }

    void killedMidMoveThenRestarted_data()
    {
        // Where the first run is held: "rename", before the rename that
        // follows `moved` files; "rmdir", after the last file.
        QTest::addColumn<QString>("holdAt");
        QTest::addColumn<int>("moved");     // files of the job in the new folder at the kill
        QTest::addColumn<bool>("blocked");  // the new folder cannot take a sub-folder at the restart

        // clang-format off
        QTest::newRow("before the first file") << "rename" << 0 << false;
        QTest::newRow("between files") << "rename" << 1 << false;
        QTest::newRow("between files, later") << "rename" << 2 << false;
        QTest::newRow("after the last file") << "rmdir" << 3 << false;
        QTest::newRow("between files, then the new folder blocked") << "rename" << 1 << true;
        // clang-format on
    }

    void killedMidMoveThenRestarted()
    {
        QFETCH(QString, holdAt);
        QFETCH(int, moved);
        QFETCH(bool, blocked);

        const QMap<QString, QByteArray> ours{{"a.bin", TestFixtures::randomBytes(300 * 1024, 11)},
                                             {"b.bin", TestFixtures::randomBytes(200 * 1024, 12)},
                                             {"sub/c.txt", "the job's notes\n"}};
        QString why;
        QVERIFY2(prepare(ours, &why), qPrintable(why));
        // The user's own files: one in the old folder, never the job's to
        // move, and one in the new folder at a name of the job's.
        QVERIFY(TestFiles::writeFile(oldFolder() + "/user.txt", "the user's file\n"));
        QVERIFY(TestFiles::writeFile(newFolder() + "/b.bin", "the user's b.bin\n"));

        // First run: held at the chosen point of the move, then killed.
        QProcessEnvironment hold;
        hold.insert(QStringLiteral("LD_PRELOAD"), syncHold);
        hold.insert(QStringLiteral("GW_HOLD_MARKER"), marker());
        if (holdAt == QLatin1String("rename")) {
            hold.insert(QStringLiteral("GW_HOLD_RENAME_FOLDER"), QStringLiteral("NewDest"));
            hold.insert(QStringLiteral("GW_HOLD_RENAME_SKIP"), QString::number(moved));
        } else {
            hold.insert(QStringLiteral("GW_HOLD_RMDIR_FOLDER"), QStringLiteral("OldDest"));
        }
        QVERIFY(start(hold));
        // A run that ends the job without moving never reaches the hold.
        const QString ended = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(kTitle);
        QVERIFY2(waitFor(
                         [&] {
                             return QFileInfo::exists(marker()) || !stillRunning() || log().contains(ended);
                         },
                         90000),
                 qPrintable(log().right(3000)));
        QVERIFY2(QFileInfo::exists(marker()), qPrintable("the move was never held\n" + log().right(3000)));
        QVERIFY2(stillRunning(), qPrintable("it ended before the hold\n" + log().right(3000)));
        ::kill(pid_t(running->processId()), SIGKILL);
        QVERIFY(running->waitForFinished(10000));

        // Killed half-way: so many of the job's files moved, the rest not.
        QCOMPARE(filesBelow(newFolder()).size(), 1 + moved);
        QCOMPARE(filesBelow(oldFolder()).size(), 1 + ours.size() - moved);
        QCOMPARE(ProgramEnvironment::queueRecords(dataDir()).size(), 1);

        // The new folder cannot take the job's sub-folder any more.
        if (blocked)
            QVERIFY(TestFiles::writeFile(newFolder() + "/sub", "a file where the folder goes\n"));

        // Second run: it finishes the move, or puts everything back.
        QVERIFY(start());
        const QString endFolder = blocked ? oldFolder() : newFolder();
        const QString done =
                QStringLiteral("NZB %1 has been successfully downloaded in %2").arg(kTitle, endFolder);
        QVERIFY2(waitFor([&] { return log().contains(done) || !stillRunning(); }, 90000),
                 qPrintable(log().right(3000)));
        QVERIFY2(log().contains(done), qPrintable(log().right(3000)));
        QVERIFY(log().contains(QStringLiteral("The files of %1 were moving from %2 to %3 when the program "
                                              "stopped; the move goes on")
                                       .arg(kTitle, oldFolder(), newFolder())));
        // The record goes after the line, the journal after the record.
        QVERIFY2(waitFor(
                         [&] {
                             return ProgramEnvironment::queueRecords(dataDir()).isEmpty() &&
                                    !QFileInfo::exists(JobJournal::pathFor(workFolder()));
                         },
                         30000),
                 qPrintable(ProgramEnvironment::queueRecords(dataDir()).join(' ')));

        QMap<QString, QByteArray> inNew{{"b.bin", "the user's b.bin\n"}};
        QMap<QString, QByteArray> inOld{{"user.txt", "the user's file\n"}};
        if (blocked) {
            inNew.insert("sub", "a file where the folder goes\n");
            inOld.insert(ours);
            const QString error =
                    QStringLiteral("The files of %1 could not be moved to %2 (cannot create %2/sub: ")
                            .arg(kTitle, newFolder());
            QVERIFY2(log().contains(error), qPrintable(log().right(3000)));
        } else {
            // Each file once; the user's b.bin keeps its name, ours takes the
            // collision name.
            inNew.insert("a.bin", ours.value("a.bin"));
            inNew.insert("b1.bin", ours.value("b.bin"));
            inNew.insert("sub/c.txt", ours.value("sub/c.txt"));
        }
        QCOMPARE(filesBelow(newFolder()), inNew);
        QCOMPARE(filesBelow(oldFolder()), inOld);

        ::kill(pid_t(running->processId()), SIGTERM);
        QVERIFY(running->waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(TestE2eMoveStop)
#include "tst_e2e_movestop.moc"
