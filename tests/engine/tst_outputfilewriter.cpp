// The one writer per output file: parts from several threads land at their
// offsets in one open file, which closes when complete; a file replaced,
// removed or swapped for a link on disk is never written through the old
// handle; write errors are reported.
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/OutputFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <memory>

// Writes parts through OutputFileWriter and checks both the bytes on disk and how many files stay
// open. The open files are shared by the whole process and reached by folder and name, so threads
// writing to one name meet in one file. A file closes once the announced number of parts is in;
// with no number announced it stays open until closed by name or for being idle. The tests cover
// parallel writes, a name changed on disk between two writes, idle closing and a write that stops
// short.
class TestOutputFileWriter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each data row. A file left open by one row, as with an unknown
    // count, would otherwise add to the next row's openFileCount.
    void cleanup() { OutputFileWriter::closeIdle(0); }
    void partsFromManyThreads_data();
    void partsFromManyThreads();
    void fileChangedOnDiskIsReopened_data();
    void fileChangedOnDiskIsReopened();
    void idleFilesClosed();
    void shortWriteFails();
};

void TestOutputFileWriter::partsFromManyThreads_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<int>("expected");  // parts announced; 0 = unknown
    QTest::addColumn<qint64>("reserve");
    QTest::addColumn<int>("pieces");  // per part: 1 = one writeAt, else through a Target
    QTest::newRow("complete, reserved") << 24 << 24 << qint64(24 * 5000) << 1;
    QTest::newRow("complete, nothing reserved") << 24 << 24 << qint64(0) << 1;
    QTest::newRow("count unknown") << 12 << 0 << qint64(12 * 5000) << 1;
    // Parts arriving in pieces: the file is looked up once per part and the
    // part counts once, whatever the number of pieces.
    QTest::newRow("in pieces, complete") << 24 << 24 << qint64(24 * 5000) << 7;
    QTest::newRow("in pieces, count unknown") << 12 << 0 << qint64(0) << 3;
}

void TestOutputFileWriter::partsFromManyThreads()
{
    QFETCH(int, parts);
    QFETCH(int, expected);
    QFETCH(qint64, reserve);
    QFETCH(int, pieces);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int partSize = 5000;
    const QByteArray whole = TestFixtures::randomBytes(parts * partSize, 7);

    // Four threads, each writing every fourth part, last part first.
    QList<QThread*> threads;
    // The threads count their failures here for the main thread to check, because a Qt Test macro
    // inside the lambda would merely return from the lambda.
    QAtomicInt failures;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it while the threads run.
        threads.append(QThread::create([&, t] {
            // With 24 parts, thread 0 writes 23, 19 and so on to 3, and thread 3 writes 20 down to
            // 0, so each part has one writer. Starting at the back makes early writes land past
            // the end of a file with nothing reserved.
            for (int p = parts - 1 - t; p >= 0; p -= 4) {
                QString why;
                if (pieces == 1) {
                    if (OutputFileWriter::writeAt(dir.path(), QStringLiteral("out.bin"), qint64(p) * partSize,
                                                  whole.constData() + p * partSize, partSize, reserve,
                                                  expected, &why) != OutputFileWriter::Written)
                        failures.fetchAndAddOrdered(1);
                    continue;
                }
                // One Target serves one part: open once, write its pieces, then endPart once.
                OutputFileWriter::Target target;
                if (target.open(dir.path(), QStringLiteral("out.bin"), reserve, &why) !=
                    OutputFileWriter::Written)
                    failures.fetchAndAddOrdered(1);
                // Rounded up so the pieces cover the part: 5000 bytes in 7 pieces gives steps of
                // 715, six of them full and a last one of 710.
                const int step = (partSize + pieces - 1) / pieces;
                for (int at = 0; at < partSize; at += step) {
                    const int n = qMin(step, partSize - at);
                    if (target.write(qint64(p) * partSize + at, whole.constData() + p * partSize + at, n,
                                     &why) != OutputFileWriter::Written)
                        failures.fetchAndAddOrdered(1);
                    // Not complete before its last piece.
                    if (expected && OutputFileWriter::openFileCount() != 1)
                        failures.fetchAndAddOrdered(1);
                }
                // The part is counted here, not in write. While this thread has yet to count its
                // own part the total cannot be reached, which is why the loop can insist on one
                // open file.
                target.endPart(expected);
            }
        }));
        threads.last()->start();
    }
    for (QThread* t : threads) {
        QVERIFY(t->wait(10000));
        delete t;
    }
    QCOMPARE(failures.loadAcquire(), 0);
    // With an unknown count the file is still open at this point, so the bytes must be readable
    // without a close.
    QCOMPARE(TestFiles::readFile(dir.filePath(QStringLiteral("out.bin"))), whole);
    // Complete: closed. Count unknown: kept open until idle.
    QCOMPARE(OutputFileWriter::openFileCount(), expected ? 0 : 1);
}

