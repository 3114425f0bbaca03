#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// One picture of the wall as a pool thread made it: the thumbnail, the
// source path, the picture's own size (read from its header), and why it
// was skipped when it could not be used.
struct ScaledImageInfo
{
    QImage image;
    QString path;
    QSize fullSize;
    QString error;
};

namespace PictureScaling {

// Pictures above this many pixels are not decoded (a decompression bomb
// would take the memory of the whole program).
constexpr qint64 kMaxPixels = 8192LL * 8192LL;

// Runs in a pool thread: reads the size from the file's header, then
// decodes the picture already scaled into box (aspect ratio kept).
ScaledImageInfo scaleImageFile(const QString& path, const QSize& box);

// The same for a picture in memory (a downloaded one).
ScaledImageInfo scaleImageData(const QByteArray& data, const QSize& box);

// The darkened mirror image shown under a full column.
QImage createReflection(const QImage& source);

}  // namespace PictureScaling
