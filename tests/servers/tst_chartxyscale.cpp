/*
 * Checks how a chart's axis limits are derived from model data, rounded to fit the grid and
 * stored, along with the defaults and value types this rests on. Data slots fill tables of inputs
 * and expected results, and the slot of the same name without the suffix runs once per row.
 * Rounding is tested directly through the static function first, then through a scale object that
 * reads a small item model and stores the result as its limits. Each test builds its own objects,
 * so no chart state passes from one to the next. The expected Y values combine a margin of 50
 * above the largest value with a rounded step per grid interval.
 */
#include <QDateTime>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYGridTick.h"
#include "servers/ChartXYLimit.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"

Q_DECLARE_METATYPE(QVariant::Type)

namespace {

// A speed model as the window builds it: date-times in column 0, one Y
// column of the given values.
QStandardItemModel* speedModel(const QList<QVariant>& ys, QObject* parent)
{
    // The parent is a fallback owner: a failed check returns from the test at once and skips its
    // delete, and the model is then freed with the parent.
    auto* model = new QStandardItemModel(ys.size(), 2, parent);
    const QDateTime start(QDate(2012, 3, 4), QTime(9, 0, 0));
    for (int r = 0; r < ys.size(); ++r) {
        // Rows lie one minute apart in ascending order, so the first and last rows hold the X
        // extremes.
        model->setData(model->index(r, 0), start.addSecs(60 * r));
        model->setData(model->index(r, 1), ys[r]);
    }
    return model;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself but
// supplies the rows for its namesake, so the two names must be kept in step.
class TestChartXYScale : public QObject
{
    Q_OBJECT

private slots:
    void tickCountsNeverBelowTwo_data()
    {
        QTest::addColumn<quint32>("given");
        QTest::addColumn<quint32>("stored");
        // Counts below 2 are raised to 2, the fewest lines that can bound an interval; 2 and above
        // are stored as given.
        QTest::newRow("0") << 0u << 2u;
        QTest::newRow("1") << 1u << 2u;
        QTest::newRow("2") << 2u << 2u;
        QTest::newRow("5") << 5u << 5u;
    }
    void tickCountsNeverBelowTwo()
    {
        QFETCH(quint32, given);
        QFETCH(quint32, stored);
        // The constructor and the setters are separate ways in, so the lower bound is checked on
        // both.
        ChartXYGridTick byConstructor(given, given);
        QCOMPARE(byConstructor.lineCount(), stored);
        QCOMPARE(byConstructor.markCount(), stored);
        ChartXYGridTick bySetter;
        bySetter.setLineCount(given);
        bySetter.setMarkCount(given);
        QCOMPARE(bySetter.lineCount(), stored);
        QCOMPARE(bySetter.markCount(), stored);
    }

    void defaults()
    {
        ChartXYSetting setting;
        QCOMPARE(setting.border()->parent(), &setting);
        QCOMPARE(setting.border()->backgroundColor(), QColor(Qt::white));
        QCOMPARE(setting.grid()->isVisible(), true);
        QCOMPARE(setting.grid()->color(), QColor(192, 192, 192));
        QCOMPARE(setting.grid()->lineColor(), QColor(0, 0, 0));
        // Four lines bound three intervals, which is why the interval count passed to the rounding
        // can be one less than a line count.
        QCOMPARE(setting.grid()->tickX()->lineCount(), 4u);
        QCOMPARE(setting.grid()->tickY()->markCount(), 4u);
        QVERIFY(!setting.scale()->isFirstAxisAutoLimits());
        QVERIFY(!setting.scale()->isSecondAxisAutoLimits());
        QVERIFY(!setting.scale()->isRoundLimits());
        // A limit that was never set reports the Invalid type. The storing tests further down
        // start from this state.
        QCOMPARE(setting.scale()->secondLimit().type(), QVariant::Invalid);
    }

    void numericReading_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("number");
        const QDateTime at(QDate(2012, 3, 4), QTime(9, 5, 3), Qt::UTC);
        // A time reads as milliseconds since midnight: 3600000 + 120000 + 3000 + 4 = 3723004.
        QTest::newRow("time") << QVariant(QTime(1, 2, 3, 4)) << 3723004.0;
        QTest::newRow("date-time") << QVariant(at) << double(at.toMSecsSinceEpoch());
        // A bare date counts as its midnight in local time, so the expected number is computed
        // here rather than written out, as it varies with the machine's time zone.
        QTest::newRow("date") << QVariant(QDate(2012, 3, 4))
                              << double(QDateTime(QDate(2012, 3, 4), QTime(0, 0)).toMSecsSinceEpoch());
        QTest::newRow("uint64") << QVariant(quint64(1052)) << 1052.0;
        QTest::newRow("double") << QVariant(-2.5) << -2.5;
        QTest::newRow("numeric text") << QVariant(QStringLiteral("12")) << 12.0;
        // Text that is not a number, like an invalid value, reads as 0 instead of raising an
        // error.
        QTest::newRow("other text") << QVariant(QStringLiteral("abc")) << 0.0;
        QTest::newRow("invalid") << QVariant() << 0.0;
    }
    void numericReading()
    {
        QFETCH(QVariant, value);
        QFETCH(double, number);
        QCOMPARE(chartValueToNumber(value), number);
    }

    void limitTypes()
    {
        const ChartXYLimitAxis dates(QDateTime::currentDateTime(), QDateTime::currentDateTime());
        const ChartXYLimitAxis numbers(QVariant(quint64(0)), QVariant(quint64(52)));
        // An axis has a type only when both ends share it. An int and a double give Invalid,
        // although both are numeric.
        const ChartXYLimitAxis mixed(QVariant(1), QVariant(2.0));
        QCOMPARE(dates.type(), QVariant::DateTime);
        QCOMPARE(numbers.type(), QVariant::ULongLong);
        QCOMPARE(mixed.type(), QVariant::Invalid);
        // The same rule applies one level up: date-times on X and numbers on Y leave the whole
        // limit without a common type.
        QCOMPARE(ChartXYLimit(dates, numbers).type(), QVariant::Invalid);
        QCOMPARE(ChartXYLimit(numbers, numbers).type(), QVariant::ULongLong);
        QVERIFY(ChartXYLimit(numbers, mixed) != ChartXYLimit(numbers, numbers));
        QVERIFY(ChartXYLimit(numbers, numbers) == ChartXYLimit(numbers, numbers));
        QVERIFY(!ChartXYLimitAxis().canConvert(QVariant::Double));
    }

    void rounding_data()
    {
        QTest::addColumn<QVariant>("lo");
        QTest::addColumn<QVariant>("hi");
        QTest::addColumn<uint>("intervals");
        QTest::addColumn<QVariant>("roundedLo");
        QTest::addColumn<QVariant>("roundedHi");
        // The span of 11 over 2 intervals gives 5.5. Steps of 6 starting at 6 reach only 18 and
        // miss 20, while steps of 7 starting at 7 reach 21 and cover it.
        QTest::newRow("first placement rejected")
                << QVariant(9.0) << QVariant(20.0) << 2u << QVariant(7.0) << QVariant(21.0);
        // The result spans 28, four steps of 7, since 25 / 4 = 6.25 does not fit a step of 6.
        QTest::newRow("negative span")
                << QVariant(-30.0) << QVariant(-5.0) << 4u << QVariant(-30.0) << QVariant(-2.0);
        // A span of 13 over 4 intervals needs a step of 4, and -4 to 12 is exactly four of them
        // with zero on a grid line.
        QTest::newRow("across zero") << QVariant(-3.0) << QVariant(10.0) << 4u << QVariant(-4.0)
                                     << QVariant(12.0);
        QTest::newRow("already round")
                << QVariant(0.0) << QVariant(1000.0) << 4u << QVariant(0.0) << QVariant(1000.0);
        // 1050 / 4 = 262.5 goes up to 263, and 4 * 263 = 1052.
        QTest::newRow("uint64 keeps its type") << QVariant(quint64(0)) << QVariant(quint64(1050)) << 4u
                                               << QVariant(quint64(0)) << QVariant(quint64(1052));
        QTest::newRow("empty model's Y") << QVariant(quint64(0)) << QVariant(quint64(50)) << 4u
                                         << QVariant(quint64(0)) << QVariant(quint64(52));
        // The step may be a fraction: 0.3 / 4 = 0.075 goes up to 0.08, and 4 * 0.08 = 0.32.
        QTest::newRow("span below the interval count")
                << QVariant(0.0) << QVariant(0.3) << 4u << QVariant(0.0) << QVariant(0.32);
        // A zero span has no step to derive, so the limits come back unchanged. Mixed and invalid
        // types are left alone in the same way.
        QTest::newRow("equal limits")
                << QVariant(5.0) << QVariant(5.0) << 4u << QVariant(5.0) << QVariant(5.0);
        QTest::newRow("mixed types") << QVariant(1) << QVariant(7.0) << 4u << QVariant(1) << QVariant(7.0);
        QTest::newRow("invalid") << QVariant() << QVariant() << 4u << QVariant() << QVariant();
        const QDateTime a(QDate(2012, 3, 4), QTime(9, 0, 7));
        QTest::newRow("date-times untouched")
                << QVariant(a) << QVariant(a.addSecs(1741)) << 3u << QVariant(a) << QVariant(a.addSecs(1741));
        QTest::newRow("times untouched") << QVariant(QTime(1, 0, 3)) << QVariant(QTime(2, 0, 0)) << 3u
                                         << QVariant(QTime(1, 0, 3)) << QVariant(QTime(2, 0, 0));
        // A large value with a small span must not step up from zero unit by unit.
        QTest::newRow("far from zero")
                << QVariant(1e12 + 1) << QVariant(1e12 + 10) << 2u << QVariant(1e12) << QVariant(1e12 + 10);
    }
    void rounding()
    {
        QFETCH(QVariant, lo);
        QFETCH(QVariant, hi);
        QFETCH(uint, intervals);
        QFETCH(QVariant, roundedLo);
        QFETCH(QVariant, roundedHi);
        // The limits are changed in place, so from here on lo and hi hold the results and the
        // inputs are gone.
        ChartXYScale::roundLimits(lo, hi, intervals, 1.0);
        // Types are compared on their own because QVariant equality can convert between numeric
        // types, which would let a uint64 turned into a double pass.
        QCOMPARE(lo.type(), roundedLo.type());
        QCOMPARE(hi.type(), roundedHi.type());
        if (lo.type() == QVariant::Double) {
            // Results built from fractional steps may differ in the last bits, so doubles are
            // compared with a relative tolerance. An expected 0 still has to be matched exactly.
            QVERIFY2(qFuzzyCompare(lo.toDouble(), roundedLo.toDouble()), qPrintable(lo.toString()));
            QVERIFY2(qFuzzyCompare(hi.toDouble(), roundedHi.toDouble()), qPrintable(hi.toString()));
        } else {
            QCOMPARE(lo, roundedLo);
            QCOMPARE(hi, roundedHi);
        }
    }

    // Values past what a double holds to the unit: the rounding still ends,
    // and its limits still hold the data, apart from each other.
    void roundingOfHugeValuesEnds_data()
    {
        QTest::addColumn<QVariant>("lo");
        QTest::addColumn<QVariant>("hi");
        QTest::addColumn<uint>("intervals");
        const double p60 = std::ldexp(1.0, 60);
        // Doubles just above 2^60 lie 256 apart, so these limits are neighbours. A quarter of the
        // span, 64, is lost when added to the lower one, and a loop that advances by it would
        // stand still.
        QTest::newRow("one step of a double above 2^60") << QVariant(p60) << QVariant(p60 + 256) << 4u;
        QTest::newRow("uint64 past 2^56, the default grid's 3 intervals")
                << QVariant(quint64(0)) << QVariant(quint64(123456789012345678ULL)) << 3u;
        // 2^63 is not divisible by 5, so the rounded top has to go above it while still fitting in
        // 64 bits.
        QTest::newRow("uint64 2^63 in 5 intervals")
                << QVariant(quint64(0)) << QVariant(quint64(1) << 63) << 5u;
        QTest::newRow("1e20 in 5 intervals") << QVariant(0.0) << QVariant(1e20) << 5u;
        QTest::newRow("a span of 3 at 1e15") << QVariant(1e15) << QVariant(1e15 + 3) << 4u;
        // The upper limit can hold the data only by staying infinite, as the checks ask for a top
        // no lower than the input.
        QTest::newRow("infinite top")
                << QVariant(0.0) << QVariant(std::numeric_limits<double>::infinity()) << 4u;
    }
    void roundingOfHugeValuesEnds()
    {
        QFETCH(QVariant, lo);
        QFETCH(QVariant, hi);
        QFETCH(uint, intervals);
        using Limits = QPair<QVariant, QVariant>;
        std::promise<Limits> done;
        std::future<Limits> rounded = done.get_future();
        // A rounding that never ends is left behind, and the test fails.
        std::thread(
                [lo, hi, intervals](std::promise<Limits> result) mutable {
                    ChartXYScale::roundLimits(lo, hi, intervals, 1.0);
                    result.set_value(qMakePair(lo, hi));
                },
                std::move(done))
                .detach();
        // A future from a promise does not block when destroyed, unlike one from std::async, so
        // the test can return on timeout while the detached thread still runs.
        QVERIFY2(rounded.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the rounding did not end");
        const Limits out = rounded.get();
        QCOMPARE(out.first.type(), lo.type());
        QCOMPARE(out.second.type(), hi.type());
        const QString shown = out.first.toString() + QStringLiteral(" to ") + out.second.toString();
        if (lo.type() == QVariant::ULongLong) {
            // Compared as integers, since a double cannot tell neighbouring values of this size
            // apart and could hide a limit that cuts off the data.
            QVERIFY2(out.first.toULongLong() <= lo.toULongLong(), qPrintable(shown));
            QVERIFY2(out.second.toULongLong() >= hi.toULongLong(), qPrintable(shown));
            // Strictly less: limits that collapsed onto each other would leave the axis without a
            // range.
            QVERIFY2(out.first.toULongLong() < out.second.toULongLong(), qPrintable(shown));
        } else {
            QVERIFY2(out.first.toDouble() <= lo.toDouble(), qPrintable(shown));
            QVERIFY2(out.second.toDouble() >= hi.toDouble(), qPrintable(shown));
            QVERIFY2(out.first.toDouble() < out.second.toDouble(), qPrintable(shown));
        }
    }

    void computedLimits_data()
    {
        QTest::addColumn<QList<QVariant>>("ys");
        QTest::addColumn<bool>("round");
        QTest::addColumn<quint64>("yMax");
        const QVariant k1000 = QVariant(quint64(1000));
        // With no rows Y falls back to 0 to 50, and rounding over 4 intervals makes it 4 * 13 =
        // 52.
        QTest::newRow("empty model, rounded") << QList<QVariant>() << true << quint64(52);
        QTest::newRow("empty model, not rounded") << QList<QVariant>() << false << quint64(50);
        // 1000 plus the margin of 50 is 1050, which rounds to 4 * 263 = 1052. The smallest value,
        // 3, does not raise the lower limit, which stays 0.
        QTest::newRow("maximum 1000") << QList<QVariant>{QVariant(quint64(3)), k1000, QVariant(quint64(7))}
                                      << true << quint64(1052);
        // 950 + 50 = 1000 already divides into four steps of 250, so rounding adds nothing.
        QTest::newRow("maximum 950") << QList<QVariant>{QVariant(quint64(950)), QVariant(quint64(0))} << true
                                     << quint64(1000);
        QTest::newRow("maximum 1000, not rounded") << QList<QVariant>{k1000} << false << quint64(1050);
        // 12 + 50 = 62, and 62 / 4 = 15.5 goes up to 16, giving 64.
        QTest::newRow("int cells still give uint64 limits")
                << QList<QVariant>{QVariant(0), QVariant(12)} << true << quint64(64);
    }
    void computedLimits()
    {
        QFETCH(QList<QVariant>, ys);
        QFETCH(bool, round);
        QFETCH(quint64, yMax);
        ChartXYScale scale;
        scale.setSecondAxisAutoLimits(true);
        scale.setRoundLimits(round);
        QStandardItemModel* model = speedModel(ys, this);
        // The last argument is the interval count for Y: the expected 52 is four steps of 13,
        // where three intervals would give 51.
        scale.computeLimits(model, 3, 4);
        const ChartXYLimitAxis y = scale.secondLimit().y();
        QCOMPARE(y.min().type(), QVariant::ULongLong);
        QCOMPARE(y.max().type(), QVariant::ULongLong);
        QCOMPARE(y.min().toULongLong(), quint64(0));
        QCOMPARE(y.max().toULongLong(), yMax);
        const ChartXYLimitAxis x = scale.secondLimit().x();
        if (ys.isEmpty()) {
            // Unlike Y, X has no fallback range, so an empty model leaves it invalid.
            QCOMPARE(x.type(), QVariant::Invalid);
            QVERIFY(!x.min().isValid());
        } else {
            // Date-times are kept exactly, first and last of the model.
            QCOMPARE(x.min(), model->data(model->index(0, 0)));
            QCOMPARE(x.max(), model->data(model->index(model->rowCount() - 1, 0)));
        }
        delete model;
    }

    // Several Y columns feed one range; X takes the model's extremes in any order.
    void allColumnsShareTheYRange()
    {
        QStandardItemModel model(3, 3);
        const int xs[] = {30, 10, 20};
        const quint64 a[] = {5, 400, 6};
        const quint64 b[] = {900, 1, 2};
        for (int r = 0; r < 3; ++r) {
            model.setData(model.index(r, 0), xs[r]);
            model.setData(model.index(r, 1), a[r]);
            model.setData(model.index(r, 2), b[r]);
        }
        ChartXYScale scale;
        scale.setSecondAxisAutoLimits(true);
        scale.computeLimits(&model, 3, 4);
        // X gets no margin and keeps the cells' int type: 10 comes from the second row and 30 from
        // the first.
        QCOMPARE(scale.secondLimit().x().min(), QVariant(10));
        QCOMPARE(scale.secondLimit().x().max(), QVariant(30));
        // The largest value, 900, is in the last column, and 900 + 50 = 950. Rounding is off by
        // default, so the interval counts do not alter it.
        QCOMPARE(scale.secondLimit().y().max(), QVariant(quint64(950)));
    }

    void optionsOffLeaveTheLimits()
    {
        ChartXYScale scale;
        const ChartXYLimit kept(ChartXYLimitAxis(1, 2), ChartXYLimitAxis(3, 4));
        scale.setSecondLimit(kept);
        QStandardItemModel* model = speedModel({QVariant(quint64(500))}, this);
        // Rounding alone does not trigger a computation. With both automatic options off, the
        // model's 500 must leave no trace in the limits.
        scale.setRoundLimits(true);
        scale.computeLimits(model, 3, 4);
        QCOMPARE(scale.secondLimit(), kept);
        // The first limit was never set, yet it equals the stored one: its type was Invalid and so
        // differed from the new Int limit, which was copied over.
        QCOMPARE(scale.firstLimit(), kept);
        delete model;
    }

    // Date-times on X and numbers on Y: the limit's type is Invalid, so
    // storing the second limit fills the first as well.
    void secondOptionFillsBothForMixedTypes()
    {
        ChartXYScale scale;
        scale.setSecondAxisAutoLimits(true);
        QStandardItemModel* model = speedModel({QVariant(quint64(10))}, this);
        scale.computeLimits(model, 3, 4);
        QCOMPARE(scale.firstLimit(), scale.secondLimit());
        // 10 + 50 = 60, unrounded because that option is off.
        QCOMPARE(scale.secondLimit().y().max(), QVariant(quint64(60)));
        delete model;
    }

    // With one common type the first limit keeps its own value.
    void storingKeepsTheOtherLimitOfTheSameType()
    {
        ChartXYScale scale;
        const ChartXYLimit a(ChartXYLimitAxis(1, 2), ChartXYLimitAxis(3, 4));
        const ChartXYLimit b(ChartXYLimitAxis(5, 6), ChartXYLimitAxis(7, 8));
        scale.setFirstLimit(a);
        // The second limit is still unset here and shares no type with a, so it takes a as well.
        QCOMPARE(scale.secondLimit(), a);
        scale.setSecondLimit(b);
        // Now both limits are of type Int, so storing b replaces the second one and leaves the
        // first at a.
        QCOMPARE(scale.firstLimit(), a);
        QCOMPARE(scale.secondLimit(), b);
        QCOMPARE(scale.type(), QVariant::Int);
    }
};

// Generates a main with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestChartXYScale)
#include "tst_chartxyscale.moc"
