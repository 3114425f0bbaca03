// The post-processing journal's updates: whole, and never lost when threads
// of the program write one journal at the same time; the identities it
// notes, and journals written before they held file handles.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "SmallFileSystem.h"
#include "engine/JobJournal.h"
#include "engine/RecordFile.h"

class TestJobJournal : public QObject
{
    Q_OBJECT

private slots:
    // A journal that does not fit on a full disk is not written, says so,
    // and leaves the last one whole: a crash then resumes from where the
    // last written journal says.
    void fullDiskKeepsTheLastJournal()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SmallFileSystem fs(256 * 1024, dir.path());
        if (!fs.mounted())
            QSKIP(qPrintable(fs.skipReason()));
        const QString work = dir.path() + "/job";
        QVERIFY(QDir().mkpath(work));
        QString error;
        QVERIFY2(JobJournal::update(
                         work,
                         [](JobJournal& journal) {
                             journal.stage = JobJournal::Stage::Par2Done;
                             journal.vouched = true;
                             journal.placed << "/dest/kept.mkv";
                             return true;
                         },
                         &error),
                 qPrintable(error));
        QFile written(JobJournal::pathFor(work));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray before = written.readAll();
        written.close();
        QVERIFY(fs.fill());

        error.clear();
        QVERIFY(!JobJournal::update(
                work,
                [](JobJournal& journal) {
                    journal.stage = JobJournal::Stage::Ended;
                    for (int i = 0; i < 200; ++i)
                        journal.placed << QStringLiteral("/dest/file-%1.bin").arg(i);
                    return true;
                },
                &error));
        QVERIFY2(error.contains(QString::fromLocal8Bit(strerror(ENOSPC))), qPrintable(error));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), before);
        written.close();
        JobJournal loaded;
        QVERIFY(loaded.load(work));
        QCOMPARE(int(loaded.stage), int(JobJournal::Stage::Par2Done));
        QCOMPARE(loaded.placed, QStringList{"/dest/kept.mkv"});
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // journal, filler
    }

    // Two threads, as the chain and a worker do, each changing its own field
    // of one journal many times over, interleaved: at the end every change of
    // both is there.
    void concurrentUpdatesAllKept()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        QVERIFY(QDir().mkpath(work));
        const int rounds = 300;
        std::atomic<int> failures{0};
        std::atomic<bool> go{false};
        const auto writer = [&](bool placedSide) {
            while (!go)
                QThread::yieldCurrentThread();
            for (int i = 0; i < rounds; ++i) {
                const bool ok = JobJournal::update(work, [placedSide, i](JobJournal& journal) {
                    if (placedSide) {
                        journal.placed << QString::number(i);
                    } else {
                        JobJournal::Entry entry;
                        entry.path = QString::number(i);
                        entry.inode = quint64(i) + 1;
                        journal.originals << entry;
                        journal.vouched = true;
                    }
                    return true;
                });
                if (!ok)
                    ++failures;
            }
        };
        std::unique_ptr<QThread> a(QThread::create(writer, true));
        std::unique_ptr<QThread> b(QThread::create(writer, false));
        a->start();
        b->start();
        go = true;
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QCOMPARE(failures.load(), 0);

        JobJournal journal;
        QVERIFY(journal.load(work));
        QCOMPARE(journal.placed.size(), rounds);
        QCOMPARE(journal.originals.size(), rounds);
        for (int i = 0; i < rounds; ++i) {
            QCOMPARE(journal.placed.at(i), QString::number(i));
            QCOMPARE(journal.originals.at(i).inode, quint64(i) + 1);
        }
        QVERIFY(journal.vouched);
    }

    // A change that changes nothing writes nothing (no journal appears), and
    // a folder with nowhere to keep a journal is an error, not a success.
    void unchangedOrNowhere()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        QVERIFY(JobJournal::update(work, [](JobJournal&) { return false; }));
        QVERIFY(!QFile::exists(JobJournal::pathFor(work)));

        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            return true;
        }));
        JobJournal journal;
        QVERIFY(journal.load(work));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Ended));

        QString error;
        QVERIFY(!JobJournal::update(
                "/", [](JobJournal&) { return true; }, &error));
        QVERIFY(!error.isEmpty());
    }

    // A worker's scope for a job deleted from the list: once the flag is
    // up, its updates of that job's journal write nothing (a removed
    // journal stays removed); other journals, other threads and the time
    // before the delete are not touched.
    void removedJobScopeWritesNothing()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        const QString other = dir.path() + "/other";
        const auto note = [](JobJournal& journal) {
            journal.placed << QStringLiteral("/x");
            return true;
        };
        auto removed = std::make_shared<std::atomic<bool>>(false);
        {
            const JobJournal::JobScope scope(work, removed);
            QVERIFY(JobJournal::update(work, note));
            QVERIFY(QFile::exists(JobJournal::pathFor(work)));
            // The delete: the flag, then the journal's removal.
            *removed = true;
            JobJournal::remove(work);
            QVERIFY(JobJournal::update(work, note));
            QVERIFY(JobJournal::noteHiddenFile(work, &JobJournal::copying, dir.path() + "/.h", "Copy")
                            .isEmpty());
            QVERIFY2(!QFile::exists(JobJournal::pathFor(work)), "the journal came back");
            QVERIFY(JobJournal::update(other, note));
            QVERIFY(QFile::exists(JobJournal::pathFor(other)));
            // Another thread has no such scope.
            std::atomic<bool> written{false};
            std::unique_ptr<QThread> thread(
                    QThread::create([&] { written = JobJournal::update(work, note); }));
            thread->start();
            QVERIFY(thread->wait(10000));
            QVERIFY(written);
            QVERIFY(QFile::exists(JobJournal::pathFor(work)));
            JobJournal::remove(work);
        }
        // Out of the scope, the thread writes as before.
        QVERIFY(JobJournal::update(work, note));
        QVERIFY(QFile::exists(JobJournal::pathFor(work)));
    }

    // A journal that is there but cannot be read is an error for update,
    // never a fresh journal written over it: the stages it holds stay. One
    // that is missing is a fresh start.
    void unreadableIsNotFresh_data()
    {
        // how: "fault" (the read fails at step with errno), "folder" (a
        // folder where the journal goes), "missing"
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("error");
        QTest::newRow("open refused") << "fault" << int(JobJournal::ReadStep::Open) << EACCES;
        QTest::newRow("open I/O error") << "fault" << int(JobJournal::ReadStep::Open) << EIO;
        QTest::newRow("read I/O error") << "fault" << int(JobJournal::ReadStep::Read) << EIO;
        QTest::newRow("a folder in its place") << "folder" << 0 << EISDIR;
        QTest::newRow("missing") << "missing" << 0 << ENOENT;
    }
    void unreadableIsNotFresh()
    {
        QFETCH(QString, how);
        QFETCH(int, step);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString work = dir.path() + "/job-0";
        const QString path = JobJournal::pathFor(work);
        QByteArray before;
        if (how == "fault") {
            QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Par2Done;
                journal.vouched = true;
                journal.placed << "placed";
                return true;
            }));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            before = file.readAll();
            QVERIFY(!before.isEmpty());
        } else if (how == "folder") {
            QVERIFY(QDir().mkpath(path + "/inside"));
        }
        JobJournal::setReadFault([&](const QString& at, JobJournal::ReadStep s) {
            return how == "fault" && at == path && int(s) == step ? error : 0;
        });
        auto noFault = qScopeGuard([] { JobJournal::setReadFault({}); });

        bool asked = false;
        QString why;
        const bool written = JobJournal::update(
                work,
                [&asked](JobJournal& journal) {
                    asked = true;
                    journal.stage = JobJournal::Stage::Ended;
                    return true;
                },
                &why);
        JobJournal loaded;
        QString readError;
        const bool read = loaded.load(work, &readError);
        if (how == "missing") {
            QVERIFY2(written, qPrintable(why));
            QVERIFY(asked);
            QVERIFY(read);
            QVERIFY(readError.isEmpty());
            QCOMPARE(int(loaded.stage), int(JobJournal::Stage::Ended));
            return;
        }
        QVERIFY(!written);
        QVERIFY(!asked);
        QVERIFY2(JobJournal::isReadError(why), qPrintable(why));
        QVERIFY2(why.contains(path) && why.contains(QString::fromLocal8Bit(strerror(error))),
                 qPrintable(why));
        QVERIFY(!read);
        QCOMPARE(readError, why);
        // A write that failed for other reasons is not taken for one.
        QVERIFY(!JobJournal::isReadError(
                QStringLiteral("Cannot write %1: No space left on device").arg(path)));
        noFault.dismiss();
        JobJournal::setReadFault({});
        if (how == "folder") {
            QVERIFY(QFileInfo(path + "/inside").isDir());
            return;
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QVERIFY(loaded.load(work));
        QCOMPARE(int(loaded.stage), int(JobJournal::Stage::Par2Done));
        QCOMPARE(loaded.placed, QStringList{"placed"});
    }

    // A journal that does not decode is no journal for the job, which
    // starts afresh, but its bytes stay aside instead of going under the
    // next write.
    void damagedIsKeptAside_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("cut short") << "cut";
        QTest::newRow("not a journal") << "garbage";
        QTest::newRow("empty") << "empty";
        QTest::newRow("a later layout") << "later";
    }
    void damagedIsKeptAside()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        const QString path = JobJournal::pathFor(work);
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Par2Done;
            journal.placed << "/dest/a-long-name-that-fills-the-journal.mkv";
            return true;
        }));
        QByteArray damaged;
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            damaged = file.readAll();
        }
        if (how == "cut")
            damaged.chop(10);
        else if (how == "garbage")
            damaged = QByteArray(64, 'x');
        else if (how == "empty")
            damaged.clear();
        else
            damaged[5] = char(99);  // the layout's version, past this program's
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(damaged), qint64(damaged.size()));
        }

        JobJournal loaded;
        QString readError;
        QVERIFY(!loaded.load(work, &readError));
        QVERIFY2(readError.isEmpty(), qPrintable(readError));
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            return true;
        }));
        QVERIFY(loaded.load(work));
        QCOMPARE(int(loaded.stage), int(JobJournal::Stage::Ended));
        const QStringList aside =
                QDir(dir.path()).entryList({".job.gravelwick-job.bad-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), 1);
        QFile kept(dir.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
    }

    // A journal write cut short by a kill leaves QSaveFile's temporary file
    // beside the journal: it goes with the journal, look-alikes and links
    // stay. The folder's name holds characters that patterns take as their own.
    // Many NZBs cleared at once: their journals in two folders go in one
    // call, each with its unfinished write; a job that is not named keeps
    // its journal, and a job without one is no error.
    void removeManyAtOnce()
    {
        QTemporaryDir dir;
        const QStringList works = {dir.path() + "/one/a", dir.path() + "/one/b", dir.path() + "/two/c"};
        const QString other = dir.path() + "/one/kept";
        for (const QString& work : works + QStringList{other}) {
            QVERIFY(QDir().mkpath(QFileInfo(work).path()));
            QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Par2Done;
                return true;
            }));
        }
        const QString unfinished = JobJournal::pathFor(works.at(1)) + ".Qw12Er";
        {
            QFile f(unfinished);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        JobJournal::remove(works + QStringList{dir.path() + "/one/none", QString()});
        for (const QString& work : works)
            QVERIFY2(!QFile::exists(JobJournal::pathFor(work)), qPrintable(work));
        QVERIFY(!QFile::exists(unfinished));
        QVERIFY(QFile::exists(JobJournal::pathFor(other)));
    }

    // A removal asked for at one moment and run later (on the record
    // writer's thread): a journal or unfinished write of it dated after that
    // moment belongs to a job that came after and stays; one dated before
    // goes. Without a moment everything named goes. A file time a few
    // milliseconds past the moment is the write just before it: file times
    // run that far ahead of the process's clock under load.
    void removeAskedEarlierSparesLaterWrites_data()
    {
        QTest::addColumn<int>("journalAgeMs");     // before the moment; negative: after it
        QTest::addColumn<int>("unfinishedAgeMs");  // the same for "<journal>.XXXXXX"
        QTest::addColumn<bool>("withMoment");
        QTest::addColumn<bool>("journalGoes");
        QTest::addColumn<bool>("unfinishedGoes");
        QTest::newRow("both older") << 60000 << 60000 << true << true << true;
        QTest::newRow("journal newer") << -60000 << 60000 << true << false << true;
        QTest::newRow("unfinished newer") << 60000 << -60000 << true << true << false;
        QTest::newRow("both newer") << -60000 << -60000 << true << false << false;
        QTest::newRow("no moment, both newer") << -60000 << -60000 << false << true << true;
        QTest::newRow("both a few ms past the moment") << -3 << -3 << true << true << true;
    }
    void removeAskedEarlierSparesLaterWrites()
    {
        QFETCH(int, journalAgeMs);
        QFETCH(int, unfinishedAgeMs);
        QFETCH(bool, withMoment);
        QFETCH(bool, journalGoes);
        QFETCH(bool, unfinishedGoes);
        QTemporaryDir dir;
        const QString work = dir.path() + "/job-1";
        const QString other = dir.path() + "/job-2";
        for (const QString& w : {work, other})
            QVERIFY(JobJournal::update(w, [](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Par2Done;
                return true;
            }));
        const QString journal = JobJournal::pathFor(work);
        const QString unfinished = journal + ".Qw12Er";
        {
            QFile f(unfinished);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("x") == 1);
        }
        const QDateTime askedAt = QDateTime::currentDateTime();
        const auto date = [&askedAt](const QString& path, int ageMs) {
            QFile f(path);
            return f.open(QIODevice::ReadWrite) &&
                   f.setFileTime(askedAt.addMSecs(-ageMs), QFileDevice::FileModificationTime);
        };
        QVERIFY(date(journal, journalAgeMs));
        QVERIFY(date(unfinished, unfinishedAgeMs));
        QVERIFY(date(JobJournal::pathFor(other), 60000));
        JobJournal::remove(QStringList{work}, withMoment ? askedAt : QDateTime());
        QCOMPARE(!QFile::exists(journal), journalGoes);
        QCOMPARE(!QFile::exists(unfinished), unfinishedGoes);
        // Not named: stays whatever its date.
        QVERIFY(QFile::exists(JobJournal::pathFor(other)));
    }

    // The journal's name beside its work folder, however the folder is
    // written: the same as the path classes make of it, shortcut or not.
    void pathForAnyFolderWriting_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("absolute") << "/var/cache/gw/Some.Job";
        QTest::newRow("under the root") << "/job";
        QTest::newRow("root") << "/";
        QTest::newRow("trailing slash") << "/var/cache/gw/job/";
        QTest::newRow("double slash") << "/var//cache/job";
        QTest::newRow("dot step") << "/var/./cache/job";
        QTest::newRow("dot-dot step") << "/var/tmp/../cache/job";
        QTest::newRow("ends in dot") << "/var/cache/job/.";
        QTest::newRow("ends in dot-dot") << "/var/cache/job/..";
        QTest::newRow("dots in the name") << "/var/cache/..job..";
        QTest::newRow("hidden name") << "/var/cache/.job";
        QTest::newRow("relative") << "cache/job";
        QTest::newRow("relative dot") << "./job";
        QTest::newRow("spaces and accents") << "/var/cache/Été 2 [x]";
        QTest::newRow("three dots") << "/var/.../job";
        QTest::newRow("dot-dot name start") << "/var/..cache/job";
        QTest::newRow("dot name start") << "/var/.cache/job";
        QTest::newRow("dot-dot first") << "/../job";
        QTest::newRow("dot first") << "/./job";
        QTest::newRow("only dot-dot") << "/..";
        QTest::newRow("double slash first") << "//var/job";
        QTest::newRow("ends in dot-dot name") << "/var/cache/job..";
    }
    void pathForAnyFolderWriting()
    {
        QFETCH(QString, work);
        const QString folder = QDir::cleanPath(QDir(work).absolutePath());
        const QFileInfo info(folder);
        const QString expected = info.fileName().isEmpty() || info.absolutePath() == folder
                                         ? QString()
                                         : info.absolutePath() + "/." + info.fileName() + ".gravelwick-job";
        QCOMPARE(JobJournal::pathFor(work), expected);
    }

    void removeTakesUnfinishedWrites()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job [1] (x)+";
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Par2Done;
            return true;
        }));
        const QString journal = JobJournal::pathFor(work);
        QVERIFY(QFile::exists(journal));
        const auto make = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
        };
        QVERIFY(make(journal + ".Ab12Cd"));
        const QStringList kept = {journal + ".Ab12C", journal + ".Ab12Cd7", journal + "-Ab12Cd",
                                  dir.path() + "/.job [2] (x)+.gravelwick-job.Ab12Cd"};
        for (const QString& path : kept)
            QVERIFY(make(path));
        const QString outside = dir.path() + "/outside";
        QVERIFY(make(outside));
        QVERIFY(QFile::link(outside, journal + ".Zz99Zz"));

        JobJournal::remove(work);
        QVERIFY(!QFile::exists(journal));
        QVERIFY(!QFile::exists(journal + ".Ab12Cd"));
        for (const QString& path : kept)
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QVERIFY(QFileInfo(journal + ".Zz99Zz").isSymLink());
        QVERIFY(QFile::exists(outside));
    }

    // A kill between a journal write's naming of its file and the rename
    // leaves that name; the journal's removal takes it, whatever name the
    // write drew.
    void removeTakesEveryNameAWriteGives()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job-0";
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            return true;
        }));
        const QString journal = JobJournal::pathFor(work);
        QStringList left;
        for (int i = 0; i < 200; ++i) {
            const QString path = RecordFile::temporaryName(journal);
            QFile f(path);
            QVERIFY2(f.open(QIODevice::WriteOnly) && f.write("x") == 1, qPrintable(path));
            left << path;
        }
        JobJournal::remove(work);
        QVERIFY(!QFile::exists(journal));
        for (const QString& path : qAsConst(left))
            QVERIFY2(!QFile::exists(path), qPrintable(path));
    }

    void sameObject_data()
    {
        QTest::addColumn<quint64>("device");
        QTest::addColumn<quint64>("inode");
        QTest::addColumn<quint64>("handle");
        QTest::addColumn<bool>("same");
        // Against device 7, inode 42, handle digest 1000.
        QTest::newRow("all equal") << quint64(7) << quint64(42) << quint64(1000) << true;
        QTest::newRow("inode number taken over") << quint64(7) << quint64(42) << quint64(1001) << false;
        QTest::newRow("no handle given") << quint64(7) << quint64(42) << quint64(0) << true;
        QTest::newRow("other inode") << quint64(7) << quint64(43) << quint64(1000) << false;
        QTest::newRow("other device") << quint64(8) << quint64(42) << quint64(1000) << false;
    }

    void sameObject()
    {
        QFETCH(quint64, device);
        QFETCH(quint64, inode);
        QFETCH(quint64, handle);
        QFETCH(bool, same);
        FileIdentity noted;
        noted.device = 7;
        noted.inode = 42;
        noted.handle = 1000;
        FileIdentity now;
        now.device = device;
        now.inode = inode;
        now.handle = handle;
        QCOMPARE(noted.sameObject(now), same);
        QCOMPARE(now.sameObject(noted), same);
    }

    // A file made at a deleted file's name right after the deletion often
    // gets its inode number; it is still not the file noted.
    void newFileAtADeletedNameIsNotTheOneNoted()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/part.001";
        int takenOver = 0;
        for (int round = 0; round < 50; ++round) {
            QFile first(path);
            QVERIFY(first.open(QIODevice::WriteOnly));
            first.close();
            JobJournal::Entry noted;
            QVERIFY(JobJournal::identify(path, &noted));
            QVERIFY(JobJournal::isSame(noted));
            QVERIFY(QFile::remove(path));
            QFile second(path);
            QVERIFY(second.open(QIODevice::WriteOnly));
            second.close();
            JobJournal::Entry now;
            QVERIFY(JobJournal::identify(path, &now));
            if (now.device == noted.device && now.inode == noted.inode)
                ++takenOver;
            QVERIFY2(!JobJournal::isSame(noted), qPrintable(QString::number(round)));
            QVERIFY(QFile::remove(path));
        }
        qInfo("inode number taken over in %d of 50 rounds", takenOver);
    }

    // Handle digests go to disk and come back; a journal of the layout before
    // them reads with none, and its identities still match by device and
    // inode.
    void handlesStoredAndOlderJournalsRead()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        const QString file = dir.path() + "/movie.part1.rar";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        JobJournal::Entry noted;
        QVERIFY(JobJournal::identify(file, &noted));

        QVERIFY(JobJournal::update(work, [&noted](JobJournal& journal) {
            journal.extractedVolumes << noted;
            return true;
        }));
        JobJournal journal;
        QVERIFY(journal.load(work));
        QCOMPARE(journal.extractedVolumes.size(), 1);
        QCOMPARE(journal.extractedVolumes.at(0).handle, noted.handle);
        QVERIFY(JobJournal::isSame(journal.extractedVolumes.at(0)));

        // The layout of version 5: every list's entries without a handle.
        QSaveFile old(JobJournal::pathFor(work));
        QVERIFY(old.open(QIODevice::WriteOnly));
        QDataStream out(&old);
        out.setVersion(QDataStream::Qt_4_8);
        out << quint32(0x47574a31) << quint16(5) << quint8(1) << true << false << false << false;
        const auto noEntries = [&out]() { out << quint32(0); };
        noEntries();  // staging
        noEntries();  // owned
        out << QStringList{"placed"};
        for (int list = 0; list < 5; ++list)  // originals .. joinedParts
            noEntries();
        out << quint32(1) << noted.path << noted.device << noted.inode;  // extractedVolumes
        QVERIFY(old.commit());

        QVERIFY(journal.load(work));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
        QVERIFY(journal.vouched);
        QCOMPARE(journal.placed, QStringList{"placed"});
        QCOMPARE(journal.extractedVolumes.size(), 1);
        QCOMPARE(journal.extractedVolumes.at(0).handle, quint64(0));
        QVERIFY(JobJournal::isSame(journal.extractedVolumes.at(0)));
    }
};

QTEST_GUILESS_MAIN(TestJobJournal)
#include "tst_jobjournal.moc"
