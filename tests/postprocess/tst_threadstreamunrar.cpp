// Video preview thread on real RAR sets made with Debian's rar, with a
// stand-in player script that records its arguments.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include <signal.h>

#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "engine/NzbFiles.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/ThreadStreamUnrar.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

// Archives files (written into stage first) as archive; rar switches given.
bool makeArchive(const QString& stage, const QString& archive, const QList<QPair<QString, QByteArray>>& files,
                 const QStringList& switches)
{
    // Collects the names relative to stage, which is also the folder rar runs in. An entry such as
    // "sub/movie.avi" is therefore stored with that inner path and not with the path of the
    // temporary folder.
    QStringList names;
    if (!QDir().mkpath(QFileInfo(archive).absolutePath()))
        return false;
    for (const auto& file : files) {
        if (!writeFile(stage + "/" + file.first, file.second))
            return false;
        names << file.first;
    }
    QString output;
    // -m0 stores without compressing. The tests count on this: the volume count follows from the
    // sizes, and damagedFileReported() can find the movie's bytes in the archive as they are.
    const bool ok =
            runRar(QStringList{"a", "-idq", "-m0"} + switches + QStringList{archive} + names, stage, &output);
    if (!ok)
        qWarning() << "rar failed:" << output;
    return ok;
}

// Sorted by name, which is the volume order as long as the part numbers have the same number of
// digits. An absent or empty folder gives an empty list, so callers check the list before they
// index it.
QStringList volumesOf(const QString& folder)
{
    QStringList list;
    for (const QFileInfo& info : QDir(folder).entryInfoList({"*.rar"}, QDir::Files, QDir::Name))
        list << info.absoluteFilePath();
    return list;
}

// Arrives as a finished file: written under another name, then renamed.
bool deliver(const QString& source, const QString& targetFolder)
{
    // The rename within one folder makes the volume appear complete under its final name. Both
    // QFile::copy() and QFile::rename() refuse an existing target, so delivering the same volume
    // twice returns false.
    const QString target = targetFolder + "/" + QFileInfo(source).fileName();
    return QFile::copy(source, target + ".part") && QFile::rename(target + ".part", target);
}

// Asks /proc, so it is bound to Linux. A process that has ended but has not been collected by its
// parent still has an entry there, with an empty command line, and counts as dead here.
bool processAlive(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
}

}  // namespace

