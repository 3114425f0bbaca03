#pragma once

#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

class QThreadPool;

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

// Scales every file into box on the pictures' own threads; the future has
// one result per path, at the path's index, in the order they are ready.
// Once the future is cancelled, the files not yet started are left alone.
QFuture<ScaledImageInfo> scaleFilesInPool(const QStringList& paths, const QSize& box);

// The threads that decode pictures: one processor fewer than the machine
// has, at a lower priority than the window's thread, so that placing the
// pictures never waits for a processor while the rest are decoded.
QThreadPool* picturePool();

// The darkened mirror image shown under a full column.
QImage createReflection(const QImage& source);

}  // namespace PictureScaling
