/*
 * Swaps the thumbnail in a frame for the whole picture. A path starting with "http" goes through
 * the downloader to imageDownloaded(), any other is read from disk; both ways end in
 * scaleInPool(), whose result fullImageReady() shows. Each setPixmap() raises a generation number,
 * and both asynchronous steps compare against it, so a late result does not cover a thumbnail that
 * came back.
 */
#include "movies/ui/CImageHolder.h"

#include <QtConcurrent/QtConcurrentRun>

#include "movies/ui/CHttpImageDownloader.h"

CImageHolder::CImageHolder(QWidget* parent) : QWidget(parent)
{
    setupUi(this);
    m_pImageDownloadProgressBar->hide();
    m_pDownloader = new CHttpImageDownloader(QString(), QString(), this);
    connect(m_pDownloader, &CHttpImageDownloader::downloadComplete, this,
            [this](const QByteArray& data, const QString&) { imageDownloaded(data); });
    connect(m_pDownloader, &CHttpImageDownloader::downloading, this, &CImageHolder::imageDownloadProgress);
    m_watcher = new QFutureWatcher<ScaledImageInfo>(this);
    connect(m_watcher, &QFutureWatcher<ScaledImageInfo>::finished, this, &CImageHolder::fullImageReady);
}

CImageHolder::~CImageHolder()
{
    // A pool job only reads its own copies; it is left to finish.
    m_watcher->disconnect(this);
}

void CImageHolder::setPixmap(const QPixmap& pixmap)
{
    ++m_generation;
    m_pImageDownloadProgressBar->hide();
    m_pImagePlaceHolder->setPixmap(pixmap);
}

QPixmap CImageHolder::pixmap() const
{
    return m_pImagePlaceHolder->pixmap(Qt::ReturnByValue);
}

void CImageHolder::showFullImage()
{
    if (m_imagePath.startsWith(QLatin1String("http"))) {
        m_pImageDownloadProgressBar->show();
        m_downloadGeneration = m_generation;
        m_pDownloader->setImageUrl(m_imagePath);
        m_pDownloader->downloadImage(m_imagePath);
        return;
    }
    const QString path = m_imagePath;
    // The size is read here, on the GUI thread, and captured by value with the path: the job must
    // not touch the widget from the pool.
    const QSize box = size();
    scaleInPool([path, box]() { return PictureScaling::scaleImageFile(path, box); });
}

void CImageHolder::imageDownloaded(QByteArray imageData)
{
    m_pImageDownloadProgressBar->hide();
    // The picture was shrunk while it downloaded: its thumbnail stays.
    if (m_downloadGeneration != m_generation)
        return;
    const QSize box = size();
    scaleInPool([imageData, box]() { return PictureScaling::scaleImageData(imageData, box); });
}

void CImageHolder::scaleInPool(std::function<ScaledImageInfo()> job)
{
    // The watcher carries the generation its job began under. A job started at 3 is dropped by
    // fullImageReady() if setPixmap() has made it 4 meanwhile.
    const int generation = m_generation;
    m_watcher->setProperty("generation", generation);
    m_watcher->setFuture(QtConcurrent::run(job));
}

void CImageHolder::fullImageReady()
{
    // This copy of the future keeps the result alive once the watcher is reset below. An empty
    // future counts as finished too, so that reset brings this slot round again; having no result,
    // the second call ends here.
    const QFuture<ScaledImageInfo> done = m_watcher->future();
    if (done.resultCount() == 0)
        return;
    // The watcher lets go of the picture: the label holds the one shown, and
    // every picture enlarged would otherwise stay until the wall is emptied.
    m_watcher->setFuture(QFuture<ScaledImageInfo>());
    if (m_watcher->property("generation").toInt() != m_generation)
        return;
    const ScaledImageInfo info = done.result();
    if (info.image.isNull()) {
        if (m_imagePath.startsWith(QLatin1String("http")))
            m_pImagePlaceHolder->setText(tr("Image Is Not Available On Server"));
        else
            m_pImagePlaceHolder->clear();
    } else {
        m_pImagePlaceHolder->setPixmap(QPixmap::fromImage(info.image));
    }
    emit fullImageShown();
}

void CImageHolder::imageDownloadProgress(int progress)
{
    m_pImageDownloadProgressBar->setValue(progress);
}
