/*
 * Exercises a page stack that animates from one page to the next, checking timing, direction, end
 * positions and clean-up. Qt Test calls init() before each test and each data row, so every run
 * starts on page 0 of three fresh pages in a shown window. The tests start a slide, watch it
 * through isSliding() or a page's position, and then let a signal spy run the event loop until
 * animationFinished arrives. The spy has to exist before the slide starts, and the speed has to be
 * set before it too, since a running slide keeps the speed it began with.
 */
#include "movies/ui/SlidingStackedWidget.h"

#include <QElapsedTimer>
#include <QParallelAnimationGroup>
#include <QtTest>

// Private slots are run as tests, and a slot ending in _data fills the table for its namesake.
// midSlideOffset() sits in a plain private section so that it is not run as a test.
class TestSlidingStackedWidget : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void slideTakesTheInjectedSpeed();
    void requestsDuringASlideAreDropped();
    void endsAndWrap_data();
    void endsAndWrap();
    void outOfRangeIndexes_data();
    void outOfRangeIndexes();
    void pagesEndInPlace();
    void resizeDuringASlide();
    void emptyWidgetDoesNothing();
    void animationsAreReleased();

private:
    // Runs one slide and reports where each page moved while it ran.
    QPoint midSlideOffset(int page);

    // The only pointer cleanup() deletes and resets. The stack is its child and the pages belong
    // to the stack, so the other pointers dangle until the next init().
    QWidget* host = nullptr;
    SlidingStackedWidget* stack = nullptr;
    QWidget* pages[3] = {};
};

void TestSlidingStackedWidget::init()
{
    host = new QWidget();
    stack = new SlidingStackedWidget(host);
    stack->setGeometry(0, 0, 300, 200);
    for (auto& page : pages) {
        page = new QWidget();
        stack->addWidget(page);
    }
    stack->setSpeed(60);
    host->resize(300, 200);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host));
}

void TestSlidingStackedWidget::cleanup()
{
    delete host;
    host = nullptr;
}

void TestSlidingStackedWidget::slideTakesTheInjectedSpeed()
{
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    for (int speed : {40, 400}) {
        stack->setSpeed(speed);
        // Goes 0 to 1 in the first round and 1 to 0 in the second, so 1 - target is the page being
        // left.
        const int target = stack->currentIndex() == 0 ? 1 : 0;
        QElapsedTimer clock;
        clock.start();
        stack->slideInIdx(target);
        QCOMPARE(stack->currentIndex(), 1 - target);  // the page changes only at the end
        QVERIFY(stack->isSliding());
        QVERIFY(finished.wait(5000));
        const qint64 took = clock.elapsed();
        // The speed is a duration in milliseconds. At 400 the slide must take 385 to 1899 ms, so a
        // second round still using the earlier 40 would fail the lower bound. The wide upper bound
        // allows for a busy machine.
        QVERIFY2(took >= speed - 15, qPrintable(QString::number(took)));
        QVERIFY2(took < speed + 1500, qPrintable(QString::number(took)));
        QCOMPARE(stack->currentIndex(), target);
        QVERIFY(!stack->isSliding());
    }
    QCOMPARE(finished.size(), 2);
}

