#pragma once

#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>

class NetworkAccessManager;
class QLabel;
class QNetworkReply;
class QProgressBar;
class QFileDevice;
class QTemporaryFile;
class QWidget;

// Files that pages lead to. Content the browser cannot show is received
// into a temporary file of its own while it arrives, named from its
// headers once whole, and either handed to intake (an NZB) or saved where
// the user chooses; a page's "save link" is fetched and saved the same way.
// Several downloads may run at once: none ends another.
class BrowserDownloads : public QObject
{
    Q_OBJECT
public:
    // path, bring to front, title, destination (empty: the default), silent;
    // intake owns the file it is given and deletes it once taken in.
    using Intake = std::function<void(const QString&, bool, const QString&, const QString&, bool)>;

    BrowserDownloads(QWidget* window, QLabel* label, QProgressBar* progress, NetworkAccessManager* manager,
                     Intake intake);
    ~BrowserDownloads() override;

    // Where the temporary files go (an owner-only folder is made there).
    void setTemporaryFolder(const QString& folder) { temporaryFolder = folder; }
    // A download larger than this is stopped and reported.
    void setMaxBytes(qint64 bytes) { maxBytes = bytes; }
    int pendingCount() const { return files.size(); }

public slots:
    void webBrowserDownloadRequested(QNetworkRequest request);
    void webBrowserUnsupportedContent(QNetworkReply* reply);
    void webBrowserDownloadProgress(qint64 received, qint64 total);
    void webBrowserDownloadFinished();
    void webBrowserUnsupportedContentDownloadFinished();

private:
    bool start(QNetworkReply* reply);
    void ended(QNetworkReply* reply, bool pageContent);
    // Appends what the reply has to its file; false when the file took it not.
    bool store(QNetworkReply* reply, QTemporaryFile* file);
    static QString failureText(const QFileDevice* file, int failure);
    void offerSave(const QString& path, const QString& name);
    void updateIndicator();

    QWidget* window;
    QLabel* label;
    QProgressBar* progress;
    NetworkAccessManager* manager;
    Intake intake;
    QString temporaryFolder;
    qint64 maxBytes = qint64(4) * 1024 * 1024 * 1024;
    QHash<QNetworkReply*, QTemporaryFile*> files;
};
