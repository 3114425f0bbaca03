/*
 * Animates the change from one stacked page to another by moving both pages together. The slots
 * for next, previous and index all lead to slideInWidget(), which places the new page outside the
 * frame and starts the two animations. The current index changes only in animationDoneSlot(), so
 * until then stopSlide() can simply put the old page back. The active flag admits one slide at a
 * time, and the two page indices are kept from start to end, so pages must not be inserted or
 * removed in between.
 */
#include "movies/ui/SlidingStackedWidget.h"

#include <QDebug>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

SlidingStackedWidget::SlidingStackedWidget(QWidget* parent) : QStackedWidget(parent)
{
    if (!parent)
        qDebug() << "ATTENTION: untested mainwindow case !";
}

SlidingStackedWidget::~SlidingStackedWidget()
{
    // A slide still running must not move pages that go with this widget.
    if (group) {
        // Cut off first, so that stopping cannot call animationDoneSlot() on a widget being
        // destroyed.
        group->disconnect(this);
        group->stop();
        delete group;
    }
}

void SlidingStackedWidget::setSpeed(int value)
{
    speed = value;
}

void SlidingStackedWidget::setAnimation(QEasingCurve::Type value)
{
    animationType = value;
}

void SlidingStackedWidget::setVerticalMode(bool value)
{
    vertical = value;
}

void SlidingStackedWidget::setWrap(bool value)
{
    wrap = value;
}

void SlidingStackedWidget::slideInNext()
{
    const int now = currentIndex();
    if (wrap || now < count() - 1)
        slideInIdx(now + 1);
}

void SlidingStackedWidget::slideInPrev()
{
    const int now = currentIndex();
    if (wrap || now > 0)
        slideInIdx(now - 1);
}

void SlidingStackedWidget::slideInIdx(int idx, t_direction direction)
{
    const int pages = count();
    if (pages == 0)
        return;
    // An index past either end wraps and sets its own direction, whatever the caller passed. With
    // 4 pages, 4 becomes 0 and still slides as a step forward, although 0 lies before the current
    // page.
    if (idx >= pages) {
        direction = vertical ? SlideDown : SlideLeft;
        idx = idx % pages;
    } else if (idx < 0) {
        direction = vertical ? SlideUp : SlideRight;
        // The remainder of a negative number is negative in C++, so the count is added: for 4
        // pages, -1 becomes 3.
        idx = ((idx % pages) + pages) % pages;
    }
    slideInWidget(widget(idx), direction);
}

void SlidingStackedWidget::slideInWidget(QWidget* newWidget, t_direction direction)
{
    if (active)
        return;
    active = true;
    const int now = currentIndex();
    const int next = indexOf(newWidget);
    // The page is already current, or is not in the stack (index -1). The flag is cleared again
    // and no animationFinished() follows.
    if (now == next || next < 0 || now < 0) {
        active = false;
        return;
    }
    if (direction == SlideAuto) {
        if (now < next)
            direction = vertical ? SlideDown : SlideLeft;
        else
            direction = vertical ? SlideUp : SlideRight;
    }
    const int w = frameRect().width();
    const int h = frameRect().height();
    QWidget* nowWidget = widget(now);
    QWidget* nextWidget = widget(next);
    // The layout sizes only the current page, so the entering one gets its size here, before its
    // position is read.
    nextWidget->setGeometry(0, 0, w, h);

    // The distance both pages travel. At a width of 800, SlideLeft gives -800: the old page goes
    // from 0 to -800 while the new one comes from 800 to 0.
    QPoint offset;
    switch (direction) {
    case SlideRight:
        offset = QPoint(w, 0);
        break;
    case SlideLeft:
        offset = QPoint(-w, 0);
        break;
    case SlideDown:
        offset = QPoint(0, h);
        break;
    case SlideUp:
    default:
        offset = QPoint(0, -h);
        break;
    }
    const QPoint pnext = nextWidget->pos();
    const QPoint pnow = nowWidget->pos();
    // Kept for the end of the slide, when the old page has to return from outside the frame.
    nowPos = pnow;

    nextWidget->move(pnext - offset);
    nextWidget->show();
    nextWidget->raise();

    auto* animNow = new QPropertyAnimation(nowWidget, "pos");
    animNow->setDuration(speed);
    animNow->setEasingCurve(QEasingCurve(animationType));
    animNow->setStartValue(pnow);
    animNow->setEndValue(pnow + offset);
    auto* animNext = new QPropertyAnimation(nextWidget, "pos");
    animNext->setDuration(speed);
    animNext->setEasingCurve(QEasingCurve(animationType));
    animNext->setStartValue(pnext - offset);
    animNext->setEndValue(pnext);

    // The group owns both animations and is deleted once the slide ends.
    group = new QParallelAnimationGroup(this);
    group->addAnimation(animNow);
    group->addAnimation(animNext);
    connect(group, &QParallelAnimationGroup::finished, this, &SlidingStackedWidget::animationDoneSlot);
    nextIndex = next;
    nowIndex = now;
    // The group deletes itself on stopping, and the QPointer then becomes null by itself.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void SlidingStackedWidget::stopSlide()
{
    if (!active)
        return;
    if (group) {
        // Without this, stopping could still run animationDoneSlot() and make the entering page
        // current.
        group->disconnect(this);
        group->stop();
    }
    if (QWidget* entering = widget(nextIndex)) {
        entering->hide();
        entering->move(nowPos);
    }
    if (QWidget* left = widget(nowIndex))
        left->move(nowPos);
    active = false;
}

void SlidingStackedWidget::animationDoneSlot()
{
    setCurrentIndex(nextIndex);
    // The page was sized when the slide began and is already shown, so the
    // layout does not size it again: a resize meanwhile would leave it at
    // the old size.
    if (QWidget* entered = widget(nextIndex))
        entered->setGeometry(0, 0, frameRect().width(), frameRect().height());
    if (QWidget* left = widget(nowIndex)) {
        left->hide();
        left->move(nowPos);
    }
    // Cleared before the signal, so that a receiver can start the next slide straight away.
    active = false;
    emit animationFinished();
}
