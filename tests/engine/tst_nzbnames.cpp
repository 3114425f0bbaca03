// The names a new NZB is given beside a long queue: the first free title,
// raw article folder number and working folder, with gaps, names given back
// by a removal, and folders on disk that no listed NZB names.
#include "engine/JobJournal.h"
#include "engine/NzbFiles.h"
#include "engine/NzbNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Checks which title, raw folder number and working folder NzbNames offers after a history of
// takes and releases. The table-driven tests replay that history on a fresh object, with a
// question asked before the releases, so that a remembered run of numbers would give a stale
// answer if a release did not correct it. The folder tests then put leftovers in a temporary
// directory, since a name can be free in memory and still be in use on disk. The last test goes
// through NzbFiles objects, where the names held for an NZB are taken and given back together.
class TestNzbNames : public QObject
{
    Q_OBJECT

private slots:
    void titles_data();
    void titles();
    void rawNumbers_data();
    void rawNumbers();
    void tempFolders_data();
    void tempFolders();
    void nzbNamesFollowTheNzb();
};

// Steps: "+X" takes X, "-X" gives it back, "?X" asks for a title from base X
// (so the class may remember how far a run of numbers goes), then the
// question of the row.
void TestNzbNames::titles_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << "T"
                          << "T";
    QTest::newRow("taken") << QStringList({"+T"}) << "T"
                           << "T1";
    QTest::newRow("run") << QStringList({"+T", "+T1", "+T2"}) << "T"
                         << "T3";
    QTest::newRow("gap") << QStringList({"+T", "+T1", "+T3"}) << "T"
                         << "T2";
    // The bare title is tried before any number, so a taken T1 does not matter while T is free.
    QTest::newRow("only the numbered one") << QStringList({"+T1"}) << "T"
                                           << "T";
    QTest::newRow("case differs") << QStringList({"+t"}) << "T"
                                  << "T";
    // With T to T3 taken, the question is answered T4; giving T2 back must then pull the next
    // answer down to T2.
    QTest::newRow("reuse after a delete") << QStringList({"+T", "+T1", "+T2", "+T3", "?T", "-T2"}) << "T"
                                          << "T2";
    QTest::newRow("bare title given back") << QStringList({"+T", "+T1", "?T", "-T"}) << "T"
                                           << "T";
    // Takes are counted: two takes less one release leave T held, so the answer is T1.
    QTest::newRow("taken twice, given back once") << QStringList({"+T", "+T", "-T"}) << "T"
                                                  << "T1";
    QTest::newRow("run goes on after the asked one is taken")
            << QStringList({"+T", "?T", "+T1", "?T", "+T2"}) << "T"
            << "T3";
    // "T11" is T and 11 as much as T1 and 1.
    QTest::newRow("number split two ways") << QStringList({"+T1", "+T11", "?T1", "-T11"}) << "T1"
                                           << "T11";
    // A base may itself be digits: 71 is also 7 followed by 1, so releasing it must reopen the run
    // of base 7.
    QTest::newRow("title of digits") << QStringList({"+7", "+71", "+72", "?7", "-71"}) << "7"
                                     << "71";
}

void TestNzbNames::titles()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    NzbNames names;
    // The first character picks the action and the rest is the name. A question's answer is
    // dropped, as asking does not take the title.
    for (const QString& step : steps) {
        const QString name = step.mid(1);
        if (step.startsWith('+'))
            names.takeTitle(name);
        else if (step.startsWith('-'))
            names.releaseTitle(name);
        else
            names.uniqueTitle(name);
    }
    QCOMPARE(names.uniqueTitle(base), expected);
}

void TestNzbNames::rawNumbers_data()
{
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<QList<int>>("released");
    QTest::addColumn<QStringList>("onDisk");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("expected");
    using L = QList<int>;
    QTest::newRow("empty") << L() << L() << QStringList() << 0 << 1 << 0;
    QTest::newRow("list size") << L({0, 1, 2}) << L() << QStringList() << 3 << 1 << 3;
    QTest::newRow("gap") << L({0, 1, 3}) << L() << QStringList() << 0 << 1 << 2;
    QTest::newRow("run from below") << L({0, 1, 2, 3}) << L() << QStringList() << 1 << 1 << 4;
    // The search starts at first: 5 is taken, so 6 follows, although 2 to 4 are free below it.
    QTest::newRow("taken above the list size") << L({0, 1, 5}) << L() << QStringList() << 5 << 1 << 6;
    QTest::newRow("reuse after a delete") << L({0, 1, 2, 3}) << L({1}) << QStringList() << 0 << 1 << 1;
    // Number 1 is free again but lies below the start of 4, so the release must not pull the
    // answer under it.
    QTest::newRow("given back below the list size")
            << L({0, 1, 2, 3}) << L({1}) << QStringList() << 4 << 1 << 4;
    QTest::newRow("on disk, named by no NZB") << L() << L() << QStringList({"0-0"}) << 0 << 1 << 1;
    // Folders are named by number and file index. Three files use indices 0 to 2, so 0-2 on disk
    // rules out number 0.
    QTest::newRow("on disk beyond the first file") << L() << L() << QStringList({"0-2"}) << 0 << 3 << 1;
    // Two files use 0-0 and 0-1 only, so a leftover 0-2 is not in the way.
    QTest::newRow("on disk, past this NZB's files") << L() << L() << QStringList({"0-2"}) << 0 << 2 << 0;
    // Number 0 is free in memory but blocked by its folder, and 1 is still taken, which leaves 2.
    QTest::newRow("given back, still on disk") << L({0, 1}) << L({0}) << QStringList({"0-0"}) << 0 << 1 << 2;
    QTest::newRow("not a raw folder") << L() << L() << QStringList({"0-x", "0"}) << 0 << 1 << 0;
    // A file count of 0 is treated like 1, so 0-0 is still looked for.
    QTest::newRow("no file: the first folder counts") << L() << L() << QStringList({"0-0"}) << 0 << 0 << 1;
}

