#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/JobJournal.h"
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

QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

JobJournal::Entry identityOf(const QString& path, const QString& notedPath)
{
    JobJournal::Entry entry;
    JobJournal::identify(path, &entry);
    entry.path = notedPath;
    return entry;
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
        worker->requestStop();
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
        QList<QVariant> done;
        QVERIFY(runJob(makeJob(7, dir.path() + "/in", dir.path() + "/out"), &done));
        const UnsplitJob job = done.at(0).value<UnsplitJob>();
        QCOMPARE(done.at(1).toInt(), 0);
        QVERIFY(done.at(2).toString().isEmpty());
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
        QTest::newRow("gap in a set named with brackets")
                << "bracketed gap" << true << 2 << "Unsplit: part [grp] m [1].003 is missing"
                << QStringList{"[grp] m [1].001", "[grp] m [1].002", "[grp] m [1].004"} << QStringList{}
                << QStringList{"[grp] m [1].001"};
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
        } else if (layout == "bracketed gap") {
            for (const QString name : {"[grp] m [1].001", "[grp] m [1].002", "[grp] m [1].004"})
                QVERIFY(writeFile(in + "/" + name, name.toLatin1()));
        } else if (layout == "good+gap") {
            for (const QString name : {"a.001", "a.002", "b.001", "b.002", "b.004"})
                QVERIFY(writeFile(in + "/" + name, name.toLatin1()));
        }
        worker->deleteSourceFiles = deleteParts;
        QList<QVariant> done;
        QVERIFY(runJob(makeJob(3, in, destination), &done));
        QCOMPARE(done.at(1).toInt(), code);
        QCOMPARE(done.at(2).toString(), text);
        const UnsplitJob job = done.at(0).value<UnsplitJob>();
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
        QVERIFY(waitForSignals(done, 1, 10000));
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

    // The job's NZB is deleted while its join runs (inside its first set,
    // or as its second set begins): the delete removed the journal, which
    // stays removed; a set not whole never lands, and its parts stay.
    void removedJobWritesNothingMore_data()
    {
        QTest::addColumn<int>("atSet");
        QTest::newRow("inside the first set") << 1;
        QTest::newRow("as the second set begins") << 2;
    }

    void removedJobWritesNothingMore()
    {
        QFETCH(int, atSet);
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        for (int n = 1; n <= 4; ++n) {
            QVERIFY(writeFile(in + "/big." + AbstractSplit::partSuffix(quint64(n)),
                              randomBytes(3 * 1024 * 1024, quint32(n))));
            QVERIFY(writeFile(in + "/huge." + AbstractSplit::partSuffix(quint64(n)),
                              randomBytes(3 * 1024 * 1024, quint32(10 + n))));
        }
        QVERIFY(JobJournal::update(in, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Par2Done;
            return true;
        }));
        UnsplitJob job = makeJob(7, in, out);
        job.journaled = true;
        job.removed = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<std::atomic<bool>> removed = job.removed;
        int setsBegun = 0;
        connect(
                worker, &ThreadUnsplit::UpdateProgressSignal, worker,
                [&](quint32, quint32 part, quint32) {
                    if (part != 1 || ++setsBegun != atSet)
                        return;
                    *removed = true;
                    JobJournal::remove(in);
                },
                Qt::DirectConnection);
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        worker->start(QThread::NormalPriority);
        worker->addJob(job);
        QVERIFY(waitForSignals(done, 1, 30000));
        QTest::qWait(200);
        QCOMPARE(setsBegun, atSet);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.first().at(1).toInt(), 2);
        QVERIFY2(!QFileInfo::exists(JobJournal::pathFor(in)), "the journal came back");
        // Only a set whole before the delete was placed (its parts gone).
        const QStringList placed = allEntries(out);
        QCOMPARE(placed.size(), atSet - 1);
        const QStringList left = allEntries(in);
        QCOMPARE(left.size(), atSet == 1 ? 8 : 4);
        for (const QString& name : left)
            QVERIFY2(!placed.contains(QFileInfo(name).completeBaseName()), qPrintable(name));
    }

    // What a killed run of the NZB's join left: hidden files it was writing
    // (one noted with its identity, one killed before it could be) and files
    // it had placed (one killed right after the rename, so noted under its
    // hidden name). Beside them, the user's file of an output's name and a
    // hidden file of the user's that looks like a join's.
    void interruptedRunLeftoversRecognised()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QStringList parts;
        const QByteArray x = writeXtremSet(in, "x", "x.bin", {600, 200}, &parts);
        const QByteArray m = writeXtremSet(in, "m", "m.avi", {500, 400}, &parts);
        QVERIFY(writeFile(out + "/.gwpart-0a1b", "half of x"));
        QVERIFY(writeFile(out + "/.gwpart-2c3d", "name noted only"));
        QVERIFY(writeFile(out + "/.gwpart-mine", "the user's"));
        QVERIFY(writeFile(out + "/x.bin", x));
        QVERIFY(writeFile(out + "/m.avi", "the user's m"));
        QVERIFY(writeFile(out + "/m1.avi", m.left(700)));

        JobJournal journal;
        journal.load(in);
        journal.stage = JobJournal::Stage::Par2Done;
        journal.joining << identityOf(out + "/.gwpart-0a1b", out + "/.gwpart-0a1b");
        journal.joining << JobJournal::Entry(out + "/.gwpart-2c3d");
        journal.joined << identityOf(out + "/x.bin", out + "/.gwpart-9e8f");
        journal.joined << identityOf(out + "/m1.avi", out + "/m1.avi");
        QVERIFY(journal.save());

        UnsplitJob job = makeJob(4, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);

        QCOMPARE(allEntries(out), (QStringList{".gwpart-mine", "m.avi", "m1.avi", "x.bin"}));
        QCOMPARE(readFile(out + "/x.bin"), x);
        QCOMPARE(readFile(out + "/m1.avi"), m);
        QCOMPARE(readFile(out + "/m.avi"), QByteArray("the user's m"));
        QCOMPARE(readFile(out + "/.gwpart-mine"), QByteArray("the user's"));

        QVERIFY(journal.load(in));
        QVERIFY(journal.joining.isEmpty());
        QStringList joined;
        for (const JobJournal::Entry& e : qAsConst(journal.joined)) {
            if (JobJournal::isSame(e))
                joined << e.path;
        }
        joined.sort();
        QCOMPARE(joined, (QStringList{out + "/m1.avi", out + "/x.bin"}));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
    }

    // A run killed while it deleted the parts of a set it had joined and
    // placed: the journal notes the joined file and the parts. The run after
    // deletes what is left of them (only the very files noted: a new file at
    // a part's name stays), never joins half a set again, and reports the
    // join done; a set still to join is joined.
    void killedWhileDeletingParts_data()
    {
        QTest::addColumn<QList<int>>("left");  // parts of x still there
        QTest::addColumn<int>("replaced");     // a part whose name now holds another file, or 0
        QTest::addColumn<bool>("otherSet");
        QTest::newRow("first part deleted") << QList<int>{2, 3, 4} << 0 << false;
        QTest::newRow("only the last part left") << QList<int>{4} << 0 << false;
        QTest::newRow("a middle part deleted") << QList<int>{1, 2, 4} << 0 << false;
        QTest::newRow("no part deleted yet") << QList<int>{1, 2, 3, 4} << 0 << false;
        QTest::newRow("every part deleted") << QList<int>{} << 0 << false;
        QTest::newRow("a new file at a part's name") << QList<int>{2, 3, 4} << 3 << false;
        QTest::newRow("another set still to join") << QList<int>{3, 4} << 0 << true;
    }

    void killedWhileDeletingParts()
    {
        QFETCH(QList<int>, left);
        QFETCH(int, replaced);
        QFETCH(bool, otherSet);
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QStringList parts;
        const QByteArray x = writeXtremSet(in, "x", "x.bin", {600, 200, 300, 50}, &parts);
        QVERIFY(writeFile(out + "/x.bin", x));
        QVERIFY(writeFile(out + "/y.bin", "the user's y"));
        JobJournal journal;
        journal.load(in);
        journal.stage = JobJournal::Stage::Par2Done;
        journal.joined << identityOf(out + "/x.bin", out + "/x.bin");
        for (const QString& part : qAsConst(parts))
            journal.joinedParts << identityOf(part, part);
        QVERIFY(journal.save());
        QStringList expectedKept;
        for (int n = 1; n <= parts.size(); ++n) {
            if (!left.contains(n))
                QVERIFY(QFile::remove(parts.at(n - 1)));
        }
        if (replaced) {
            // Made right after the part went: it often gets the part's
            // inode number.
            QVERIFY(QFile::remove(parts.at(replaced - 1)));
            QVERIFY(writeFile(parts.at(replaced - 1), "a new file"));
            expectedKept << QFileInfo(parts.at(replaced - 1)).fileName();
        }
        QByteArray y;
        if (otherSet) {
            QStringList yParts;
            y = writeXtremSet(in, "y", "y.bin", {300, 100}, &yParts);
        }

        UnsplitJob job = makeJob(6, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(done.at(2).toString(), QString());

        QCOMPARE(QDir(in).entryList(QDir::Files, QDir::Name), expectedKept);
        QCOMPARE(allEntries(out),
                 otherSet ? (QStringList{"x.bin", "y.bin", "y1.bin"}) : (QStringList{"x.bin", "y.bin"}));
        QCOMPARE(readFile(out + "/x.bin"), x);
        QCOMPARE(readFile(out + "/y.bin"), QByteArray("the user's y"));
        if (otherSet)
            QCOMPARE(readFile(out + "/y1.bin"), y);
        QVERIFY(journal.load(in));
        for (const JobJournal::Entry& e : qAsConst(journal.joinedParts))
            QVERIFY2(!e.isKnown(), qPrintable(e.path));
    }

    // An uninterrupted join notes its parts and their deletion, so a run
    // started again after it (before the job's end was written) reports the
    // join done, not a missing set.
    void joinDoneBeforeARestartIsReported()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(writeFile(in + "/s.bin.001", "first "));
        QVERIFY(writeFile(in + "/s.bin.002", "second"));
        UnsplitJob job = makeJob(1, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(QDir(in).entryList(QDir::Files), QStringList());
        JobJournal journal;
        QVERIFY(journal.load(in));
        QCOMPARE(journal.joinedParts.size(), 2);

        job.jobId = 2;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(done.at(2).toString(), QString());
        QCOMPARE(allEntries(out), QStringList{"s.bin"});
        QCOMPARE(readFile(out + "/s.bin"), QByteArray("first second"));

        // Without a journal the same folder has nothing to join.
        job.jobId = 3;
        job.journaled = false;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 1);
    }

    // A join whose journal cannot be read waits as for room: the journal is
    // not written afresh, nothing is made unnoted, the parts stay; once it
    // can be read, the run after joins them.
    void unreadableJournalWaitsForPlay()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(writeFile(in + "/s.bin.001", "first "));
        QVERIFY(writeFile(in + "/s.bin.002", "second"));
        QVERIFY(JobJournal::update(in, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Par2Done;
            return true;
        }));
        const QString journalPath = JobJournal::pathFor(in);
        const QByteArray journalBytes = readFile(journalPath);
        std::atomic<bool> failing{true};
        JobJournal::setReadFault([&failing, journalPath](const QString& path, JobJournal::ReadStep) {
            return failing && path == journalPath ? EIO : 0;
        });
        auto noFault = qScopeGuard([] { JobJournal::setReadFault({}); });
        UnsplitJob job = makeJob(1, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::NoSpace));
        QCOMPARE(done.at(0).value<UnsplitJob>().noSpaceFolder, dir.path());
        const QString text = done.at(2).toString();
        QVERIFY2(text.contains(journalPath) && text.contains(strerror(EIO)), qPrintable(text));
        QCOMPARE(QDir(in).entryList(QDir::Files), (QStringList{"s.bin.001", "s.bin.002"}));
        QCOMPARE(allEntries(out), QStringList());
        QCOMPARE(readFile(journalPath), journalBytes);

        failing = false;
        job.jobId = 2;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(allEntries(out), QStringList{"s.bin"});
        QCOMPARE(readFile(out + "/s.bin"), QByteArray("first second"));
        JobJournal journal;
        QVERIFY(journal.load(in));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
    }

    // Two sets of one run that join to the same name are two files: only a
    // file from an interrupted run is replaced, never one this run placed.
    void sameNameTwiceInOneRunKeepsBoth()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QStringList parts;
        const QByteArray a = writeXtremSet(in, "a", "same.bin", {400, 100}, &parts);
        const QByteArray b = writeXtremSet(in, "b", "same.bin", {300, 50}, &parts);
        UnsplitJob job = makeJob(2, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(allEntries(out), (QStringList{"same.bin", "same1.bin"}));
        QCOMPARE(readFile(out + "/same.bin"), a);
        QCOMPARE(readFile(out + "/same1.bin"), b);
    }

    // A join the user starts keeps no journal and acts on none: what a
    // journal beside its folder notes is neither deleted nor replaced.
    void joinStartedByHandIgnoresTheJournal()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(writeFile(in + "/s.001", "new "));
        QVERIFY(writeFile(in + "/s.002", "data"));
        QVERIFY(writeFile(out + "/.gwpart-0a1b", "noted"));
        QVERIFY(writeFile(out + "/s", "earlier"));
        JobJournal journal;
        journal.load(in);
        journal.joining << identityOf(out + "/.gwpart-0a1b", out + "/.gwpart-0a1b");
        journal.joined << identityOf(out + "/s", out + "/s");
        QVERIFY(journal.save());
        QFile journalFile(JobJournal::pathFor(in));
        QVERIFY(journalFile.open(QIODevice::ReadOnly));
        const QByteArray before = journalFile.readAll();
        journalFile.close();

        QList<QVariant> done;
        QVERIFY(runJob(makeJob(1, in, out), &done));
        QCOMPARE(done.at(1).toInt(), 0);
        QCOMPARE(allEntries(out), (QStringList{".gwpart-0a1b", "s", "s1."}));
        QCOMPARE(readFile(out + "/s"), QByteArray("earlier"));
        QCOMPARE(readFile(out + "/s1."), QByteArray("new data"));
        QCOMPARE(readFile(JobJournal::pathFor(in)), before);

        // Nor is one made where there was none.
        QVERIFY(QFile::remove(JobJournal::pathFor(in)));
        QVERIFY(writeFile(in + "/t.001", "t"));
        QVERIFY(runJob(makeJob(2, in, out), &done));
        QVERIFY(!QFileInfo::exists(JobJournal::pathFor(in)));
    }

    // The job journal's folder full while the destination has room: a note
    // written before the step it guards (the hidden file's name, its
    // identity, the joined parts before they go) cannot be written. The join
    // stops there with the folder and the error instead of going on unnoted:
    // no hidden file stays, every part stays, and the run after room was
    // given back joins once, replacing only the file it placed itself.
    void fullJournalWaitsForRoom_data()
    {
        // Pages left free once the parts are in place: a small journal is
        // written beside the one it replaces, so one page lets the first
        // note through, two every note but the long list of parts.
        QTest::addColumn<int>("pagesFree");
        QTest::addColumn<bool>("placedBefore");
        QTest::newRow("hidden file's name") << 0 << false;
        QTest::newRow("hidden file's identity") << 1 << false;
        QTest::newRow("parts before they go") << 2 << true;
    }

    void fullJournalWaitsForRoom()
    {
        QFETCH(int, pagesFree);
        QFETCH(bool, placedBefore);
        QTemporaryDir dir;
        const QString jobs = dir.path() + "/jobs";
        const QString in = jobs + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(jobs));
        SmallFileSystem disk(2 * 1024 * 1024, jobs);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        // Many parts with long names: their list takes several pages.
        QStringList parts;
        QList<int> sizes;
        for (int i = 0; i < 40; ++i)
            sizes << 300 + i;
        const QByteArray joined =
                writeXtremSet(in, "a-set-with-a-rather-long-name-so-that-the-list-of-its-parts-fills-pages",
                              "x.bin", sizes, &parts);
        QMap<QString, QByteArray> before;
        for (const QString& part : qAsConst(parts))
            before.insert(part, readFile(part));
        QVERIFY(disk.fill(qint64(pagesFree) * 4096));

        UnsplitJob job = makeJob(4, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::NoSpace));
        QCOMPARE(done.at(0).value<UnsplitJob>().noSpaceFolder, jobs);
        const QString text = done.at(2).toString();
        QVERIFY2(text.contains(jobs) && text.contains("No space left on device"), qPrintable(text));
        QCOMPARE(allEntries(out), placedBefore ? QStringList{"x.bin"} : QStringList());
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            QCOMPARE(readFile(it.key()), it.value());

        QVERIFY(disk.grow(8 * 1024 * 1024));
        job.jobId = 5;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::Joined));
        QCOMPARE(allEntries(out), QStringList{"x.bin"});
        QCOMPARE(readFile(out + "/x.bin"), joined);
        for (const QString& part : qAsConst(parts))
            QVERIFY2(!QFileInfo::exists(part), qPrintable(part));
    }

    // A destination too small for the joined file: the join reports no
    // space with the destination, leaves nothing there and keeps every
    // part; once the destination has room it joins once, byte for byte.
    void fullDestinationWaitsForRoom()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        SmallFileSystem disk(1024 * 1024, out);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QStringList parts;
        const QByteArray joined = writeXtremSet(in, "big", "big.bin", {500000, 500000, 400000}, &parts);
        QMap<QString, QByteArray> before;
        for (const QString& part : qAsConst(parts))
            before.insert(part, readFile(part));

        UnsplitJob job = makeJob(8, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::NoSpace));
        QCOMPARE(done.at(0).value<UnsplitJob>().noSpaceFolder, out);
        const QString text = done.at(2).toString();
        QVERIFY2(text.contains(out) && text.contains("No space left on device"), qPrintable(text));
        QCOMPARE(allEntries(out), QStringList());
        for (auto it = before.constBegin(); it != before.constEnd(); ++it)
            QCOMPARE(readFile(it.key()), it.value());

        QVERIFY(disk.grow(4 * 1024 * 1024));
        job.jobId = 9;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::Joined));
        QCOMPARE(allEntries(out), QStringList{"big.bin"});
        QCOMPARE(readFile(out + "/big.bin"), joined);
    }

    // Two sets naming the same file: the first is joined and its parts go,
    // the second waits for room. The run after Play joins the second beside
    // the first, never over it: the first set's parts are gone, its joined
    // file is all that is left of it.
    void setHeldForRoomNeverReplacesAnEarlierSetsFile()
    {
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(QDir().mkpath(out));
        SmallFileSystem disk(1024 * 1024, out);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QStringList partsA;
        QStringList partsB;
        const QByteArray a = writeXtremSet(in, "a", "same.bin", {200000, 100000}, &partsA);
        const QByteArray b = writeXtremSet(in, "b", "same.bin", {500000, 400000}, &partsB);

        UnsplitJob job = makeJob(6, in, out);
        job.journaled = true;
        QList<QVariant> done;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::NoSpace));
        QCOMPARE(allEntries(out), QStringList{"same.bin"});
        QCOMPARE(readFile(out + "/same.bin"), a);
        for (const QString& part : qAsConst(partsA))
            QVERIFY2(!QFileInfo::exists(part), qPrintable(part));

        QVERIFY(disk.grow(4 * 1024 * 1024));
        job.jobId = 7;
        QVERIFY(runJob(job, &done));
        QCOMPARE(done.at(1).toInt(), int(UnsplitWorker::Joined));
        QCOMPARE(allEntries(out), (QStringList{"same.bin", "same1.bin"}));
        QCOMPARE(readFile(out + "/same.bin"), a);
        QCOMPARE(readFile(out + "/same1.bin"), b);
    }

private:
    // Hands job to the worker (started if need be) and waits for its one
    // report: the job, the code and the text.
    bool runJob(const UnsplitJob& job, QList<QVariant>* report)
    {
        QSignalSpy done(worker, &ThreadUnsplit::unsplitDoneSignal);
        if (!worker->isRunning())
            worker->start(QThread::NormalPriority);
        worker->addJob(job);
        if (!waitForSignals(done, 1, 10000) || done.size() != 1)
            return false;
        // The spy hears the end at once on the worker's thread; the reports
        // queued to this thread before it may still wait in its queue.
        QCoreApplication::sendPostedEvents();
        *report = done.first();
        return true;
    }
};

QTEST_GUILESS_MAIN(TestThreadUnsplit)
#include "tst_threadunsplit.moc"
