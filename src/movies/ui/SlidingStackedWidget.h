#pragma once

#include <QEasingCurve>
#include <QPoint>
#include <QPointer>
#include <QStackedWidget>

class QParallelAnimationGroup;

// A stacked widget whose pages slide: the page left and the page entered
// move side by side until the new one fills the widget. One slide at a
// time; a slide asked for meanwhile is dropped.
class SlidingStackedWidget : public QStackedWidget
{
    Q_OBJECT
public:
    enum t_direction { SlideRight = 0, SlideLeft = 1, SlideDown = 2, SlideUp = 3, SlideAuto = 4 };

    explicit SlidingStackedWidget(QWidget* parent);
    ~SlidingStackedWidget() override;

    void slideInWidget(QWidget* widget, t_direction direction = SlideAuto);

    int getSpeed() const { return speed; }
    bool isSliding() const { return active; }
    // Ends a running slide where it began: the page it was leaving stays
    // current and in place, the other is hidden. A page then made current at
    // once stays so (the slide's end would otherwise bring its page back).
    void stopSlide();

signals:
    void animationFinished();

public slots:
    void setSpeed(int speed);
    void setAnimation(QEasingCurve::Type animationType);
    void setVerticalMode(bool vertical = true);
    void setWrap(bool wrap);
    void slideInNext();
    void slideInPrev();
    void slideInIdx(int idx, t_direction direction = SlideAuto);

protected slots:
    void animationDoneSlot();

private:
    int speed = 500;
    QEasingCurve::Type animationType = QEasingCurve::OutBack;
    bool vertical = false;
    bool wrap = false;
    int nowIndex = 0;
    int nextIndex = 0;
    QPoint nowPos;
    bool active = false;
    QPointer<QParallelAnimationGroup> group;
};
