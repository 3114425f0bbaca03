/*
 * Pins down the text SizeFormat::formatSize gives for an amount counted in KiB. A table pairs
 * inputs with exact strings and walks the borders between units, the rounding to two decimals, the
 * switch to an exponent and odd values such as NaN and infinity. A second test installs a small
 * translator to show in which context the unit name is looked up.
 */
#include <QtTest>

#include <limits>

#include "uicommon/SizeFormat.h"

class TestSizeFormat : public QObject
{
    Q_OBJECT
private slots:
    void edges_data()
    {
        QTest::addColumn<double>("kib");
        QTest::addColumn<QString>("text");
        // The borders are counted in KiB, the unit of the input, so tib is 1024 * 1024 * 1024.
        const double mib = 1024.0, gib = 1048576.0, tib = 1073741824.0;
        QTest::newRow("zero") << 0.0 << "0 KiB";
        QTest::newRow("below a hundredth") << 0.004 << "0 KiB";
        QTest::newRow("one") << 1.0 << "1 KiB";
        QTest::newRow("two decimals") << 512.25 << "512.25 KiB";
        // 1.125 has an exact binary form, so this is a true half: 112.5 hundredths become 113.
        QTest::newRow("half rounds up") << 1.125 << "1.13 KiB";
        QTest::newRow("below half rounds down") << 1.124 << "1.12 KiB";
        QTest::newRow("KiB upper edge") << 1023.0 << "1023 KiB";
        // 1023.999 is below 1024, so the unit stays KiB although two decimals then round the
        // number up to 1024.
        QTest::newRow("unit chosen before rounding") << 1023.999 << "1024 KiB";
        QTest::newRow("MiB lower edge") << mib << "1 MiB";
        QTest::newRow("MiB and a half") << 1536.0 << "1.5 MiB";
        QTest::newRow("MiB two decimals") << 123456.789 << "120.56 MiB";
        QTest::newRow("MiB upper edge") << gib - 1 << "1024 MiB";
        QTest::newRow("GiB lower edge") << gib << "1 GiB";
        QTest::newRow("GiB and a half") << 3.5 * gib << "3.5 GiB";
        QTest::newRow("GiB upper edge") << tib - 1 << "1024 GiB";
        QTest::newRow("TiB lower edge") << tib << "1 TiB";
        QTest::newRow("no unit above TiB") << 1024.0 * tib << "1024 TiB";
        // 1e15 / 1073741824 is about 931322.57, and six digits leave no room for decimals. Ten
        // times as much needs a seventh digit, so the next row turns to an exponent.
        QTest::newRow("six significant digits") << 1e15 << "931323 TiB";
        QTest::newRow("exponent from a million") << 1e16 << "9.31323e+06 TiB";
        // Beyond what an int holds after scaling by 100.
        QTest::newRow("beyond int range") << 1e20 << "9.31323e+10 TiB";
        QTest::newRow("negative") << -5.0 << "-5 KiB";
        QTest::newRow("negative half away from zero") << -1.125 << "-1.13 KiB";
        QTest::newRow("large negative stays KiB") << -2048.0 << "-2048 KiB";
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << "nan KiB";
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "inf TiB";
        // Whole KiB as the panels hand them (bytes shifted right by 10).
        QTest::newRow("4 GiB file") << double(quint64(4294967296ULL) >> 10) << "4 GiB";
        // The shift leaves 2^54 - 1, which a double rounds to 2^54. Divided by 2^30 that is
        // 16777216, cut to six digits.
        QTest::newRow("largest counter")
                << double(std::numeric_limits<quint64>::max() >> 10) << "1.67772e+07 TiB";
    }
    void edges()
    {
        QFETCH(double, kib);
        QFETCH(QString, text);
        QCOMPARE(SizeFormat::formatSize(kib), text);
    }

    // Unit names are user texts: a translation in the caller's context applies.
    void unitIsTranslated()
    {
        class Units : public QTranslator
        {
        public:
            // installTranslator() returns false for a translator that reports itself empty, and
            // this one loads no file.
            bool isEmpty() const override { return false; }
            QString translate(const char* context, const char* source, const char*, int) const override
            {
                if (QLatin1String(context) == QLatin1String("MainWindow") &&
                    QLatin1String(source) == QLatin1String("MiB"))
                    return QStringLiteral("Mio");
                // A null string means "no translation here", so Qt falls back to the source text.
                return QString();
            }
        } units;
        QVERIFY(QCoreApplication::installTranslator(&units));
        QCOMPARE(SizeFormat::formatSize(2048), QStringLiteral("2 Mio"));
        // Units knows the MainWindow context alone, so the call above shows that to be the default
        // and this one keeps the source text.
        QCOMPARE(SizeFormat::formatSize(2048, "DialogHistoryNzb"), QStringLiteral("2 MiB"));
        QCoreApplication::removeTranslator(&units);
        QCOMPARE(SizeFormat::formatSize(2048), QStringLiteral("2 MiB"));
    }
};

QTEST_GUILESS_MAIN(TestSizeFormat)
#include "tst_sizeformat.moc"
