// The numbers the "Age" and "Size" columns sort by.
#include <QtTest>

#include "search/SearchSortKeys.h"

// Checks the numbers SearchSortKeys makes out of the age and size texts of a result row. Each
// _data slot fills a table of texts and expected keys, and Qt Test runs the slot of the same name
// once per row of it. Ages come out in minutes and sizes in kilobytes, so texts with different
// units compare as plain numbers. The texts listed here that cannot be read give 0.
class TestSearchSortKeys : public QObject
{
    Q_OBJECT
private slots:
    void age_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        // Case and a leading blank make no difference: 5 * 1440 minutes is 7200.
        for (const char* t : {"5 D", "5 DAY", "5 day", " 5d"})
            QTest::newRow(t) << t << 7200;
        QTest::newRow("3 H") << "3 H" << 180;
        QTest::newRow("3 HOUR") << "3 HOUR" << 180;
        QTest::newRow("45 M") << "45 M" << 45;
        QTest::newRow("45 MINUTE") << "45 MINUTE" << 45;
        QTest::newRow("23 H") << "23 H" << 1380;
        QTest::newRow("30 H") << "30 H" << 1800;
        // Plurals and MIN are not read as units, so the number in front of them is dropped as
        // well.
        QTest::newRow("2 DAYS") << "2 DAYS" << 0;
        QTest::newRow("3 HOURS") << "3 HOURS" << 0;
        QTest::newRow("45 MIN") << "45 MIN" << 0;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no unit") << "12" << 0;
        // 2000000 * 1440 is 2880000000, more than an int holds; wrapped round it would be negative
        // and sort as the youngest.
        QTest::newRow("too old saturates") << "2000000 D" << std::numeric_limits<int>::max();
    }
    void age()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QCOMPARE(SearchSortKeys::ageKey(text), key);
    }

    void size_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("key");
        QTest::newRow("?") << "?" << 0.0;
        QTest::newRow("? in blanks") << "  ?  " << 0.0;
        // 700 * 1024 = 716800 kilobytes.
        QTest::newRow("700 MB") << "700 MB" << 716800.0;
        QTest::newRow("1.5 GB") << "1.5 GB" << 1572864.0;
        QTest::newRow("1.5 go") << "1.5 go" << 1572864.0;
        QTest::newRow("350 KO") << "350 KO" << 350.0;
        // A comma only groups thousands: 1,500 is 1500, times 1024, while 1,5 is not a number.
        QTest::newRow("1,500 MB") << "1,500 MB" << 1536000.0;
        QTest::newRow("1,5 GO") << "1,5 GO" << 0.0;
        QTest::newRow("no unit") << "1500" << 0.0;
        QTest::newRow("TB") << "2 TB" << 0.0;
        // Not a number: a key that compares false both ways with every
        // other would leave the valid sizes around it out of order.
        QTest::newRow("NaN MB") << "NaN MB" << 0.0;
        QTest::newRow("nan GB") << "nan GB" << 0.0;
    }
    void size()
    {
        QFETCH(QString, text);
        QFETCH(double, key);
        QCOMPARE(SearchSortKeys::sizeKey(text), key);
    }

    void orderAcrossUnits()
    {
        // A day sorts after 23 hours and before 30; 900 MB before 1 GB.
        QVERIFY(SearchSortKeys::ageKey("23 H") < SearchSortKeys::ageKey("1 D"));
        QVERIFY(SearchSortKeys::ageKey("1 D") < SearchSortKeys::ageKey("30 H"));
        QVERIFY(SearchSortKeys::sizeKey("900 MB") < SearchSortKeys::sizeKey("1 GB"));
    }
};

QTEST_GUILESS_MAIN(TestSearchSortKeys)
#include "tst_searchsortkeys.moc"
