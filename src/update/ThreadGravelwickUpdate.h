#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QFile;
class QNetworkAccessManager;

// Downloads the new version's archive into the folder the user chose. Despite
// its name it works in the GUI thread through asynchronous network access.
// The archive is only stored (never run, never made executable), under the
// name the caller gives, never one the server sends; the data arrive in a
// hidden file of the destination folder that is renamed when complete and
// removed otherwise, and an existing file of that name is never replaced.
// Deleting the object aborts a running download.
class ThreadGravelwickUpdate : public QObject
{
    Q_OBJECT
public:
    explicit ThreadGravelwickUpdate(QObject* parent = nullptr);
    ~ThreadGravelwickUpdate() override;

    // Set before startDownload.
    void setUrl(const QString& address) { url = address; }
    void setFileName(const QString& name) { fileName = name; }
    void setDestinationFolder(const QString& folder) { destinationFolder = folder; }
    // A download that transfers nothing for this long fails.
    void setTransferTimeout(int milliseconds) { transferTimeoutMs = milliseconds; }
    // A download that announces or sends more than this fails.
    void setMaximumSize(qint64 bytes) { maximumSize = bytes; }

    void startDownload();
    // Ends a running download and removes what it wrote; nothing is
    // reported after it.
    void cancel();

signals:
    void signalFailedToDownload(const QString& message);
    void signalUpdateCompleted(const QString& path);
    void signalUpdateDownloadProgress(int percentage);

private slots:
    void updateDataReadProgress(qint64 received, qint64 total);
    void slotReadyRead();
    void slotDlUpdateFinished();
    void slotError(QNetworkReply::NetworkError code);

private:
    void fail(const QString& message);
    bool pastTheBound() const;
    void failTooLarge();
    void dropReply(bool abortTransfer);
    bool appendAvailable();
    bool createTemporaryFile();
    void removeTemporaryFile();
    // Flushes the archive to the disk and gives it its name, on a worker:
    // the disk may be busy with downloads for seconds. storeEnded() reports
    // on this thread, unless cancelled meanwhile.
    void storeArchive();
    void storeEnded(const QString& path);

    QNetworkAccessManager* networkManager;
    QNetworkReply* reply = nullptr;
    QNetworkRequest request;
    QString url;
    std::unique_ptr<QFile> temporaryFile;
    QString fileName;
    QString destinationFolder;
    int transferTimeoutMs = 60000;
    // An archive of the program is a few MiB: far more is no archive of it.
    qint64 maximumSize = qint64(512) * 1024 * 1024;
    qint64 writtenBytes = 0;
    int folderFd = -1;
    QByteArray temporaryName;  // within the destination folder
    // Set by cancel() and the destructor: the store under way removes what
    // it wrote and reports nothing.
    std::shared_ptr<std::atomic<bool>> storeDropped;
};
