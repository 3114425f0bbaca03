#include "web/ui/BrowserDownloads.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include "QsLog/QsLog.h"
#include "app/OrderedWorker.h"
#include "app/TemporaryFolders.h"
#include "app/UtilsFilesFolders.h"
#include "search/NetworkAccessManager.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/WebDownloadName.h"

namespace {
// One writer for every browser download: each file's steps keep their
// order, and none of them runs on the window's thread.
OrderedWorker& writer()
{
    static OrderedWorker worker;
    return worker;
}

// The writer's reports reach the window's thread through this object. It
// lives as long as the process, so a report is never posted to an object
// deleted meanwhile.
QObject* reportsTo()
{
    static QObject* relay = new QObject();
    return relay;
}

QString failureText(const QFileDevice* file, int failure)
{
    // The system's reason ("No space left on device"): after a short write
    // the file's own text can be a bare "Unknown error".
    return failure != 0 ? QString::fromLocal8Bit(strerror(failure)) : file->errorString();
}
}  // namespace

// One download's temporary file, touched on the writer thread only.
class BrowserDownloads::Sink
{
public:
    bool open(const QString& folder)
    {
        if (!QDir().mkpath(folder)) {
            QLOG_ERROR() << "Browser download: cannot create" << folder;
            return false;
        }
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        auto made = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/download-XXXXXX"));
        if (!made->open()) {
            QLOG_ERROR() << "Browser download: no temporary file:" << made->errorString();
            return false;
        }
        file = std::move(made);
        opened = true;
        return true;
    }

    // False for the write that fails first; what comes after it is dropped.
    bool write(const QByteArray& data)
    {
        if (!file || !failure.isEmpty() || data.isEmpty())
            return true;
        errno = 0;
        if (file->write(data) == data.size())
            return true;
        failure = failureText(file.get(), errno);
        QLOG_ERROR() << "Browser download: writing" << file->fileName() << "failed:" << failure;
        return false;
    }

    // The rest written, flushed and closed. A file not to be kept, or one
    // that failed, goes at once.
    void finish(const QByteArray& rest, bool keep)
    {
        if (!file)
            return;
        write(rest);
        if (failure.isEmpty()) {
            errno = 0;
            if (!file->flush())
                failure = failureText(file.get(), errno);
        }
        file->close();
        if (keep && failure.isEmpty())
            path = file->fileName();
        else
            file.reset();
    }

    // Kept: the file now belongs to whoever was handed its path.
    void dispose(bool keep)
    {
        if (file && keep)
            file->setAutoRemove(false);
        file.reset();
    }

    bool opened = false;
    QString failure;
    QString path;  // the closed, whole file

private:
    std::unique_ptr<QTemporaryFile> file;
};

BrowserDownloads::BrowserDownloads(QWidget* window, QLabel* label, QProgressBar* progress,
                                   NetworkAccessManager* manager, Intake intake)
    : QObject(window), window(window), label(label), progress(progress), manager(manager),
      intake(std::move(intake)), temporaryFolder(TemporaryFolders::privateBase() + QStringLiteral("/web"))
{
    reportsTo();
}

BrowserDownloads::~BrowserDownloads()
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        const std::shared_ptr<Sink> sink = it->sink;
        writer().post([sink] { sink->dispose(false); });
    }
}

void BrowserDownloads::aside(const std::shared_ptr<Sink>& sink, std::function<bool()> disk,
                             std::function<void()> report)
{
    QObject* relay = reportsTo();
    const QPointer<BrowserDownloads> self(this);
    writer().post([relay, self, sink, disk, report] {
        if (!disk() || !report)
            return;
        QMetaObject::invokeMethod(
                relay,
                [self, sink, report] {
                    if (self)
                        report();
                    else
                        writer().post([sink] { sink->dispose(false); });
                },
                Qt::QueuedConnection);
    });
}

