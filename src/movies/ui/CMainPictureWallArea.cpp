#include "movies/ui/CMainPictureWallArea.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsProxyWidget>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include "QsLog/QsLog.h"
#include "movies/MoviesNetwork.h"
#include "movies/ui/CHttpImageDownloader.h"
#include "movies/ui/CImageProxyWidget.h"
#include "movies/ui/CustomLabel.h"

CMainPictureWallArea::CMainPictureWallArea(QWidget* parent) : QGraphicsView(parent)
{
    // Items are only ever added while a folder loads: a search index would be
    // rebuilt again and again (a stall of seconds with two thousand pictures).
    m_scene.setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(&m_scene);
    // Qt 5's antialiasing is the high-quality one; the default pen is non-cosmetic.
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setCacheMode(QGraphicsView::CacheNone);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    showTextOnWall(tr("Please Set Image Directory"));
    m_placeTimer.setInterval(0);
    connect(&m_placeTimer, &QTimer::timeout, this, &CMainPictureWallArea::placePendingResults);
}

CMainPictureWallArea::~CMainPictureWallArea()
{
    if (m_pListWatcher)
        m_pListWatcher->disconnect(this);
    // Pool jobs only read their own path and box: they finish on their own,
    // their results go nowhere.
    if (m_pFutureWatcher) {
        m_pFutureWatcher->disconnect(this);
        m_pFutureWatcher->cancel();
    }
    // Thumbnails still downloading or decoding land nowhere.
    delete m_webDownloads;
    m_webDownloads = nullptr;
    m_scene.clear();
}

QSize CMainPictureWallArea::thumbnailBoxFor(const QSize& wall)
{
    return QSize(wall.width() * 15 / 100, wall.height() * 15 / 100);
}

bool CMainPictureWallArea::isLoading() const
{
    return m_pListWatcher || m_done < m_expected;
}

void CMainPictureWallArea::showTextOnWall(const QString& text)
{
    auto* item = new QGraphicsTextItem(text);
    item->setFont(QFont(QStringLiteral("Times"), 20));
    item->setDefaultTextColor(QColor(255, 255, 255, 255));
    const QRectF bounds = item->boundingRect();
    item->setPos(m_iColumn * bounds.width() * 1.05, m_iRow * bounds.height() * 1.3);
    m_scene.addItem(item);
    m_scene.setSceneRect(m_scene.itemsBoundingRect());
}

void CMainPictureWallArea::cleanAllResults()
{
    if (m_pListWatcher) {
        // A listing still under way belongs to the folder left: it ends on
        // its own and lands nowhere.
        m_pListWatcher->disconnect(this);
        m_pListWatcher->deleteLater();
        m_pListWatcher = nullptr;
    }
    if (m_pFutureWatcher) {
        // The old computation's results must not reach the new wall; its
        // running calls finish in the pool without the GUI waiting for them.
        m_pFutureWatcher->disconnect(this);
        m_pFutureWatcher->cancel();
        m_pFutureWatcher->deleteLater();
        m_pFutureWatcher = nullptr;
    }
    // A thumbnail still on its way belongs to the wall being emptied.
    delete m_webDownloads;
    m_webDownloads = nullptr;
    m_placeTimer.stop();
    m_pendingResults.clear();
    m_items.clear();
    m_scene.clear();
    if (horizontalScrollBar())
        horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
    m_scene.setSceneRect(QRectF());
    m_wallRect = QRectF();
    m_anyZoomed = false;
    m_iRow = 0;
    m_iColumn = 0;
    m_reflections = 0;
    m_expected = 0;
    m_done = 0;
    m_skipped.clear();
}

QStringList CMainPictureWallArea::listPictures(const QString& directoryPath)
{
    const QStringList patterns = {QStringLiteral("*.jpg"), QStringLiteral("*.png"),  QStringLiteral("*.bmp"),
                                  QStringLiteral("*.gif"), QStringLiteral("*.jpeg"), QStringLiteral("*.pbm"),
                                  QStringLiteral("*.xmp"), QStringLiteral("*.xbm")};
    QStringList paths;
    if (directoryPath.isEmpty())
        return paths;
    const QDir dir(directoryPath);
    for (const QString& name : dir.entryList(patterns, QDir::Files, QDir::Unsorted))
        paths.append(dir.path() + QLatin1Char('/') + name);
    return paths;
}

