// The download list's numbers and texts: the rules, their limits and every
// guarded division by zero.
#include <QtTest>

#include "downloads/DownloadProgress.h"

// Table-driven checks of the percentages and texts that DownloadProgress computes for the download
// list. Qt Test pairs each slot with the one of the same name ending in _data, and runs it once
// per row added there. QFETCH finds a value by its column name, so the local variable's name and
// type must match the addColumn call. The rows share no state, so they can be added or reordered
// freely.
class TestDownloadProgress : public QObject
{
    Q_OBJECT

private slots:
    void nzbPercent_data()
    {
        QTest::addColumn<quint64>("toDownload");
        QTest::addColumn<quint64>("downloaded");
        QTest::addColumn<quint64>("percent");
        QTest::newRow("nothing to download") << quint64(0) << quint64(0) << quint64(100);
        // With nothing to download the answer is 100 whatever was counted, so the zero total never
        // becomes a divisor.
        QTest::newRow("nothing left, bytes counted") << quint64(0) << quint64(500) << quint64(100);
        QTest::newRow("quarter") << quint64(400) << quint64(100) << quint64(25);
        // 2 of 3 is 66.67 and must read 66: percentages are cut, not rounded to nearest.
        QTest::newRow("rounded down") << quint64(3) << quint64(2) << quint64(66);
        QTest::newRow("more than wanted") << quint64(100) << quint64(250) << quint64(100);
        QTest::newRow("huge counters do not wrap")
                << quint64(0xFFFFFFFFFFFFFFF0ull) << quint64(0x7FFFFFFFFFFFFFF8ull) << quint64(50);
    }
    void nzbPercent()
    {
        QFETCH(quint64, toDownload);
        QFETCH(quint64, downloaded);
        QFETCH(quint64, percent);
        // The total goes first here, while filePercent, partPercent and overallPercent take the
        // done amount first. Swapped arguments would still compile.
        QCOMPARE(DownloadProgress::nzbPercent(toDownload, downloaded), percent);
    }

    void filePercent_data()
    {
        QTest::addColumn<int>("finalSegments");
        QTest::addColumn<int>("segments");
        QTest::addColumn<quint64>("percent");
        QTest::newRow("no segments") << 0 << 0 << quint64(100);
        // A segment count below zero is treated like zero segments and reads as complete.
        QTest::newRow("negative count of segments") << 3 << -1 << quint64(100);
        QTest::newRow("none done") << 0 << 7 << quint64(0);
        QTest::newRow("one of three") << 1 << 3 << quint64(33);
        QTest::newRow("all") << 3 << 3 << quint64(100);
        QTest::newRow("more than segments") << 9 << 3 << quint64(100);
        // A negative done count is expected to give 100, not 0.
        QTest::newRow("below zero") << -2 << 3 << quint64(100);
    }
    void filePercent()
    {
        QFETCH(int, finalSegments);
        QFETCH(int, segments);
        QFETCH(quint64, percent);
        QCOMPARE(DownloadProgress::filePercent(finalSegments, segments), percent);
    }

    void partPercent_data()
    {
        QTest::addColumn<quint32>("part");
        QTest::addColumn<quint32>("parts");
        QTest::addColumn<quint32>("percent");
        QTest::newRow("3 of 4") << 3u << 4u << 75u;
        QTest::newRow("5 of 4") << 5u << 4u << 100u;
        QTest::newRow("1 of 3") << 1u << 3u << 33u;
        QTest::newRow("no parts") << 1u << 0u << 100u;
        // 4000000000 * 100 does not fit in 32 bits, so the product needs a wider type to give 100.
        QTest::newRow("large part numbers") << 4000000000u << 4000000000u << 100u;
    }
    void partPercent()
    {
        QFETCH(quint32, part);
        QFETCH(quint32, parts);
        QFETCH(quint32, percent);
        QCOMPARE(DownloadProgress::partPercent(part, parts), percent);
    }

    void fileRowText_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("shown");
        // The name runs from the first quote to the last. A plain literal streamed into a QString
        // column is stored as a QString.
        QTest::newRow("text around two quotes") << "[1/9] - \"movie.part01.rar\" yEnc (1/50)"
                                                << "movie.part01.rar";
        // The inner quotes stay, because only the outermost pair delimits the name.
        QTest::newRow("quotes inside the name") << "a \"b \"c\" d\" e"
                                                << "b \"c\" d";
        // A single quote delimits nothing, so the whole subject is shown unchanged.
        QTest::newRow("one quote") << "a \"b.rar yEnc"
                                   << "a \"b.rar yEnc";
        QTest::newRow("no quote") << "plain subject"
                                  << "plain subject";
        // Two quotes with nothing between them give an empty name, not the whole subject.
        QTest::newRow("adjacent quotes") << "x \"\" y"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fileRowText()
    {
        QFETCH(QString, subject);
        QFETCH(QString, shown);
        QCOMPARE(DownloadProgress::fileRowText(subject), shown);
    }

