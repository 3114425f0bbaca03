/*
 * Tests the joins that write a split set into a preview file while later parts may still be
 * arriving. The tests put numbered parts into a temporary folder, fill a StreamingContext and call
 * unsplitStream on a GenericSplit or XtremSplit, then check the joined file, the error text or the
 * player's log. Where a part has to be awaited, the join runs on a worker thread while the test
 * thread supplies the part or asks for a stop. Each test row gets a new folder, so logs and parts
 * do not carry over.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/NzbFiles.h"
#include "postprocess/GenericSplit.h"
#include "postprocess/StreamingContext.h"
#include "postprocess/XtremSplit.h"

using namespace TestFixtures;
using TestFiles::writeFile;

// The streaming joins with a stand-in player: a script that logs its
// arguments and the size the played file had when it was started.
class TestSplitStream : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString playerLog;
    QString player;

    QStringList playerStarts() const
    {
        // The script ends each entry with a newline; skipping empty parts drops the empty piece
        // after the last one, so the list size equals the number of starts logged.
        const QString text = QString::fromUtf8(readFile(playerLog));
        return text.split('\n', Qt::SkipEmptyParts);
    }

    // The join keeps working with this context and the NzbFiles behind it, so both must outlive
    // the unsplitStream call. A null nzb is used where no download state should end the wait.
    void prepare(StreamingContext& context, NzbFiles* nzb)
    {
        context.playerPath = player;
        context.previewFolder = dir->path() + "/preview";
        context.nzb = nzb;
    }

private slots:
    // QtTest calls this before every test function and every data row. Resetting the pointer also
    // deletes the previous folder, along with its log.
    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        playerLog = dir->path() + "/player.log";
        player = dir->path() + "/player.sh";
        // The fourth argument is the played file. Its size is taken when the script runs, which
        // shows how much had been joined by then.
        QVERIFY(writeScript(player,
                            "echo \"$1 $2 $3 $(stat -c %s \"$4\") $4\" >> '" + playerLog.toUtf8() + "'\n"));
    }

    void genericCompleteSet_data()
    {
        QTest::addColumn<bool>("withPlayer");
        QTest::newRow("player") << true;
        QTest::newRow("no player") << false;
    }

    void genericCompleteSet()
    {
        QFETCH(bool, withPlayer);
        const QByteArray one = randomBytes(3000, 1), two = randomBytes(2000, 2);
        QVERIFY(writeFile(dir->path() + "/in/v.avi.001", one));
        QVERIFY(writeFile(dir->path() + "/in/v.avi.002", two));
        NzbFiles nzb;
        nzb.allFilesFinished = true;
        StreamingContext context;
        prepare(context, &nzb);
        if (!withPlayer)
            context.playerPath.clear();
        // Only the first part is named; the join finds v.avi.002 by itself, which the partFiles
        // count of 2 confirms.
        GenericSplit split(dir->path() + "/in/v.avi.001");
        QVERIFY2(split.unsplitStream(&context), qPrintable(split.errorText));
        const QString output = context.previewFolder + "/v.avi";
        QCOMPARE(readFile(output), one + two);
        QCOMPARE(split.partFiles.size(), 2);
        QVERIFY(context.awaitedVolume.isEmpty());
        QCOMPARE(context.playerStarted, withPlayer);
        if (withPlayer) {
            // The script is a separate process and may log after unsplitStream has returned, so
            // the log is polled.
            QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
            QCOMPARE(playerStarts().first(), QString("--quiet --loop -- 5000 ") + output);
            QVERIFY(context.playerProcess > 0);
        } else {
            // Absence can't be polled for, so an unwanted start gets 300 ms to show up in the log.
            QTest::qWait(300);
            QVERIFY(!QFileInfo::exists(playerLog));
        }
    }

    void genericWaitsForTheNextPart()
    {
        const QByteArray one = randomBytes(1500, 3), two = randomBytes(700, 4);
        QVERIFY(writeFile(dir->path() + "/in/w.mkv.001", one));
        NzbFiles nzb;
        StreamingContext context;
        prepare(context, &nzb);
        GenericSplit split(dir->path() + "/in/w.mkv.001");
        std::atomic<bool> result{false};
        // unsplitStream blocks while it awaits a part, so it needs its own thread. The lambda
        // holds references to locals, so the thread must have ended before they go out of scope.
        QThread* thread = QThread::create([&] { result = split.unsplitStream(&context); });
        thread->start();
        // The player starts on the first part while the second is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
        QVERIFY(playerStarts().first().startsWith("--quiet --loop -- 1500 "));
        QVERIFY(!thread->isFinished());
        QVERIFY(writeFile(dir->path() + "/in/w.mkv.002", two));
        // Set only after the second part is on disk. In the other order the join could see a
        // finished download without that part and end too early.
        nzb.allFilesFinished = true;
        QVERIFY(thread->wait(20000));
        delete thread;
        QVERIFY2(result, qPrintable(split.errorText));
        QCOMPARE(readFile(context.previewFolder + "/w.mkv"), one + two);
        QVERIFY(context.awaitedVolume.isEmpty());
        // The arrival of the second part must not start the player again.
        QCOMPARE(playerStarts().size(), 1);
    }

    void xtremCapitalsWaitsForTheNextPart()
    {
        const QByteArray data = randomBytes(2000, 5);
        // The first part carries the output name, the part count 2 and the full size 2000 ahead of
        // its 1200 data bytes. The other 800 bytes follow as plain data in part two.
        QVERIFY(writeFile(dir->path() + "/in/CLIP.001.XTM",
                          xtremFirstPart("clip.avi", 2, 2000, data.left(1200))));
        NzbFiles nzb;
        StreamingContext context;
        prepare(context, &nzb);
        XtremSplit split(dir->path() + "/in/CLIP.001.XTM");
        std::atomic<bool> result{false};
        QThread* thread = QThread::create([&] { result = split.unsplitStream(&context); });
        thread->start();
        // The second part lands while it is awaited, in the set's capitals.
        QTest::qWait(500);
        QVERIFY(!thread->isFinished());
        QVERIFY(writeFile(dir->path() + "/in/CLIP.002.XTM", data.mid(1200)));
        nzb.allFilesFinished = true;
        QVERIFY(thread->wait(20000));
        delete thread;
        QVERIFY2(result, qPrintable(split.errorText));
        QCOMPARE(readFile(context.previewFolder + "/clip.avi"), data);
        QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
    }

    void stopEndsTheWait()
    {
        QVERIFY(writeFile(dir->path() + "/in/s.avi.001", "abc"));
        StreamingContext context;
        prepare(context, nullptr);  // no NZB: only a stop ends the wait
        context.playerPath.clear();
        GenericSplit split(dir->path() + "/in/s.avi.001");
        // Starts as true, so the false checked at the end can only come from unsplitStream.
        std::atomic<bool> result{true};
        QThread* thread = QThread::create([&] { result = split.unsplitStream(&context); });
        thread->start();
        QTest::qWait(500);
        QVERIFY(!thread->isFinished());
        QElapsedTimer timer;
        timer.start();
        context.stopRequested.storeRelease(1);
        QVERIFY(thread->wait(5000));
        // The stop has to be noticed within two seconds, well inside the five allowed for the
        // thread to end.
        QVERIFY(timer.elapsed() < 2000);
        delete thread;
        QVERIFY(!result);
        QCOMPARE(split.errorText, QString("Unsplit: preview stopped"));
    }

    void genericGapAfterDownloadEnds()
    {
        // Each part holds its own name as content. With g.004 present, the absent g.003 is a gap
        // and not the end of the set.
        for (const char* name : {"g.001", "g.002", "g.004"})
            QVERIFY(writeFile(dir->path() + "/in/" + name, name));
        NzbFiles nzb;
        nzb.allFilesFinished = true;
        StreamingContext context;
        prepare(context, &nzb);
        GenericSplit split(dir->path() + "/in/g.001");
        QVERIFY(!split.unsplitStream(&context));
        QCOMPARE(split.errorText, QString("Unsplit: part g.003 is missing"));
        QVERIFY(!QFileInfo::exists(context.previewFolder + "/g"));
        // A player started on the first parts writes its line on its own
        // time; wait for it so it does not land after the folder went.
        if (context.playerStarted)
            QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
    }

    void xtremStream_data()
    {
        QTest::addColumn<int>("present");  // parts written, of 3
        QTest::addColumn<bool>("ok");
        QTest::newRow("complete") << 3 << true;
        QTest::newRow("last part never came") << 2 << false;
    }

    void xtremStream()
    {
        QFETCH(int, present);
        QFETCH(bool, ok);
        const QByteArray data = randomBytes(3000, 9);
        QVERIFY(writeFile(dir->path() + "/in/c.001.xtm",
                          xtremFirstPart("clip.avi", 3, 3000, data.left(1000))));
        QVERIFY(writeFile(dir->path() + "/in/c.002.xtm", data.mid(1000, 1000)));
        // The declared size is 3000 and the parts hold 1000 each, so the 12 extra bytes must not
        // reach the output.
        if (present == 3)
            QVERIFY(writeFile(dir->path() + "/in/c.003.xtm", data.mid(2000) + "tail ignored"));
        NzbFiles nzb;
        nzb.allFilesFinished = true;
        StreamingContext context;
        prepare(context, &nzb);
        XtremSplit split(dir->path() + "/in/c.001.xtm");
        QCOMPARE(split.unsplitStream(&context), ok);
        QVERIFY(context.playerStarted);
        QTRY_COMPARE_WITH_TIMEOUT(playerStarts().size(), 1, 5000);
        // Started once the second part was in, never on the first alone.
        QVERIFY2(!playerStarts().first().startsWith("--quiet --loop -- 1000 "),
                 qPrintable(playerStarts().first()));
        if (ok) {
            QCOMPARE(readFile(context.previewFolder + "/clip.avi"), data);
        } else {
            // The first part declares three parts, so a missing last one is an error here,
            // although no later part reveals a gap.
            QCOMPARE(split.errorText, QString("Unsplit: Error while opening file: c.003.xtm"));
            QVERIFY(context.awaitedVolume.isEmpty());
        }
    }
};

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSplitStream)
#include "tst_splitstream.moc"
