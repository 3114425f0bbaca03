#include <QtTest>

#include "mainwindow/MainWindow.h"
#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"
#include "servers/ui/ChartXY.h"

class TestMainWindowServersChart : public QObject
{
    Q_OBJECT
private slots:
    // Configured once: ticks, colours and limits over the idle model, and
    // a speed written by the window's tick changes the Y range.
    void chartConfiguredAndFollowingItsModel()
    {
        MainWindow w;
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
        QCOMPARE(limits.y().max(), QVariant(quint64(52)));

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
};

QTEST_MAIN(TestMainWindowServersChart)
#include "tst_mainwindowserverschart.moc"
