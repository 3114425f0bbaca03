#include "uicommon/PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

PaintThrottle::PaintThrottle(QWidget* w, int ms) : QObject(w), window(w), intervalMs(qMax(0, ms))
{
    deferred.setSingleShot(true);
    connect(&deferred, &QTimer::timeout, this, &PaintThrottle::requestUpdate);
    window->installEventFilter(this);
}

void PaintThrottle::requestUpdate()
{
    // Qt asks for no other update while the one held back is pending: this
    // one paints everything that changed since.
    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

bool PaintThrottle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window || event->type() != QEvent::UpdateRequest)
        return false;
    if (!sinceLastPaint.isValid() || sinceLastPaint.elapsed() >= intervalMs) {
        sinceLastPaint.start();
        deferred.stop();
        return false;
    }
    if (!deferred.isActive())
        deferred.start(int(qMax<qint64>(0, intervalMs - sinceLastPaint.elapsed())));
    return true;
}