void TestNzbNames::rawNumbers()
{
    QFETCH(QList<int>, taken);
    QFETCH(QList<int>, released);
    QFETCH(QStringList, onDisk);
    QFETCH(int, first);
    QFETCH(int, files);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cache = dir.filePath("cache");
    NzbNames names;
    for (int n : taken)
        names.takeRawNumber(n);
    names.freeRawFolderNumber(cache, 0, 1);  // lets it note the run it saw
    for (int n : released)
        names.releaseRawNumber(n);
    // Made after the first question, so the answer below must come from the disk as it is now.
    for (const QString& folder : onDisk)
        QVERIFY(QDir().mkpath(cache + "/" + folder));
    QCOMPARE(names.freeRawFolderNumber(cache, first, files), expected);
}

void TestNzbNames::tempFolders_data()
{
    QTest::addColumn<QList<int>>("taken");
    QTest::addColumn<QList<int>>("released");
    QTest::addColumn<QList<int>>("foldersOnDisk");
    QTest::addColumn<QList<int>>("journalsOnDisk");
    QTest::addColumn<int>("assigned");
    QTest::addColumn<int>("expected");
    using L = QList<int>;
    QTest::newRow("free") << L() << L() << L() << L() << 0 << 0;
    QTest::newRow("run") << L({0, 1, 2}) << L() << L() << L() << 0 << 3;
    QTest::newRow("gap") << L({0, 2}) << L() << L() << L() << 0 << 1;
    // The number already in the path is where the search starts, so 5 stays although 2 is free.
    QTest::newRow("assigned above the run") << L({0, 1}) << L() << L() << L() << 5 << 5;
    QTest::newRow("reuse after a delete") << L({0, 1, 2}) << L({1}) << L() << L() << 0 << 1;
    QTest::newRow("folder on disk, named by no NZB") << L({0}) << L() << L({1}) << L() << 0 << 2;
    // The folder itself does not exist here; a journal that belongs to it is enough to rule it
    // out.
    QTest::newRow("journal left on disk") << L() << L() << L() << L({0}) << 0 << 1;
    QTest::newRow("given back, still on disk") << L({0, 1}) << L({0}) << L({0}) << L() << 0 << 2;
}

void TestNzbNames::tempFolders()
{
    QFETCH(QList<int>, taken);
    QFETCH(QList<int>, released);
    QFETCH(QList<int>, foldersOnDisk);
    QFETCH(QList<int>, journalsOnDisk);
    QFETCH(int, assigned);
    QFETCH(int, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The 1 in part1 must be left alone: the number that counts up is the one after the dash.
    const QString base = dir.filePath("dl/r.part1-");
    NzbNames names;
    for (int n : taken)
        names.takeTempFolder(base + QString::number(n));
    // Asked for its side effect, as in the raw number test: a run noted here must not hide the
    // releases and leftovers that follow.
    names.freeTempFolder(base + "0");
    for (int n : released)
        names.releaseTempFolder(base + QString::number(n));
    for (int n : foldersOnDisk)
        QVERIFY(QDir().mkpath(base + QString::number(n)));
    for (int n : journalsOnDisk) {
        const QString journal = JobJournal::pathFor(base + QString::number(n));
        QVERIFY(!journal.isEmpty());
        // Opening a file for writing does not create its directory. The journal stays empty, since
        // its being there is what counts.
        QVERIFY(QDir().mkpath(QFileInfo(journal).path()));
        QFile f(journal);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(names.freeTempFolder(base + QString::number(assigned)), base + QString::number(expected));
}

// Per NZB: what was taken is given back, even after a rename; a rename
// frees the old title and takes the new one; the title alone can go first.
void TestNzbNames::nzbNamesFollowTheNzb()
{
    NzbNames names;
    NzbFiles nzb;
    nzb.title = QStringLiteral("T");
    nzb.tempFolder = QStringLiteral("/dl/r-0");
    names.take(&nzb);
    // Were this counted again, the single retitle and release below would leave T and the folder
    // held.
    names.take(&nzb);  // once only
    QVERIFY(names.holds(&nzb));
    QCOMPARE(names.uniqueTitle("T"), QStringLiteral("T1"));
    QVERIFY(names.tempFolderTaken("/dl/r-0"));

    nzb.title = QStringLiteral("U");
    // The NZB already says U by now, so the title to free must come from what was noted when T was
    // taken.
    names.retitle(&nzb);
    QCOMPARE(names.uniqueTitle("T"), QStringLiteral("T"));
    QCOMPARE(names.uniqueTitle("U"), QStringLiteral("U1"));

    // Gives back the title alone; the folder stays held until release.
    names.releaseTitle(&nzb);
    QCOMPARE(names.uniqueTitle("U"), QStringLiteral("U"));
    QVERIFY(names.tempFolderTaken("/dl/r-0"));
    names.retitle(&nzb);  // a removed NZB's title stays free
    QCOMPARE(names.uniqueTitle("U"), QStringLiteral("U"));

    names.release(&nzb);
    QVERIFY(!names.holds(&nzb));
    QVERIFY(!names.tempFolderTaken("/dl/r-0"));
    names.release(&nzb);  // twice: nothing else is given back
    names.takeTempFolder("/dl/r-0");
    // The folder is now held by the take just above. The NZB still carries that path, but it holds
    // nothing any more, so releasing it must not drop another holder's claim.
    names.release(&nzb);
    QVERIFY(names.tempFolderTaken("/dl/r-0"));
}

QTEST_GUILESS_MAIN(TestNzbNames)
#include "tst_nzbnames.moc"
