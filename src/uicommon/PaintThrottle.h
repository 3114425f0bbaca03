#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Caps how often a top-level window repaints: an update asked for sooner
// than the interval after the last one waits until the interval is over,
// and every update asked for meanwhile is painted with it; none is dropped.
// A download reports each article on its own, hundreds a second: painting
// each one cost the GUI thread more than the rest of its work together.
// Exposure (showing, uncovering, resizing) still paints at once.
class PaintThrottle : public QObject
{
    Q_OBJECT
public:
    // Owned by the window.
    PaintThrottle(QWidget* window, int intervalMs);

    int interval() const { return intervalMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void requestUpdate();

    QWidget* window;
    int intervalMs;
    QElapsedTimer sinceLastPaint;
    QTimer deferred;
};
