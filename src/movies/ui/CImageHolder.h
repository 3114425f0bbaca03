#pragma once

#include <QFutureWatcher>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "movies/ui/PictureScaling.h"
#include "ui_ImageContainerFrame.h"

class CHttpImageDownloader;

// The frame inside a wall item: the thumbnail, or once the item is fully
// enlarged the whole picture, read from disk or downloaded, decoded and
// scaled in the thread pool.
class CImageHolder : public QWidget, public Ui::ImageContainerFrame
{
    Q_OBJECT
public:
    explicit CImageHolder(QWidget* parent);
    ~CImageHolder() override;

    void setPixmap(const QPixmap& pixmap);
    void setImagePath(const QString& imagePath) { m_imagePath = imagePath; }
    QString imagePath() const { return m_imagePath; }
    QPixmap pixmap() const;
    void showFullImage();

signals:
    // The enlarged picture is shown (or failed with its text).
    void fullImageShown();

public slots:
    void imageDownloaded(QByteArray imageData);
    void imageDownloadProgress(int progress);

private:
    void scaleInPool(std::function<ScaledImageInfo()> job);
    void fullImageReady();

    QString m_imagePath;
    CHttpImageDownloader* m_pDownloader = nullptr;
    QFutureWatcher<ScaledImageInfo>* m_watcher = nullptr;
    // Bumped whenever the thumbnail comes back: a full picture still being
    // scaled for an earlier enlargement is dropped.
    int m_generation = 0;
    // The generation a download was asked for: one that arrives after the
    // thumbnail came back is not shown.
    int m_downloadGeneration = -1;
};
