#include <QDir>
#include <QFrame>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <functional>

#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"
#include "servers/ui/ChartXY.h"
#include "servers/ui/ChartXYRender.h"

namespace {

const QColor kSeries(128, 160, 255);
const int kWidth = 300;
const int kHeight = 200;

// The window's speed model: 30 date-times a minute apart and one speed column.
void fillSpeedModel(QStandardItemModel& model, const std::function<QVariant(int)>& speed)
{
    model.setRowCount(30);
    model.setColumnCount(2);
    const QDateTime start(QDate(2012, 3, 4), QTime(9, 0, 0));
    for (int r = 0; r < 30; ++r) {
        model.setData(model.index(r, 0), start.addSecs(60 * r));
        model.setData(model.index(r, 1), speed(r));
        model.setData(model.index(r, 1), kSeries, Qt::DecorationRole);
    }
}

// Configured as the main window configures its chart.
void configure(ChartXY& chart)
{
    chart.setFrameShape(QFrame::NoFrame);
    ChartXYSetting* s = chart.setting();
    s->border()->setBackgroundColor(Qt::white);
    s->grid()->tickX()->setLineCount(4);
    s->grid()->tickX()->setMarkCount(5);
    s->grid()->tickY()->setLineCount(5);
    s->grid()->tickY()->setMarkCount(1);
    s->grid()->setColor(QColor(192, 192, 192));
    s->grid()->setLineColor(Qt::black);
    s->scale()->setSecondAxisAutoLimits(true);
    s->scale()->setRoundLimits(true);
    chart.resize(kWidth, kHeight);
}

QImage render(ChartXY& chart)
{
    return chart.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool isDark(QRgb c)
{
    return qRed(c) < 100 && qGreen(c) < 100 && qBlue(c) < 100;
}

// The series pen drawn unblended: clearly bluer than the filled area.
bool isSeriesLine(QRgb c)
{
    return qBlue(c) > 235 && qGreen(c) < 185 && qRed(c) < 175;
}

// Pixels of the left part, away from the picture in the lower right.
int countInLeftPart(const QImage& image, const std::function<bool(QRgb)>& test)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() - 90; ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

bool columnHasDark(const QImage& image, int x, int fromY, int toY)
{
    for (int y = fromY; y <= toY; ++y)
        if (isDark(image.pixel(x, y)))
            return true;
    return false;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The paints a viewport gets and the area each one covers.
class PaintRegions : public QObject
{
public:
    QList<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// What the shown chart's window holds now, without painting anything.
QImage onScreen(ChartXY& chart)
{
    const QPoint at = chart.viewport()->mapTo(&chart, QPoint(0, 0));
    return chart.screen()
            ->grabWindow(chart.winId(), at.x(), at.y(), chart.viewport()->width(), chart.viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
}

// Only the points whose value changed, as the window's tick writes them once
// its first tick has written them all; a cell never written keeps the int 0
// the model starts with (a "fresh" row below).
void setSpeeds(QStandardItemModel& model, const QList<quint64>& speeds)
{
    const QSignalBlocker quiet(&model);
    for (int r = 0; r < 30; ++r) {
        const QVariant shown = model.data(model.index(r, 1));
        if (shown.isValid() && shown.toULongLong() == speeds.value(r))
            continue;
        model.setData(model.index(r, 1), QVariant::fromValue<quint64>(speeds.value(r)));
    }
}

// The speed model, counting what is read from it.
class ReadCountingModel : public QStandardItemModel
{
public:
    mutable int reads = 0;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        ++reads;
        return QStandardItemModel::data(index, role);
    }
};

// Counts what a paint asks of the device instead of drawing it.
class StrokeCounter : public QPaintEngine
{
public:
    StrokeCounter() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawLines(const QLineF*, int count) override { ++lineCalls, lines += count; }
    void drawLines(const QLine*, int count) override { ++lineCalls, lines += count; }
    void drawPolygon(const QPointF*, int count, PolygonDrawMode mode) override
    {
        ++(mode == PolylineMode ? polylines : polygons);
        (mode == PolylineMode ? polylinePoints : polygonPoints) += count;
    }
    void drawPath(const QPainterPath& path) override { ++paths, pathElements += path.elementCount(); }
    void drawRects(const QRectF*, int) override {}
    Type type() const override { return QPaintEngine::User; }
    int lineCalls = 0;
    int lines = 0;
    int polylines = 0;
    int polygons = 0;
    int paths = 0;
    int polylinePoints = 0;
    int polygonPoints = 0;
    int pathElements = 0;
};

class CountingDevice : public QPaintDevice
{
public:
    QPaintEngine* paintEngine() const override { return &engine; }
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return kWidth;
        case PdmHeight:
            return kHeight;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 1;
        }
    }
    mutable StrokeCounter engine;
};

class RenderProbe : public ChartXYRender
{
public:
    using ChartXYRender::areaBelow;
    using ChartXYRender::ChartXYRender;
    using ChartXYRender::dataGridPosition;
    using ChartXYRender::paintCached;
    using ChartXYRender::paintGrid;
    using ChartXYRender::tickValue;
    using ChartXYRender::tickValueToString;
    using ChartXYRender::withoutFlatInnerPoints;
};

}  // namespace

class TestChartXY : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Q_INIT_RESOURCE(resources); }

    // A flat series at 100 KiB/s: Y runs 0..152, so the line lies at about
    // 0.34 of the height from the top, the gradient fill below it.
    void drawsGridCurveAndGradient()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(100)); });
        chart.setModel(&model);
        QCOMPARE(chart.setting()->scale()->secondLimit().y().max(), QVariant(quint64(152)));
        const QImage image = render(chart);
        QCOMPARE(image.size(), QSize(kWidth, kHeight));

        // Dotted vertical lines at the edges and at the thirds, nothing between.
        for (int x : {0, 100, 199, kWidth - 1}) {
            const bool near = columnHasDark(image, x, 0, 50) || columnHasDark(image, x - 1, 0, 50) ||
                              (x + 1 < kWidth && columnHasDark(image, x + 1, 0, 50));
            QVERIFY2(near, qPrintable(QStringLiteral("no grid line at %1").arg(x)));
        }
        QVERIFY(!columnHasDark(image, 50, 0, 50));
        QVERIFY(!columnHasDark(image, 150, 0, 50));

        // Above the line the background, the line in the series colour.
        QCOMPARE(QColor(image.pixel(50, 20)), QColor(Qt::white));
        bool line = false;
        for (int y = 60; y <= 72; ++y)
            line = line || isSeriesLine(image.pixel(50, y));
        QVERIFY(line);

        // Below it the area: blue, lighter towards the bottom edge.
        const QRgb upper = image.pixel(50, 110);
        const QRgb lower = image.pixel(50, 190);
        QCOMPARE(qBlue(upper), 255);
        QVERIFY(qRed(upper) < 200);
        QVERIFY2(qRed(lower) > qRed(upper) + 10,
                 qPrintable(QStringLiteral("%1 %2").arg(qRed(lower)).arg(qRed(upper))));
    }

    // Int cells do not share the limits' unsigned 64-bit type: nothing is plotted.
    void intValuesAreNotPlotted()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int r) { return QVariant(int(50 + 10 * r)); });
        chart.setModel(&model);
        const QImage image = render(chart);
        QCOMPARE(countInLeftPart(image, isSeriesLine), 0);
        QCOMPARE(QColor(image.pixel(50, 190)), QColor(Qt::white));

        // Written as quint64, the same values appear.
        for (int r = 0; r < 30; ++r)
            model.setData(model.index(r, 1), quint64(50 + 10 * r));
        QVERIFY(countInLeftPart(render(chart), isSeriesLine) > 0);
    }

    void zeroSeriesIsALineWithoutArea()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(0)); });
        chart.setModel(&model);
        const QImage image = render(chart);
        QCOMPARE(QColor(image.pixel(50, 150)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(50, 197)), QColor(Qt::white));
        QVERIFY(isSeriesLine(image.pixel(50, kHeight - 1)));
    }

    void hiddenGridKeepsData()
    {
        ChartXY chart;
        configure(chart);
        chart.setting()->grid()->setVisible(false);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(100)); });
        chart.setModel(&model);
        const QImage image = render(chart);
        QVERIFY(!columnHasDark(image, 0, 0, 50));
        QVERIFY(!columnHasDark(image, 100, 0, 50));
        QVERIFY(countInLeftPart(image, isSeriesLine) > 0);
    }

    // Border and margin wider than the viewport: only the background.
    void tooSmallShowsOnlyBackground()
    {
        ChartXY chart;
        configure(chart);
        chart.setting()->border()->setBackgroundColor(QColor(10, 200, 30));
        chart.setting()->border()->setLeft(100);
        chart.setting()->border()->setRight(100);
        chart.setting()->grid()->setMargin(50);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(100)); });
        chart.setModel(&model);
        const QImage image = render(chart);
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                QCOMPARE(QColor(image.pixel(x, y)), QColor(10, 200, 30));
    }

    void withoutModelDrawsGridOnly()
    {
        ChartXY chart;
        configure(chart);
        const QImage image = render(chart);
        QVERIFY(columnHasDark(image, 0, 0, 50));
        QCOMPARE(countInLeftPart(image, isSeriesLine), 0);
    }

    // One changed cell recomputes the limits over every row and repaints.
    void modelChangesRedraw()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(10)); });
        chart.setModel(&model);
        chart.updateChart();
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        PaintCounter counter;
        chart.viewport()->installEventFilter(&counter);
        const QImage before = render(chart);
        counter.paints = 0;

        model.setData(model.index(29, 1), quint64(1000));
        QCOMPARE(chart.setting()->scale()->secondLimit().y().max(), QVariant(quint64(1052)));
        QTRY_VERIFY(counter.paints > 0);
        QVERIFY(render(chart) != before);

        // The largest sample drops out: the range shrinks at the next change.
        model.setData(model.index(29, 1), quint64(10));
        QCOMPARE(chart.setting()->scale()->secondLimit().y().max(), QVariant(quint64(60)));
        QCOMPARE(render(chart), before);

        // Rows removed and a reset recompute as well.
        model.setData(model.index(0, 1), quint64(2000));
        model.removeRow(0);
        QCOMPARE(chart.setting()->scale()->secondLimit().y().max(), QVariant(quint64(60)));
    }

    // The window's tick writes every point and reports one change; what
    // moved is painted again and nothing else, and what the window then
    // shows is what a whole paint of the same data gives.
    void changePaintsOnlyWhatMoved_data()
    {
        QTest::addColumn<QList<quint64>>("before");
        QTest::addColumn<QList<quint64>>("after");
        QTest::addColumn<QString>("painted");  // none, part or all
        QTest::addColumn<int>("fresh");        // rows before it still hold the model's first int 0

        // A peak keeps the Y range while other points move.
        QList<quint64> flat;
        for (int r = 0; r < 30; ++r)
            flat << (r == 15 ? 900 : 100);
        QList<quint64> last = flat;
        last[29] = 300;
        QList<quint64> first = flat;
        first[0] = 300;
        QList<quint64> middle = flat;
        middle[7] = 0;
        QTest::newRow("nothing moved") << flat << flat << "none" << 0;
        QTest::newRow("newest point") << flat << last << "part" << 0;
        QTest::newRow("oldest point") << flat << first << "part" << 0;
        QTest::newRow("a middle point") << flat << middle << "part" << 0;

        // The run-down after a short download: a bump that moves one place
        // a second over zeros.
        QList<quint64> bump, shifted;
        for (int r = 0; r < 30; ++r) {
            bump << ((r == 20 || r == 21) ? 800 : 0);
            shifted << ((r == 19 || r == 20) ? 800 : 0);
        }
        QTest::newRow("run-down step") << bump << shifted << "part" << 0;

        // The first download of the session: the bump moves into cells the
        // tick never wrote, so a point joins the line.
        QList<quint64> end, endShifted;
        for (int r = 0; r < 30; ++r) {
            end << (r >= 28 ? 800 : 0);
            endShifted << (r == 27 || r == 28 ? 800 : 0);
        }
        QTest::newRow("run-down into fresh cells") << end << endShifted << "part" << 28;

        QList<quint64> higher = flat;
        higher[15] = 5000;
        QTest::newRow("new range") << flat << higher << "all" << 0;
        QList<quint64> zeros;
        for (int r = 0; r < 30; ++r)
            zeros << (r == 0 ? 800 : 0);
        QList<quint64> none;
        for (int r = 0; r < 30; ++r)
            none << 0;
        QTest::newRow("last bytes leave") << zeros << none << "all" << 0;
    }
    void changePaintsOnlyWhatMoved()
    {
        QFETCH(QList<quint64>, before);
        QFETCH(QList<quint64>, after);
        QFETCH(QString, painted);
        QFETCH(int, fresh);
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [&before, fresh](int r) {
            return r < fresh ? QVariant(0) : QVariant::fromValue<quint64>(before.at(r));
        });
        chart.setModel(&model);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCOMPARE(onScreen(chart), render(chart));
        PaintRegions paints;
        chart.viewport()->installEventFilter(&paints);

        setSpeeds(model, after);
        emit model.dataChanged(model.index(0, 1), model.index(29, 1), {Qt::DisplayRole, Qt::EditRole});
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();

        const QRect whole = chart.viewport()->rect();
        QRegion covered;
        for (const QRegion& region : qAsConst(paints.regions))
            covered += region;
        if (painted == QLatin1String("none")) {
            QCOMPARE(paints.regions.size(), 0);
        } else if (painted == QLatin1String("all")) {
            QCOMPARE(covered, QRegion(whole));
        } else {
            QVERIFY(!covered.isEmpty());
            QVERIFY2(covered != QRegion(whole) && (QRegion(whole) - covered).rectCount() > 0,
                     "the whole chart was painted for a few points");
        }
        // The chart as shown is the chart as a whole paint of its data.
        const QImage shown = onScreen(chart);
        chart.viewport()->removeEventFilter(&paints);
        QCOMPARE(shown, render(chart));
    }

    // The repaint after a change draws the points the chart took of the
    // model when it heard of the change: the paint reads nothing from the
    // model, and shows what a chart reading the model shows.
    void repaintReadsNothingFromTheModel_data()
    {
        QTest::addColumn<QList<quint64>>("before");
        QTest::addColumn<QList<quint64>>("after");
        QList<quint64> bump, shifted, higher;
        for (int r = 0; r < 30; ++r) {
            bump << ((r == 20 || r == 21) ? 800 : 0);
            shifted << ((r == 19 || r == 20) ? 800 : 0);
            higher << ((r == 19 || r == 20) ? 5000 : 0);
        }
        QTest::newRow("run-down step") << bump << shifted;
        QTest::newRow("new range") << bump << higher;
    }
    void repaintReadsNothingFromTheModel()
    {
        QFETCH(QList<quint64>, before);
        QFETCH(QList<quint64>, after);
        ChartXY chart;
        configure(chart);
        ReadCountingModel model;
        fillSpeedModel(model, [&before](int r) { return QVariant::fromValue<quint64>(before.at(r)); });
        chart.setModel(&model);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        PaintCounter counter;
        chart.viewport()->installEventFilter(&counter);

        setSpeeds(model, after);
        emit model.dataChanged(model.index(0, 1), model.index(29, 1), {Qt::DisplayRole, Qt::EditRole});
        model.reads = 0;
        QTRY_VERIFY(counter.paints > 0);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(model.reads, 0);

        ChartXY fresh;
        configure(fresh);
        QStandardItemModel same;
        fillSpeedModel(same, [&after](int r) { return QVariant::fromValue<quint64>(after.at(r)); });
        fresh.setModel(&same);
        QCOMPARE(onScreen(chart), render(fresh));
    }

    void clicksAndKeysSelectNothing()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(10)); });
        chart.setModel(&model);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.setCursor(Qt::WaitCursor);
        QTest::mouseClick(chart.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        QVERIFY(!chart.currentIndex().isValid());
        QVERIFY(!chart.selectionModel()->hasSelection());
        QCOMPARE(chart.cursor().shape(), Qt::ArrowCursor);
        QTest::keyClick(&chart, Qt::Key_Down);
        QTest::keyClick(&chart, Qt::Key_End);
        QVERIFY(!chart.currentIndex().isValid());
        const QImage before = render(chart);
        chart.scrollTo(model.index(29, 1));
        QCOMPARE(render(chart), before);
    }

    void dataGridPosition_data()
    {
        QTest::addColumn<QVariant>("x");
        QTest::addColumn<QVariant>("y");
        QTest::addColumn<QPointF>("point");
        QTest::newRow("lower limits, lower left") << QVariant(0) << QVariant(0) << QPointF(0, 199);
        QTest::newRow("upper limits, upper right") << QVariant(10) << QVariant(100) << QPointF(299, 0);
        QTest::newRow("middle") << QVariant(5) << QVariant(50) << QPointF(149.5, 99.5);
        QTest::newRow("beyond") << QVariant(20) << QVariant(-100) << QPointF(598, 398);
    }
    void dataGridPosition()
    {
        QFETCH(QVariant, x);
        QFETCH(QVariant, y);
        QFETCH(QPointF, point);
        ChartXY chart;
        chart.setting()->scale()->setSecondLimit(
                ChartXYLimit(ChartXYLimitAxis(0, 10), ChartXYLimitAxis(0, 100)));
        RenderProbe probe(&chart, chart.setting());
        QRect rect(0, 0, 300, 200);
        QCOMPARE(probe.dataGridPosition(rect, x, y), point);
    }

    void tickValues()
    {
        ChartXY chart;
        RenderProbe probe(&chart, chart.setting());
        const ChartXYGridTick five(5, 1);
        const ChartXYLimitAxis speeds(QVariant(quint64(0)), QVariant(quint64(52)));
        QCOMPARE(probe.tickValue(speeds, five, 0), QVariant(quint64(0)));
        QCOMPARE(probe.tickValue(speeds, five, 4), QVariant(quint64(52)));
        QCOMPARE(probe.tickValue(speeds, five, 1), QVariant(13.0));
        const QDateTime a(QDate(2012, 3, 4), QTime(9, 0, 0));
        const ChartXYLimitAxis times(a, a.addSecs(3 * 600));
        QCOMPARE(probe.tickValue(times, ChartXYGridTick(4, 4), 1), QVariant(a.addSecs(600)));
        QCOMPARE(probe.tickValue(ChartXYLimitAxis(QTime(1, 0), QTime(3, 0)), ChartXYGridTick(3, 2), 1),
                 QVariant(QTime(2, 0)));
        QCOMPARE(probe.tickValue(ChartXYLimitAxis(QDate(2012, 3, 1), QDate(2012, 3, 5)),
                                 ChartXYGridTick(3, 2), 1),
                 QVariant(QDate(2012, 3, 3)));
        // Limits of different types give no tick values and no labels.
        const ChartXYLimitAxis mixed(QVariant(0), QVariant(52.0));
        for (uint t = 0; t < 5; ++t) {
            QVERIFY(!probe.tickValue(mixed, five, t).isValid());
            QCOMPARE(probe.tickValueToString(probe.tickValue(mixed, five, t)), QString());
        }
    }

    void tickTexts_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << QVariant(52.0) << QStringLiteral("52");
        QTest::newRow("half") << QVariant(0.5) << QStringLiteral("0.5");
        QTest::newRow("six digits") << QVariant(1234567.0) << QStringLiteral("1.23457e+06");
        QTest::newRow("time") << QVariant(QTime(9, 5, 3)) << QStringLiteral("09:05:03");
        QTest::newRow("date") << QVariant(QDate(2012, 3, 4)) << QStringLiteral("04/03/2012");
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2012, 3, 4), QTime(9, 5, 3)))
                                   << QStringLiteral("04/03/2012 09:05:03");
        QTest::newRow("text") << QVariant(QStringLiteral("abc")) << QString();
        QTest::newRow("invalid") << QVariant() << QString();
    }
    void tickTexts()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        ChartXY chart;
        RenderProbe probe(&chart, chart.setting());
        QCOMPARE(probe.tickValueToString(value), text);
    }

    // The series is one stroke, not one per pair of points: the chart
    // repaints every second while the speed moves, and a stroke per segment
    // was most of that repaint.
    void seriesIsOneStroke()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int r) { return QVariant(quint64(100 + 40 * (r % 3))); });
        chart.setModel(&model);
        RenderProbe probe(&chart, chart.setting());
        CountingDevice device;
        {
            QPainter painter(&device);
            probe.paintGrid(painter);
        }
        const StrokeCounter& drawn = device.engine;
        // The four dotted grid lines, the line as one polyline, the area below.
        QCOMPARE(drawn.lines, 4);
        QCOMPARE(drawn.polylines, 1);
        QCOMPARE(drawn.polygons + drawn.paths, 1);
    }

    // A paint draws the data over a picture of the border, grid and image
    // kept from the first: no grid line is drawn again.
    void gridIsDrawnOnce()
    {
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int r) { return QVariant(quint64(100 + 40 * (r % 3))); });
        chart.setModel(&model);
        RenderProbe probe(&chart, chart.setting());
        for (int pass = 0; pass < 2; ++pass) {
            CountingDevice device;
            {
                QPainter painter(&device);
                probe.paintCached(painter);
            }
            QCOMPARE(device.engine.lines, 0);
            QCOMPARE(device.engine.polylines, 1);
            QCOMPARE(device.engine.polygons + device.engine.paths, 1);
        }
    }

    // A repaint of a strip (the few columns a run-down moves) strokes and
    // fills the points near it, not the whole line; what it shows there is
    // what a whole paint shows (changePaintsOnlyWhatMoved).
    void stripRepaintDrawsOnlyNearbyPoints_data()
    {
        QTest::addColumn<QRect>("strip");  // in the chart's coordinates; null: the whole chart
        QTest::addColumn<int>("mostPoints");
        QTest::newRow("whole chart") << QRect() << 30;
        QTest::newRow("right strip") << QRect(kWidth - 60, 0, 30, kHeight) << 8;
        QTest::newRow("left strip") << QRect(20, 0, 30, kHeight) << 8;
    }
    void stripRepaintDrawsOnlyNearbyPoints()
    {
        QFETCH(QRect, strip);
        QFETCH(int, mostPoints);
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int r) { return QVariant(quint64(100 + 40 * (r % 3))); });
        chart.setModel(&model);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        CountingDevice device;
        chart.render(&device, QPoint(), strip.isNull() ? QRegion(chart.rect()) : QRegion(strip),
                     QWidget::DrawChildren);
        const StrokeCounter& drawn = device.engine;
        QCOMPARE(drawn.polylines, 1);
        QVERIFY2(drawn.polylinePoints >= 3 && drawn.polylinePoints <= mostPoints,
                 qPrintable(QString::number(drawn.polylinePoints)));
        if (strip.isNull())
            QCOMPARE(drawn.polylinePoints, 30);
        const int area = drawn.polygonPoints + drawn.pathElements;
        QVERIFY2(area >= drawn.polylinePoints && area <= drawn.polylinePoints + 4, qPrintable(QString::number(area)));

        // The strip painted alone shows what the whole paint shows there, a
        // run-down's flat zeros and bumps included.
        for (int pattern = 0; pattern < 2; ++pattern) {
            if (pattern == 1)
                fillSpeedModel(model, [](int r) { return QVariant(quint64(r == 20 || r == 26 ? 700 : 0)); });
            const QRect area = strip.isNull() ? chart.viewport()->rect() : strip;
            const QImage whole = chart.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage alone = chart.viewport()->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(alone, whole.copy(area));
        }
    }

    // The kept picture follows the look: a change of colour, grid, border
    // or size shows at the next paint.
    void keptPictureFollowsTheLook_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("background") << 0 << QPoint(50, 20) << QColor(10, 200, 30);
        QTest::newRow("grid hidden") << 1 << QPoint(100, 20) << QColor(Qt::white);
        QTest::newRow("grid colour") << 2 << QPoint(0, 20) << QColor(Qt::red);
        QTest::newRow("border") << 3 << QPoint(5, 20) << QColor(Qt::white);
        QTest::newRow("size") << 4 << QPoint(kWidth + 40, 20) << QColor(Qt::white);
    }
    void keptPictureFollowsTheLook()
    {
        QFETCH(int, change);
        QFETCH(QPoint, at);
        QFETCH(QColor, expected);
        ChartXY chart;
        configure(chart);
        QStandardItemModel model;
        fillSpeedModel(model, [](int) { return QVariant(quint64(100)); });
        chart.setModel(&model);
        const QImage before = render(chart);
        ChartXYSetting* s = chart.setting();
        switch (change) {
        case 0:
            s->border()->setBackgroundColor(QColor(10, 200, 30));
            break;
        case 1:
            s->grid()->setVisible(false);
            break;
        case 2:
            s->grid()->setLineColor(Qt::red);
            break;
        case 3:
            // The first grid line moves right with the border.
            s->border()->setLeft(20);
            break;
        default:
            chart.resize(kWidth + 80, kHeight);
            break;
        }
        const QImage after = render(chart);
        QVERIFY(after != before);
        if (change == 2) {
            // The dotted line: some of its pixels in the new colour.
            bool red = false;
            for (int y = 0; y < 50; ++y)
                red = red || QColor(after.pixel(at.x(), y)) == expected;
            QVERIFY(red);
        } else {
            QCOMPARE(QColor(after.pixel(at)), expected);
        }
        if (change == 3)
            QVERIFY(columnHasDark(after, 20, 0, 50));
    }

    // The line without its flat inner points and the area cut into parts
    // paint what the whole line and the whole polygon paint.
    void flatStretchesPaintTheSame_data()
    {
        QTest::addColumn<QList<int>>("speeds");
        QList<int> bump, early, late, full, alone, edges;
        for (int r = 0; r < 30; ++r) {
            bump << ((r >= 12 && r <= 14) ? 60 + 10 * r : 0);
            early << (r < 4 ? 90 : 0);
            late << (r > 25 ? 40 + r : 0);
            full << 20 + (r * 37) % 80;
            alone << (r == 17 ? 100 : 0);
            edges << ((r == 0 || r == 29) ? 70 : 0);
        }
        QTest::newRow("bump in zeros") << bump;
        QTest::newRow("zeros after") << early;
        QTest::newRow("zeros before") << late;
        QTest::newRow("no zero") << full;
        QTest::newRow("one point up") << alone;
        QTest::newRow("both ends up") << edges;
    }
    void flatStretchesPaintTheSame()
    {
        QFETCH(QList<int>, speeds);
        const QRect rect(4, 3, 290, 150);
        QPolygonF line;
        for (int r = 0; r < speeds.size(); ++r)
            line << QPointF(rect.left() + r * qreal(rect.width() - 1) / (speeds.size() - 1),
                            rect.bottom() - speeds.at(r) * (rect.height() - 1) / 120.0);
        QPolygonF whole = line;
        whole << QPointF(rect.right(), rect.bottom()) << QPointF(rect.left(), rect.bottom()) << line.first();

        const auto draw = [&rect](const std::function<void(QPainter&)>& line,
                                  const std::function<void(QPainter&)>& area) {
            QImage image(300, 160, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setClipRect(rect);
            painter.setPen(QPen(QBrush(kSeries), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            line(painter);
            QLinearGradient gradient(rect.width() / 2, rect.height(), rect.width() / 2, 0);
            gradient.setColorAt(0, QColor(201, 216, 255));
            gradient.setColorAt(0.5, QColor(128, 194, 255));
            painter.setBrush(gradient);
            painter.setPen(Qt::NoPen);
            painter.setOpacity(0.8);
            area(painter);
            return image;
        };
        const QImage expected = draw([&](QPainter& p) { p.drawPolyline(line); },
                                     [&](QPainter& p) { p.drawPolygon(whole, Qt::OddEvenFill); });
        const QImage cut =
                draw([&](QPainter& p) { p.drawPolyline(RenderProbe::withoutFlatInnerPoints(line)); },
                     [&](QPainter& p) { p.drawPath(RenderProbe::areaBelow(line, rect)); });
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y), b = cut.pixel(x, y);
                worst = qMax(worst, qMax(qAbs(qRed(a) - qRed(b)),
                                         qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)))));
            }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("a pixel differs by %1").arg(worst)));
        // Fewer points where the line is flat.
        if (speeds.count(0) > 2)
            QVERIFY(RenderProbe::withoutFlatInnerPoints(line).size() < line.size());
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        ChartXY chart;
        configure(chart);
        chart.resize(520, 180);
        QStandardItemModel model;
        fillSpeedModel(model,
                       [](int r) { return QVariant(quint64(900 + 600 * std::sin(r / 3.0) + 25 * r)); });
        chart.setModel(&model);
        const QImage image = chart.grab().toImage();
        QVERIFY(!image.isNull());
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            QVERIFY(image.save(out + QStringLiteral("/chart-speed.png")));
        }
    }
};

QTEST_MAIN(TestChartXY)
#include "tst_chartxy.moc"
