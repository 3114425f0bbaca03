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
};

QTEST_MAIN(TestMainWindowServersChart)
#include "tst_mainwindowserverschart.moc"