// A test prepares its archives in a fresh folder, fills in the thread's mode, stream file and
// context, starts it, and judges by the signals, the preview folder and the log that the player
// script writes. init() and cleanup() run around each data row, so no folder, log or held lock
// passes from one to the next. stopPreview() ends a player that was started, as the script loops
// until then.
class TestThreadStreamUnrar : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    std::unique_ptr<QTemporaryDir> dir;
    QString base;
    QString player;
    QString playerLog;

    // One line per start: the arguments, then the size of the file when started.
    QStringList playerStarts() const
    {
        // Every log line ends in a newline, so the split would give an empty last piece; skipping
        // empty parts makes the list size equal to the number of player starts.
        return QString::fromUtf8(readFile(playerLog)).split('\n', Qt::SkipEmptyParts);
    }

    // Without a player the path keeps its default, which is how a test gets a preview that
    // extracts but plays nothing.
    void prepare(ThreadStreamUnrar& thread, bool withPlayer = true)
    {
        if (withPlayer)
            thread.context.playerPath = player;
    }

    // Tries both library locks without waiting and gives each back at once. A false means that a
    // preview ended while it still held one, which would block the next pass.
    bool locksFree()
    {
        if (!RarFunctions::unrarMutex.tryLock(0))
            return false;
        RarFunctions::unrarMutex.unlock();
        if (!RarFunctions::tempFolderMutex.tryLock(0))
            return false;
        RarFunctions::tempFolderMutex.unlock();
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
        QVERIFY(programDir.isValid());
        // Both variables are set here because init() makes its first call for the configuration
        // afterwards. They point into a temporary folder, so the tests stay out of the user's own
        // program and cache folders.
        qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (programDir.path() + "/cache").toUtf8());
    }

    void init()
    {
        // A new folder for each row. Preview numbers therefore start at 0 again, and the player
        // log does not exist until a player has really started.
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        base = dir->path() + "/base";
        AppConfiguration::getInstance()->setTempExtractPreview(base);
        playerLog = dir->path() + "/player.log";
        // The fourth argument is the played file, after --quiet, --loop and "--". Its size is
        // taken at the moment of starting, which lets the tests tell an early start from one after
        // the whole extraction.
        player = dir->path() + "/player.sh";
        // Records its arguments and the played file's size, then plays on
        // until it is ended, as a real player in loop mode does.
        QVERIFY(writeScript(player, "echo \"$1 $2 $3 $4 $(stat -c %s \"$4\")\" >> '" + playerLog.toUtf8() +
                                            "'\nwhile :; do sleep 0.1; done\n"));
    }

    // Runs after each row, also after a failed one, so a lock left held is reported with the test
    // that caused it.
    void cleanup() { QVERIFY(locksFree()); }

    // The early ways out: a text, a numbered folder, no player, flag cleared.
    void earlyFailures_data()
    {
        QTest::addColumn<bool>("rarMode");
        QTest::addColumn<bool>("splitMode");
        QTest::addColumn<QString>("streamFile");
        QTest::addColumn<int>("existingFolders");
        QTest::addColumn<QString>("text");
        QTest::newRow("no mode") << false << false << "x" << 0 << "No Unrar nor Unsplit to stream";
        QTest::newRow("split without file") << false << true << "" << 2 << "No SPLITTED volume specified!";
        QTest::newRow("no split set") << false << true << "in/readme.txt" << 1 << "No SPLITTED volume found!";
        QTest::newRow("rar missing") << true << false << "in/absent.part1.rar" << 0
                                     << "Streaming error code : ";
        QTest::newRow("rar garbage") << true << false << "in/readme.txt" << 3 << "Streaming error code : ";
    }

    void earlyFailures()
    {
        QFETCH(bool, rarMode);
        QFETCH(bool, splitMode);
        QFETCH(QString, streamFile);
        QFETCH(int, existingFolders);
        QFETCH(QString, text);
        QVERIFY(writeFile(dir->path() + "/in/readme.txt", "not an archive"));
        // Takes the numbers from 0 up, so the preview has to settle on the next one. With three
        // folders there, Preview0 to Preview2 exist and Preview3 is expected.
        for (int i = 0; i < existingFolders; ++i)
            QVERIFY(QDir().mkpath(base + "/Preview" + QString::number(i)));

        NzbFiles nzb;
        // Set beforehand so that the check at the end proves the thread clears it, even on a run
        // that fails at once.
        nzb.previewRunning = true;
        ThreadStreamUnrar thread;
        prepare(thread);
        thread.setNzb(&nzb);
        thread.rarMode = rarMode;
        thread.splitMode = splitMode;
        thread.context.fileToPlay = "movie.avi";
        thread.setStreamFile(streamFile.isEmpty() ? QString() : dir->path() + "/" + streamFile);
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        QElapsedTimer timer;
        timer.start();
        thread.start();
        QVERIFY(thread.wait(10000));
        // A pause of 100 ms for every folder already there.
        QVERIFY(timer.elapsed() >= 100 * existingFolders);
        QCOMPARE(terminated.size(), 1);
        const QString got = terminated.first().first().toString();
        // An expected text ending in ": " is a prefix. Something must follow it, but the error
        // code itself is not fixed by the test.
        if (text.endsWith(": "))
            QVERIFY2(got.startsWith(text) && got.size() > text.size(), qPrintable(got));
        else
            QCOMPARE(got, text);
        QCOMPARE(thread.getPreviewFolder(),
                 QFileInfo(base + "/Preview" + QString::number(existingFolders)).absoluteFilePath());
        QVERIFY(QFileInfo(thread.getPreviewFolder()).isDir());
        // Marked as the program's, so a start-up clean-up may delete it.
        QVERIFY(TempFolderMark::isProgramMade(thread.getPreviewFolder()));
        // The mask holds Qt's permission bits for group and others, so nobody but the owner may
        // enter or read the folder.
        QCOMPARE(QFile::permissions(thread.getPreviewFolder()) & 0x0077, QFileDevice::Permissions());
        QVERIFY(!nzb.previewRunning);
        QVERIFY(!thread.context.playerStarted);
        // The script needs a moment to write its log. Checking at once would miss a player that
        // was started by mistake.
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(playerLog));
    }

    // Without a configured base the private per-user base is used and kept.
    void emptyBaseUsesPrivateBase()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setTempExtractPreview(QString());
        ThreadStreamUnrar thread;
        // No mode is set, so the run ends early, but the preview folder is chosen and made before
        // that, and this is what the test looks at.
        thread.start();
        QVERIFY(thread.wait(10000));
        const QString expected = config->getPrivateTemporaryBase();
        // The thread writes the base it fell back on into the configuration. init() sets the
        // setting anew for the next test.
        QCOMPARE(config->getTempExtractPreview(), expected);
        QVERIFY(!expected.startsWith(QDir::tempPath() + "/Preview"));
        QCOMPARE(QFileInfo(thread.getPreviewFolder()).absolutePath(), QFileInfo(expected).absoluteFilePath());
        QCOMPARE(QFile::permissions(expected) & 0x0077, QFileDevice::Permissions());
        QVERIFY(thread.deletePreviewFolder());
    }

    // Volumes appear one by one while the preview runs: the player starts on
    // what the first volume holds, the file grows to the original bytes.
    void streamWhileVolumesArrive()
    {
        // 250 KiB stored in volumes of 100k gives three volumes, two full ones and a shorter last
        // one.
        const QByteArray movie = randomBytes(250 * 1024, 7);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar", {{"movie.avi", movie}},
                            {"-v100k"}));
        const QStringList volumes = volumesOf(dir->path() + "/made");
        QCOMPARE(volumes.size(), 3);
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        QVERIFY(deliver(volumes.at(0), nzbFolder));

        NzbFiles nzb;
        ThreadStreamUnrar thread;
        prepare(thread);
        thread.setNzb(&nzb);
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        QSignalSpy newVolumes(&thread, &ThreadStreamUnrar::signalNewVolume);
        QSignalSpy errors(&thread, &ThreadStreamUnrar::signalError);

        // The producer waits for the player before the second volume comes,
        // so a player that started only at the end would fail the test.
        std::atomic<bool> playerSeenEarly{false};
        std::atomic<bool> delivered{true};
        // Plays the part of the download. Its lambda uses the locals by reference, so the thread
        // is waited for before the results are read and before these locals end.
        QThread* producer = QThread::create([&] {
            QElapsedTimer timer;
            timer.start();
            // Limited to 30 seconds, so a player that does not come leads to a failed check and
            // not to a hanging test.
            while (!QFileInfo::exists(playerLog) && timer.elapsed() < 30000)
                QThread::msleep(50);
            playerSeenEarly = QFileInfo::exists(playerLog);
            for (int i = 1; i < volumes.size(); ++i) {
                QThread::msleep(300);
                if (!deliver(volumes.at(i), nzbFolder))
                    delivered = false;
            }
        });
        thread.start();
        producer->start();
        QVERIFY(thread.wait(90000));
        QVERIFY(producer->wait(5000));
        delete producer;
        QVERIFY(playerSeenEarly);
        QVERIFY(delivered);

        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.first().first().toString(), QString());
        QVERIFY(errors.isEmpty());
        // One file over three volumes: one header, met in the first volume.
        QCOMPARE(newVolumes.size(), 1);
        QCOMPARE(newVolumes.first().first().toString(), thread.streamFile);
        QVERIFY(!nzb.previewRunning);
        const QString played = thread.getPreviewFolder() + "/movie.avi";
        QCOMPARE(readFile(played), movie);
        QCOMPARE(thread.context.bytesExtracted, quint64(movie.size()));
        // Counts the changes to a further volume, not the volumes: with three of them the preview
        // moves on twice.
        QCOMPARE(thread.context.volumeCount, quint64(2));
        QVERIFY(thread.context.awaitedVolume.isEmpty());

        QVERIFY(thread.context.playerStarted);
        const QStringList starts = playerStarts();
        QCOMPARE(starts.size(), 1);
        // The script separates the fields by spaces, four arguments and then the size, so this
        // split relies on a temporary path without spaces.
        const QStringList fields = starts.first().split(' ');
        QCOMPARE(fields.mid(0, 4), (QStringList{"--quiet", "--loop", "--", played}));
        // Started on the part the first volume held, before the rest arrived.
        QVERIFY2(fields.at(4).toLongLong() < movie.size(), qPrintable(starts.first()));

        // Noted before the stop, because afterwards the test needs the id to see that this very
        // process is gone.
        const qint64 pid = thread.context.playerProcess;
        QVERIFY(pid > 0);
        QVERIFY(processAlive(pid));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(thread.stopPreview(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 1000);
        QVERIFY(timer.elapsed() < 1500);
        QVERIFY(!thread.context.playerStarted);
        QVERIFY(!QFileInfo::exists(played));
        QVERIFY(thread.getPreviewFolder().isEmpty());
    }

    // The owner ends a preview at any moment: within a second, player ended,
    // folder gone, no lock left held, the library usable afterwards.
    void stopAtAnyMoment_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("before start") << "before";
        QTest::newRow("choosing the folder") << "folder";
        QTest::newRow("volume missing") << "missing";
        QTest::newRow("volume still growing") << "growing";
        QTest::newRow("split part missing") << "split";
    }

    // Brings the preview to the chosen moment, then measures the stop. Whatever it was waiting
    // for, stopPreview() must return true within a second, the player must be dead, the folder
    // forgotten and deleted, and the NZB marked as no longer previewed.
    void stopAtAnyMoment()
    {
        QFETCH(QString, moment);
        const QByteArray movie = randomBytes(250 * 1024, 9);
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        NzbFiles nzb;
        ThreadStreamUnrar thread;
        prepare(thread);
        thread.setNzb(&nzb);
        thread.context.fileToPlay = "movie.avi";
        QStringList volumes;
        if (moment == "split") {
            // Only the first part exists and the NZB is not finished, so the join has to wait for
            // a second part that does not come.
            QVERIFY(writeFile(nzbFolder + "/movie.avi.001", movie.left(100000)));
            thread.splitMode = true;
            thread.setStreamFile(nzbFolder + "/movie.avi.001");
        } else {
            QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar",
                                {{"movie.avi", movie}}, {"-v100k"}));
            volumes = volumesOf(dir->path() + "/made");
            QVERIFY(deliver(volumes.at(0), nzbFolder));
            thread.rarMode = true;
            thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        }
        if (moment == "folder") {
            // Each folder already there costs the thread 100 ms, so a hundred of them keep it
            // choosing for about ten seconds. The stop after 400 ms falls well inside that time.
            for (int i = 0; i < 100; ++i)
                QVERIFY(QDir().mkpath(base + "/Preview" + QString::number(i)));
        }
        std::unique_ptr<QThread> grower;
        std::atomic<bool> growing{true};
        if (moment == "growing") {
            // The second volume appears while the preview waits for it, and
            // is still being written when the stop comes.
            const QByteArray second = readFile(volumes.at(1));
            const QString target = nzbFolder + "/" + QFileInfo(volumes.at(1)).fileName();
            grower.reset(QThread::create([&, target, second] {
                QElapsedTimer timer;
                timer.start();
                // Waits for the player to start, so that the second volume appears after the
                // preview has used up the first.
                while (growing && !QFileInfo::exists(playerLog) && timer.elapsed() < 20000)
                    QThread::msleep(20);
                writeFile(target, second.left(1000));
                // One more byte every 200 ms keeps the size changing, so the volume does not
                // settle while the preview watches it.
                while (growing) {
                    QFile file(target);
                    if (file.open(QIODevice::Append))
                        file.write("x");
                    file.close();
                    QThread::msleep(200);
                }
            }));
            grower->start();
        }

        if (moment == "before") {
            // The request is there before the thread runs, so the thread has to look at it and
            // must not reset it when it starts.
            thread.context.stopRequested.storeRelease(1);
            thread.start();
        } else {
            thread.start();
            if (moment == "folder")
                QTest::qWait(400);
            else
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(playerLog), 20000);
            // The growing volume needs longer, so that the preview has found the file and is
            // watching its size when the stop comes. For the other moments a short pause after the
            // log line is enough.
            QTest::qWait(moment == "growing" ? 4500 : 300);
        }
        const qint64 pid = thread.context.playerProcess;  // written before the log line
        QElapsedTimer timer;
        timer.start();
        QVERIFY(thread.stopPreview(1000));
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        if (grower) {
            // Lets the writing loop end. It has to come before the wait, which would otherwise run
            // into its limit.
            growing = false;
            QVERIFY(grower->wait(5000));
        }
        QVERIFY(thread.isFinished() || !thread.isRunning());
        if (pid > 0)
            QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 1000);
        QVERIFY(!nzb.previewRunning);
        QVERIFY(thread.getPreviewFolder().isEmpty());
        QVERIFY(locksFree());
        // The folder the preview would have used must not exist. With numbers 0 to 99 taken that
        // is Preview100; otherwise it is Preview0.
        QVERIFY(!QFileInfo::exists(base + (moment == "folder" ? "/Preview100" : "/Preview0")));

        // The library still serves the next pass.
        if (!volumes.isEmpty()) {
            // Lists the first volume again after the stop. An archive left open or a lock left
            // held by the interrupted pass could show up here. The split row has no volumes and
            // leaves this out.
            QStringList files;
            QVERIFY(RarFunctions::listFilesFromArchive(volumes.at(0), QString(), files));
            QCOMPARE(files, QStringList{"movie.avi"});
        }
    }

    // Once the NZB has nothing left to download, a missing volume never
    // comes: the wait ends instead of lasting until the owner stops it.
    void missingVolumeAfterDownloadEnds()
    {
        const QByteArray movie = randomBytes(250 * 1024, 19);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar", {{"movie.avi", movie}},
                            {"-v100k"}));
        const QStringList volumes = volumesOf(dir->path() + "/made");
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        QVERIFY(deliver(volumes.at(0), nzbFolder));
        NzbFiles nzb;
        // Set before the start, so the preview learns on its first wait that the second volume is
        // not coming.
        nzb.allFilesFinished = true;
        ThreadStreamUnrar thread;
        thread.setNzb(&nzb);
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        thread.start();
        QVERIFY(thread.wait(10000));
        QCOMPARE(terminated.size(), 1);
        QVERIFY(thread.context.awaitedVolume.isEmpty());
        QVERIFY(!nzb.previewRunning);
        // The part held by the first volume stays in the folder, but the file is incomplete.
        QVERIFY(QFileInfo(thread.getPreviewFolder() + "/movie.avi").size() < movie.size());
        QVERIFY(thread.stopPreview(1000));
    }

    // A deleted NZB gets no more volumes: a preview waiting for one ends,
    // with no player started, and lets go of the NZB.
    void deletedNzbEndsTheWait()
    {
        const QByteArray movie = randomBytes(250 * 1024, 23);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar", {{"movie.avi", movie}},
                            {"-v100k"}));
        const QStringList volumes = volumesOf(dir->path() + "/made");
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        QVERIFY(deliver(volumes.at(0), nzbFolder));
        NzbFiles nzb;
        ThreadStreamUnrar thread;
        thread.setNzb(&nzb);
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        // Shortens the pause between two looks for the missing volume, so the removal is noticed
        // quickly.
        thread.context.missingVolumePollMs = 50;
        thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        // Joined however the test ends.
        const auto join = qScopeGuard([&] { thread.stopPreview(5000); });
        thread.start();
        // A false from wait() is the wanted result here: after half a second the thread is still
        // running.
        QVERIFY(!thread.wait(500));  // waiting for the second volume
        QVERIFY(nzb.previewRunning);
        *nzb.removedFlag = true;
        QVERIFY(thread.wait(5000));
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.first().first().toString(), QStringLiteral("Preview stopped"));
        QVERIFY(!nzb.previewRunning);
        QVERIFY(!thread.context.playerStarted);
        QVERIFY(thread.stopPreview(1000));
    }

    // The NZB is freed once its preview ended; an NZB made later at the same
    // address is not the preview's: a stop leaves its flag alone.
    void freedNzbNotTakenForOneAtItsAddress()
    {
        // Storage for two NZBs one after the other at the same address. With new and delete the
        // second might land elsewhere and the test would prove nothing. The objects are made by
        // placement new, so their destructors have to be called by hand.
        alignas(NzbFiles) unsigned char place[sizeof(NzbFiles)];
        auto* first = new (place) NzbFiles;
        ThreadStreamUnrar thread;
        thread.setNzb(first);
        thread.splitMode = true;  // no part named: ends at once
        thread.start();
        QVERIFY(thread.wait(10000));
        // The end of the run alone does not drop the NZB; it is still known for as long as it
        // lives.
        QCOMPARE(thread.previewedNzb(), first);
        first->~NzbFiles();
        auto* second = new (place) NzbFiles;
        QCOMPARE(static_cast<void*>(second), static_cast<void*>(first));
        second->previewRunning = true;
        // The address now holds a live NZB again, so a bare pointer comparison would take it for
        // the first. The thread has to know that the former object is gone.
        QCOMPARE(thread.previewedNzb(), nullptr);
        QVERIFY(thread.stopPreview(1000));
        // stopPreview() may clear the flag of the NZB it previewed, but this one belongs to
        // somebody else.
        QVERIFY(second->previewRunning);
        second->~NzbFiles();
    }

    // The library asks for a missing volume in wide and then in narrow
    // characters: the preview waits for each missing volume once.
    void oneWaitPerMissingVolume()
    {
        const QByteArray movie = randomBytes(250 * 1024, 23);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar", {{"movie.avi", movie}},
                            {"-v100k"}));
        const QStringList volumes = volumesOf(dir->path() + "/made");
        QCOMPARE(volumes.size(), 3);
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        QVERIFY(deliver(volumes.at(0), nzbFolder));

        ThreadStreamUnrar thread;
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        QStringList asked;
        // Each wait delivers the volume asked for, as the download would.
        thread.volumeWaiter = [&](StreamingContext*, const QString& path) {
            asked << path;
            return deliver(dir->path() + "/made/" + QFileInfo(path).fileName(), nzbFolder);
        };
        thread.start();
        QVERIFY(thread.wait(30000));
        // Exactly the second and then the third volume. A repeated request would add an entry, and
        // deliver() would fail as its target already exists.
        QCOMPARE(asked, (QStringList{nzbFolder + "/" + QFileInfo(volumes.at(1)).fileName(),
                                     nzbFolder + "/" + QFileInfo(volumes.at(2)).fileName()}));
        QCOMPARE(readFile(thread.getPreviewFolder() + "/movie.avi"), movie);
        QCOMPARE(thread.context.volumeCount, quint64(2));
        QVERIFY(thread.stopPreview(1000));
    }

    // Volumes posted with their names in another letter case (movie.part1.rar,
    // then MOVIE.PART2.RAR): the preview plays the whole file, whether they
    // were there from the start or arrive while it runs.
    void volumesNamedInAnotherCase_data()
    {
        QTest::addColumn<bool>("arriving");
        QTest::newRow("there from the start") << false;
        QTest::newRow("arriving while it runs") << true;
    }
    void volumesNamedInAnotherCase()
    {
        QFETCH(bool, arriving);
        const QByteArray movie = randomBytes(250 * 1024, 29);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/made/movie.rar", {{"movie.avi", movie}},
                            {"-v100k"}));
        const QStringList volumes = volumesOf(dir->path() + "/made");
        QCOMPARE(volumes.size(), 3);
        // Makes sure that the upper-case name, MOVIE.PART2.RAR, really differs from the one the
        // library asks for.
        QCOMPARE(QFileInfo(volumes.at(1)).fileName(), QStringLiteral("movie.part2.rar"));
        const QString nzbFolder = dir->path() + "/nzb";
        QVERIFY(QDir().mkpath(nzbFolder));
        QVERIFY(deliver(volumes.at(0), nzbFolder));
        // Copies and renames as deliver() does, but to the upper-case name, so that this volume
        // too appears complete in one step.
        const auto deliverUpper = [&](int i) {
            const QString target = nzbFolder + "/" + QFileInfo(volumes.at(i)).fileName().toUpper();
            return QFile::copy(volumes.at(i), target + ".part") && QFile::rename(target + ".part", target);
        };
        NzbFiles nzb;
        if (!arriving) {
            QVERIFY(deliverUpper(1));
            QVERIFY(deliverUpper(2));
            // With nothing left to download, the preview does not wait for a missing volume. It
            // must therefore find the upper-case files at once, or it would end with an incomplete
            // movie.
            nzb.allFilesFinished = true;
        }

        ThreadStreamUnrar thread;
        thread.setNzb(&nzb);
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        // Short pauses for both the search and the check that a volume has stopped growing, so the
        // row with arriving volumes stays quick.
        thread.context.missingVolumePollMs = 50;
        thread.context.volumeStablePollMs = 50;
        thread.setStreamFile(nzbFolder + "/" + QFileInfo(volumes.at(0)).fileName());
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        std::atomic<bool> delivered{true};
        QThread* producer = QThread::create([&] {
            if (!arriving)
                return;
            for (int i = 1; i < volumes.size(); ++i) {
                QThread::msleep(300);
                if (!deliverUpper(i))
                    delivered = false;
            }
            // The download ends a moment after its last volume.
            QThread::msleep(500);
            nzb.allFilesFinished = true;
        });
        thread.start();
        producer->start();
        QVERIFY(thread.wait(30000));
        QVERIFY(producer->wait(5000));
        delete producer;
        QVERIFY(delivered);
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(readFile(thread.getPreviewFolder() + "/movie.avi"), movie);
        QCOMPARE(thread.context.volumeCount, quint64(2));
        QVERIFY(thread.stopPreview(1000));
    }

    // A folder once deleted is forgotten: a later stop leaves the folder that
    // another preview has taken under the same number.
    void deletedFolderForgotten()
    {
        const QByteArray movie = randomBytes(20000, 11);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/in/one.rar", {{"movie.avi", movie}}, {}));
        // Runs one preview of the same small archive to its end and returns whether it ended in
        // time. Both threads go through it, so they differ only in which folder they own.
        auto runOne = [&](ThreadStreamUnrar& thread) {
            thread.rarMode = true;
            thread.context.fileToPlay = "movie.avi";
            thread.setStreamFile(dir->path() + "/in/one.rar");
            thread.start();
            return thread.wait(20000);
        };
        ThreadStreamUnrar first;
        QVERIFY(runOne(first));
        const QString folder = first.getPreviewFolder();
        QCOMPARE(QFileInfo(folder).fileName(), QString("Preview0"));
        QVERIFY(first.stopPreview(1000));
        QVERIFY(!QFileInfo::exists(folder));

        ThreadStreamUnrar second;
        QVERIFY(runOne(second));
        // The first preview gave Preview0 back, so the second takes the same number and both have
        // had the same path.
        QCOMPARE(second.getPreviewFolder(), folder);
        // A repeated stop and delete must succeed with nothing to do. If the first thread still
        // remembered the path, it would delete the second one's movie, which the next checks look
        // for.
        QVERIFY(first.stopPreview(1000));
        QVERIFY(first.deletePreviewFolder());
        QCOMPARE(readFile(folder + "/movie.avi"), movie);
        QVERIFY(TempFolderMark::isProgramMade(folder));
        QVERIFY(second.stopPreview(1000));
        QVERIFY(!QFileInfo::exists(folder));
        // The mark goes together with the folder. One left behind could make a later folder of
        // that name look like the program's own.
        QVERIFY(!QFileInfo::exists(TempFolderMark::markerPath(folder)));
    }

    // Complete archives: what is extracted, and when the player starts.
    void completeArchive_data()
    {
        QTest::addColumn<QString>("entry");  // name stored in the archive
        QTest::addColumn<QString>("fileToPlay");
        QTest::addColumn<QString>("switches");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("withPlayer");
        QTest::addColumn<bool>("extracted");
        QTest::addColumn<bool>("passError");
        QTest::newRow("single volume, player at the end") << "movie.avi"
                                                          << "movie.avi"
                                                          << ""
                                                          << "" << true << true << false;
        QTest::newRow("no player path") << "movie.avi"
                                        << "movie.avi"
                                        << ""
                                        << "" << false << true << false;
        QTest::newRow("name not in the set") << "movie.avi"
                                             << "other.avi"
                                             << ""
                                             << "" << true << false << false;
        QTest::newRow("inner folder, last component kept") << "sub/movie.avi"
                                                           << "sub/movie.avi"
                                                           << ""
                                                           << "" << true << true << false;
        QTest::newRow("password given") << "movie.avi"
                                        << "movie.avi"
                                        << "-psecret"
                                        << "secret" << true << true << false;
        // The -p switch encrypts the data but leaves the names readable, so the entry is found and
        // the missing password shows only on extraction. It is reported through signalError, while
        // the closing text stays empty.
        QTest::newRow("password missing") << "movie.avi"
                                          << "movie.avi"
                                          << "-psecret"
                                          << "" << true << false << true;
        QTest::newRow("multi-volume, all present") << "movie.avi"
                                                   << "movie.avi"
                                                   << "-v100k"
                                                   << "" << true << true << false;
    }

    void completeArchive()
    {
        QFETCH(QString, entry);
        QFETCH(QString, fileToPlay);
        QFETCH(QString, switches);
        QFETCH(QString, password);
        QFETCH(bool, withPlayer);
        QFETCH(bool, extracted);
        QFETCH(bool, passError);
        const QByteArray movie = randomBytes(230 * 1024, 13);
        const QByteArray other = randomBytes(5000, 14);
        // An empty string must not become an argument of its own, so no switch means an empty
        // list.
        QStringList sw = switches.isEmpty() ? QStringList() : QStringList{switches};
        // A second entry is added ahead of the wanted one. The preview has to pass over it, and
        // the folder listing later proves that it was not extracted.
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/in/set.rar",
                            {{"a-first.txt", other}, {entry, movie}}, sw));
        // With -v100k the files are numbered parts and set.rar itself does not exist, so the start
        // volume is taken from the listing.
        const QStringList volumes = volumesOf(dir->path() + "/in");
        QVERIFY(!volumes.isEmpty());

        ThreadStreamUnrar thread;
        prepare(thread, withPlayer);
        thread.rarMode = true;
        thread.password = password;
        thread.context.fileToPlay = fileToPlay;
        thread.setStreamFile(volumes.first());
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        QSignalSpy errors(&thread, &ThreadStreamUnrar::signalError);
        thread.start();
        QVERIFY(thread.wait(60000));
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.first().first().toString(), QString());
        QCOMPARE(!errors.isEmpty(), passError);

        const QString folder = thread.getPreviewFolder();
        const QStringList written =
                QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        const QString target = folder + "/movie.avi";
        if (extracted) {
            QCOMPARE(written, QStringList{"movie.avi"});
            QCOMPARE(readFile(target), movie);
        } else {
            // Without the password the attempt may leave a file behind, so that row does not
            // demand an empty folder. For a name that is not in the set nothing may be written.
            QVERIFY2(written.isEmpty() || passError, qPrintable(written.join(',')));
            QVERIFY(!QFileInfo::exists(target) || passError);
        }
        const bool playerExpected = withPlayer && extracted;
        QCOMPARE(thread.context.playerStarted, playerExpected);
        if (playerExpected) {
            // The script writes its line a moment after the process has started, hence the
            // polling.
            QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
            const QString start = playerStarts().first();
            const QString prefix = "--quiet --loop -- " + target + " ";
            QVERIFY2(start.startsWith(prefix), qPrintable(start));
            const qint64 sizeAtStart = start.mid(prefix.size()).toLongLong();
            // A single volume starts the player once the whole file is there;
            // with volumes it starts at the first change, while extraction goes
            // on, so only a non-empty file is certain.
            if (switches.startsWith("-v"))
                QVERIFY2(sizeAtStart > 0, qPrintable(start));
            else
                QCOMPARE(sizeAtStart, qint64(movie.size()));
        } else {
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(playerLog));
        }
        QVERIFY(thread.stopPreview(1000));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A damaged file: its error is reported with the volume, the pass goes on,
    // the run ends normally, no player is started at the end.
    void damagedFileReported()
    {
        const QByteArray movie = randomBytes(50000, 15);
        QVERIFY(makeArchive(dir->path() + "/stage", dir->path() + "/in/bad.rar", {{"movie.avi", movie}}, {}));
        const QString archive = dir->path() + "/in/bad.rar";
        QByteArray bytes = readFile(archive);
        // Looks for 64 bytes of the movie in the archive, which works because they are stored
        // uncompressed. Not finding them gives -1 and stops the test before a wrong byte is
        // changed.
        const int at = bytes.indexOf(movie.mid(20000, 64));
        QVERIFY(at > 0);
        // Flips four bits of one byte. The length and the headers stay valid, so the archive opens
        // and lists normally and the fault shows up in the checksum of the file's data.
        bytes[at + 10] = char(bytes[at + 10] ^ 0x55);
        QVERIFY(writeFile(archive, bytes));

        ThreadStreamUnrar thread;
        prepare(thread);
        thread.rarMode = true;
        thread.context.fileToPlay = "movie.avi";
        thread.setStreamFile(archive);
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        QSignalSpy errors(&thread, &ThreadStreamUnrar::signalError);
        thread.start();
        QVERIFY(thread.wait(30000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QString("ERAR_BAD_DATA %1").arg(archive));
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.first().first().toString(), QString());
        QVERIFY(!thread.context.playerStarted);
        QVERIFY(thread.stopPreview(1000));
    }

    // Entries that climb out of the folder are never written.
    void unsafeEntrySkipped()
    {
        const QByteArray movie = randomBytes(30000, 17);
        const QString archive = dir->path() + "/in/evil.rar";
        // -ma5 asks for the RAR5 format, which the patching helper expects. "xx/movie.avi" and
        // "../movie.avi" are equally long, so the name can be replaced without moving what follows
        // it.
        QVERIFY(makeArchive(dir->path() + "/stage", archive, {{"xx/movie.avi", movie}}, {"-ma5"}));
        QString error;
        QVERIFY2(patchRar5EntryName(archive, "xx/movie.avi", "../movie.avi", &error) >= 1, qPrintable(error));

        ThreadStreamUnrar thread;
        prepare(thread);
        thread.rarMode = true;
        // Asks for exactly the patched name. The entry is thus the wanted one, and it must be left
        // out for its path and not because the names differ.
        thread.context.fileToPlay = "../movie.avi";
        thread.setStreamFile(archive);
        thread.start();
        QVERIFY(thread.wait(30000));
        QVERIFY(QDir(thread.getPreviewFolder()).isEmpty());
        // From the folder Preview0 the name "../movie.avi" leads to this path, directly in the
        // base.
        QVERIFY(!QFileInfo::exists(base + "/movie.avi"));
        QVERIFY(!thread.context.playerStarted);
        QVERIFY(thread.stopPreview(1000));
    }

    // The result is the last component of the name below the preview folder, with a backslash
    // taken as a separator too. An empty component, "." or ".." gives an empty string, meaning
    // refused.
    void entryTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");  // relative to the folder, empty when refused
        QTest::newRow("plain") << "movie.avi"
                               << "movie.avi";
        QTest::newRow("inner folder") << "sub/dir/movie.avi"
                                      << "movie.avi";
        QTest::newRow("backslash folder") << "sub\\movie.avi"
                                          << "movie.avi";
        // Here the climbing name is merely cut to its last component. That such an entry is not
        // extracted at all, as unsafeEntrySkipped() shows, is decided elsewhere than in
        // entryTarget().
        QTest::newRow("climbing") << "../../movie.avi"
                                  << "movie.avi";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("dot") << "sub/."
                             << "";
        QTest::newRow("dot dot") << "sub/.."
                                 << "";
        QTest::newRow("trailing slash") << "sub/"
                                        << "";
    }

    void entryTarget()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString folder = dir->path() + "/p";
        const QString got = ThreadStreamUnrar::entryTarget(folder, name);
        QCOMPARE(got, expected.isEmpty() ? QString() : folder + "/" + expected);
    }

    // A split set whose join ends normally starts the player on the result.
    void splitPreview()
    {
        // Different sizes and contents, so parts joined in the wrong order or one of them left out
        // would fail the comparison of 3000 + 2000 = 5000 bytes.
        const QByteArray one = randomBytes(3000, 21), two = randomBytes(2000, 22);
        QVERIFY(writeFile(dir->path() + "/in/v.avi.001", one));
        QVERIFY(writeFile(dir->path() + "/in/v.avi.002", two));
        NzbFiles nzb;
        // Tells the join that no third part will come. Without it the preview would go on waiting
        // after the second.
        nzb.allFilesFinished = true;
        ThreadStreamUnrar thread;
        prepare(thread);
        thread.setNzb(&nzb);
        thread.splitMode = true;
        thread.context.fileToPlay = "v.avi";
        thread.setStreamFile(dir->path() + "/in/v.avi.001");
        QSignalSpy terminated(&thread, &ThreadStreamUnrar::signalTerminated);
        thread.start();
        QVERIFY(thread.wait(30000));
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.first().first().toString(), QString());
        const QString output = thread.getPreviewFolder() + "/v.avi";
        QCOMPARE(readFile(output), one + two);
        QVERIFY(thread.context.playerStarted);
        QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
        QVERIFY(playerStarts().first().startsWith("--quiet --loop -- " + output));
        const qint64 pid = thread.context.playerProcess;
        QVERIFY(thread.stopPreview(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), 1000);
    }

    // An unrelated process that happens to hold the recorded id is left alone.
    void unrelatedProcessNotSignalled()
    {
        QProcess other;
        other.start("sleep", {"30"});
        QVERIFY(other.waitForStarted(5000));
        // Set up by hand, as if a player had been started and its id had since passed to another
        // process. The recorded path names the player script, while the process with that id is
        // sleep.
        StreamingContext context;
        context.playerPath = player;
        context.previewFolder = dir->path() + "/p";
        context.playerStarted = true;
        context.playerProcess = other.processId();
        ThreadStreamUnrar::endPlayer(context);
        // Running into the limit is the wanted result: the process is still there 300 ms after
        // endPlayer().
        QVERIFY(!other.waitForFinished(300));
        QCOMPARE(other.state(), QProcess::Running);
        // The context is cleared even though nothing was ended, so a later stop does not try the
        // same id again.
        QVERIFY(!context.playerStarted);
        // Ends the helper process here, as it would otherwise sleep for up to 30 seconds.
        other.kill();
        other.waitForFinished(5000);
    }
};

// Defines main(), as the ThreadParity test does, so the two have to be built as separate programs.
QTEST_GUILESS_MAIN(TestThreadStreamUnrar)
#include "tst_threadstreamunrar.moc"
