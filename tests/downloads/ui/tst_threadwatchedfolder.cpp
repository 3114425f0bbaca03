// The watched-folder thread on real folders with short pauses: which files
// it takes and in what order, the wait for a file to stop growing, the move
// into the cache that never replaces a file, moves that fail, and stopping
// in each of its waits.
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "downloads/ThreadWatchedFolder.h"
#include "postprocess/NoReplaceMove.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile f(path);
    return f.open(mode) && f.write(bytes) == bytes.size() && f.flush();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList names(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps the entries of a folder from being removed while it lives: its write
// permission taken away or, for root, who is not stopped by that, the
// immutable flag where the file system has one.
class LockedFolder
{
public:
    explicit LockedFolder(const QString& path) : path(path)
    {
        if (::geteuid() != 0) {
            locked = QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
            return;
        }
        immutable = true;
        locked = setImmutable(true);
    }
    ~LockedFolder()
    {
        if (!locked)
            return;
        if (immutable)
            setImmutable(false);
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool isLocked() const { return locked; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QString path;
    bool immutable = false;
    bool locked = false;
};

}  // namespace

// What the thread reported, collected in the test's thread.
struct Reports : QObject
{
    QStringList handed;  // "path|destination"
    QStringList failed;  // "path"
    QStringList failReasons;

    void listen(ThreadWatchedFolder* thread)
    {
        connect(
                thread, &ThreadWatchedFolder::newNzbFileToImport, this,
                [this](const QString& path, const QString& dest) {
                    handed << path + QLatin1Char('|') + dest;
                },
                Qt::QueuedConnection);
        connect(
                thread, &ThreadWatchedFolder::moveFailed, this,
                [this](const QString& path, const QString& reason) {
                    failed << path;
                    failReasons << reason;
                },
                Qt::QueuedConnection);
    }
};

class TestThreadWatchedFolder : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp;
    QString watched;
    QString cache;

    // A thread on the watched folder (destination dest) with short pauses.
    std::unique_ptr<ThreadWatchedFolder> makeThread(Reports& reports, int passMs = 10, int stabilityMs = 30,
                                                    const QString& dest = QString())
    {
        std::unique_ptr<ThreadWatchedFolder> thread(new ThreadWatchedFolder());
        thread->setIntervals(passMs, stabilityMs);
        thread->setCacheFolder(cache);
        thread->setFolders({watched}, {dest});
        reports.listen(thread.get());
        return thread;
    }

private slots:
    void cleanup() { NoReplaceMove::setCopyAlwaysForTesting(false); }

    void init()
    {
        tmp.reset(new QTemporaryDir());
        QVERIFY(tmp->isValid());
        watched = tmp->filePath(QStringLiteral("watched"));
        cache = tmp->filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(watched));
    }

    void setFolders_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("destinations");
        QTest::addColumn<QStringList>("keptFolders");
        QTest::addColumn<QStringList>("keptDestinations");
        QTest::newRow("replaced") << QStringList{"/w/a", "/w/b"} << QStringList{"", "/d/b"}
                                  << QStringList{"/w/a", "/w/b"} << QStringList{"", "/d/b"};
        QTest::newRow("twice: first destination wins")
                << QStringList{"/w/a", "/w/b", "/w/a"} << QStringList{"/d/1", "/d/2", "/d/3"}
                << QStringList{"/w/a", "/w/b"} << QStringList{"/d/1", "/d/2"};
        QTest::newRow("case counts") << QStringList{"/w/A", "/w/a"} << QStringList{"1", "2"}
                                     << QStringList{"/w/A", "/w/a"} << QStringList{"1", "2"};
        QTest::newRow("lengths differ: old lists stay") << QStringList{"/w/a", "/w/b"} << QStringList{"/d"}
                                                        << QStringList{"/old"} << QStringList{"/old-d"};
        QTest::newRow("emptied") << QStringList() << QStringList() << QStringList() << QStringList();
    }
    void setFolders()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, destinations);
        ThreadWatchedFolder thread;
        thread.setFolders({QStringLiteral("/old")}, {QStringLiteral("/old-d")});
        thread.setFolders(folders, destinations);
        QTEST(thread.getFolders(), "keptFolders");
        QTEST(thread.getDestinations(), "keptDestinations");
    }

    // Upper case before lower case, any case of ".nzb", files only; each
    // file only after the one before was taken in.
    void oneFileAtATimeInNameOrder()
    {
        const QStringList files = {"b.nzb", "a.nzb", "Z.nzb", "C.NZB"};
        for (const QString& f : files)
            QVERIFY(writeFile(watched + '/' + f, f.toUtf8()));
        QVERIFY(writeFile(watched + "/note.txt", "x"));
        QVERIFY(QDir().mkpath(watched + "/folder.nzb"));

        Reports reports;
        auto thread = makeThread(reports, 10, 30, QStringLiteral("/dest"));
        thread->start();
        const QStringList order = {"C.NZB", "Z.nzb", "a.nzb", "b.nzb"};
        for (int i = 0; i < order.size(); ++i) {
            QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), i + 1, 5000);
            const QString moved = cache + "/NZB/" + order[i];
            QCOMPARE(reports.handed.last(), moved + "|/dest");
            QCOMPARE(readFile(moved), order[i].toUtf8());
            QVERIFY(!QFileInfo::exists(watched + '/' + order[i]));
            // Nothing more until the window took this one in, whatever the passes.
            QTest::qWait(150);
            QCOMPARE(reports.handed.size(), i + 1);
            QVERIFY(thread->isWaitingForHandOver());
            thread->allowNextFile();
        }
        QTest::qWait(150);
        QCOMPARE(reports.handed.size(), order.size());
        QCOMPARE(names(watched), QStringList({"folder.nzb", "note.txt"}));
        QVERIFY(reports.failed.isEmpty());
    }

    // Each folder's file goes with that folder's destination, possibly empty.
    void destinationOfItsFolder()
    {
        const QString second = tmp->filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(second));
        QVERIFY(writeFile(second + "/two.nzb", "2"));
        Reports reports;
        auto thread = makeThread(reports);
        thread->setFolders({tmp->filePath("missing"), QString(), watched, second},
                           {"/never", "/never", QString(), "/dest/two"});
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QCOMPARE(reports.handed.at(0), cache + "/NZB/two.nzb|/dest/two");
        QVERIFY(writeFile(watched + "/one.nzb", "1"));
        thread->allowNextFile();
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 2, 5000);
        QCOMPARE(reports.handed.at(1), cache + "/NZB/one.nzb|");
    }

    // A file still being written is not taken until two reads agree.
    void waitsUntilTheSizeHolds()
    {
        const QString path = watched + "/grow.nzb";
        QByteArray written = "0123456789";
        QVERIFY(writeFile(path, written));
        Reports reports;
        auto thread = makeThread(reports, 10, 400);
        thread->start();
        for (int i = 0; i < 8; ++i) {
            QTest::qWait(30);
            QVERIFY2(reports.handed.isEmpty(), "taken while it still grew");
            const QByteArray more = QByteArray::number(i).repeated(10);
            QVERIFY(writeFile(path, more, QIODevice::Append));
            written += more;
        }
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QCOMPARE(readFile(cache + "/NZB/grow.nzb"), written);
    }

    // An empty file is one whose writer has not written yet (a download tool
    // makes it before the server answers): it stays where it is, holds back
    // no other file, and is taken once it has content that holds.
    void emptyFileWaitsForItsContent_data()
    {
        QTest::addColumn<bool>("emptiedDuringTheWait");
        QTest::newRow("empty when seen") << false;
        QTest::newRow("emptied during the size wait") << true;
    }
    void emptyFileWaitsForItsContent()
    {
        QFETCH(bool, emptiedDuringTheWait);
        const QString empty = watched + "/a-empty.nzb";
        QVERIFY(writeFile(empty, emptiedDuringTheWait ? "old" : ""));
        Reports reports;
        auto thread = makeThread(reports, 10, 300);
        thread->start();
        if (emptiedDuringTheWait) {
            QTest::qWait(100);
            QVERIFY(writeFile(empty, QByteArray()));
        }
        QVERIFY(writeFile(watched + "/b.nzb", "b"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QCOMPARE(reports.handed.at(0), cache + "/NZB/b.nzb|");
        thread->allowNextFile();
        // Several passes and size waits later, it is still there.
        QTest::qWait(800);
        QCOMPARE(reports.handed.size(), 1);
        QCOMPARE(readFile(empty), QByteArray());
        QVERIFY(writeFile(empty, "written", QIODevice::Append));
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 2, 5000);
        QCOMPARE(reports.handed.at(1), cache + "/NZB/a-empty.nzb|");
        QCOMPARE(readFile(cache + "/NZB/a-empty.nzb"), QByteArray("written"));
        QVERIFY(reports.failed.isEmpty());
    }

    // A name taken in the cache never replaces that file, and never changes
    // the new file's name either (the NZB's title, and the archive password
    // it may carry, come from it): the file goes into a numbered folder of
    // the cache's "NZB" folder where its name is free.
    void nameTakenInTheCache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("placed");
        QTest::newRow("plain name") << "show.s01.nzb" << QStringList{"show.s01.nzb", "show1.s01.nzb"}
                                    << "1/show.s01.nzb";
        QTest::newRow("name with its password")
                << "Holiday{{secret}}.nzb" << QStringList{"Holiday{{secret}}.nzb", "1/Holiday{{secret}}.nzb"}
                << "2/Holiday{{secret}}.nzb";
        QTest::newRow("a file where a numbered folder would be")
                << "x.nzb" << QStringList{"x.nzb", "1"} << "2/x.nzb";
    }
    void nameTakenInTheCache()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, placed);
        const QString nzb = cache + "/NZB/";
        for (const QString& other : taken) {
            QVERIFY(QDir().mkpath(QFileInfo(nzb + other).absolutePath()));
            QVERIFY(writeFile(nzb + other, "older " + other.toUtf8()));
        }
        QVERIFY(writeFile(watched + '/' + name, "new"));
        Reports reports;
        auto thread = makeThread(reports);
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QCOMPARE(reports.handed.at(0), nzb + placed + '|');
        QCOMPARE(readFile(nzb + placed), QByteArray("new"));
        for (const QString& other : taken)
            QCOMPARE(readFile(nzb + other), "older " + other.toUtf8());
        QVERIFY(!QFileInfo::exists(watched + '/' + name));
    }

    // A move that fails is reported once, hands nothing over and leaves the
    // file; it is tried again once the settings are handed in anew.
    void failedMove_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only cache folder") << "read-only";
        QTest::newRow("cache NZB is a file") << "file";
    }
    void failedMove()
    {
        QFETCH(QString, kind);
        QString blocked = cache;
        if (kind == "read-only") {
            if (::geteuid() == 0)
                QSKIP("root writes into read-only folders");
            QVERIFY(QDir().mkpath(cache + "/NZB"));
            QVERIFY(QFile::setPermissions(cache + "/NZB", QFile::ReadOwner | QFile::ExeOwner));
        } else if (kind == "file") {
            QVERIFY(QDir().mkpath(cache));
            QVERIFY(writeFile(cache + "/NZB", "not a folder"));
        }
        QVERIFY(writeFile(watched + "/a.nzb", "content"));
        Reports reports;
        auto thread = makeThread(reports);
        thread->setCacheFolder(blocked);
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.failed.size(), 1, 5000);
        QCOMPARE(reports.failed.at(0), watched + "/a.nzb");
        QVERIFY(!reports.failReasons.at(0).isEmpty());
        // Many passes later: not tried again, nothing handed over.
        QTest::qWait(200);
        QCOMPARE(reports.failed.size(), 1);
        QVERIFY(reports.handed.isEmpty());
        QCOMPARE(readFile(watched + "/a.nzb"), QByteArray("content"));
        QVERIFY(!thread->isWaitingForHandOver());

        // Put right, and the settings handed in again: the file is moved.
        if (kind == "read-only")
            QVERIFY(QFile::setPermissions(cache + "/NZB",
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        else if (kind == "file")
            QVERIFY(QFile::remove(cache + "/NZB"));
        thread->setCacheFolder(cache);
        thread->setFolders({watched}, {QString()});
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QCOMPARE(reports.handed.at(0), cache + "/NZB/a.nzb|");
        QCOMPARE(readFile(cache + "/NZB/a.nzb"), QByteArray("content"));
        QCOMPARE(reports.failed.size(), 1);
    }

    // A cache on another file system than the watched folder: the file is
    // copied over, synced, named without replacing, and only then removed.
    void cacheOnAnotherFileSystem()
    {
        struct stat a, b;
        if (::stat("/dev/shm", &b) != 0 || ::stat(qPrintable(tmp->path()), &a) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at /dev/shm");
        QTemporaryDir shm(QStringLiteral("/dev/shm/gw-watch-XXXXXX"));
        QVERIFY(shm.isValid());
        const QString otherCache = shm.path();
        QVERIFY(QDir().mkpath(otherCache + "/NZB"));
        QVERIFY(writeFile(otherCache + "/NZB/a.nzb", "the user's"));
        QVERIFY(writeFile(watched + "/a.nzb", "content"));
        Reports reports;
        auto thread = makeThread(reports);
        thread->setCacheFolder(otherCache);
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        QVERIFY(reports.failed.isEmpty());
        QCOMPARE(reports.handed.at(0), otherCache + "/NZB/1/a.nzb|");
        QCOMPARE(readFile(otherCache + "/NZB/1/a.nzb"), QByteArray("content"));
        QCOMPARE(readFile(otherCache + "/NZB/a.nzb"), QByteArray("the user's"));
        QVERIFY(!QFile::exists(watched + "/a.nzb"));
        // No hidden copy left beside them.
        QCOMPARE(QDir(otherCache + "/NZB").entryList(QDir::Files | QDir::Hidden), QStringList{"a.nzb"});
        QCOMPARE(QDir(otherCache + "/NZB/1").entryList(QDir::Files | QDir::Hidden), QStringList{"a.nzb"});
    }

    // A file that its folder keeps (the user may read it but not remove it)
    // is not handed over: across file systems its copy in the cache would be
    // taken in, and the file found again on every pass, without end.
    void fileTheFolderKeeps_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::newRow("same file system") << false;
        QTest::newRow("another file system") << true;
    }
    void fileTheFolderKeeps()
    {
        QFETCH(bool, copied);
        QVERIFY(writeFile(watched + "/a.nzb", "content"));
        LockedFolder lock(watched);
        if (!lock.isLocked())
            QSKIP("the folder cannot be locked here");
        NoReplaceMove::setCopyAlwaysForTesting(copied);
        Reports reports;
        auto thread = makeThread(reports);
        // As the window does: what is handed over is taken in and deleted.
        connect(
                thread.get(), &ThreadWatchedFolder::newNzbFileToImport, &reports,
                [&thread](const QString& path) {
                    QFile::remove(path);
                    thread->allowNextFile();
                },
                Qt::QueuedConnection);
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.failed.size() + reports.handed.size(), 1, 5000);
        QTest::qWait(200);
        thread.reset();
        QCOMPARE(reports.handed, QStringList());
        QCOMPARE(reports.failed, QStringList({watched + "/a.nzb"}));
        QVERIFY(!reports.failReasons.at(0).isEmpty());
        QCOMPARE(readFile(watched + "/a.nzb"), QByteArray("content"));
        // No copy of it left in the cache, hidden or not.
        QCOMPARE(QDir(cache + "/NZB").entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A file whose move failed does not hold back the next one.
    void failedFileIsSkipped()
    {
        QVERIFY(QDir().mkpath(cache + "/NZB"));
        QVERIFY(writeFile(watched + "/a.nzb", "a"));
        QVERIFY(writeFile(watched + "/b.nzb", "b"));
        Reports reports;
        auto thread = makeThread(reports);
        thread->setCacheFolder(QString());  // no cache folder: nothing can be moved
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(reports.failed.size(), 2, 5000);
        QCOMPARE(reports.failed, QStringList({watched + "/a.nzb", watched + "/b.nzb"}));
        QTest::qWait(100);
        QCOMPARE(reports.failed.size(), 2);
        // A changed file is tried again.
        QFile changed(watched + "/b.nzb");
        QVERIFY(changed.open(QIODevice::Append));
        QVERIFY(changed.write("2") == 1);
        QVERIFY(changed.setFileTime(QDateTime::currentDateTime().addSecs(60),
                                    QFileDevice::FileModificationTime));
        changed.close();
        QTRY_COMPARE_WITH_TIMEOUT(reports.failed.size(), 3, 5000);
        QCOMPARE(reports.failed.last(), watched + "/b.nzb");
        QVERIFY(reports.handed.isEmpty());
        QCOMPARE(names(watched), QStringList({"a.nzb", "b.nzb"}));
    }

    // Every wait looks at the stop flag; deleting a running thread joins it.
    void stopsInEachWait_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("byDelete");
        QTest::newRow("size wait") << "size" << false;
        QTest::newRow("hand-over wait") << "hand-over" << false;
        QTest::newRow("between passes") << "pass" << false;
        QTest::newRow("deleted during the size wait") << "size" << true;
    }
    void stopsInEachWait()
    {
        QFETCH(QString, where);
        QFETCH(bool, byDelete);
        const int longMs = 60000;
        Reports reports;
        std::unique_ptr<ThreadWatchedFolder> thread;
        if (where == "size") {
            QVERIFY(writeFile(watched + "/slow.nzb", "x"));
            thread = makeThread(reports, 10, longMs);
        } else if (where == "hand-over") {
            QVERIFY(writeFile(watched + "/quick.nzb", "x"));
            thread = makeThread(reports, longMs, 10);
        } else {
            thread = makeThread(reports, longMs, longMs);
        }
        thread->start();
        if (where == "hand-over")
            QTRY_COMPARE_WITH_TIMEOUT(reports.handed.size(), 1, 5000);
        else
            QTest::qWait(100);
        QVERIFY(thread->isRunning());
        QElapsedTimer clock;
        clock.start();
        if (byDelete) {
            thread.reset();
        } else {
            thread->stop();
            QVERIFY(thread->wait(10000));
        }
        QVERIFY2(clock.elapsed() < longMs / 2, "the wait did not look at the stop flag");
        if (where == "size") {
            QCOMPARE(readFile(watched + "/slow.nzb"), QByteArray("x"));
            QVERIFY(reports.handed.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestThreadWatchedFolder)
#include "tst_threadwatchedfolder.moc"
