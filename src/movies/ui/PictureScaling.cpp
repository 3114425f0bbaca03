/*
 * Turns picture files or downloaded bytes into thumbnails, and draws the mirrored image that goes
 * below a picture. Both sources end in scale(), which checks the size from the header before it
 * decodes and reports a failure through the error text with a null image. scaleFilesInPool()
 * spreads a list of files over the shared pool, where the tasks have a common future and a
 * countdown that tells the last one to finish it.
 */
#include "movies/ui/PictureScaling.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFutureInterface>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

#include "platform/SystemPriority.h"

namespace PictureScaling {

namespace {

ScaledImageInfo scale(QImageReader& reader, const QSize& box)
{
    ScaledImageInfo info;
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        info.error = QCoreApplication::translate("CMainPictureWallArea", "Not a picture: %1")
                             .arg(reader.errorString());
        return info;
    }
    // Widened before multiplying, as 65536 x 65536 would overflow an int. Exactly kMaxPixels still
    // passes, for example 16384 x 4096.
    if (qint64(size.width()) * size.height() > kMaxPixels) {
        info.error = QCoreApplication::translate("CMainPictureWallArea", "Picture too large: %1 x %2 pixels")
                             .arg(size.width())
                             .arg(size.height());
        return info;
    }
    info.fullSize = size;
    if (box.width() > 0 && box.height() > 0) {
        // Decoded at about twice the box, then smoothed down: the readers
        // that can (JPEG) skip most of the work.
        const QSize target = size.scaled(box, Qt::KeepAspectRatio);
        // A strip far wider or taller than the box scales to no pixel on
        // one side: the reader would then decode nothing at all.
        if (!target.isEmpty() && target.width() * 2 < size.width() && target.height() * 2 < size.height())
            reader.setScaledSize(target * 2);
    }
    QImage image;
    if (!reader.read(&image)) {
        // The header was readable but the pixels were not: the size is taken back, so a failed
        // picture reports none.
        info.fullSize = QSize();
        info.error = QCoreApplication::translate("CMainPictureWallArea", "Not a picture: %1")
                             .arg(reader.errorString());
        return info;
    }
    // Brings the picture to its final size; one smaller than the box is enlarged here. An empty
    // box keeps the full size.
    if (box.width() > 0 && box.height() > 0)
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    info.image = image;
    return info;
}

// How much further below the window's thread the decoding threads run.
constexpr int kNiceSteps = 5;

void lowerThisThread()
{
    // A pool thread keeps its priority: set once per thread.
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    SystemPriority::lowerCallingThread(kNiceSteps);
}

}  // namespace

QThreadPool* picturePool()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool();
        // One processor is left free: 8 give 7 threads, and a single one still gives 1.
        threads->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        return threads;
    }();
    return pool;
}

QFuture<ScaledImageInfo> scaleFilesInPool(const QStringList& paths, const QSize& box)
{
    QFutureInterface<ScaledImageInfo> future;
    future.reportStarted();
    // Without files there is no task to finish the future, so it is finished here.
    if (paths.isEmpty()) {
        future.reportFinished();
        return future.future();
    }
    auto left = std::make_shared<std::atomic<int>>(paths.size());
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths.at(i);
        // Copies of the future interface share one state, so each task reports into the future
        // returned below.
        picturePool()->start([future, left, path, box, i]() mutable {
            lowerThisThread();
            if (!future.isCanceled())
                future.reportResult(scaleImageFile(path, box), i);
            // fetch_sub() gives the value before the subtraction, so with three files the tasks
            // see 3, 2 and 1, and the one seeing 1 is last. Cancelled tasks count down too, or the
            // future would never finish.
            if (left->fetch_sub(1) == 1)
                future.reportFinished();
        });
    }
    return future.future();
}

ScaledImageInfo scaleImageFile(const QString& path, const QSize& box)
{
    QImageReader reader(path);
    ScaledImageInfo info = scale(reader, box);
    info.path = path;
    return info;
}

ScaledImageInfo scaleImageData(const QByteArray& data, const QSize& box)
{
    // Declared before the reader, which uses the buffer without owning it and so must be destroyed
    // first.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return scale(reader, box);
}

QImage createReflection(const QImage& source)
{
    if (source.isNull())
        return QImage();
    QImage reflection = source.mirrored(false, true).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int h = reflection.height();
    QPainter painter(&reflection);
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, QColor(0, 0, 0, 0));
    gradient.setColorAt(1, QColor(0, 0, 0, 255));
    painter.fillRect(reflection.rect(), gradient);
    // Setting a colour at a position already used replaces it, so this turns the gradient round.
    // After both fills the top and bottom edges are black and the middle keeps about a quarter of
    // its brightness.
    gradient.setColorAt(0, QColor(0, 0, 0, 255));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(reflection.rect(), gradient);
    painter.end();
    return reflection;
}

}  // namespace PictureScaling
