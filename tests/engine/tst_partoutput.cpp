// The output of a part decoded in place: pieces go to their file at once
// when it is free, wait at the start of the connection's buffer while
// another thread writes it, and are all on the file before the part counts;
// a failed write fails its own part only; a part dropped (a stop) writes
// nothing more and never waits for the file.
#include "GatedWrite.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/OutputFileWriter.h"
#include "engine/PartOutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>

class TestPartOutput : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void interleavedPartsByteExact_data();
    void interleavedPartsByteExact();
    void piecesWaitWhileFileBusy();
    void writeErrorFailsItsOwnPart_data();
    void writeErrorFailsItsOwnPart();
    void droppedPartWritesNothingMore();
    void pieceOutsideBufferWrittenAtOnce();
    void writesEndOnAlignedBoundaries_data();
    void writesEndOnAlignedBoundaries();
};

namespace {

const QString kName = QStringLiteral("out.bin");

// Puts data as a decoder working in place would leave it: gap bytes
// behind what the output holds, then the piece.
PartOutput::Result putInPlace(PartOutput& out, QByteArray& buffer, const QByteArray& piece, qint64 offset,
                              int gap, QString* why)
{
    const int at = out.held() + gap;
    if (buffer.size() < at + piece.size())
        buffer.resize(at + piece.size());
    std::memcpy(buffer.data() + at, piece.constData(), size_t(piece.size()));
    return out.put(buffer.constData() + at, piece.size(), offset, why);
}

// Another connection writing a part of the same file, stopped at the gate.
struct BusyWriter
{
    BusyWriter(const QString& folder, qint64 offset, const QByteArray& data, int parts)
    {
        thread.reset(QThread::create([=] {
            OutputFileWriter::Target target;
            QString why;
            result = target.open(folder, kName, 0, &why);
            if (result == OutputFileWriter::Written)
                result = target.write(offset, data.constData(), data.size(), &why);
            if (result == OutputFileWriter::Written)
                target.endPart(parts);
        }));
        thread->start();
    }
    bool finish() { return thread->wait(10000); }

    std::unique_ptr<QThread> thread;
    OutputFileWriter::Result result = OutputFileWriter::OpenFailed;
};

}  // namespace

void TestPartOutput::cleanup()
{
    OutputFileWriter::setWriteFunctionForTests(OutputFileWriter::WriteFunction());
    OutputFileWriter::closeIdle(0);
}

void TestPartOutput::interleavedPartsByteExact_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("pieceBytes");
    QTest::addColumn<qint64>("holdLimit");
    QTest::addColumn<int>("writeDelayUs");  // a slow disk makes the file busy more often
    QTest::newRow("4 threads, a few pieces held") << 4 << 3000 << qint64(9000) << 300;
    QTest::newRow("8 threads, limit below a piece") << 8 << 5000 << qint64(1000) << 100;
    QTest::newRow("3 threads, everything may be held") << 3 << 7000 << qint64(1 << 20) << 0;
}

void TestPartOutput::interleavedPartsByteExact()
{
    QFETCH(int, threads);
    QFETCH(int, pieceBytes);
    QFETCH(qint64, holdLimit);
    QFETCH(int, writeDelayUs);
    OutputFileWriter::setWriteFunctionForTests([writeDelayUs](int fd, const void* d, size_t n, off_t at) {
        if (writeDelayUs)
            QThread::usleep(ulong(writeDelayUs));
        return ::pwrite(fd, d, n, at);
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const int parts = 24;
    const int partBytes = 20000;
    const QByteArray whole = TestFixtures::randomBytes(parts * partBytes, 11);

    // Each thread writes every threads-th part, last part first, in pieces
    // behind gaps of varying size.
    QList<QThread*> workers;
    QAtomicInt failures;
    for (int t = 0; t < threads; ++t) {
        workers.append(QThread::create([&, t] {
            QByteArray buffer;
            for (int p = parts - 1 - t; p >= 0; p -= threads) {
                PartOutput out(&buffer, holdLimit);
                QString why;
                if (out.open(dir.path(), kName, whole.size(), &why) != OutputFileWriter::Written)
                    failures.fetchAndAddOrdered(1);
                for (int at = 0, i = 0; at < partBytes; at += pieceBytes, ++i) {
                    const QByteArray piece = whole.mid(p * partBytes + at, qMin(pieceBytes, partBytes - at));
                    if (putInPlace(out, buffer, piece, qint64(p) * partBytes + at, (i % 3) * 17, &why) !=
                        OutputFileWriter::Written)
                        failures.fetchAndAddOrdered(1);
                    if (out.held() > holdLimit)
                        failures.fetchAndAddOrdered(1);
                }
                if (out.endPart(parts, &why) != OutputFileWriter::Written || out.held() != 0)
                    failures.fetchAndAddOrdered(1);
            }
        }));
        workers.last()->start();
    }
    for (QThread* w : workers) {
        QVERIFY(w->wait(30000));
        delete w;
    }
    QCOMPARE(failures.loadAcquire(), 0);
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)), whole);
    // The last part closed the file.
    QCOMPARE(OutputFileWriter::openFileCount(), 0);
}

