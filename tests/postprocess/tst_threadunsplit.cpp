#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "TestFiles.h"
#include "TestFixtures.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/ThreadUnsplit.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

// Writes an XtremSplit set cut into the given sizes; returns the joined data.
QByteArray writeXtremSet(const QString& folder, const QString& base, const QByteArray& outName,
                         const QList<int>& sizes, QStringList* paths)
{
    QByteArray all;
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray data = randomBytes(sizes.at(i), quint32(qHash(base) + i));
        const QString path = folder + "/" + base + "." + AbstractSplit::partSuffix(quint64(i + 1)) + ".xtm";
        all += data;
        if (i == 0)
            writeFile(path, xtremFirstPart(outName, quint32(sizes.size()), 0, data));
        else
            writeFile(path, data);
        paths->append(path);
    }
    // The header's total is known only now: rewrite the first part.
    writeFile(paths->at(paths->size() - sizes.size()),
              xtremFirstPart(outName, quint32(sizes.size()), quint64(all.size()), all.left(sizes.at(0))));
    return all;
}

UnsplitJob makeJob(quint32 id, const QString& source, const QString& destination)
{
    UnsplitJob job;
    job.jobId = id;
    job.workFolder = source;
    job.targetFolder = destination;
    return job;
}

}  // namespace

class TestThreadUnsplit : public QObject
{
    Q_OBJECT

    ThreadUnsplit* worker = nullptr;
    QStringList events;

private slots:
    void init()
    {
        worker = new ThreadUnsplit;
        events.clear();
        connect(worker, &ThreadUnsplit::UpdateProgressSignal, this,
                [this](quint32 id, quint32 part, quint32 parts) {
                    events << QString("progress %1 %2/%3").arg(id).arg(part).arg(parts);
                });
        connect(worker, &ThreadUnsplit::unsplitDoneSignal, this,
                [this](const UnsplitJob& job, int code, const QString&) {
                    events << QString("done %1 %2").arg(job.jobId).arg(code);
                });
    }

    void cleanup()
    {
        worker->stopRequested = true;
        QVERIFY(worker->wait(20000));
        delete worker;
        worker = nullptr;
    }

    void twoSetsJoinedInOrder()
    {
        QTemporaryDir dir;
        QStringList parts;
        const QByteArray a = writeXtremSet(dir.path() + "/in", "a", "a.bin", {700, 300, 20}, &parts);
        const QByteArray b = writeXtremSet(dir.path() + "/in", "b", "b.bin", {500, 5}, &parts);
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        worker->start(QThread::NormalPriority);
        worker->addJob(makeJob(7, dir.path() + "/in", dir.path() + "/out"));
        QVERIFY(done.wait(10000));
        QCOMPARE(done.size(), 1);
        const UnsplitJob job = done.first().at(0).value<UnsplitJob>();
        QCOMPARE(done.first().at(1).toInt(), 0);
        QVERIFY(done.first().at(2).toString().isEmpty());
        QCOMPARE(job.joinedParts, parts);
        QVERIFY(job.pendingSets.isEmpty());
        QCOMPARE(readFile(dir.path() + "/out/a.bin"), a);
        QCOMPARE(readFile(dir.path() + "/out/b.bin"), b);
        for (const QString& p : parts)
            QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
        QCOMPARE(events, (QStringList{"progress 7 1/3", "progress 7 2/3", "progress 7 3/3", "progress 7 1/2",
                                      "progress 7 2/2", "done 7 0"}));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("layout");  // which files the source holds
        QTest::addColumn<bool>("deleteParts");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("kept");  // files that must remain in the source
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QStringList>("pending");
        QTest::newRow("xtrem set only, plain set untouched")
                << "xtrem+plain" << true << 0 << "" << QStringList{"y.001"} << QStringList{"x.bin"}
                << QStringList{};
        QTest::newRow("parts kept on request")
                << "plain" << false << 0 << "" << QStringList{"m.avi.001", "m.avi.002"}
                << QStringList{"m.avi"} << QStringList{};
        QTest::newRow("missing folder") << "none" << true << 1 << "Unsplit: no split file found"
                                        << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("empty folder") << "empty" << true << 1 << "Unsplit: no split file found"
                                      << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("no destination")
                << "plain, no destination" << true << 2 << "Unsplit: no extract path!"
                << QStringList{"m.avi.001", "m.avi.002"} << QStringList{} << QStringList{"m.avi.001"};
        QTest::newRow("second set fails")
                << "good+gap" << true << 2 << "Unsplit: part b.003 is missing"
                << QStringList{"b.001", "b.002", "b.004"} << QStringList{"a"} << QStringList{"b.001"};
    }

