// The server colour is written and read with the bytes QColor uses in
// Qt_4_8 streams, so server records keep their layout without QtGui in the
// engine.
#include "engine/ServerColor.h"

#include <QColor>
#include <QDataStream>
#include <QTest>

namespace {

template <typename T>
QByteArray image(const T& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinning the version keeps the layout fixed when a newer Qt has another stream default;
    // read() has to set the same one, or the bytes would be taken apart differently.
    out.setVersion(QDataStream::Qt_4_8);
    out << value;
    return bytes;
}

template <typename T>
T read(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    T value;
    in >> value;
    return value;
}

}  // namespace

class TestServerColor : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsQColor_data();
    void sameBytesAsQColor();
    void defaultIsBlack();
};

void TestServerColor::sameBytesAsQColor_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("black") << QColor(Qt::black);
    QTest::newRow("rgb") << QColor(0x12, 0x34, 0x56);
    // All four channels differ, so a swapped pair or a dropped alpha changes the bytes.
    QTest::newRow("translucent") << QColor(1, 2, 3, 4);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("invalid") << QColor();
    QTest::newRow("hsv") << QColor::fromHsv(200, 100, 50, 25);
    QTest::newRow("cmyk") << QColor::fromCmyk(10, 20, 30, 40);
    QTest::newRow("hsl") << QColor::fromHsl(300, 20, 90);
    // 1.5 and -0.5 lie outside 0 to 1, the range a plain Rgb colour can hold, so this row passes
    // only if the extended kind survives the round trip.
    QTest::newRow("extended") << QColor::fromRgbF(0.25, 1.5, -0.5).toExtendedRgb();
}

void TestServerColor::sameBytesAsQColor()
{
    QFETCH(QColor, color);
    const QByteArray bytes = image(color);
    // Whatever kind of colour a record holds comes back byte for byte.
    const ServerColor ours = read<ServerColor>(bytes);
    QCOMPARE(image(ours), bytes);
    QCOMPARE(ours.isValid(), color.isValid());
    QCOMPARE(read<QColor>(image(ours)), color);
    // Only the Rgb rows can be rebuilt from four 8-bit channels; an hsv, cmyk, hsl, extended or
    // invalid record carries another spec, so its bytes would differ.
    if (color.spec() == QColor::Rgb) {
        const ServerColor made(color.red(), color.green(), color.blue(), color.alpha());
        QCOMPARE(image(made), bytes);
        QVERIFY(made == ours);
        QCOMPARE(made.red(), color.red());
        QCOMPARE(made.green(), color.green());
        QCOMPARE(made.blue(), color.blue());
        QCOMPARE(made.alpha(), color.alpha());
    }
}

void TestServerColor::defaultIsBlack()
{
    QCOMPARE(image(ServerColor()), image(QColor(Qt::black)));
    QCOMPARE(image(ServerColor::invalid()), image(QColor()));
    // An invalid QColor also has red, green and blue at 0, so comparing those channels alone would
    // make the two equal.
    QVERIFY(ServerColor() != ServerColor::invalid());
}

QTEST_GUILESS_MAIN(TestServerColor)
#include "tst_servercolor.moc"
