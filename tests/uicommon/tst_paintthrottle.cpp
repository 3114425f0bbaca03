// The window's repaint cap, offscreen: updates asked for in a burst are
// painted together after the interval, none is lost, and a window left
// alone for the interval paints at once.
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "uicommon/PaintThrottle.h"

namespace {

// A label that counts its paints and remembers the text it last painted.
class CountingLabel : public QLabel
{
public:
    int paints = 0;
    QString painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        painted = text();
        QLabel::paintEvent(event);
    }
};

struct Window
{
    QWidget top;
    CountingLabel* label = new CountingLabel;

    Window()
    {
        auto* layout = new QVBoxLayout(&top);
        layout->addWidget(label);
        label->setText(QStringLiteral("start"));
        top.resize(200, 80);
        top.show();
        QTest::qWaitForWindowExposed(&top);
        QTest::qWait(50);
        label->paints = 0;
    }
};

}  // namespace

class TestPaintThrottle : public QObject
{
    Q_OBJECT

private slots:
    void burstOfUpdatesPaintsOnceWithTheLastText_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("throttled");
        QTest::newRow("no throttle") << 0 << false;
        QTest::newRow("250 ms") << 250 << true;
    }

    void burstOfUpdatesPaintsOnceWithTheLastText()
    {
        QFETCH(int, interval);
        QFETCH(bool, throttled);
        Window w;
        PaintThrottle* throttle = throttled ? new PaintThrottle(&w.top, interval) : nullptr;
        // The first update after a quiet spell paints straight away.
        w.label->setText(QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(w.label->paints, 1, 2000);
        QElapsedTimer clock;
        clock.start();
        // Then one text after another, each given to the event loop, as the
        // engine's reports arrive: 20 within well under the interval.
        for (int i = 1; i <= 20; ++i) {
            w.label->setText(QString::number(i));
            QCoreApplication::processEvents();
        }
        const bool burstWithinInterval = clock.elapsed() < interval / 2;
        // The last text always reaches the screen.
        QTRY_COMPARE_WITH_TIMEOUT(w.label->painted, QStringLiteral("20"), 3000);
        if (throttled) {
            if (!burstWithinInterval)
                QSKIP("the machine was too slow to send the burst within the interval");
            QCOMPARE(w.label->paints, 2);
            QVERIFY(throttle->interval() == interval);
        } else {
            // Without the cap every update painted: the reason for it.
            QVERIFY2(w.label->paints > 2, qPrintable(QString::number(w.label->paints)));
        }
    }

    void quietWindowPaintsAtOnce()
    {
        Window w;
        new PaintThrottle(&w.top, 100);
        for (int round = 0; round < 3; ++round) {
            QTest::qWait(150);
            const int before = w.label->paints;
            w.label->setText(QStringLiteral("round %1").arg(round));
            // One pass of the loop: no waiting for a timer.
            QCoreApplication::processEvents();
            QCOMPARE(w.label->paints, before + 1);
            QCOMPARE(w.label->painted, QStringLiteral("round %1").arg(round));
        }
    }

    void exposureIsNotHeldBack()
    {
        Window w;
        new PaintThrottle(&w.top, 10000);
        w.label->setText(QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(w.label->paints, 1, 2000);
        // Hidden and shown again within the interval: it paints when shown.
        w.top.hide();
        w.label->setText(QStringLiteral("b"));
        w.top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.top));
        QTRY_COMPARE_WITH_TIMEOUT(w.label->painted, QStringLiteral("b"), 2000);
    }
};

QTEST_MAIN(TestPaintThrottle)
#include "tst_paintthrottle.moc"
