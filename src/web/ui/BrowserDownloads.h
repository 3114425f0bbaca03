#pragma once

#include <QHash>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class NetworkAccessManager;
class QLabel;
class QNetworkReply;
class QProgressBar;
class QWidget;

// Files that pages lead to. Content the browser cannot show is received
// into a temporary file of its own while it arrives, named from its
// headers once whole, and either handed to intake (an NZB) or saved where
// the user chooses; a page's "save link" is fetched and saved the same way.
// Several downloads may run at once: none ends another. Their files are
// opened, written, closed and removed on a writer thread, in order, so a
// disk kept busy by the program's own downloads never freezes the window.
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
    // Downloads still arriving, or whose file is still being settled.
    int pendingCount() const { return files.size() + settling; }
    // Received data not yet written to its file, over every download.
    qint64 waitingBytes() const { return waiting; }

    // While more than this of a download waits for the disk, nothing more
    // is taken from its reply: the reply's bounded buffer fills and the
    // sender is slowed down until the disk has caught up.
    static const qint64 kMaxWaitingBytes = 8 * 1024 * 1024;
    static const qint64 kReadBufferBytes = 1024 * 1024;

public slots:
    void webBrowserDownloadRequested(QNetworkRequest request);
    void webBrowserUnsupportedContent(QNetworkReply* reply);
    void webBrowserDownloadProgress(qint64 received, qint64 total);
    void webBrowserDownloadFinished();
    void webBrowserUnsupportedContentDownloadFinished();

private:
    class Sink;
    struct Receiving
    {
        std::shared_ptr<Sink> sink;
        qint64 received = 0;
        qint64 waiting = 0;  // handed to the writer, not yet written
    };

    void start(QNetworkReply* reply);
    void ended(QNetworkReply* reply, bool pageContent);
    // Hands what the reply has to its file's writer, unless enough waits.
    void store(QNetworkReply* reply, Receiving& download);
    // The writer took size bytes of the reply's data.
    void written(QNetworkReply* reply, const std::shared_ptr<Sink>& sink, qint64 size, bool failed);
    // Runs disk on the writer thread and, when it returns true, report back
    // on this object's thread; when this object is gone by then, the file
    // goes.
    void aside(const std::shared_ptr<Sink>& sink, std::function<bool()> disk, std::function<void()> report);
    // The file's writer stopped: a file that never opened drops the
    // download without a word, one that failed a write stops the transfer.
    void writerStopped(QNetworkReply* reply, const std::shared_ptr<Sink>& sink, bool opened);
    // Tells a download's outcome once its file is written and closed.
    void finished(const std::shared_ptr<Sink>& sink, bool opened, const QString& error, const QString& path,
                  const QString& name, const QString& address, bool pageContent);
    void settled();
    void offerSave(const QString& path, const QString& name);
    void updateIndicator();

    QWidget* window;
    QLabel* label;
    QProgressBar* progress;
    NetworkAccessManager* manager;
    Intake intake;
    QString temporaryFolder;
    qint64 maxBytes = qint64(4) * 1024 * 1024 * 1024;
    QHash<QNetworkReply*, Receiving> files;
    int settling = 0;  // ended, their file not yet settled
    qint64 waiting = 0;
};