void BrowserDownloads::start(QNetworkReply* reply)
{
    const auto sink = std::make_shared<Sink>();
    files.insert(reply, Receiving{sink, 0, 0});
    // Bounded, so that data left in the reply while the disk is behind holds
    // the sender back instead of piling up here.
    reply->setReadBufferSize(kReadBufferBytes);
    NetworkAccessManager::capReply(reply, maxBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &BrowserDownloads::webBrowserDownloadProgress);
    // Progress is told at most every so often, and a full buffer tells no
    // more: each arrival is taken as it comes.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const auto it = files.find(reply);
        if (it != files.end())
            store(reply, *it);
    });
    updateIndicator();
    if (progress)
        progress->setValue(0);
    const QString folder = temporaryFolder;
    aside(
            sink, [sink, folder] { return !sink->open(folder); },
            [this, reply, sink] { writerStopped(reply, sink, false); });
}

void BrowserDownloads::writerStopped(QNetworkReply* reply, const std::shared_ptr<Sink>& sink, bool opened)
{
    const auto it = files.find(reply);
    if (it == files.end() || it->sink != sink)
        return;  // ended already: its outcome tells
    if (opened) {
        // Its end tells the disk's reason.
        reply->abort();
        return;
    }
    // No temporary file: the download is dropped without a word.
    files.erase(it);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    updateIndicator();
}

void BrowserDownloads::webBrowserDownloadRequested(QNetworkRequest request)
{
    if (!manager || !request.url().isValid())
        return;
    // What a page (or its script) asks to save is fetched from the web only,
    // never from a file of this machine or of the program.
    const QString scheme = request.url().scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        request.url().host().isEmpty()) {
        QLOG_WARN() << "Browser download not fetched:" << request.url().toString(QUrl::RemoveUserInfo);
        return;
    }
    QNetworkReply* reply = manager->get(NetworkAccessManager::request(request.url()));
    start(reply);
    connect(reply, &QNetworkReply::finished, this, &BrowserDownloads::webBrowserDownloadFinished);
}

void BrowserDownloads::webBrowserUnsupportedContent(QNetworkReply* reply)
{
    if (!reply || files.contains(reply))
        return;
    start(reply);
    connect(reply, &QNetworkReply::finished, this,
            &BrowserDownloads::webBrowserUnsupportedContentDownloadFinished);
    // A reply that ended before it was handed over tells it no more.
    if (reply->isFinished())
        QMetaObject::invokeMethod(
                this, [this, reply] { ended(reply, true); }, Qt::QueuedConnection);
}

void BrowserDownloads::store(QNetworkReply* reply, Receiving& download)
{
    // Past the bound the data stays in the reply until the writer catches up.
    while (download.waiting <= kMaxWaitingBytes) {
        const QByteArray data = reply->read(kReadBufferBytes);
        if (data.isEmpty())
            return;
        const qint64 size = data.size();
        download.received += size;
        download.waiting += size;
        waiting += size;
        const std::shared_ptr<Sink> sink = download.sink;
        const auto failed = std::make_shared<bool>(false);
        aside(
                sink,
                [sink, data, failed] {
                    *failed = !sink->write(data);
                    return true;
                },
                [this, reply, sink, size, failed] { written(reply, sink, size, *failed); });
    }
}

void BrowserDownloads::written(QNetworkReply* reply, const std::shared_ptr<Sink>& sink, qint64 size,
                               bool failed)
{
    waiting -= size;
    const auto it = files.find(reply);
    if (it == files.end() || it->sink != sink)
        return;  // ended already
    const bool wasFull = it->waiting > kMaxWaitingBytes;
    it->waiting -= size;
    if (failed)
        writerStopped(reply, sink, true);
    else if (wasFull && it->waiting <= kMaxWaitingBytes)
        store(reply, *it);  // nothing else would: the reply is full and silent
}

void BrowserDownloads::webBrowserDownloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (progress && total != 0 && total != -1)
        progress->setValue(int(received * 100 / total));
    const auto it = reply ? files.find(reply) : files.end();
    if (it != files.end())
        store(reply, *it);
}

void BrowserDownloads::webBrowserDownloadFinished()
{
    if (auto* reply = qobject_cast<QNetworkReply*>(sender()))
        ended(reply, false);
}

void BrowserDownloads::webBrowserUnsupportedContentDownloadFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("A problem occured while downloading content : unknown reason"));
        return;
    }
    ended(reply, true);
}