void TestOutputFileWriter::fileChangedOnDiskIsReopened_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("secondWritten");
    QTest::addColumn<QByteArray>("onDisk");  // content at the name afterwards
    QTest::addColumn<QByteArray>("victim");  // what the link's target holds afterwards
    // The new file starts empty and the second part goes to offset 4, so the gap reads as zeros
    // and AAAA is not carried over. The length is given because the literal holds NUL bytes.
    QTest::newRow("removed") << "remove" << true << QByteArray("\0\0\0\0BBBB", 8) << QByteArray();
    // The replacement is opened without being emptied: newf stays and BBBB follows it.
    QTest::newRow("replaced") << "replace" << true << QByteArray("newfBBBB") << QByteArray();
    QTest::newRow("renamed away") << "rename" << true << QByteArray("\0\0\0\0BBBB", 8) << QByteArray();
    QTest::newRow("link planted") << "link" << false << QByteArray("<unreadable>") << QByteArray("keep");
}

void TestOutputFileWriter::fileChangedOnDiskIsReopened()
{
    QFETCH(QString, change);
    QFETCH(bool, secondWritten);
    QFETCH(QByteArray, onDisk);
    QFETCH(QByteArray, victim);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QString why;
    // Two parts are announced and one is written, so the file is still open when its name is
    // changed below.
    QCOMPARE(OutputFileWriter::writeAt(dir.path(), QStringLiteral("f.bin"), 0, "AAAA", 4, 0, 2, &why),
             OutputFileWriter::Written);
    QCOMPARE(OutputFileWriter::openFileCount(), 1);

    const QString other = dir.filePath(QStringLiteral("victim"));
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("replace")) {
        QVERIFY(QFile::remove(path));
        // Closes at the end of this block, so newf is on disk before the second write.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("newf"), qint64(4));
    } else if (change == QLatin1String("rename")) {
        // An open handle follows the renamed file, so a write through it would end up in moved.
        QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("moved"))));
    } else {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write("keep"), qint64(4));
        f.close();
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::link(other, path));
    }

    const OutputFileWriter::Result r =
            OutputFileWriter::writeAt(dir.path(), QStringLiteral("f.bin"), 4, "BBBB", 4, 0, 2, &why);
    QCOMPARE(r == OutputFileWriter::Written, secondWritten);
    if (!secondWritten) {
        QCOMPARE(r, OutputFileWriter::OpenFailed);
        // OpenFailed, not WriteFailed: the link is refused before any byte goes out, and the
        // reason has to mention it.
        QVERIFY2(why.contains(QLatin1String("link")), qPrintable(why));
        QCOMPARE(TestFiles::readFile(other), victim);
    } else {
        QCOMPARE(TestFiles::readFile(path), onDisk);
    }
    // Still just the first part, which shows that BBBB did not go through the old handle.
    if (change == QLatin1String("rename"))
        QCOMPARE(TestFiles::readFile(dir.filePath(QStringLiteral("moved"))), QByteArray("AAAA"));
}

void TestOutputFileWriter::idleFilesClosed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    // Five parts are announced for each file, so one part leaves both open.
    QCOMPARE(OutputFileWriter::writeAt(dir.path(), QStringLiteral("a"), 0, "x", 1, 0, 5, &why),
             OutputFileWriter::Written);
    QCOMPARE(OutputFileWriter::writeAt(dir.path(), QStringLiteral("b"), 0, "y", 1, 0, 5, &why),
             OutputFileWriter::Written);
    QCOMPARE(OutputFileWriter::openFileCount(), 2);
    OutputFileWriter::closeIdle(60000);  // both just used
    QCOMPARE(OutputFileWriter::openFileCount(), 2);
    OutputFileWriter::closeFile(dir.path(), QStringLiteral("a"));
    QCOMPARE(OutputFileWriter::openFileCount(), 1);
    // Longer than the 10 ms limit that follows, so b counts as idle by then.
    QTest::qWait(30);
    OutputFileWriter::closeIdle(10);
    QCOMPARE(OutputFileWriter::openFileCount(), 0);
}

void TestOutputFileWriter::shortWriteFails()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A file size limit makes the write stop short, as a full disk would.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an
    // error instead, so this must come before the limit is set.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone; with the hard limit untouched, the old value can be put back.
    // Of the 10000 bytes at most 4096 fit.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray data(10000, 'z');
    QString why;
    const OutputFileWriter::Result r = OutputFileWriter::writeAt(dir.path(), QStringLiteral("big"), 0,
                                                                 data.constData(), data.size(), 0, 1, &why);
    // Restored before the checks, since a failing one returns at once and would leave the limit on
    // the rest of the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QCOMPARE(r, OutputFileWriter::WriteFailed);
    QVERIFY(!why.isEmpty());
    // The failed file is not kept open for the next part.
    QCOMPARE(OutputFileWriter::openFileCount(), 0);
}

QTEST_GUILESS_MAIN(TestOutputFileWriter)
#include "tst_outputfilewriter.moc"
