/*
 * Checks the download speed chart at three levels: the settings and model it gets inside a real
 * MainWindow, the pixels it draws when idle, and the area it repaints as speeds change. The first
 * three tests build their own window and look the chart up by object name. The last builds a bare
 * ChartXY and a hand-made model, so that DownloadSpeedRefresh can be driven tick by tick with
 * chosen speeds.
 */
#include <QtTest>

#include "mainwindow/MainWindow.h"
#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"
#include "servers/ui/ChartXY.h"
#include "downloads/ui/DownloadSpeedRefresh.h"
#include <QStandardItemModel>

// QtTest runs the private slots in the order they are declared. They share no members, so each can
// be run alone.
class TestMainWindowServersChart : public QObject
{
    Q_OBJECT
private slots:
    // Configured once: ticks, colours and limits over the idle model, and
    // a speed written by the window's tick changes the Y range.
    void chartConfiguredAndFollowingItsModel()
    {
        MainWindow w;
        // The lookup needs both the type and the object name to match; otherwise it gives null,
        // and QVERIFY leaves the test before the pointer is used.
        auto* chart = w.findChild<ChartXY*>(QStringLiteral("DownloadGraph"));
        QVERIFY(chart);
        ChartXYSetting* s = chart->setting();
        QCOMPARE(s->grid()->tickX()->lineCount(), 4u);
        QCOMPARE(s->grid()->tickX()->markCount(), 5u);
        QCOMPARE(s->grid()->tickY()->lineCount(), 5u);
        QCOMPARE(s->grid()->tickY()->markCount(), 2u);  // 1 is raised to 2
        QCOMPARE(s->grid()->color(), QColor(192, 192, 192));
        QCOMPARE(s->grid()->lineColor(), QColor(Qt::black));
        QCOMPARE(s->border()->backgroundColor(), QColor(Qt::white));
        QVERIFY(s->scale()->isSecondAxisAutoLimits());
        QVERIFY(s->scale()->isRoundLimits());

        QAbstractItemModel* model = chart->model();
        QVERIFY(model);
        const ChartXYLimit& limits = s->scale()->secondLimit();
        QCOMPARE(limits.x().min(), model->data(model->index(0, 0)));
        QCOMPARE(limits.x().max(), model->data(model->index(29, 0)));
        // The expected top lies 52 above the largest speed: 0 gives 52 here, and 1000 gives 1052
        // below.
        QCOMPARE(limits.y().max(), QVariant(quint64(52)));

        // Nothing else is called between this write and the next check, so the range has to follow
        // from changing the model alone.
        model->setData(model->index(29, 1), quint64(1000));
        QCOMPARE(s->scale()->secondLimit().y().max(), QVariant(quint64(1052)));
    }

    // The speed chart's times are the local wall-clock times a minute apart,
    // each carrying its offset from UTC: turning them into numbers at every
    // repaint then needs no time zone lookup.
    void speedChartTimesCarryTheirOffset()
    {
        MainWindow w;
        auto* chart = w.findChild<ChartXY*>(QStringLiteral("DownloadGraph"));
        QVERIFY(chart);
        QAbstractItemModel* model = chart->model();
        QCOMPARE(model->rowCount(), 30);
        const int offset = QDateTime::currentDateTime().offsetFromUtc();
        QDateTime previous;
        for (int row = 0; row < 30; ++row) {
            const QVariant v = model->data(model->index(row, 0));
            QCOMPARE(v.type(), QVariant::DateTime);
            const QDateTime t = v.toDateTime();
            // Comparing against LocalTime, rather than asking for OffsetFromUTC, also lets the
            // test pass where the offset is zero, because Qt then reports the spec as UTC.
            QVERIFY2(t.timeSpec() != Qt::LocalTime, qPrintable(t.toString(Qt::ISODate)));
            QCOMPARE(t.offsetFromUtc(), offset);
            QCOMPARE(t.toLocalTime().time(), t.time());
            if (row > 0)
                QCOMPARE(previous.msecsTo(t), qint64(60000));
            previous = t;
        }
        const qint64 first = model->data(model->index(0, 0)).toDateTime().toMSecsSinceEpoch();
        QVERIFY(qAbs(first - QDateTime::currentMSecsSinceEpoch()) < 60000);
    }