void TestPartOutput::piecesWaitWhileFileBusy()
{
    GatedWrite gate;
    OutputFileWriter::setWriteFunctionForTests(gate.function());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(kName);
    const QByteArray first = TestFixtures::randomBytes(1000, 1);
    const QByteArray second = TestFixtures::randomBytes(3000, 2);

    // Another connection is writing the first part.
    gate.holdAt(0);
    BusyWriter other(dir.path(), 0, first, 2);
    QVERIFY(gate.waitUntilHeld(10000));

    // The second part's pieces wait in the buffer, moved to its start, and
    // the piece that reaches the limit waits for the file.
    QByteArray buffer;
    QString why;
    std::unique_ptr<PartOutput> out(new PartOutput(&buffer, 2500));
    QCOMPARE(out->open(dir.path(), kName, 0, &why), OutputFileWriter::Written);
    QCOMPARE(putInPlace(*out, buffer, second.left(1200), 1000, 0, &why), OutputFileWriter::Written);
    QCOMPARE(out->held(), 1200);
    QCOMPARE(putInPlace(*out, buffer, second.mid(1200, 800), 2200, 40, &why), OutputFileWriter::Written);
    QCOMPARE(out->held(), 2000);
    QCOMPARE(buffer.left(2000), second.left(2000));
    QVERIFY(gate.calls().isEmpty());

    OutputFileWriter::Result last = OutputFileWriter::OpenFailed;
    OutputFileWriter::Result ended = OutputFileWriter::OpenFailed;
    std::unique_ptr<QThread> waiting(QThread::create([&] {
        last = putInPlace(*out, buffer, second.mid(2000), 3000, 5, &why);
        if (last == OutputFileWriter::Written)
            ended = out->endPart(2, &why);
    }));
    waiting->start();
    QVERIFY(!waiting->wait(200));  // waits for the file: nothing held past the limit

    gate.open();
    QVERIFY(other.finish());
    QVERIFY(waiting->wait(10000));
    QCOMPARE(other.result, OutputFileWriter::Written);
    QCOMPARE(last, OutputFileWriter::Written);
    QCOMPARE(ended, OutputFileWriter::Written);
    QCOMPARE(out->held(), 0);
    // What was held went in one write, at the part's offset.
    const QList<GatedWrite::Call> calls = gate.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(1).offset, qint64(1000));
    QCOMPARE(calls.at(1).size, qint64(3000));
    QCOMPARE(TestFiles::readFile(path), first + second);
    QCOMPARE(OutputFileWriter::openFileCount(), 0);
}

void TestPartOutput::writeErrorFailsItsOwnPart_data()
{
    QTest::addColumn<bool>("fileBusy");    // the failing piece is held first
    QTest::addColumn<bool>("flushFirst");  // held, then written while waiting for data
    QTest::addColumn<int>("error");        // 0: the write stops short
    QTest::addColumn<QString>("text");
    QTest::newRow("written at once, I/O error") << false << false << EIO << "Input/output error";
    QTest::newRow("held, then I/O error at the end") << true << false << EIO << "Input/output error";
    QTest::newRow("held, then a short write") << true << false << 0 << "No space left on device";
    QTest::newRow("held, I/O error when the file came free") << true << true << EIO << "Input/output error";
    QTest::newRow("written at once, short write") << false << false << 0 << "No space left on device";
}

