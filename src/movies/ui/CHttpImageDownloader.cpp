#include "movies/ui/CHttpImageDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "movies/MoviesNetwork.h"

CHttpImageDownloader::CHttpImageDownloader(QString imageUrl, QString mainURL, QObject* parent)
    : QObject(parent), m_imageUrl(std::move(imageUrl)), m_mainUrl(std::move(mainURL))
{
    // The network object is made at the first download: every picture of
    // the wall holds a downloader, and making thousands of network objects
    // (the first one loads the network plugins) stalled the window.
}

CHttpImageDownloader::~CHttpImageDownloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

int CHttpImageDownloader::percentage(qint64 bytesRead, qint64 totalBytes)
{
    if (bytesRead <= 1)
        return 0;
    if (totalBytes <= 0)
        return -1;  // size unknown: the bar keeps its value
    return int(double(bytesRead) / double(totalBytes) * 100.0);
}

void CHttpImageDownloader::downloadImage(QString imageUrl)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_buffer.close();
    m_buffer.setData(QByteArray());
    m_buffer.open(QIODevice::ReadWrite);
    // Only web addresses: a result never makes us read a file.
    const QUrl url = MoviesNetwork::webUrl(imageUrl);
    if (url.isEmpty()) {
        const QByteArray none;
        m_buffer.close();
        emit downloadComplete(none, m_mainUrl);
        return;
    }
    m_request.setUrl(url);
    if (!m_pManager)
        m_pManager = MoviesNetwork::createManager(this);
    QNetworkReply* reply = MoviesNetwork::get(m_pManager, m_request.url());
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &CHttpImageDownloader::updateDataReadProgress);
    connect(reply, &QNetworkReply::finished, this, &CHttpImageDownloader::slotDlImageFinished);
}

void CHttpImageDownloader::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    emit downloading(percentage(bytesRead, totalBytes));
}

void CHttpImageDownloader::slotDlImageFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    if (reply->error() == QNetworkReply::NoError && !MoviesNetwork::tooLarge(reply))
        m_buffer.write(reply->readAll());
    const QByteArray data = m_buffer.data();
    emit downloadComplete(data, m_mainUrl);
    m_buffer.close();
}
