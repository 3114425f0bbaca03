/*
 * Animates one wall item between its home place and its enlarged size. A left press or the mouse
 * leaving picks the direction through zoomIn() or zoomOut(); one shared timeline then drives
 * updateStep() frame by frame, and animationFinished() settles the end state. Sizes and scrolling
 * follow the scene's first view, and without a view the frames change nothing. The home geometry
 * must be set before the first zoom, since shrinking ends by restoring it.
 */
#include "movies/ui/CImageProxyWidget.h"

#include <QCloseEvent>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QScrollBar>

#include <cmath>

CImageProxyWidget::CImageProxyWidget(QGraphicsItem* parent, Qt::WindowFlags flags)
    : QGraphicsProxyWidget(parent, flags), m_homeGeometry(0, 0, 0, 0)
{
    m_pTimeLine = new QTimeLine(500, this);
    connect(m_pTimeLine, &QTimeLine::frameChanged, this, &CImageProxyWidget::updateStep);
    connect(m_pTimeLine, &QTimeLine::stateChanged, this, &CImageProxyWidget::stateChanged);
    connect(m_pTimeLine, &QTimeLine::finished, this, &CImageProxyWidget::animationFinished);
    // Frame numbers are percentages of the view's width: updateStep() hands them to zoomedSize()
    // as they are.
    m_pTimeLine->setFrameRange(13, 90);
    setAcceptHoverEvents(true);
}

CImageProxyWidget::~CImageProxyWidget()
{
    m_pTimeLine->stop();
}

QSizeF CImageProxyWidget::zoomedSize(int viewWidth, int step, const QSize& imageSize,
                                     const QSizeF& thumbnailSize)
{
    // Whole-number division: a view 1000 wide at step 90 gives 900, and a 400 x 300 picture then
    // stands 675 tall.
    const int width = viewWidth * step / 100;
    double aspect = 0;
    if (imageSize.width() > 0 && imageSize.height() > 0)
        aspect = double(imageSize.height()) / double(imageSize.width());
    else if (thumbnailSize.width() > 0 && thumbnailSize.height() > 0)
        aspect = thumbnailSize.height() / thumbnailSize.width();
    else
        aspect = 1.0;
    QSizeF size(width, width * 100.0 / 100.0 * aspect);
    // A strip far taller than wide would stand millions of pixels tall, a
    // size at which painting its label crashes: it keeps its shape within an
    // area of four squares of the view's width.
    const double most = 4.0 * double(viewWidth) * double(viewWidth);
    const double area = size.width() * size.height();
    // Area grows with the square of the sides, hence the root. With a view 1000 wide and step 90,
    // a 100 x 2000 picture would be 900 x 18000, or 16.2 million against 4 million allowed; both
    // sides shrink by about 0.497, to roughly 447 x 8944.
    if (most > 0 && area > most)
        size *= std::sqrt(most / area);
    return size;
}

void CImageProxyWidget::paintWindowFrame(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

QRectF CImageProxyWidget::boundingRect() const
{
    return QGraphicsProxyWidget::boundingRect();
}

void CImageProxyWidget::closeEvent(QCloseEvent* event)
{
    // An ignored close keeps the picture on the wall.
    event->ignore();
}

void CImageProxyWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    QGraphicsProxyWidget::hoverLeaveEvent(event);
    if (m_bZoomedIn &&
        (m_pTimeLine->direction() != QTimeLine::Backward || m_pTimeLine->currentValue() != 0.0))
        zoomOut();
}

void CImageProxyWidget::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // Only the left button zooms; nothing reaches the widgets inside.
    if (event->button() != Qt::LeftButton)
        return;
    if (scene())
        scene()->setActiveWindow(this);
    if (m_bZoomedIn)
        zoomOut();
    else if (m_pTimeLine->currentValue() != 1.0)
        zoomIn();
}

// If the timeline is already running, changing its direction is enough: a click during the shrink
// turns it round from the frame it has reached. Only a stopped timeline needs start().
void CImageProxyWidget::zoomIn()
{
    m_bZoomedIn = true;
    if (m_pTimeLine->direction() != QTimeLine::Forward)
        m_pTimeLine->setDirection(QTimeLine::Forward);
    if (m_pTimeLine->state() != QTimeLine::Running)
        m_pTimeLine->start();
}

void CImageProxyWidget::zoomOut()
{
    // Cleared as the shrink begins, not when it ends, so leaving the item meanwhile asks for no
    // second zoom out and a click enlarges it again.
    m_bZoomedIn = false;
    if (m_pTimeLine->direction() != QTimeLine::Backward)
        m_pTimeLine->setDirection(QTimeLine::Backward);
    if (m_pTimeLine->state() != QTimeLine::Running)
        m_pTimeLine->start();
}

void CImageProxyWidget::stateChanged(QTimeLine::State state)
{
    const bool forward = m_pTimeLine->direction() == QTimeLine::Forward;
    if ((state == QTimeLine::Running && forward) || (state == QTimeLine::NotRunning && !forward))
        setCacheMode(QGraphicsItem::DeviceCoordinateCache);
}

void CImageProxyWidget::updateStep(int step)
{
    QGraphicsView* view = scene() && !scene()->views().isEmpty() ? scene()->views().first() : nullptr;
    if (!view)
        return;
    const QSizeF size = zoomedSize(view->width(), step, m_imageSize, m_homeGeometry.size());
    // The offsets add to the current position, so the shift grows with the frames delivered: ten
    // frames forward move the item 305 left and 105 up. The two directions may deliver different
    // numbers of frames, so only animationFinished() brings it back exactly.
    const QPointF at = geometry().topLeft();
    if (m_pTimeLine->direction() == QTimeLine::Forward) {
        setGeometry(QRectF(at.x() - 30.5, at.y() - 10.5, size.width(), size.height()));
    } else {
        if (view->verticalScrollBar())
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 5);
        setGeometry(QRectF(at.x() + 30.5, at.y() + 10.5, size.width(), size.height()));
        // Sent for each shrinking frame and once more when the shrink ends, so a receiver has to
        // cope with repeats.
        emit imageZoomedOut();
    }
    scene()->setSceneRect(scene()->itemsBoundingRect());
    view->ensureVisible(this, 0, 0);
}

void CImageProxyWidget::animationFinished()
{
    QGraphicsView* view = scene() && !scene()->views().isEmpty() ? scene()->views().first() : nullptr;
    if (m_pTimeLine->direction() == QTimeLine::Backward) {
        if (view && view->verticalScrollBar())
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        emit imageZoomedOut();
        // Removes whatever offset and size the last frame left behind.
        setGeometry(m_homeGeometry);
    } else {
        if (scene())
            scene()->setSceneRect(scene()->itemsBoundingRect());
        if (view)
            view->ensureVisible(this, 0, 0);
        emit imageZoomedIn();
    }
}