void CMainPictureWallArea::loadImagesFromDirectoryRecursivelySlot(QString directoryPath)
{
    cleanAllResults();
    m_thumbBox = thumbnailBoxFor(size());
    // A folder of thousands of files, or on a slow share, takes long to
    // list: never on the window's thread.
    m_pListWatcher = new QFutureWatcher<QStringList>(this);
    QFutureWatcher<QStringList>* lister = m_pListWatcher;
    connect(lister, &QFutureWatcher<QStringList>::finished, this, [this, lister]() {
        lister->deleteLater();
        if (lister != m_pListWatcher)
            return;
        m_pListWatcher = nullptr;
        scalePictures(lister->result());
    });
    lister->setFuture(QtConcurrent::run(PictureScaling::picturePool(),
                                        [directoryPath]() { return listPictures(directoryPath); }));
}

void CMainPictureWallArea::scalePictures(const QStringList& paths)
{
    if (paths.isEmpty()) {
        showTextOnWall(tr("No Image Found"));
        emit wallFilled();
        return;
    }
    m_expected = paths.size();
    m_pFutureWatcher = new QFutureWatcher<ScaledImageInfo>(this);
    connect(m_pFutureWatcher, &QFutureWatcher<ScaledImageInfo>::resultReadyAt, this,
            QOverload<int>::of(&CMainPictureWallArea::showImageOnWall));
    m_pFutureWatcher->setFuture(PictureScaling::scaleFilesInPool(paths, m_thumbBox));
}

void CMainPictureWallArea::showImageOnWall(int num)
{
    if (!m_pFutureWatcher || sender() != m_pFutureWatcher)
        return;
    // The watcher hands over every result ready since its last report in
    // one go; placing a backlog of hundreds at once froze the window, so they
    // are placed a few milliseconds' worth at a time.
    m_pendingResults.append(num);
    if (!m_placeTimer.isActive())
        m_placeTimer.start();
}

void CMainPictureWallArea::placePendingResults()
{
    QElapsedTimer slice;
    slice.start();
    while (!m_pendingResults.isEmpty() && m_pFutureWatcher && slice.elapsed() < kPlaceSliceMs)
        placePicture(m_pFutureWatcher->resultAt(m_pendingResults.takeFirst()));
    if (m_pendingResults.isEmpty() || !m_pFutureWatcher)
        m_placeTimer.stop();
}

void CMainPictureWallArea::placePicture(const ScaledImageInfo& info)
{
    ++m_done;
    if (info.image.isNull()) {
        // A broken or oversized picture takes no place; why is kept and logged.
        const QString reason = info.error.isEmpty() ? tr("Not a picture") : info.error;
        m_skipped.append({info.path, reason});
        QLOG_WARN() << "Picture wall: skipped" << info.path << "-" << reason;
    } else {
        auto* item = new CImageProxyWidget(nullptr, Qt::Window);
        auto* label = new CustomLabel(nullptr);
        label->setPixmap(QPixmap::fromImage(info.image));
        label->setImagePath(info.path);
        item->setImageSize(info.fullSize);
        if (m_iRow > 2) {
            m_iRow = 0;
            ++m_iColumn;
        }
        item->setWidget(label);
        item->setPos((m_thumbBox.width() + 10) * m_iColumn * 1.05, (m_thumbBox.height() + 10) * m_iRow * 1.3);
        item->setCacheMode(QGraphicsItem::NoCache);
        item->setHomeGeometry(item->geometry());
        m_scene.addItem(item);
        // The wall only grows while it fills: widen the rectangle by the new
        // item rather than measuring every item again.
        m_wallRect = m_wallRect.isNull() ? item->sceneBoundingRect()
                                         : m_wallRect.united(item->sceneBoundingRect());
        m_scene.setSceneRect(wallArea());
        connect(item->timeLine(), &QTimeLine::stateChanged, this, [this]() { m_anyZoomed = true; });
        connect(item, &CImageProxyWidget::imageZoomedIn, label, &CustomLabel::imageZoomedIn);
        connect(item, &CImageProxyWidget::imageZoomedOut, label, &CustomLabel::imageZoomedOut);
        m_items.append(item);
        ++m_iRow;
        if (m_iRow == 3) {
            auto* reflection = new QLabel();
            reflection->setPixmap(QPixmap::fromImage(PictureScaling::createReflection(info.image)));
            auto* proxy = new QGraphicsProxyWidget(nullptr, Qt::Window);
            proxy->setWidget(reflection);
            proxy->setPos((m_thumbBox.width() + 10) * m_iColumn * 1.05, (m_thumbBox.height() + 10) * 3 * 1.3);
            proxy->setCacheMode(QGraphicsItem::ItemCoordinateCache);
            proxy->setWindowFlags(Qt::FramelessWindowHint);
            m_scene.addItem(proxy);
            m_wallRect = m_wallRect.united(proxy->sceneBoundingRect());
            ++m_reflections;
        }
    }
    if (m_done == m_expected) {
        // A folder whose every picture was skipped has nothing to show,
        // just as one without pictures.
        if (m_items.isEmpty() && m_pFutureWatcher)
            showTextOnWall(tr("No Image Found"));
        // Every thumbnail stands on the wall now: the computation's copies
        // would double the memory of a wall of thousands of pictures.
        if (m_pFutureWatcher)
            m_pFutureWatcher->setFuture(QFuture<ScaledImageInfo>());
        emit wallFilled();
    }
}