void TestSlidingStackedWidget::requestsDuringASlideAreDropped()
{
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    stack->setSpeed(200);
    stack->slideInIdx(1);
    stack->setSpeed(5);  // only the next slide
    stack->slideInNext();
    stack->slideInIdx(2);
    QCOMPARE(stack->currentIndex(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(stack->currentIndex(), 1);
    // A request that had been queued instead of dropped would run at speed 5 and finish well
    // within this wait, giving a second signal.
    QTest::qWait(100);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(stack->getSpeed(), 5);
}

void TestSlidingStackedWidget::endsAndWrap_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<int>("to");
    QTest::addColumn<QPoint>("direction");  // how the pages move
    // A null direction marks a row in which no slide may start.
    QTest::newRow("next at the end") << 2 << true << false << false << 2 << QPoint();
    QTest::newRow("prev at the start") << 0 << false << false << false << 0 << QPoint();
    QTest::newRow("next forward") << 0 << true << false << false << 1 << QPoint(-1, 0);
    QTest::newRow("prev backward") << 2 << false << false << false << 1 << QPoint(1, 0);
    QTest::newRow("wrap onward") << 2 << true << true << false << 0 << QPoint(-1, 0);
    QTest::newRow("wrap backward") << 0 << false << true << false << 2 << QPoint(1, 0);
    // The sign differs between the axes: onward moves pages left (negative x) but down (positive
    // y).
    QTest::newRow("vertical onward") << 2 << true << true << true << 0 << QPoint(0, 1);
    QTest::newRow("vertical backward") << 0 << false << true << true << 2 << QPoint(0, -1);
}

// Call this straight after starting a slide. The first position is read before the event loop runs
// again, the second about halfway through, for example after 200 ms at speed 400.
QPoint TestSlidingStackedWidget::midSlideOffset(int page)
{
    const QPoint before = stack->widget(page)->pos();
    QTest::qWait(stack->getSpeed() / 2);
    return stack->widget(page)->pos() - before;
}

void TestSlidingStackedWidget::endsAndWrap()
{
    QFETCH(int, from);
    QFETCH(bool, next);
    QFETCH(bool, wrap);
    QFETCH(bool, vertical);
    QFETCH(int, to);
    QFETCH(QPoint, direction);
    // Jumps to the starting page without a slide, before the spy exists.
    stack->setCurrentIndex(from);
    stack->setWrap(wrap);
    stack->setVerticalMode(vertical);
    stack->setSpeed(400);
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    if (next)
        stack->slideInNext();
    else
        stack->slideInPrev();
    if (direction.isNull()) {
        QVERIFY(!stack->isSliding());
        QTest::qWait(50);
        QCOMPARE(finished.size(), 0);
        QCOMPARE(stack->currentIndex(), from);
        return;
    }
    const QPoint moved = midSlideOffset(from);
    // Both pages move the same way; the left page goes along the direction.
    QVERIFY2(moved.x() * direction.x() > 0 || moved.y() * direction.y() > 0,
             qPrintable(QStringLiteral("%1,%2").arg(moved.x()).arg(moved.y())));
    // The product above checks the sign, this checks the axis. A move of (-150, 0) against (-1, 0)
    // gives 150 > 0, and both x values are nonzero; a vertical slide must leave x at exactly 0.
    QCOMPARE(moved.x() == 0, direction.x() == 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(stack->currentIndex(), to);
}

void TestSlidingStackedWidget::outOfRangeIndexes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("direction");
    // Each row passes a direction that contradicts the movement expected, so a slide that obeyed
    // the argument would fail.
    QTest::newRow("count goes onward to 0") << 3 << 0 << int(SlidingStackedWidget::SlideRight);
    QTest::newRow("-1 goes backward to the last") << -1 << 2 << int(SlidingStackedWidget::SlideLeft);
    QTest::newRow("far below") << -7 << 2 << int(SlidingStackedWidget::SlideLeft);
}

void TestSlidingStackedWidget::outOfRangeIndexes()
{
    QFETCH(int, index);
    QFETCH(int, to);
    QFETCH(int, direction);
    // Starting on the middle page leaves a different page on either side, so 3 leading to 0 and -1
    // leading to 2 are both real slides. setWrap() is not called: these indexes go round without
    // it.
    stack->setCurrentIndex(1);
    stack->setSpeed(400);
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    // The direction passed is overruled by the range.
    stack->slideInIdx(index, SlidingStackedWidget::t_direction(direction));
    const QPoint moved = midSlideOffset(1);
    if (index >= 3)
        QVERIFY(moved.x() < 0);  // onward: pages move left
    else
        QVERIFY(moved.x() > 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(stack->currentIndex(), to);
}

void TestSlidingStackedWidget::pagesEndInPlace()
{
    // OutBack overshoots the end value and comes back, so a page left at an overshot position
    // would show up in the geometry checks.
    stack->setAnimation(QEasingCurve::OutBack);
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    const QPoint home = pages[0]->pos();
    stack->slideInIdx(2);
    QVERIFY(finished.wait(5000));
    QVERIFY(pages[0]->isHidden());
    QCOMPARE(pages[0]->pos(), home);
    QCOMPARE(pages[2]->geometry(), QRect(QPoint(0, 0), stack->frameRect().size()));
    QVERIFY(pages[2]->isVisible());

    // Sliding to the page shown does nothing at all.
    stack->slideInIdx(2);
    QVERIFY(!stack->isSliding());
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
}

void TestSlidingStackedWidget::resizeDuringASlide()
{
    // The window is resized (maximised, say) while a page slides in: the
    // page entered fills the widget at its new size, and so does the page
    // left when it is shown again.
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    stack->setSpeed(300);
    stack->slideInIdx(1);
    QVERIFY(stack->isSliding());
    // Resizes the stack itself, as the host has no layout to do it. The animation was set up for
    // 300 by 200, so its end values are out of date from here on.
    stack->resize(520, 410);
    QVERIFY(finished.wait(5000));
    QCOMPARE(pages[1]->geometry(), QRect(QPoint(0, 0), stack->frameRect().size()));
    // Page 0 was left during the resize, so going back shows whether it took the new size as well.
    stack->slideInIdx(0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(pages[0]->geometry(), QRect(QPoint(0, 0), stack->frameRect().size()));
}

void TestSlidingStackedWidget::emptyWidgetDoesNothing()
{
    // A local object with a parent: it is destroyed at the end of this function, before cleanup()
    // deletes the host, so it is not deleted twice.
    SlidingStackedWidget empty(host);
    QSignalSpy finished(&empty, &SlidingStackedWidget::animationFinished);
    empty.slideInIdx(0);
    empty.slideInIdx(-1);
    empty.slideInIdx(5);
    empty.setWrap(true);
    empty.slideInNext();
    empty.slideInPrev();
    QVERIFY(!empty.isSliding());
    QCOMPARE(finished.size(), 0);
}

void TestSlidingStackedWidget::animationsAreReleased()
{
    QSignalSpy finished(stack, &SlidingStackedWidget::animationFinished);
    stack->setSpeed(10);
    for (int i = 0; i < 5; ++i) {
        // Visits 1, 2, 0, 1, 2. The target is never the current page, which would start no slide
        // and let the wait run out.
        stack->slideInIdx((stack->currentIndex() + 1) % 3);
        QVERIFY(finished.wait(5000));
    }
    // Objects released with deleteLater() go only when their deferred delete event is handled, so
    // those still pending are delivered before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(stack->findChildren<QParallelAnimationGroup*>().size(), 0);
    // Covers the single animations too, as findChildren() searches the whole subtree and matches
    // derived classes.
    QCOMPARE(stack->findChildren<QAbstractAnimation*>().size(), 0);
}

QTEST_MAIN(TestSlidingStackedWidget)
#include "tst_slidingstackedwidget.moc"
