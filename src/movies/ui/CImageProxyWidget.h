#pragma once

#include <QGraphicsProxyWidget>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QTimeLine>

// One picture on the wall: a left click enlarges it to nine tenths of the
// view's width in half a second, a second click or leaving it shrinks it
// back to its place.
class CImageProxyWidget : public QGraphicsProxyWidget
{
    Q_OBJECT
public:
    CImageProxyWidget(QGraphicsItem* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CImageProxyWidget() override;

    void setHomeGeometry(const QRectF& rect) { m_homeGeometry = rect; }
    QRectF homeGeometry() const { return m_homeGeometry; }
    // The picture's own size, read from its header off the GUI thread; an
    // empty size keeps the thumbnail's aspect ratio.
    void setImageSize(const QSize& size) { m_imageSize = size; }
    bool isZoomedIn() const { return m_bZoomedIn; }
    QTimeLine* timeLine() const { return m_pTimeLine; }

    // The size at one frame of the zoom: the width is step percent of the
    // view's width, the height follows the picture's aspect ratio.
    static QSizeF zoomedSize(int viewWidth, int step, const QSize& imageSize, const QSizeF& thumbnailSize);

    void paintWindowFrame(QPainter* painter, const QStyleOptionGraphicsItem* option,
                          QWidget* widget = nullptr) override;
    QRectF boundingRect() const override;

signals:
    void imageZoomedIn();
    void imageZoomedOut();

protected:
    void closeEvent(QCloseEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

private slots:
    void updateStep(int step);
    void stateChanged(QTimeLine::State state);
    void zoomIn();
    void zoomOut();
    void animationFinished();

private:
    QTimeLine* m_pTimeLine = nullptr;
    bool m_bZoomedIn = false;
    QRectF m_homeGeometry;
    QSize m_imageSize{-1, -1};
};
