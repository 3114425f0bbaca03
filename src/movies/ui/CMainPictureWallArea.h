#pragma once

#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "movies/ui/PictureScaling.h"

class CImageProxyWidget;

// The wall: the pictures of one folder as thumbnails in columns of three,
// with a darkened mirror image under each full column. The thumbnails are
// decoded and scaled in the thread pool; the wheel zooms the wall out and
// back, a left drag scrolls it sideways.
class CMainPictureWallArea : public QGraphicsView
{
    Q_OBJECT
public:
    enum EZoomFocus { ZoomIn = 0, ZoomOut = 1 };

    explicit CMainPictureWallArea(QWidget* parent = nullptr);
    ~CMainPictureWallArea() override;

    void showTextOnWall(const QString& text);

    // For the window's tests and the benchmark.
    QSize thumbnailBox() const { return m_thumbBox; }
    double zoomFactor() const { return m_dZoomFactor; }
    QList<CImageProxyWidget*> pictureItems() const { return m_items; }
    int reflectionCount() const { return m_reflections; }
    // Pictures that were left out, with the reason.
    QList<QPair<QString, QString>> skippedPictures() const { return m_skipped; }
    // True while a folder's pictures are still being scaled.
    bool isLoading() const;

    // The box a wall of this size scales its thumbnails into.
    static QSize thumbnailBoxFor(const QSize& wall);

signals:
    // Every picture of the folder is placed or skipped.
    void wallFilled();

public slots:
    void loadImagesFromDirectoryRecursivelySlot(QString directoryPath);
    void changeZoomLevelByFactor(EZoomFocus zoom);
    void showGoogleImageResult(QHash<QString, QString> result);
    void cleanAllResults();

private slots:
    void showImageOnWall(int num);
    void showImageOnWall(QByteArray image, QString mainUrl);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The folder's picture files (runs on a pool thread).
    static QStringList listPictures(const QString& directoryPath);
    // Scales the listed pictures, or tells that there are none.
    void scalePictures(const QStringList& paths);
    void placePicture(const ScaledImageInfo& info);
    void placePendingResults();
    // The pictures' places, with any picture standing away from its own.
    QRectF wallArea() const;

    // The most the GUI thread spends placing pictures before it lets the
    // window breathe.
    static constexpr int kPlaceSliceMs = 8;
    QList<int> m_pendingResults;
    QTimer m_placeTimer;

    QFutureWatcher<ScaledImageInfo>* m_pFutureWatcher = nullptr;
    // The folder's listing under way.
    QFutureWatcher<QStringList>* m_pListWatcher = nullptr;
    int m_iRow = 0;
    int m_iColumn = 0;
    QGraphicsScene m_scene;
    double m_dZoomFactor = 1.0;
    int m_iLastMouseX = 0;
    bool m_bMousePressed = false;
    QSize m_thumbBox;
    QRectF m_wallRect;
    // A picture was enlarged since the wall was emptied.
    bool m_anyZoomed = false;
    QList<CImageProxyWidget*> m_items;
    int m_reflections = 0;
    int m_expected = 0;
    int m_done = 0;
    QList<QPair<QString, QString>> m_skipped;
    // Parent of the web thumbnails still downloading or decoding: emptying
    // the wall drops them with it.
    QObject* m_webDownloads = nullptr;
};