void TestPartOutput::writeErrorFailsItsOwnPart()
{
    QFETCH(bool, fileBusy);
    QFETCH(bool, flushFirst);
    QFETCH(int, error);
    QFETCH(QString, text);
    GatedWrite gate;
    OutputFileWriter::setWriteFunctionForTests(gate.function());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray good = TestFixtures::randomBytes(4000, 3);
    const QByteArray bad = TestFixtures::randomBytes(4000, 4);
    // The second part's range cannot be written.
    gate.failRange(4000, 8000, error);

    std::unique_ptr<BusyWriter> other;
    if (fileBusy) {
        gate.holdAt(0);
        other.reset(new BusyWriter(dir.path(), 0, good, 3));
        QVERIFY(gate.waitUntilHeld(10000));
    }
    QByteArray buffer;
    QString why;
    PartOutput out(&buffer, 1 << 20);
    QCOMPARE(out.open(dir.path(), kName, 0, &why), OutputFileWriter::Written);
    const OutputFileWriter::Result put = putInPlace(out, buffer, bad, 4000, 0, &why);
    OutputFileWriter::Result ended = OutputFileWriter::Written;
    if (fileBusy) {
        // Held: the failure shows when the part ends.
        QCOMPARE(put, OutputFileWriter::Written);
        QCOMPARE(out.held(), bad.size());
        gate.open();
        QVERIFY(other->finish());
        QCOMPARE(other->result, OutputFileWriter::Written);
        if (flushFirst) {
            // The failure stays with the part: nothing more is taken, and
            // its end reports it.
            QCOMPARE(out.tryFlush(nullptr), OutputFileWriter::WriteFailed);
            QVERIFY(out.hasFailed());
            QCOMPARE(out.held(), 0);
            QCOMPARE(putInPlace(out, buffer, good, 8000, 0, &why), OutputFileWriter::WriteFailed);
        }
        ended = out.endPart(3, &why);
    } else {
        QCOMPARE(put, OutputFileWriter::WriteFailed);
        QCOMPARE(out.endPart(3, nullptr), OutputFileWriter::OpenFailed);  // nothing counts
        PartOutput first(&buffer, 1 << 20);
        QString firstWhy;
        QCOMPARE(first.open(dir.path(), kName, 0, &firstWhy), OutputFileWriter::Written);
        QCOMPARE(putInPlace(first, buffer, good, 0, 0, &firstWhy), OutputFileWriter::Written);
        QCOMPARE(first.endPart(3, &firstWhy), OutputFileWriter::Written);
        QVERIFY(firstWhy.isEmpty());
    }
    if (fileBusy)
        QCOMPARE(ended, OutputFileWriter::WriteFailed);
    QVERIFY2(why.contains(text) && why.contains(kName), qPrintable(why));
    // The other part is whole; the file stays usable for the next part.
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)).left(4000), good);
    QByteArray tail = TestFixtures::randomBytes(500, 5);
    QCOMPARE(OutputFileWriter::writeAt(dir.path(), kName, 8000, tail.constData(), tail.size(), 0, 3, &why),
             OutputFileWriter::Written);
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)).mid(8000), tail);
}

void TestPartOutput::droppedPartWritesNothingMore()
{
    GatedWrite gate;
    OutputFileWriter::setWriteFunctionForTests(gate.function());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray done = TestFixtures::randomBytes(2000, 6);
    const QByteArray busy = TestFixtures::randomBytes(2000, 7);
    const QByteArray dropped = TestFixtures::randomBytes(2000, 8);
    QString why;
    // A part ended before the stop: reported written, so on the file.
    QCOMPARE(OutputFileWriter::writeAt(dir.path(), kName, 0, done.constData(), done.size(), 0, 0, &why),
             OutputFileWriter::Written);

    gate.holdAt(2000);
    BusyWriter other(dir.path(), 2000, busy, 0);
    QVERIFY(gate.waitUntilHeld(10000));
    {
        QByteArray buffer;
        PartOutput out(&buffer, 1 << 20);
        QCOMPARE(out.open(dir.path(), kName, 0, &why), OutputFileWriter::Written);
        QCOMPARE(putInPlace(out, buffer, dropped, 4000, 0, &why), OutputFileWriter::Written);
        QCOMPARE(out.held(), dropped.size());
        // The stop: the connections' files are let go and the part is
        // dropped without waiting for the busy file.
        OutputFileWriter::closeIdle(0);
    }
    gate.open();
    QVERIFY(other.finish());
    QCOMPARE(other.result, OutputFileWriter::Written);
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)), done + busy);
    for (const GatedWrite::Call& c : gate.calls())
        QVERIFY(c.offset < 4000);
}

