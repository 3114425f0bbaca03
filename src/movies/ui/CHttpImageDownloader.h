#pragma once

#include <QBuffer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one picture over http or https into memory.
class CHttpImageDownloader : public QObject
{
    Q_OBJECT
public:
    CHttpImageDownloader(QString imageUrl, QString mainURL, QObject* parent);
    ~CHttpImageDownloader() override;

    void setImageUrl(const QString& url) { m_imageUrl = url; }
    // The percentage a progress report of bytesRead of totalBytes gives.
    static int percentage(qint64 bytesRead, qint64 totalBytes);
    // Whether a network object exists yet (made at the first web download).
    bool hasNetworkManager() const { return m_pManager != nullptr; }

signals:
    void downloading(int percent);
    void downloadComplete(QByteArray downloadedImageData, QString mainURL);

public slots:
    void downloadImage(QString imageUrl);

private slots:
    void slotDlImageFinished();
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);

private:
    QBuffer m_buffer;
    QString m_imageUrl;
    QString m_mainUrl;
    QNetworkAccessManager* m_pManager = nullptr;
    QNetworkRequest m_request;
    QPointer<QNetworkReply> m_reply;
};
