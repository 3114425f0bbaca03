// Files and folders handed to the deferred removal are out of their place at
// once and gone after the removal thread ran; only its own names are ever
// taken as leftovers, and links are never followed.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/DeferredRemoval.h"

namespace {

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The process's open descriptors, as the system lists them.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

QStringList asideIn(const QString& folder)
{
    return QDir(folder).entryList({QString(DeferredRemoval::kPrefix) + "*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class TestDeferredRemoval : public QObject
{
    Q_OBJECT
private slots:
    void folderGoesAsideAndThenAway();
    void filesGoAsideAndThenAway();
    void linksAndOtherNamesAreLeft();
    void handedOverFoldersGoWhole_data();
    void handedOverFoldersGoWhole();
};

void TestDeferredRemoval::folderGoesAsideAndThenAway()
{
    QTemporaryDir tmp;
    const QString job = tmp.path() + "/show-0";
    QVERIFY(QDir().mkpath(job + "/sub"));
    QVERIFY(writeFile(job + "/a.rar", QByteArray(1 << 20, 'a')));
    QVERIFY(writeFile(job + "/sub/b.nfo", "b"));
    QVERIFY(writeFile(tmp.path() + "/beside.txt", "stays"));
    // A link inside goes itself, never what it points to; a folder without
    // write rights is emptied all the same.
    QVERIFY(QFile::link(tmp.path() + "/beside.txt", job + "/sub/link.txt"));
    QVERIFY(QFile::setPermissions(job + "/sub", QFile::ReadOwner | QFile::ExeOwner));

    QVERIFY(DeferredRemoval::removeFolderLater(job));
    QVERIFY(!QFileInfo::exists(job));  // out of the way at once
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"beside.txt"});
    QCOMPARE(readAll(tmp.path() + "/beside.txt"), QByteArray("stays"));

    // Nothing there: nothing done, the caller removes it its own way.
    QVERIFY(!DeferredRemoval::removeFolderLater(job));
    QVERIFY(!DeferredRemoval::removeFolderLater(tmp.path() + "/beside.txt"));
    QVERIFY(QFileInfo::exists(tmp.path() + "/beside.txt"));
}

void TestDeferredRemoval::filesGoAsideAndThenAway()
{
    QTemporaryDir tmp;
    QStringList paths;
    for (const QString& name : {"v.part1.rar", "v.part2.rar"}) {
        paths << tmp.path() + "/" + name;
        QVERIFY(writeFile(paths.last(), QByteArray(1 << 20, 'v')));
    }
    QVERIFY(writeFile(tmp.path() + "/keep.nfo", "kept"));
    paths << tmp.path() + "/never-there.rar";

    QStringList left = paths;
    QVERIFY(DeferredRemoval::removeFilesLater(tmp.path(), left));
    QCOMPARE(left, QStringList{tmp.path() + "/never-there.rar"});
    QVERIFY(!QFileInfo::exists(paths.at(0)));
    QVERIFY(!QFileInfo::exists(paths.at(1)));
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"keep.nfo"});

    // None could be moved: reported, so the caller removes them itself.
    QStringList none{tmp.path() + "/gone.rar"};
    QVERIFY(!DeferredRemoval::removeFilesLater(tmp.path(), none));
    QCOMPARE(none, QStringList{tmp.path() + "/gone.rar"});
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QCOMPARE(asideIn(tmp.path()), QStringList());
}

// A process ended before the removal: its hidden folders go at the next
// start; a link of that name, the folder it points to, and a user's folder
// with a name that only begins the same way stay.
void TestDeferredRemoval::linksAndOtherNamesAreLeft()
{
    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/" + DeferredRemoval::kPrefix + "0123456789abcdef0123456789abcdef";
    const QString users = tmp.path() + "/" + DeferredRemoval::kPrefix + "my-notes";
    const QString target = tmp.path() + "/linked";
    const QString link = tmp.path() + "/" + DeferredRemoval::kPrefix + "fedcba9876543210fedcba9876543210";
    QVERIFY(QDir().mkpath(ours + "/inner"));
    QVERIFY(writeFile(ours + "/inner/x.rar", "x"));
    QVERIFY(QDir().mkpath(users));
    QVERIFY(writeFile(users + "/mine.txt", "mine"));
    QVERIFY(QDir().mkpath(target));
    QVERIFY(writeFile(target + "/t.txt", "t"));
    QVERIFY(QFile::link(target, link));

    DeferredRemoval::removeLeftovers(tmp.path());
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QVERIFY(!QFileInfo::exists(ours));
    QVERIFY(QFileInfo::exists(users + "/mine.txt"));
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo::exists(target + "/t.txt"));

    // A link handed over as a folder is not taken either.
    QVERIFY(!DeferredRemoval::removeFolderLater(link));
    QVERIFY(QFileInfo::exists(target + "/t.txt"));
}

void TestDeferredRemoval::handedOverFoldersGoWhole_data()
{
    QTest::addColumn<int>("folders");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("links");
    QTest::newRow("one file's raw articles") << 1 << 300 << false << false;
    QTest::newRow("several files' at once") << 6 << 40 << false << false;
    QTest::newRow("empty folders") << 3 << 0 << false << false;
    QTest::newRow("folders inside and links") << 2 << 20 << true << true;
    QTest::newRow("only folders inside") << 2 << 0 << true << false;
}

// Whatever shape a handed-over folder has, every name in it goes, the folder
// with it, and the wait reports done only then; what lies beside it or is
// linked from it stays, and no handle on the folders removed stays open.
void TestDeferredRemoval::handedOverFoldersGoWhole()
{
    QFETCH(int, folders);
    QFETCH(int, files);
    QFETCH(bool, nested);
    QFETCH(bool, links);
    QVERIFY(DeferredRemoval::waitUntilDone(60000));
    const int descriptors = openDescriptors();
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/beside.txt", "stays"));
    const QString outside = tmp.path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeFile(outside + "/o.txt", "o"));
    QStringList handed;
    for (int f = 0; f < folders; ++f) {
        const QString folder = tmp.path() + QStringLiteral("/file-%1").arg(f);
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < files; ++i)
            QVERIFY(writeFile(folder + QStringLiteral("/%1.tmp").arg(i),
                              QByteArray(4096 + i, char('a' + f))));
        if (nested) {
            QVERIFY(QDir().mkpath(folder + "/sub/deeper"));
            QVERIFY(writeFile(folder + "/sub/deeper/d.bin", "d"));
            QVERIFY(QFile::setPermissions(folder + "/sub", QFile::ReadOwner | QFile::ExeOwner));
        }
        if (links) {
            QVERIFY(QFile::link(outside, folder + "/to-folder"));
            QVERIFY(QFile::link(outside + "/o.txt", folder + "/to-file"));
        }
        handed << folder;
    }
    for (const QString& folder : qAsConst(handed)) {
        QVERIFY(DeferredRemoval::removeFolderLater(folder));
        QVERIFY(!QFileInfo::exists(folder));
    }
    QVERIFY(DeferredRemoval::waitUntilDone(60000));
    QCOMPARE(openDescriptors(), descriptors);
    QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{"beside.txt", "outside"}));
    QCOMPARE(readAll(tmp.path() + "/beside.txt"), QByteArray("stays"));
    QCOMPARE(readAll(outside + "/o.txt"), QByteArray("o"));
}

QTEST_GUILESS_MAIN(TestDeferredRemoval)
#include "tst_deferredremoval.moc"
