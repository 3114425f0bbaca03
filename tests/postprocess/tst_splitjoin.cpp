/*
 * Joins sets of numbered part files back into one file and checks the outcome for two kinds of
 * set: plain ones, whose parts hold nothing but data, and xtrem ones, whose first part opens with
 * a header giving the name, part count and total size. Each joining test writes its parts into a
 * temporary folder, builds a split object from the path of the first part and calls unsplit with a
 * destination. That call returns true when the join failed, so the tests compare it with a
 * "failed" flag. They then look at the error text, the parts used and what lies on disk. The last
 * tests check how UnsplitBuilder finds first parts in a folder and picks the kind of split.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "TestFiles.h"
#include "TestFixtures.h"
#include "postprocess/GenericSplit.h"
#include "postprocess/UnsplitBuilder.h"
#include "postprocess/XtremSplit.h"

using namespace TestFixtures;
using TestFiles::writeFile;

// The alias gives the macro below a name without a comma: the preprocessor would take the comma
// between the two template arguments for the start of a second macro argument.
typedef QList<QPair<quint32, quint32>> ProgressList;
Q_DECLARE_METATYPE(ProgressList)

namespace {

// Turns the recorded signals into (part, count) pairs in the order they were sent, so one
// comparison covers number, order and values. A part that is absent adds no pair, while one that
// opens and then proves too short or too long does.
ProgressList progressOf(const QSignalSpy& spy)
{
    ProgressList list;
    for (const QList<QVariant>& args : spy)
        list.append(qMakePair(args.at(0).toUInt(), args.at(1).toUInt()));
    return list;
}

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Every run makes its own QTemporaryDir, removed when the run ends, so no row sees
// the files of another.
class TestSplitJoin : public QObject
{
    Q_OBJECT

private slots:
    // Numbers are padded with zeros to three digits and never cut: from 1000 on the suffix simply
    // grows, which the join of 1001 parts further down relies on.
    void partSuffix_data()
    {
        QTest::addColumn<quint64>("number");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("1") << quint64(1) << "001";
        QTest::newRow("10") << quint64(10) << "010";
        QTest::newRow("999") << quint64(999) << "999";
        QTest::newRow("1000") << quint64(1000) << "1000";
        QTest::newRow("1001") << quint64(1001) << "1001";
    }
    void partSuffix()
    {
        QFETCH(quint64, number);
        QFETCH(QString, suffix);
        QCOMPARE(AbstractSplit::partSuffix(number), suffix);
    }

    // Rows for plain sets. The second number of each progress pair is the count of parts found
    // without a gap, so a set with parts 1, 2 and 4 reports 2 and not 3 or 4.
    void genericJoin_data()
    {
        QTest::addColumn<QString>("name");      // the joined file's name
        QTest::addColumn<QList<int>>("sizes");  // size of part n+1, -1 = absent
        QTest::addColumn<int>("joinedParts");   // parts expected in the output
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");  // start of the error text
        QTest::addColumn<ProgressList>("progress");
        QTest::newRow("three parts") << "Movie.avi" << QList<int>{1000, 2000, 10} << 3 << false << QString()
                                     << ProgressList{{1, 3}, {2, 3}, {3, 3}};
        QTest::newRow("one part") << "Movie.avi" << QList<int>{500} << 1 << false << QString()
                                  << ProgressList{{1, 1}};
        // A part of zero bytes is still a part: it must neither end the set nor lose its progress
        // step.
        QTest::newRow("empty middle part") << "Movie.avi" << QList<int>{10, 0, 10} << 3 << false << QString()
                                           << ProgressList{{1, 3}, {2, 3}, {3, 3}};
        // The first part has 3145735 bytes, seven more than a whole number of MiB, so a copy that
        // drops a short last read or mixes up blocks shows in the byte comparison.
        QTest::newRow("bigger than a block") << "Movie.avi" << QList<int>{3 * 1024 * 1024 + 7, 11} << 2
                                             << false << QString() << ProgressList{{1, 2}, {2, 2}};
        // Parts 001, 002 and 004 exist. Both parts before the gap are reported as progress, yet
        // the join fails, because 004 shows that the set goes on.
        QTest::newRow("gap with a later part")
                << "Movie.avi" << QList<int>{100, 100, -1, 100} << 0 << true
                << "Unsplit: part Movie.avi.003 is missing" << ProgressList{{1, 2}, {2, 2}};
        // Brackets are letters of the name, not a pattern.
        QTest::newRow("gap, name in brackets")
                << "[grp] Movie [2020].avi" << QList<int>{100, 100, -1, 100} << 0 << true
                << "Unsplit: part [grp] Movie [2020].avi.003 is missing" << ProgressList{{1, 2}, {2, 2}};
        // The counterpart of the row above: with the same kind of name and no later part, the set
        // is whole and must not be taken for one with a gap.
        QTest::newRow("no gap, name in brackets") << "[grp] Movie [2020].avi" << QList<int>{100, 100} << 2
                                                  << false << QString() << ProgressList{{1, 2}, {2, 2}};
    }

    void genericJoin()
    {
        QFETCH(QString, name);
        QFETCH(QList<int>, sizes);
        QFETCH(int, joinedParts);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        QFETCH(ProgressList, progress);
        QTemporaryDir dir;
        QByteArray expected;
        QStringList expectedParts;
        for (int i = 0; i < sizes.size(); ++i) {
            // Only -1 leaves the part out; a size of 0 goes on and writes an empty file.
            if (sizes.at(i) < 0)
                continue;
            // Index 0 becomes part 001, so a -1 at index 2 is the missing part 003 that the error
            // text names.
            const QString path = dir.path() + "/in/" + name + "." + AbstractSplit::partSuffix(i + 1);
            // The seed differs from part to part, so two parts of equal size have different bytes
            // and a swapped order would be noticed.
            const QByteArray data = randomBytes(sizes.at(i), quint32(i + 10));
            QVERIFY(writeFile(path, data));
            // Rows that fail give 0 here, which leaves both expected values empty; they are
            // compared only after a join that worked.
            if (i < joinedParts) {
                expected += data;
                expectedParts << path;
            }
        }
        GenericSplit split(dir.path() + "/in/" + name + ".001");
        // The name is known before any join: it is the first part's name without ".001".
        QCOMPARE(split.outputFileName(), name);
        // The spy has to exist before unsplit runs, as it records only signals sent after it was
        // connected.
        QSignalSpy spy(&split, &AbstractSplit::signalProgress);
        // Neither "out" nor "deeper" exists yet, so the join must create the whole path.
        const QString destination = dir.path() + "/out/deeper";
        QCOMPARE(split.unsplit(destination), failed);
        QCOMPARE(progressOf(spy), progress);
        const QString output = destination + "/" + name;
        if (failed) {
            QVERIFY2(split.errorText.startsWith(error), qPrintable(split.errorText));
            QVERIFY2(!QFileInfo::exists(output), "a failed join leaves no partial file");
        } else {
            QVERIFY(split.errorText.isEmpty());
            QCOMPARE(readFile(output), expected);
            QCOMPARE(split.partFiles, expectedParts);
            // A plain set has no header to read, so the flag stays false and the total stays 0
            // even after a whole join.
            QVERIFY(!split.headerFlag);
            QCOMPARE(split.totalSize, quint64(0));
        }
    }

    // Rows with parts that differ from the first one in letter case. In the last row part 004 is
    // in capitals and 003 is absent, so the gap is noticed only if the search for later parts
    // ignores case.
    void genericPartsInAnotherCase_data()
    {
        QTest::addColumn<QStringList>("names");  // part n+1 as posted, empty = absent
        QTest::addColumn<bool>("failed");
        QTest::newRow("later parts in capitals")
                << QStringList{"Movie.avi.001", "MOVIE.AVI.002", "MOVIE.AVI.003"} << false;
        QTest::newRow("first part in capitals") << QStringList{"MOVIE.AVI.001", "movie.avi.002"} << false;
        QTest::newRow("gap before a part in capitals")
                << QStringList{"Movie.avi.001", "movie.avi.002", "", "MOVIE.AVI.004"} << true;
    }

    // Parts whose names differ from the first's in letter case only are the
    // set's: all joined, or a gap before them fails the join, instead of a
    // join of the first part alone reported as whole.
    void genericPartsInAnotherCase()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, failed);
        QTemporaryDir dir;
        QByteArray expected;
        QStringList expectedParts;
        for (int i = 0; i < names.size(); ++i) {
            if (names.at(i).isEmpty())
                continue;
            const QString path = dir.path() + "/in/" + names.at(i);
            // Size and seed both change with the part, 1000 bytes for the first and 1001 for the
            // second, so a part left out or out of place changes the result.
            const QByteArray data = randomBytes(1000 + i, quint32(i + 30));
            QVERIFY(writeFile(path, data));
            expected += data;
            expectedParts << path;
        }
        GenericSplit split(dir.path() + "/in/" + names.first());
        const QString destination = dir.path() + "/out";
        QCOMPARE(split.unsplit(destination), failed);
        // completeBaseName drops only the last suffix: "MOVIE.AVI.001" gives "MOVIE.AVI". The
        // output keeps the spelling of the first part, whatever the case of the others.
        const QString output = destination + "/" + QFileInfo(names.first()).completeBaseName();
        if (failed) {
            QVERIFY2(split.errorText.startsWith("Unsplit: part "), qPrintable(split.errorText));
            QVERIFY(!QFileInfo::exists(output));
        } else {
            QVERIFY2(split.errorText.isEmpty(), qPrintable(split.errorText));
            QCOMPARE(readFile(output), expected);
            QCOMPARE(split.partFiles, expectedParts);
        }
    }

    // What the destination already holds is never replaced or removed by a
    // join: a whole join takes the collision name, a failed one leaves nothing.
    void joinKeepsExistingFileOfThatName_data()
    {
        QTest::addColumn<bool>("xtrem");
        QTest::addColumn<QString>("existing");  // "file", "link" or "file and a1"
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("joinedName");
        for (const bool xtrem : {false, true}) {
            const char* kind = xtrem ? "xtrem" : "plain";
            QTest::addRow("%s, file there", kind) << xtrem << "file" << false << "a1.bin";
            QTest::addRow("%s, link there", kind) << xtrem << "link" << false << "a1.bin";
            // With a.bin and a1.bin both taken the number goes up to a2.bin; it is put before the
            // extension.
            QTest::addRow("%s, file and first free name there", kind)
                    << xtrem << "file and a1" << false << "a2.bin";
            QTest::addRow("%s, failing join, file there", kind) << xtrem << "file" << true << "";
            QTest::addRow("%s, failing join, link there", kind) << xtrem << "link" << true << "";
        }
    }

    // Puts a file or a link at the name the join wants, runs the join and compares the folder
    // before and after. Both kinds of split go through the same checks by way of the AbstractSplit
    // pointer.
    void joinKeepsExistingFileOfThatName()
    {
        QFETCH(bool, xtrem);
        QFETCH(QString, existing);
        QFETCH(bool, failed);
        QFETCH(QString, joinedName);
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        const QByteArray one = randomBytes(300, 1);
        const QByteArray two = randomBytes(200, 2);
        std::unique_ptr<AbstractSplit> split;
        if (xtrem) {
            // A failing set: its header promises more than the last part holds.
            const quint64 total = failed ? 600 : 500;
            QVERIFY(writeFile(in + "/clip.001.xtm", xtremFirstPart(5, "a.bin", 0, 2, total, one)));
            QVERIFY(writeFile(in + "/clip.002.xtm", two));
            split.reset(new XtremSplit(in + "/clip.001.xtm"));
        } else {
            // A failing set: part 002 is missing while 003 is there.
            QVERIFY(writeFile(in + "/a.bin.001", one));
            QVERIFY(writeFile(in + (failed ? "/a.bin.003" : "/a.bin.002"), two));
            split.reset(new GenericSplit(in + "/a.bin.001"));
        }

        const QByteArray users = "the user's own a.bin";
        // The target of the link lies outside the destination, so a join that wrote through the
        // link would change this file.
        const QString outside = dir.path() + "/outside.txt";
        QVERIFY(writeFile(outside, "keep me"));
        QStringList before;
        if (existing == "link") {
            // QFile::link does not create folders, so the destination must be there first.
            QVERIFY(QDir().mkpath(out));
            QVERIFY(QFile::link(outside, out + "/a.bin"));
        } else {
            QVERIFY(writeFile(out + "/a.bin", users));
        }
        if (existing == "file and a1")
            QVERIFY(writeFile(out + "/a1.bin", "taken too"));
        // Taken before the join. Hidden and System are included so that a leftover temporary file
        // with a leading dot, or a dangling link, would show up in the comparison.
        before = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        QCOMPARE(split->unsplit(out), failed);

        QCOMPARE(readFile(outside), QByteArray("keep me"));
        // The entry itself must still be a link; reading its content alone would not tell a link
        // from a file put in its place.
        if (existing == "link")
            QVERIFY(QFileInfo(out + "/a.bin").isSymLink());
        else
            QCOMPARE(readFile(out + "/a.bin"), users);
        if (existing == "file and a1")
            QCOMPARE(readFile(out + "/a1.bin"), QByteArray("taken too"));
        QStringList after =
                QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (failed) {
            QVERIFY(!split->errorText.isEmpty());
            QCOMPARE(after, before);  // no temporary file left either
        } else {
            QVERIFY2(split->errorText.isEmpty(), qPrintable(split->errorText));
            QCOMPARE(readFile(out + "/" + joinedName), one + two);
            // After the join outputName holds the name really used, such as a1.bin, and not the
            // one the set asked for.
            QCOMPARE(split->outputName, joinedName);
            before << joinedName;
            // The new name was added at the end, while entryList returns its names sorted, so the
            // list is sorted before the two are compared.
            before.sort();
            QCOMPARE(after, before);
        }
    }

    // A part that is a link is not read through: the join fails, nothing is written.
    void joinRefusesPartThatIsLink_data()
    {
        QTest::addColumn<bool>("xtrem");
        QTest::newRow("plain") << false;
        QTest::newRow("xtrem") << true;
    }

    void joinRefusesPartThatIsLink()
    {
        QFETCH(bool, xtrem);
        QTemporaryDir dir;
        const QString in = dir.path() + "/in";
        const QString out = dir.path() + "/out";
        QVERIFY(writeFile(dir.path() + "/secret.txt", "private"));
        std::unique_ptr<AbstractSplit> split;
        if (xtrem) {
            // The header promises 10 bytes: 3 from "abc" and 7 from "private" behind the link.
            // Followed, the link would fill the set exactly, so the size check cannot be what
            // makes this join fail.
            QVERIFY(writeFile(in + "/clip.001.xtm", xtremFirstPart(5, "a.bin", 0, 2, 10, "abc")));
            QVERIFY(QFile::link(dir.path() + "/secret.txt", in + "/clip.002.xtm"));
            split.reset(new XtremSplit(in + "/clip.001.xtm"));
        } else {
            QVERIFY(writeFile(in + "/a.bin.001", "abc"));
            QVERIFY(QFile::link(dir.path() + "/secret.txt", in + "/a.bin.002"));
            split.reset(new GenericSplit(in + "/a.bin.001"));
        }
        QVERIFY(split->unsplit(out));
        QVERIFY(!split->errorText.isEmpty());
        // Hidden entries count here too, so neither an output nor a temporary file may be left.
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(readFile(dir.path() + "/secret.txt"), QByteArray("private"));
    }

    // Crosses from three-digit to four-digit suffixes. Sorted as text, x.1000 would come right
    // after x.100; the join has to go by number.
    void genericThousandParts()
    {
        QTemporaryDir dir;
        QByteArray expected;
        for (int n = 1; n <= 1001; ++n) {
            // Consecutive parts differ by 7 modulo 256, so a byte value comes back only after 256
            // parts. Part 100 holds 188 and part 1000 holds 88, so confusing them would show.
            const QByteArray byte(1, char(n * 7));
            QVERIFY(writeFile(dir.path() + "/x." + AbstractSplit::partSuffix(quint64(n)), byte));
            expected += byte;
        }
        GenericSplit split(dir.path() + "/x.001");
        QVERIFY(!split.unsplit(dir.path() + "/out"));
        QCOMPARE(readFile(dir.path() + "/out/x"), expected);
        QCOMPARE(split.partFiles.size(), 1001);
        // Index 999 is the thousandth part, which proves that the list is in number order as well
        // as of the right length.
        QCOMPARE(QFileInfo(split.partFiles.at(999)).fileName(), QString("x.1000"));
    }

    // Failures that come before any data is joined, with the same error texts expected from both
    // kinds of split.
    void setUpFailures_data()
    {
        QTest::addColumn<bool>("xtrem");
        QTest::addColumn<QString>("destination");  // "@" = under a file, "" = empty
        QTest::addColumn<bool>("firstPartPresent");
        QTest::addColumn<QString>("error");
        for (bool xtrem : {false, true}) {
            const QByteArray tag = xtrem ? "xtrem " : "plain ";
            QTest::newRow(QByteArray(tag + "empty destination").constData())
                    << xtrem << "" << true << "Unsplit: no extract path!";
            QTest::newRow(QByteArray(tag + "destination under a file").constData())
                    << xtrem << "@" << true << "Unsplit: failed to create extract path!";
            // Only the start of the message is given, as the path of the first part follows it and
            // is checked on its own.
            QTest::newRow(QByteArray(tag + "first part missing").constData())
                    << xtrem << "out" << false << "Unsplit: failed to open source file ";
        }
    }

    void setUpFailures()
    {
        QFETCH(bool, xtrem);
        QFETCH(QString, destination);
        QFETCH(bool, firstPartPresent);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString first = dir.path() + (xtrem ? "/c.001.xtm" : "/c.bin.001");
        // Both kinds get the same content. To a plain split the header is just data, and the rows
        // with a first part fail over the destination anyway.
        if (firstPartPresent)
            QVERIFY(writeFile(first, xtremFirstPart(5, "c.bin", 0, 1, 1, "x")));
        QVERIFY(writeFile(dir.path() + "/afile", "x"));
        // "afile" is a regular file, so no folder can be created below it. The empty destination
        // is passed on as it is, to reach the check for it.
        if (destination == "@")
            destination = dir.path() + "/afile/sub";
        else if (!destination.isEmpty())
            destination = dir.path() + "/" + destination;
        std::unique_ptr<AbstractSplit> split;
        if (xtrem)
            split.reset(new XtremSplit(first));
        else
            split.reset(new GenericSplit(first));
        QVERIFY(split->unsplit(destination));
        QVERIFY2(split->errorText.startsWith(error), qPrintable(split->errorText));
        if (!firstPartPresent) {
            QVERIFY(split->errorText.endsWith(first));
            QVERIFY(!QFileInfo::exists(dir.path() + "/out/c.bin"));
        }
    }

    // Rows for sets with a header. The total counts data only, so 104 bytes have to be taken off
    // the first part before the sizes are added up.
    void xtremJoin_data()
    {
        QTest::addColumn<QList<int>>("sizes");  // whole part sizes (first part includes its 104 header bytes)
        QTest::addColumn<quint32>("parts");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<ProgressList>("progress");
        // The data comes to 896 + 500 + 400 = 1796 bytes and the header says 1696, so the last 100
        // bytes of the third part are left out. Surplus at the end of the last part is no error.
        QTest::newRow("three parts, last one cut")
                << QList<int>{1000, 500, 400} << 3u << quint64(1696) << false << QString()
                << ProgressList{{1, 3}, {2, 3}, {3, 3}};
        QTest::newRow("one part, cut")
                << QList<int>{200} << 1u << quint64(10) << false << QString() << ProgressList{{1, 1}};
        // A header with a count of 0 still gives one progress step, (1, 0), and an empty output
        // file.
        QTest::newRow("no part") << QList<int>{200} << 0u << quint64(0) << false << QString()
                                 << ProgressList{{1, 0}};
        // The same count of 0 with a size of 50 cannot be met, so the join fails and names the
        // first part.
        QTest::newRow("no part, yet a size") << QList<int>{200} << 0u << quint64(50) << true
                                             << "Unsplit: file clip.001.xtm is shorter than its header says"
                                             << ProgressList{{1, 0}};
        // The data is 2 MiB + 5 and 3 bytes, which is exactly the total: nothing is cut and
        // nothing is short.
        QTest::newRow("exact sizes") << QList<int>{104 + 2 * 1024 * 1024 + 5, 3} << 2u
                                     << quint64(2 * 1024 * 1024 + 8) << false << QString()
                                     << ProgressList{{1, 2}, {2, 2}};
        // 1796 bytes are there and 1800 are promised; being 4 bytes short is enough to fail, and
        // the last part is the one named.
        QTest::newRow("last part short") << QList<int>{1000, 500, 400} << 3u << quint64(1800) << true
                                         << "Unsplit: file clip.003.xtm is shorter than its header says"
                                         << ProgressList{{1, 3}, {2, 3}, {3, 3}};
        // The four parts present hold 196 + 3 * 300 = 1096 bytes, just the total in the header. A
        // join that skipped the missing part would therefore pass the size check; only the failed
        // opening reveals the gap.
        QTest::newRow("third of five missing")
                << QList<int>{300, 300, -1, 300, 300} << 5u << quint64(1096) << true
                << "Unsplit: Error while opening file: clip.003.xtm" << ProgressList{{1, 5}, {2, 5}};
        // The first part alone holds 896 bytes against a total of 100. Surplus is cut only in the
        // last part; here a second one is still to come, so the join stops after one progress
        // step.
        QTest::newRow("more data than the header says")
                << QList<int>{1000, 500} << 2u << quint64(100) << true
                << "Unsplit: file clip.001.xtm holds more" << ProgressList{{1, 2}};
    }

    void xtremJoin()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(quint32, parts);
        QFETCH(quint64, total);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        QFETCH(ProgressList, progress);
        QTemporaryDir dir;
        QByteArray all;
        QStringList present;
        for (int i = 0; i < sizes.size(); ++i) {
            if (sizes.at(i) < 0)
                continue;
            const QString path = dir.path() + "/clip." + AbstractSplit::partSuffix(quint64(i + 1)) + ".xtm";
            QByteArray data;
            if (i == 0) {
                data = randomBytes(sizes.at(0) - 104, 40);
                QVERIFY(writeFile(path, xtremFirstPart(9, "Movie.avi", 1, parts, total, data)));
            } else {
                data = randomBytes(sizes.at(i), quint32(40 + i));
                QVERIFY(writeFile(path, data));
            }
            all += data;
            present << path;
        }
        XtremSplit split(dir.path() + "/clip.001.xtm");
        QCOMPARE(split.baseName, QString("clip"));
        QSignalSpy spy(&split, &AbstractSplit::signalProgress);
        QCOMPARE(split.unsplit(dir.path() + "/out"), failed);
        QCOMPARE(progressOf(spy), progress);
        // Count and total keep the values of the header whether or not the join worked.
        QCOMPARE(split.partCount, parts);
        QCOMPARE(split.totalSize, total);
        QVERIFY(split.headerFlag);
        const QString output = dir.path() + "/out/Movie.avi";
        if (failed) {
            QVERIFY2(split.errorText.startsWith(error), qPrintable(split.errorText));
            QVERIFY(!QFileInfo::exists(output));
            // The parts used are those before the gap: with -1 at index 2 the first two are
            // listed, and the later ones are not, though they exist.
            if (sizes.contains(-1))
                QCOMPARE(split.partFiles, present.mid(0, sizes.indexOf(-1)));
        } else {
            QVERIFY(split.errorText.isEmpty());
            // left() drops the surplus of the last part, as the join does. With a count of 0 the
            // data in the first part is not used at all.
            QCOMPARE(readFile(output), parts == 0 ? QByteArray() : all.left(int(total)));
            // The first part is listed even when the header counts none.
            QCOMPARE(split.partFiles, present.mid(0, int(parts == 0 ? 1 : parts)));
        }
    }

    // Rows for the name field of the header and the length stored with it. The name is cut at the
    // length if that is shorter; a length that is too big or negative leaves the whole text of the
    // field. Folders in the name are dropped, so the output stays in the destination.
    void xtremNames_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("name");  // "" = the join fails to create the file
        QTest::newRow("cut to 5") << 5 << QByteArray("Movie.avi") << "Movie";
        QTest::newRow("length 10") << 10 << QByteArray("Movie.avi") << "Movie.avi";
        QTest::newRow("length above field") << 60 << QByteArray("Movie.avi") << "Movie.avi";
        QTest::newRow("negative length") << -3 << QByteArray("Movie.avi") << "Movie.avi";
        // 127 is the largest value a qint8 can hold, and the 50 bytes have no zero to end them, so
        // reading must stop at the end of the field.
        QTest::newRow("50 bytes, no zero") << 127 << QByteArray(50, 'n') << QString(50, 'n');
        QTest::newRow("length 0") << 0 << QByteArray("Movie.avi") << "";
        // The field is read as Latin-1: the single byte e9 becomes the character that UTF-8 writes
        // as c3 a9.
        QTest::newRow("latin-1") << 9 << QByteArray("f\xe9te.mkv") << QString::fromUtf8("f\xc3\xa9te.mkv");
        QTest::newRow("parent folder") << 20 << QByteArray("../../escape.avi") << "escape.avi";
        QTest::newRow("absolute") << 20 << QByteArray("/tmp/escape.avi") << "escape.avi";
        // A name of dots alone would mean a folder or nothing usable, so it comes out empty and
        // the join fails.
        QTest::newRow("only dots") << 20 << QByteArray("..") << "";
        QTest::newRow("three dots") << 20 << QByteArray("...") << "";
        // The sign is removed and nothing is put in its place.
        QTest::newRow("at sign") << 20 << QByteArray("user@host.avi") << "userhost.avi";
    }

    void xtremNames()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, field);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/in/v.001.xtm",
                          xtremFirstPart(qint8(length), field, 0, 1, 3, "abc")));
        XtremSplit split(dir.path() + "/in/v.001.xtm");
        // The name is read from the header on request, before any join has run.
        QCOMPARE(split.outputFileName(), name);
        const QString destination = dir.path() + "/out";
        const bool failed = split.unsplit(destination);
        // An empty name is the one reason to fail here, since the header's total of 3 matches
        // "abc".
        QCOMPARE(failed, name.isEmpty());
        QStringList written = QDir(destination).entryList(QDir::Files | QDir::Hidden);
        if (name.isEmpty()) {
            QVERIFY2(split.errorText.startsWith("Unsplit: failed to create file " + destination + "/"),
                     qPrintable(split.errorText));
            QVERIFY(written.isEmpty());
        } else {
            QCOMPARE(written, QStringList{name});
            QCOMPARE(readFile(destination + "/" + name), QByteArray("abc"));
        }
        // Nothing anywhere else in the test folder besides the input and the output.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"in", "out"}));
    }

    // Names in the header that are those of the set's own parts, with the join going into the
    // folder of the parts. A name that differs only in case is refused as well.
    void xtremNeverOverwritesItsParts_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("second part") << QByteArray("v.002.xtm");
        QTest::newRow("second part, other case") << QByteArray("V.002.XTM");
        QTest::newRow("first part") << QByteArray("v.001.xtm");
    }

    void xtremNeverOverwritesItsParts()
    {
        QFETCH(QByteArray, name);
        QTemporaryDir dir;
        // The total of 6 fits "abc" and "def", so the set itself is whole and the name is the only
        // thing wrong with it.
        const QByteArray first = xtremFirstPart(qint8(name.size()), name, 0, 2, 6, "abc");
        QVERIFY(writeFile(dir.path() + "/v.001.xtm", first));
        QVERIFY(writeFile(dir.path() + "/v.002.xtm", "def"));
        XtremSplit split(dir.path() + "/v.001.xtm");
        QVERIFY(split.unsplit(dir.path()));
        QVERIFY2(split.errorText.startsWith("Unsplit: failed to create file "), qPrintable(split.errorText));
        QCOMPARE(readFile(dir.path() + "/v.001.xtm"), first);
        QCOMPARE(readFile(dir.path() + "/v.002.xtm"), QByteArray("def"));

        // Into the same folder under a name of its own, the join works.
        QVERIFY(writeFile(dir.path() + "/v.001.xtm", xtremFirstPart(5, "v.bin", 0, 2, 6, "abc")));
        // The same object is used again after its first part was rewritten. It must read the
        // header anew, or it would still ask for the refused name.
        QVERIFY(!split.unsplit(dir.path()));
        QCOMPARE(readFile(dir.path() + "/v.bin"), QByteArray("abcdef"));
    }

    void xtremShortHeaderAndOutputName()
    {
        QTemporaryDir dir;
        // 100 bytes are fewer than the 104 of the header, so there is nothing to parse, whatever
        // the bytes are.
        QVERIFY(writeFile(dir.path() + "/s.001.xtm", randomBytes(100, 3)));
        XtremSplit split(dir.path() + "/s.001.xtm");
        QVERIFY(split.unsplit(dir.path() + "/out"));
        QCOMPARE(split.errorText, "Unsplit: failed to parse source file HEADER " + dir.path() + "/s.001.xtm");

        // Cut to 60 bytes, the header is incomplete. The name then comes out empty instead of
        // being read from what is left.
        QVERIFY(writeFile(dir.path() + "/t.001.xtm", xtremFirstPart(4, "Name", 0, 1, 1, "").left(60)));
        XtremSplit shortOne(dir.path() + "/t.001.xtm");
        QCOMPARE(shortOne.outputFileName(), QString());

        QVERIFY(writeFile(dir.path() + "/u.001.xtm", xtremFirstPart(-1, "Film.mkv", 0, 1, 1, "z")));
        XtremSplit good(dir.path() + "/u.001.xtm");
        QCOMPARE(good.outputFileName(), QString("Film.mkv"));
    }

    void xtremUpperCaseSet_data()
    {
        QTest::addColumn<QString>("secondPart");
        QTest::newRow("later parts in lower case") << "CLIP.002.xtm";
        QTest::newRow("every part in capitals") << "CLIP.002.XTM";
    }

    // The first part is in capitals and the second may not be: the path must be that of the file
    // on disk, since a name built from the first part's spelling would not open it where case
    // matters.
    void xtremUpperCaseSet()
    {
        QFETCH(QString, secondPart);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/CLIP.001.XTM", xtremFirstPart(5, "a.bin", 0, 2, 6, "abc")));
        QVERIFY(writeFile(dir.path() + "/" + secondPart, "def"));
        XtremSplit split(dir.path() + "/CLIP.001.XTM");
        QCOMPARE(split.baseName, QString("CLIP"));
        QCOMPARE(split.partPath(2), dir.path() + "/" + secondPart);
        // A part not there yet is looked for in the set's own capitals.
        QCOMPARE(split.partFileName(1000), QString("CLIP.1000.XTM"));
        QVERIFY2(!split.unsplit(dir.path() + "/out"), qPrintable(split.errorText));
        QCOMPARE(readFile(dir.path() + "/out/a.bin"), QByteArray("abcdef"));
        // The list holds the names as they are on disk, not as built from the number.
        QCOMPARE(split.partFiles, (QStringList{dir.path() + "/CLIP.001.XTM", dir.path() + "/" + secondPart}));
    }

    // Rows for the choice of the split. One xtrem set is enough to leave plain sets out of the
    // list, and sets of the same kind are listed sorted, whatever the order they were written in.
    void builder_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("kind");  // "xtrem", "generic" or "" for none
        QTest::addColumn<QStringList>("firstParts");
        QTest::newRow("xtrem wins over plain")
                << QStringList{"x.001.xtm", "x.002.xtm", "y.001"} << "xtrem" << QStringList{"x.001.xtm"};
        QTest::newRow("upper-case xtrem")
                << QStringList{"CLIP.001.XTM", "CLIP.002.XTM"} << "xtrem" << QStringList{"CLIP.001.XTM"};
        QTest::newRow("two plain sets")
                << QStringList{"b.001", "a.001", "a.002"} << "generic" << QStringList{"a.001", "b.001"};
        // A second part without its first does not start a set, so no split is made.
        QTest::newRow("nothing") << QStringList{"a.002", "readme.txt"} << "" << QStringList{};
    }

    void builder()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, kind);
        QFETCH(QStringList, firstParts);
        QTemporaryDir dir;
        // Every file gets the same content, header included, so only the names can lead to the
        // choices the rows expect.
        for (const QString& f : files)
            QVERIFY(writeFile(dir.path() + "/" + f, xtremFirstPart(3, "out", 0, 1, 1, "q")));
        // By its name this would be a first part; in the row "nothing" it would be enough to
        // produce a split.
        QDir().mkpath(dir.path() + "/folder.001");  // folders never count
        QStringList found;
        // The caller owns the returned object, hence the unique_ptr, and the list is filled in by
        // the call.
        std::unique_ptr<AbstractSplit> split(UnsplitBuilder::createSplit(dir.path(), found));
        QStringList names;
        for (const QString& p : found)
            names << QFileInfo(p).fileName();
        QCOMPARE(names, firstParts);
        if (kind.isEmpty()) {
            QVERIFY(!split);
            return;
        }
        QVERIFY(split);
        QCOMPARE(kind == "xtrem", dynamic_cast<XtremSplit*>(split.get()) != nullptr);
        QCOMPARE(kind == "generic", dynamic_cast<GenericSplit*>(split.get()) != nullptr);
        // With several sets the split is built for the first one listed; the others are only named
        // in the list.
        QCOMPARE(split->firstPartPath, found.first());
    }

    // Covers a list that is not empty at the call. A missing folder gives no split and leaves the
    // list alone; a folder with a set adds to the end of it.
    void builderMissingFolderAndExistingList()
    {
        QStringList list{"kept"};
        QVERIFY(!UnsplitBuilder::createSplit("/nonexistent-gw-folder", list));
        QCOMPARE(list, QStringList{"kept"});

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + "/m.001", "m"));
        std::unique_ptr<AbstractSplit> split(UnsplitBuilder::createGenericSplit(dir.path(), list));
        QVERIFY(split);
        QCOMPARE(list, (QStringList{"kept", dir.path() + "/m.001"}));
        // The split starts from the first entry of the list, which here is the one the caller had
        // put there and not the part just found. To get a split for the folder, pass an empty
        // list.
        QCOMPARE(split->firstPartPath, QString("kept"));
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestSplitJoin)
#include "tst_splitjoin.moc"
