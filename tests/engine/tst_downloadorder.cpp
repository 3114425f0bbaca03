// The order an NZB's files go to the connections: numbers in names compared
// as numbers, RAR files in the places the list gave RAR files, the rest
// where it stood.
#include "engine/DownloadOrder.h"
#include "engine/NzbFile.h"

#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

// Pins down the two promises of DownloadOrder: naturalLess compares runs of digits by value, and
// forHandOut reorders RAR files only among the places they already held. Qt Test runs each _data
// slot first and then its namesake once per row, so a new case needs only a new row. The sort test
// between them checks the comparison inside std::sort, on a whole set of names.
class TestDownloadOrder : public QObject
{
    Q_OBJECT

private slots:
    void naturalLess_data();
    void naturalLess();
    void sortedNamesFollowNumbers();
    void forHandOut_data();
    void forHandOut();
};

void TestDownloadOrder::naturalLess_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("numbers, not text") << "[2/29] x"
                                       << "[10/29] x" << true;
    QTest::newRow("numbers, not text, reversed") << "[10/29] x"
                                                 << "[2/29] x" << false;
    QTest::newRow("same width") << "part09.rar"
                                << "part10.rar" << true;
    // 10 is more than 9, although as text '0' would sort before '9'.
    QTest::newRow("leading zeros count as the number") << "part010"
                                                       << "part9" << false;
    // Both numbers are 1, so the value can't decide; the extra zero does, which keeps two
    // different names from comparing as equal.
    QTest::newRow("more leading zeros first on a tie") << "a01"
                                                       << "a1" << true;
    QTest::newRow("tie the other way") << "a1"
                                       << "a01" << false;
    QTest::newRow("equal") << "same 1"
                           << "same 1" << false;
    QTest::newRow("prefix first") << "abc"
                                  << "abc1" << true;
    QTest::newRow("longer after prefix") << "abc1"
                                         << "abc" << false;
    QTest::newRow("digits before letters") << "a1"
                                           << "ab" << true;
    QTest::newRow("case by code unit") << "B"
                                       << "a" << true;
    // Both numbers are past the range of a 64-bit integer, so converting them would overflow; the
    // longer run of digits has to win.
    QTest::newRow("huge numbers by length") << "x99999999999999999999"
                                            << "x100000000000000000000" << true;
    QTest::newRow("later run decides") << "v2.part3"
                                       << "v2.part12" << true;
}

void TestDownloadOrder::naturalLess()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(DownloadOrder::naturalLess(a, b), less);
    // Never both ways.
    if (less)
        QVERIFY(!DownloadOrder::naturalLess(b, a));
}

void TestDownloadOrder::sortedNamesFollowNumbers()
{
    QStringList names;
    // The first number stays unpadded and the second gets two digits, as in [2/29] with part02.
    for (int i = 1; i <= 29; ++i)
        names << QString("[%1/29] - \"set.part%2.rar\"").arg(i).arg(i, 2, 10, QLatin1Char('0'));
    QStringList shuffled = names;
    std::sort(shuffled.begin(), shuffled.end());  // what the list's order does
    // Plain text order puts [10/29] before [2/29]; without that difference the last comparison
    // would prove nothing.
    QVERIFY(shuffled != names);
    std::sort(shuffled.begin(), shuffled.end(), DownloadOrder::naturalLess);
    QCOMPARE(shuffled, names);
}

void TestDownloadOrder::forHandOut_data()
{
    QTest::addColumn<QStringList>("subjects");  // in the list's order
    QTest::addColumn<QStringList>("expected");
    // The RAR files hold places 1 to 3, counted from 0, and come out there as part01, part02,
    // part09.
    QTest::newRow("set from its first volume, others in place")
            << QStringList{"[1/5] \"s.par2\"",       "[10/5] \"s.part09.rar\"", "[2/5] \"s.part01.rar\"",
                           "[3/5] \"s.part02.rar\"", "[4/5] \"s.nfo\"",         "[5/5] \"s.vol0+1.par2\""}
            << QStringList{"[1/5] \"s.par2\"",        "[2/5] \"s.part01.rar\"", "[3/5] \"s.part02.rar\"",
                           "[10/5] \"s.part09.rar\"", "[4/5] \"s.nfo\"",        "[5/5] \"s.vol0+1.par2\""};
    // Places 0 and 2 swap their files around a.txt; the upper-case ending counts as RAR too.
    QTest::newRow("rar places apart keep their places")
            << QStringList{"x10.RAR", "a.txt", "x9.rar"} << QStringList{"x9.rar", "a.txt", "x10.RAR"};
    QTest::newRow("one rar") << QStringList{"b.txt", "a10.rar"} << QStringList{"b.txt", "a10.rar"};
    // Natural order would put f2 first, so this shows that other files are not sorted.
    QTest::newRow("no rar") << QStringList{"f10", "f2"} << QStringList{"f10", "f2"};
}

void TestDownloadOrder::forHandOut()
{
    QFETCH(QStringList, subjects);
    QFETCH(QStringList, expected);
    // Owns the files until the end of the test, as the lists hold bare pointers; growing the
    // vector doesn't move the objects.
    std::vector<std::unique_ptr<NzbFile>> owned;
    QList<NzbFile*> files;
    for (const QString& subject : subjects) {
        owned.push_back(std::make_unique<NzbFile>());
        owned.back()->setSubject(subject);
        files << owned.back().get();
    }
    const QList<NzbFile*> out = DownloadOrder::forHandOut(files);
    QStringList got;
    for (const NzbFile* f : out)
        got << f->getSubject();
    QCOMPARE(got, expected);
    QCOMPARE(out.size(), files.size());
}

QTEST_GUILESS_MAIN(TestDownloadOrder)
#include "tst_downloadorder.moc"
