#include "movies/ui/PictureScaling.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>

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
        if (target.width() * 2 < size.width() && target.height() * 2 < size.height())
            reader.setScaledSize(target * 2);
    }
    QImage image;
    if (!reader.read(&image)) {
        info.fullSize = QSize();
        info.error = QCoreApplication::translate("CMainPictureWallArea", "Not a picture: %1")
                             .arg(reader.errorString());
        return info;
    }
    if (box.width() > 0 && box.height() > 0)
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    info.image = image;
    return info;
}

}  // namespace

ScaledImageInfo scaleImageFile(const QString& path, const QSize& box)
{
    QImageReader reader(path);
    ScaledImageInfo info = scale(reader, box);
    info.path = path;
    return info;
}

ScaledImageInfo scaleImageData(const QByteArray& data, const QSize& box)
{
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
    gradient.setColorAt(0, QColor(0, 0, 0, 255));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(reflection.rect(), gradient);
    painter.end();
    return reflection;
}

}  // namespace PictureScaling
