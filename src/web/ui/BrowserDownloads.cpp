#include "web/ui/BrowserDownloads.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include "QsLog/QsLog.h"
#include "app/TemporaryFolders.h"
#include "app/UtilsFilesFolders.h"
#include "search/NetworkAccessManager.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/WebDownloadName.h"

namespace {
const char* const kWriteFailed = "gwWriteFailed";
}

BrowserDownloads::BrowserDownloads(QWidget* window, QLabel* label, QProgressBar* progress,
                                   NetworkAccessManager* manager, Intake intake)
    : QObject(window), window(window), label(label), progress(progress), manager(manager),
      intake(std::move(intake)), temporaryFolder(TemporaryFolders::privateBase() + QStringLiteral("/web"))
{}

BrowserDownloads::~BrowserDownloads()
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.value();
    }
}

bool BrowserDownloads::start(QNetworkReply* reply)
{
    if (!QDir().mkpath(temporaryFolder)) {
        QLOG_ERROR() << "Browser download: cannot create" << temporaryFolder;
        return false;
    }
    QFile::setPermissions(temporaryFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto* file = new QTemporaryFile(temporaryFolder + QStringLiteral("/download-XXXXXX"));
    if (!file->open()) {
        QLOG_ERROR() << "Browser download: no temporary file:" << file->errorString();
        delete file;
        return false;
    }
    files.insert(reply, file);
    reply->setReadBufferSize(0);
    NetworkAccessManager::capReply(reply, maxBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &BrowserDownloads::webBrowserDownloadProgress);
    updateIndicator();
    if (progress)
        progress->setValue(0);
    return true;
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
    if (!start(reply)) {
        reply->abort();
        reply->deleteLater();
        return;
    }
    connect(reply, &QNetworkReply::finished, this, &BrowserDownloads::webBrowserDownloadFinished);
}

void BrowserDownloads::webBrowserUnsupportedContent(QNetworkReply* reply)
{
    if (!reply || files.contains(reply))
        return;
    if (!start(reply)) {
        reply->abort();
        reply->deleteLater();
        return;
    }
    connect(reply, &QNetworkReply::finished, this,
            &BrowserDownloads::webBrowserUnsupportedContentDownloadFinished);
    // A reply that ended before it was handed over tells it no more.
    if (reply->isFinished())
        QMetaObject::invokeMethod(
                this, [this, reply] { ended(reply, true); }, Qt::QueuedConnection);
}

bool BrowserDownloads::store(QNetworkReply* reply, QTemporaryFile* file)
{
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return true;
    errno = 0;
    if (file->write(data) == data.size())
        return true;
    const QString reason = failureText(file, errno);
    QLOG_ERROR() << "Browser download: writing" << file->fileName() << "failed:" << reason;
    reply->setProperty(kWriteFailed, reason);
    return false;
}

QString BrowserDownloads::failureText(const QFileDevice* file, int failure)
{
    // The system's reason ("No space left on device"): after a short write
    // the file's own text can be a bare "Unknown error".
    return failure != 0 ? QString::fromLocal8Bit(strerror(failure)) : file->errorString();
}

void BrowserDownloads::webBrowserDownloadProgress(qint64 received, qint64 total)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (progress && total != 0 && total != -1)
        progress->setValue(int(received * 100 / total));
    QTemporaryFile* file = reply ? files.value(reply) : nullptr;
    if (file && !store(reply, file))
        reply->abort();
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
    QTemporaryFile* file = files.take(reply);
    if (!file)
        return;  // already handled
    reply->disconnect(this);
    reply->deleteLater();
    const std::unique_ptr<QTemporaryFile> owned(file);
    updateIndicator();

    bool stored = reply->property(kWriteFailed).isNull() && store(reply, file);
    if (stored) {
        errno = 0;
        stored = file->flush();
        if (!stored)
            reply->setProperty(kWriteFailed, failureText(file, errno));
    }
    // A file that could not take the data (a full disk) stopped the reply:
    // the disk's reason is told, not the cancelled transfer's.
    QString error;
    if (!stored && file->isOpen())
        error = reply->property(kWriteFailed).toString();
    // The file's size tells a body cut short from a whole one.
    if (error.isEmpty())
        error = NetworkAccessManager::errorText(reply, stored ? file->size() : -1);
    if (error.isEmpty() && reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    if (!error.isEmpty()) {
        QLOG_WARN() << "Browser download of" << reply->url().toString(QUrl::RemoveUserInfo)
                    << "failed:" << error;
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("A problem occured while downloading content : %1").arg(error));
        return;
    }
    if (!stored || !file->isOpen()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("A problem occured with the Web temporary file cache"));
        return;
    }
    file->close();

    QString name;
    if (pageContent)
        name = WebDownloadName::fromHeaders(reply->rawHeaderPairs());
    else
        name = WebDownloadName::clean(QFileInfo(reply->url().path()).fileName());
    if (name.isEmpty() && pageContent) {
        QLOG_INFO() << "Browser download without a file name discarded:"
                    << reply->url().toString(QUrl::RemoveUserInfo);
        return;
    }
    if (pageContent && WebDownloadName::isNzb(name)) {
        // Intake owns the file from here: the history copy and the queue
        // record still need it after intake returns.
        if (intake) {
            file->setAutoRemove(false);
            intake(file->fileName(), true, WebDownloadName::title(name), QString(), false);
        }
        return;
    }
    offerSave(file->fileName(), name);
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
    const bool busy = !files.isEmpty();
    if (label)
        label->setVisible(busy);
    if (progress) {
        progress->setVisible(busy);
        if (!busy)
            progress->setValue(0);
    }
}