QRectF CMainPictureWallArea::wallArea() const
{
    // A picture enlarged (or on its way) stands beyond its place: the wall
    // keeps it in reach until it is back.
    QRectF area = m_wallRect;
    if (!m_anyZoomed)
        return area;
    for (CImageProxyWidget* item : m_items) {
        if (item->geometry() != item->homeGeometry())
            area = area.united(item->sceneBoundingRect());
    }
    return area;
}

void CMainPictureWallArea::showGoogleImageResult(QHash<QString, QString> result)
{
    m_thumbBox = thumbnailBoxFor(size());
    const QString thumbnail = result.value(QStringLiteral("tbUrl"));
    if (!m_webDownloads)
        m_webDownloads = new QObject(this);
    auto* downloader =
            new CHttpImageDownloader(thumbnail, result.value(QStringLiteral("url")), m_webDownloads);
    connect(downloader, &CHttpImageDownloader::downloadComplete, downloader, &QObject::deleteLater);
    connect(downloader, &CHttpImageDownloader::downloadComplete, this,
            QOverload<QByteArray, QString>::of(&CMainPictureWallArea::showImageOnWall));
    ++m_expected;
    downloader->downloadImage(thumbnail);
}

void CMainPictureWallArea::showImageOnWall(QByteArray image, QString mainUrl)
{
    // The web path stands a downloaded thumbnail like a folder picture; the
    // full-size address is kept only when it is a web address.
    const QString path = MoviesNetwork::isWebAddress(mainUrl) ? mainUrl : QString();
    const QSize box = m_thumbBox;
    // A "thumbnail" may be megabytes of picture: decoded on the pictures'
    // threads, as a folder's are. Held with the downloads, so emptying the
    // wall drops it too.
    if (!m_webDownloads)
        m_webDownloads = new QObject(this);
    auto* decoding = new QFutureWatcher<ScaledImageInfo>(m_webDownloads);
    connect(decoding, &QFutureWatcher<ScaledImageInfo>::finished, this, [this, decoding, path]() {
        decoding->deleteLater();
        ScaledImageInfo info = decoding->future().resultCount() > 0 ? decoding->result() : ScaledImageInfo();
        decoding->setFuture(QFuture<ScaledImageInfo>());
        info.path = path;
        placePicture(info);
    });
    decoding->setFuture(QtConcurrent::run(PictureScaling::picturePool(), [image, box]() {
        return PictureScaling::scaleImageData(image, box);
    }));
}

void CMainPictureWallArea::changeZoomLevelByFactor(EZoomFocus zoom)
{
    if (zoom == ZoomIn)
        m_dZoomFactor = qMin(1.0, m_dZoomFactor + 0.25);
    else
        m_dZoomFactor = qMax(0.25, m_dZoomFactor - 0.25);
    const QRect r = contentsRect();
    QTransform transform;
    transform.translate(r.width(), r.height());
    transform.scale(m_dZoomFactor, m_dZoomFactor);
    transform.translate(-r.width(), -r.height());
    setTransform(transform);
}

void CMainPictureWallArea::wheelEvent(QWheelEvent* event)
{
    const int steps = (event->angleDelta().y() / 8) / 15;
    if (steps > 0)
        changeZoomLevelByFactor(ZoomIn);
    else if (steps < 0)
        changeZoomLevelByFactor(ZoomOut);
    QGraphicsView::wheelEvent(event);
}

void CMainPictureWallArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_iLastMouseX = event->pos().x();
        m_bMousePressed = true;
    }
    QGraphicsView::mousePressEvent(event);
}

void CMainPictureWallArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bMousePressed = false;
    QGraphicsView::mouseReleaseEvent(event);
}

void CMainPictureWallArea::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bMousePressed) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + m_iLastMouseX - event->pos().x());
        m_iLastMouseX = event->pos().x();
    }
    QGraphicsView::mouseMoveEvent(event);
}