    void speedText_data()
    {
        QTest::addColumn<quint64>("bytesPerSecond");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0 KiB/s";
        QTest::newRow("below one KiB") << quint64(1023) << "0 KiB/s";
        QTest::newRow("512 KiB/s") << quint64(512 * 1024) << "512 KiB/s";
        QTest::newRow("1023 KiB/s") << quint64(1023 * 1024) << "1023 KiB/s";
        // The unit changes at exactly 1024 KiB/s; one KiB less still reads as KiB/s.
        QTest::newRow("1024 KiB/s") << quint64(1024 * 1024) << "1 MiB/s";
        // 1100 / 1024 is 1.074, shown with two decimals as 1.07; the next row's 1.5 shows that
        // trailing zeros are dropped.
        QTest::newRow("1100 KiB/s") << quint64(1100 * 1024) << "1.07 MiB/s";
        QTest::newRow("1536 KiB/s") << quint64(1536 * 1024) << "1.5 MiB/s";
        // The ull suffix keeps the product, 3221225472, from overflowing int before quint64
        // receives it.
        QTest::newRow("GiB/s") << quint64(1048576ull * 1024 * 3) << "3 GiB/s";
    }
    void speedText()
    {
        QFETCH(quint64, bytesPerSecond);
        QFETCH(QString, text);
        QCOMPARE(DownloadProgress::speedText(bytesPerSecond), text);
    }

    void formatRemainingTime_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("no bytes") << quint64(0) << quint64(100) << "";
        // Without a speed there is no estimate, so the text is empty and nothing is divided by
        // zero.
        QTest::newRow("no speed") << quint64(100) << quint64(0) << "";
        QTest::newRow("both zero") << quint64(0) << quint64(0) << "";
        // The expected text begins with a space, which is part of the comparison.
        QTest::newRow("59 seconds") << quint64(59) << quint64(1) << " < 1 minute";
        QTest::newRow("one minute") << quint64(60) << quint64(1) << "00:01:00";
        QTest::newRow("3599 s") << quint64(3599) << quint64(1) << "00:59:59";
        QTest::newRow("75 MiB at 1 MiB/s") << quint64(75) * 1048576 << quint64(1048576) << "00:01:15";
        // 90061 s is 86400 + 3600 + 60 + 1, so one day is split off and 01:01:01 remains. The next
        // row checks the plural.
        QTest::newRow("one day") << quint64(90061) << quint64(1) << "1 day, 01:01:01";
        QTest::newRow("two days") << quint64(172800) << quint64(1) << "2 days, 00:00:00";
        QTest::newRow("ten hours") << quint64(36000) << quint64(1) << "10:00:00";
    }
    void formatRemainingTime()
    {
        QFETCH(quint64, bytes);
        QFETCH(quint64, speed);
        QFETCH(QString, text);
        QCOMPARE(DownloadProgress::formatRemainingTime(bytes, speed), text);
    }

    void overall_data()
    {
        QTest::addColumn<quint64>("downloaded");
        QTest::addColumn<quint64>("toDownload");
        QTest::addColumn<int>("percent");
        QTest::addColumn<quint64>("remaining");
        // An empty total reads 0 here, unlike nzbPercent, which gives 100 for the same input.
        QTest::newRow("nothing at all") << quint64(0) << quint64(0) << 0 << quint64(0);
        QTest::newRow("a quarter") << quint64(25) << quint64(100) << 25 << quint64(75);
        // 100 - 150 would wrap around in unsigned arithmetic, so the remaining bytes must stop at
        // 0, as the percentage stops at 100.
        QTest::newRow("more downloaded than wanted") << quint64(150) << quint64(100) << 100 << quint64(0);
    }
    void overall()
    {
        QFETCH(quint64, downloaded);
        QFETCH(quint64, toDownload);
        QFETCH(int, percent);
        QFETCH(quint64, remaining);
        QCOMPARE(DownloadProgress::overallPercent(downloaded, toDownload), percent);
        QCOMPARE(DownloadProgress::remainingBytes(downloaded, toDownload), remaining);
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestDownloadProgress)
#include "tst_downloadprogress.moc"