    void outcomes()
    {
        QFETCH(QString, layout);
        QFETCH(bool, deleteParts);
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, pending);
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        QString destination = dir.path() + "/out";
        QStringList parts;
        if (layout == "xtrem+plain") {
            writeXtremSet(in, "x", "x.bin", {300, 30}, &parts);
            QVERIFY(writeFile(in + "/y.001", "plain"));
        } else if (layout.startsWith("plain")) {
            QVERIFY(writeFile(in + "/m.avi.001", "one"));
            QVERIFY(writeFile(in + "/m.avi.002", "two"));
            if (layout.endsWith("no destination"))
                destination.clear();
        } else if (layout == "empty") {
            QVERIFY(QDir().mkpath(in));
        } else if (layout == "good+gap") {
            for (const QString name : {"a.001", "a.002", "b.001", "b.002", "b.004"})
                QVERIFY(writeFile(in + "/" + name, name.toLatin1()));
        }
        worker->deleteSourceFiles = deleteParts;
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        worker->start(QThread::NormalPriority);
        worker->addJob(makeJob(3, in, destination));
        QVERIFY(done.wait(10000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toInt(), code);
        QCOMPARE(done.first().at(2).toString(), text);
        const UnsplitJob job = done.first().at(0).value<UnsplitJob>();
        QStringList pendingNames;
        for (const QString& p : job.pendingSets)
            pendingNames << QFileInfo(p).fileName();
        QCOMPARE(pendingNames, pending);
        QStringList left = QDir(in).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left, kept);
        QCOMPARE(QDir(dir.path() + "/out").entryList(QDir::Files, QDir::Name), outputs);
        if (layout == "good+gap") {
            QCOMPARE(readFile(dir.path() + "/out/a"), QByteArray("a.001a.002"));
            QCOMPARE(job.joinedParts, (QStringList{in + "/a.001", in + "/a.002"}));
        }
    }

    void jobsBeforeStartDroppedAfterStartJoined()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/in/s.001", "data"));
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        worker->addJob(makeJob(1, dir.path() + "/in", dir.path() + "/early"));
        worker->start(QThread::NormalPriority);
        worker->addJob(makeJob(2, dir.path() + "/in", dir.path() + "/late"));
        QVERIFY(done.wait(10000));
        QTest::qWait(400);  // a dropped job would have been reported by now
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).value<UnsplitJob>().jobId, quint32(2));
        QVERIFY(!QFileInfo::exists(dir.path() + "/early"));
        QCOMPARE(readFile(dir.path() + "/late/s"), QByteArray("data"));
    }

    void stopEndsTheRunningJob()
    {
        QTemporaryDir dir;
        for (int n = 1; n <= 6; ++n)
            QVERIFY(writeFile(dir.path() + "/in/big." + AbstractSplit::partSuffix(quint64(n)),
                              randomBytes(3 * 1024 * 1024, quint32(n))));
        QVERIFY(writeFile(dir.path() + "/in2/other.001", "x"));
        // Ask for the stop as soon as the first part is opened: the join ends
        // between two blocks, as failed, and leaves no partial output.
        connect(
                worker, &ThreadUnsplit::UpdateProgressSignal, worker,
                [this](quint32, quint32, quint32) { worker->stopRequested = true; }, Qt::DirectConnection);
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        worker->addJob(makeJob(0, QString(), QString()));  // dropped by start
        worker->start(QThread::NormalPriority);
        worker->addJob(makeJob(5, dir.path() + "/in", dir.path() + "/out"));
        worker->addJob(makeJob(6, dir.path() + "/in2", dir.path() + "/out2"));
        QVERIFY(worker->wait(20000));
        QCoreApplication::processEvents();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(0).value<UnsplitJob>().jobId, quint32(5));
        QCOMPARE(done.first().at(1).toInt(), 2);
        QCOMPARE(done.first().at(2).toString(), QStringLiteral("Unsplit: stopped"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/out/big"));
        QVERIFY(QFileInfo::exists(dir.path() + "/in/big.006"));  // parts kept
        QVERIFY(!QFileInfo::exists(dir.path() + "/out2"));
    }
};

QTEST_GUILESS_MAIN(TestThreadUnsplit)
#include "tst_threadunsplit.moc"