void TestPartOutput::pieceOutsideBufferWrittenAtOnce()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray inBuffer = TestFixtures::randomBytes(300, 9);
    const QByteArray elsewhere = TestFixtures::randomBytes(500, 10);
    QByteArray buffer;
    QString why;
    PartOutput out(&buffer, 1 << 20);
    QCOMPARE(out.open(dir.path(), kName, 0, &why), OutputFileWriter::Written);
    QCOMPARE(putInPlace(out, buffer, inBuffer, 0, 0, &why), OutputFileWriter::Written);
    QCOMPARE(out.put(elsewhere.constData(), elsewhere.size(), 300, &why), OutputFileWriter::Written);
    QCOMPARE(out.held(), 0);
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)), inBuffer + elsewhere);
    QCOMPARE(out.endPart(0, &why), OutputFileWriter::Written);
}

void TestPartOutput::writesEndOnAlignedBoundaries_data()
{
    QTest::addColumn<qint64>("partOffset");
    QTest::addColumn<int>("partBytes");
    QTest::addColumn<QList<int>>("pieces");  // lengths, repeated until the part is whole
    QTest::addColumn<qint64>("holdLimit");
    QTest::addColumn<bool>("flushBetween");  // the connection waits for data after each piece
    QTest::addColumn<qint64>("alignment");   // where every write but the last ends
    const qint64 limit = 128 * 1024;
    QTest::newRow("aligned part, odd pieces")
            << qint64(716800) << 716800 << QList<int>{125001, 130999, 65537} << limit << false << qint64(65536);
    QTest::newRow("part starting inside a page")
            << qint64(768000) << 300000 << QList<int>{70000, 99999} << limit << false << qint64(65536);
    QTest::newRow("part starting inside a block")
            << qint64(1000) << 400000 << QList<int>{131072, 65536} << limit << false << qint64(65536);
    QTest::newRow("a small limit: page boundaries")
            << qint64(716800) << 300000 << QList<int>{13000, 20001} << qint64(12000) << false << qint64(4096);
    QTest::newRow("written while waiting for data")
            << qint64(716800) << 600000 << QList<int>{100000, 90001} << limit << true << qint64(65536);
}

void TestPartOutput::writesEndOnAlignedBoundaries()
{
    QFETCH(qint64, partOffset);
    QFETCH(int, partBytes);
    QFETCH(QList<int>, pieces);
    QFETCH(qint64, holdLimit);
    QFETCH(bool, flushBetween);
    QFETCH(qint64, alignment);
    GatedWrite gate;
    OutputFileWriter::setWriteFunctionForTests(gate.function());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray part = TestFixtures::randomBytes(partBytes, 12);
    QByteArray buffer;
    QString why;
    PartOutput out(&buffer, holdLimit);
    QCOMPARE(out.open(dir.path(), kName, 0, &why), OutputFileWriter::Written);
    for (int at = 0, i = 0; at < partBytes; ++i) {
        const int n = qMin(pieces.at(i % pieces.size()), partBytes - at);
        QCOMPARE(putInPlace(out, buffer, part.mid(at, n), partOffset + at, (i % 2) * 9, &why),
                 OutputFileWriter::Written);
        at += n;
        if (flushBetween)
            QCOMPARE(out.tryFlush(&why), OutputFileWriter::Written);
        // The file is free: no more than the way to the next boundary waits.
        QVERIFY2(out.held() < 65536 && out.held() <= holdLimit, qPrintable(QString::number(out.held())));
    }
    QCOMPARE(out.endPart(1, &why), OutputFileWriter::Written);
    QCOMPARE(out.held(), 0);

    // Every write but the part's last ends on a boundary, and they follow
    // each other without a gap or an overlap.
    const QList<GatedWrite::Call> calls = gate.calls();
    QVERIFY(!calls.isEmpty());
    qint64 next = partOffset;
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls.at(i).offset, next);
        next += calls.at(i).size;
        if (i + 1 < calls.size())
            QVERIFY2(next % alignment == 0, qPrintable(QStringLiteral("write %1 ends at %2").arg(i).arg(next)));
    }
    QCOMPARE(next, partOffset + partBytes);
    QCOMPARE(TestFiles::readFile(dir.filePath(kName)).mid(int(partOffset)), part);
}

QTEST_GUILESS_MAIN(TestPartOutput)
#include "tst_partoutput.moc"