void BrowserDownloads::ended(QNetworkReply* reply, bool pageContent)
{
    const auto it = files.find(reply);
    if (it == files.end())
        return;  // already handled
    Receiving download = *it;
    files.erase(it);
    reply->disconnect(this);
    reply->deleteLater();

    // The reply's verdict and names are read now, while it is still there;
    // the outcome is told once the file is written and closed.
    const QByteArray rest = reply->readAll();
    download.received += rest.size();
    waiting += rest.size();
    // The body's size tells one cut short from a whole one.
    QString error = NetworkAccessManager::errorText(reply, download.received);
    if (error.isEmpty() && reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    const QString name = pageContent ? WebDownloadName::fromHeaders(reply->rawHeaderPairs())
                                     : WebDownloadName::clean(QFileInfo(reply->url().path()).fileName());
    const QString address = reply->url().toString(QUrl::RemoveUserInfo);
    const bool keep = error.isEmpty() && !(pageContent && name.isEmpty());
    ++settling;
    updateIndicator();

    struct Outcome
    {
        bool opened = false;
        QString failure;
        QString path;
    };
    const auto outcome = std::make_shared<Outcome>();
    const std::shared_ptr<Sink> sink = download.sink;
    aside(
            sink,
            [sink, rest, keep, outcome] {
                sink->finish(rest, keep);
                outcome->opened = sink->opened;
                outcome->failure = sink->failure;
                outcome->path = sink->path;
                return true;
            },
            [this, sink, outcome, error, name, address, pageContent, restSize = qint64(rest.size())] {
                waiting -= restSize;
                finished(sink, outcome->opened, outcome->failure.isEmpty() ? error : outcome->failure,
                         outcome->path, name, address, pageContent);
            });
}

void BrowserDownloads::finished(const std::shared_ptr<Sink>& sink, bool opened, const QString& error,
                                const QString& path, const QString& name, const QString& address,
                                bool pageContent)
{
    if (!opened) {
        // As when the file cannot be made at the start: dropped without a word.
        QLOG_WARN() << "Browser download of" << address << "dropped: no temporary file";
        settled();
        return;
    }
    // A file that could not take the data (a full disk) stopped the reply:
    // the disk's reason is told, not the cancelled transfer's.
    if (!error.isEmpty()) {
        QLOG_WARN() << "Browser download of" << address << "failed:" << error;
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("A problem occured while downloading content : %1").arg(error));
        settled();
        return;
    }
    if (name.isEmpty() && pageContent) {
        QLOG_INFO() << "Browser download without a file name discarded:" << address;
        settled();
        return;
    }
    if (path.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("A problem occured with the Web temporary file cache"));
        settled();
        return;
    }
    bool taken = false;
    if (pageContent && WebDownloadName::isNzb(name)) {
        // Intake owns the file from here: the history copy and the queue
        // record still need it after intake returns.
        if (intake) {
            intake(path, true, WebDownloadName::title(name), QString(), false);
            taken = true;
        }
    } else {
        offerSave(path, name);
    }
    aside(
            sink,
            [sink, taken] {
                sink->dispose(taken);
                return true;
            },
            [this] { settled(); });
}

void BrowserDownloads::settled()
{
    --settling;
    updateIndicator();
}

void BrowserDownloads::offerSave(const QString& path, const QString& name)
{
    const QString proposed = QDir::homePath() + QLatin1Char('/') + name;
    const QString chosen = MessageBoxSeam::getSaveFileName(window, tr("Save file..."), proposed, QString());
    if (chosen.isEmpty())
        return;
    if (QFileInfo::exists(chosen) &&
        !MessageBoxSeam::question(
                window, tr("Gravelwick+"),
                tr("The file \"%1\" already exists. Do you want to replace it?").arg(chosen)))
        return;
    // Copied and synced on a thread of its own: a large file, or a disk
    // busy with a download's data, must not freeze the window.
    bool copied = false;
    AsideWork::run([&]() { copied = UtilsFilesFolders::copyFile(path, chosen); });
    if (!copied) {
        QLOG_ERROR() << "Browser download: could not save" << chosen;
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("The file \"%1\" could not be saved.").arg(chosen));
    }
}

void BrowserDownloads::updateIndicator()
{
    const bool busy = !files.isEmpty() || settling > 0;
    if (label)
        label->setVisible(busy);
    if (progress) {
        progress->setVisible(busy);
        if (!busy)
            progress->setValue(0);
    }
}