    // The window's first speed tick draws the idle line along the whole
    // chart.
    void idleLineDrawnAlongTheChart()
    {
        MainWindow w;
        w.resize(900, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* chart = w.findChild<ChartXY*>(QStringLiteral("DownloadGraph"));
        QVERIFY(chart && chart->isVisible());
        // Calling the slot directly gives the first tick without waiting for a timer;
        // processEvents() then delivers the updates it queued.
        w.slotCurrentSpeedDownload();
        QCoreApplication::processEvents();

        const QImage image = chart->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int bottom = image.height() - 1;
        int lineColumns = 0;
        for (int x = 0; x < image.width() / 2; ++x) {
            bool line = false;
            // Zero speeds lie at the bottom of the chart, so only the lowest seven pixel rows are
            // searched.
            for (int y = bottom - 6; y <= bottom; ++y) {
                const QRgb c = image.pixel(x, y);
                // Accepts strong blue only: the white background fails on green and red, while the
                // 192 grey and the black fail on blue.
                line = line || (qBlue(c) > 235 && qGreen(c) < 185 && qRed(c) < 175);
            }
            lineColumns += line ? 1 : 0;
        }
        // Only the left half is scanned, so a quarter of the full width means over half of the
        // scanned columns: for 800 pixels, more than 200 of 400.
        QVERIFY2(lineColumns > image.width() / 4, qPrintable(QString::number(lineColumns)));
    }

    // The run-down after a short download, the window's first one: each
    // tick repaints the neighbourhood of the points that moved, not the
    // chart from its left edge.
    void runDownPaintsWhereItMoves()
    {
        QWidget frame;
        frame.resize(400, 82);
        auto* chart = new ChartXY(&frame);
        chart->resize(400, 82);
        ChartXYSetting* setting = chart->setting();
        setting->border()->setBackgroundColor(Qt::white);
        setting->grid()->tickX()->setLineCount(4);
        setting->grid()->tickY()->setLineCount(5);
        setting->scale()->setSecondAxisAutoLimits(true);
        setting->scale()->setRoundLimits(true);
        // As the window makes it: times a minute apart, int zeros.
        QStandardItemModel model(30, 2);
        QDateTime t = QDateTime::currentDateTime();
        // Fixing the offset first means every time derived by addSecs() carries it too.
        t = t.toOffsetFromUtc(t.offsetFromUtc());
        for (int row = 0; row < 30; ++row) {
            model.setData(model.index(row, 0), t.addSecs(60 * row));
            model.setData(model.index(row, 1), 0);
        }
        chart->setModel(&model);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));

        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 0;
        quint64 speed = 0;
        DownloadSpeedRefresh::Targets targets;
        targets.chart = &model;
        targets.speedHistory = &history;
        // The lambda reads speed by reference, so assigning it before refresh() sets what that
        // tick sees.
        targets.totalSpeed = [&] { return speed; };
        DownloadSpeedRefresh refresh(targets);
        refresh.refresh();  // the idle window's first tick
        speed = 800 * 1024;
        refresh.refresh();
        refresh.refresh();
        speed = 0;
        refresh.refresh();
        // Flushes the paints of the earlier ticks, so that the filter installed below sees only
        // those of the next one.
        QCoreApplication::processEvents();

        struct Regions : QObject {
            QRegion covered;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    covered += static_cast<QPaintEvent*>(event)->region();
                // Returning false lets the viewport still handle the paint event.
                return false;
            }
        } paints;
        chart->viewport()->installEventFilter(&paints);
        refresh.refresh();
        QCoreApplication::processEvents();
        chart->viewport()->removeEventFilter(&paints);
        const QRect painted = paints.covered.boundingRect();
        const int width = chart->viewport()->width();
        QVERIFY(!painted.isEmpty());
        // For a viewport 390 wide, the painted box must start beyond 195 and be narrower than 130.
        QVERIFY2(painted.left() > width / 2 && painted.width() < width / 3,
                 qPrintable(QStringLiteral("%1 wide from %2 of %3").arg(painted.width()).arg(painted.left()).arg(width)));
    }
};

QTEST_MAIN(TestMainWindowServersChart)
#include "tst_mainwindowserverschart.moc"
