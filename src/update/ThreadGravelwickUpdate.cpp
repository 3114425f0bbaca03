/*
 * Fetches an archive over http or https into a temporary file in the destination folder, then
 * renames it on a worker. Each arrival is checked against the size bound and written at once; when
 * the reply finishes, the last piece is written and the file, folder descriptor and temporary name
 * move to a StoreJob. The storeDropped flag is shared with that job: cancel sets it, the job reads
 * it between steps. The result comes back as a queued call on the application object, which
 * reports it or removes the stored file.
 */
#include "update/ThreadGravelwickUpdate.h"

#include "app/OrderedWorker.h"
#include "app/UtilsFilesFolders.h"
#include "update/UpdateVersion.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString failedText()
{
    return QStringLiteral("Gravelwick+ automatic update : a problem occured while downloading. "
                          "Please try to update later.");
}

// A function-local static: the worker is built at first use and shared by all downloaders.
OrderedWorker& storeWorker()
{
    static OrderedWorker worker;
    return worker;
}

// What the store takes over from the downloader, touched by the worker only.
struct StoreJob
{
    std::unique_ptr<QFile> file;
    int folderFd = -1;
    QByteArray temporaryName;
    QString fileName;
    QString destinationFolder;
    std::shared_ptr<std::atomic<bool>> dropped;

    // Covers each early return of run(): a temporary name still set means the rename did not
    // happen, so the file is removed. The folder descriptor is closed last because unlinkat needs
    // it.
    ~StoreJob()
    {
        file.reset();
        if (folderFd >= 0) {
            if (!temporaryName.isEmpty())
                ::unlinkat(folderFd, temporaryName.constData(), 0);
            ::close(folderFd);
        }
    }

    // The archive's path, or "" when it could not be stored or the store
    // was dropped (what it wrote is removed then).
    QString run()
    {
        // The data reach the disk before the rename, so the final name does not stand for contents
        // still held in memory. flush() comes first, as fdatasync sees only what Qt has already
        // handed to the kernel.
        if (dropped->load() || !file->flush() || ::fdatasync(file->handle()) != 0)
            return QString();
        file->close();
        // close() returns nothing, so a failure while closing shows only in error().
        if (file->error() != QFileDevice::NoError)
            return QString();
        file.reset();
        // Never over a file already there: the collision rule picks a free name.
        QString target = fileName;
        // The first pass tries fileName itself, the second the collision name for 1, and so on up
        // to 998. Each is built from fileName, not from the previous target, so suffixes do not
        // pile up. When all are taken the result is an empty path.
        for (quint32 n = 1; n < 1000 && !dropped->load(); ++n) {
            const QByteArray name = QFile::encodeName(target);
            if (UtilsFilesFolders::renameNoReplaceAt(folderFd, temporaryName, folderFd, name)) {
                // The file has its final name now; an empty temporary name tells the destructor
                // there is nothing left to unlink.
                temporaryName.clear();
                // cancel() may have come after the loop's own test, so the flag is read again once
                // the file is in place.
                if (dropped->load()) {
                    ::unlinkat(folderFd, name.constData(), 0);
                    return QString();
                }
                return destinationFolder + QLatin1Char('/') + target;
            }
            // Only a name already taken leads to another try; any other error ends the store.
            if (errno != EEXIST)
                return QString();
            target = UtilsFilesFolders::collisionName(fileName, n);
        }
        return QString();
    }
};

// One plain name within the folder: no separator, no hidden or special entry.
bool isPlainFileName(const QString& name)
{
    // "tool-2.tar.gz" passes, while "a/b", ".tool" and an empty name are refused, so the result
    // cannot point outside the destination folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}
}  // namespace

ThreadGravelwickUpdate::ThreadGravelwickUpdate(QObject* parent)
    : QObject(parent), networkManager(new QNetworkAccessManager(this))
{}

ThreadGravelwickUpdate::~ThreadGravelwickUpdate()
{
    cancel();
}

void ThreadGravelwickUpdate::startDownload()
{
    if (url.isEmpty()) {
        fail(QStringLiteral("Gravelwick+ automatic update : no URL to download."));
        return;
    }
    if (fileName.isEmpty()) {
        fail(QStringLiteral("Gravelwick+ automatic update : no filename was entered."));
        return;
    }
    if (destinationFolder.isEmpty()) {
        fail(QStringLiteral("Gravelwick+ automatic update : no destination directory was choosed."));
        return;
    }
    const QUrl address(url, QUrl::StrictMode);
    if (!UpdateVersion::isWebUrl(address)) {
        fail(QStringLiteral("Gravelwick+ automatic update : only http and https addresses are downloaded."));
        return;
    }
    if (!isPlainFileName(fileName)) {
        fail(QStringLiteral("Gravelwick+ automatic update : the file name is not valid."));
        return;
    }
    // Tested before createTemporaryFile, which would overwrite the folder descriptor and temporary
    // name of the running download.
    if (reply)
        return;  // one download per object
    if (!createTemporaryFile()) {
        fail(QStringLiteral("Gravelwick+ automatic update : failed to create local Temporary file."));
        return;
    }

    writtenBytes = 0;
    request.setUrl(address);
    // Redirects stay on http/https and never step down from https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(transferTimeoutMs);
    reply = networkManager->get(request);
    // Zero means no limit on the reply's buffer; the size is bounded by pastTheBound instead.
    reply->setReadBufferSize(0);
    connect(reply, &QNetworkReply::downloadProgress, this, &ThreadGravelwickUpdate::updateDataReadProgress);
    // The progress signal is throttled by the network layer: the data are
    // written as they arrive, not held in memory until the next percentage.
    connect(reply, &QNetworkReply::readyRead, this, &ThreadGravelwickUpdate::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ThreadGravelwickUpdate::slotDlUpdateFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &ThreadGravelwickUpdate::slotError);
}

void ThreadGravelwickUpdate::cancel()
{
    // Reaches a job already handed to the worker. By then the reply and temporary file are gone
    // from this object, so the two calls below find nothing to do.
    if (storeDropped)
        storeDropped->store(true);
    dropReply(true);
    removeTemporaryFile();
}

void ThreadGravelwickUpdate::updateDataReadProgress(qint64 received, qint64 total)
{
    if (received > maximumSize || total > maximumSize || pastTheBound()) {
        failTooLarge();
        return;
    }
    // An unknown total, reported as -1, stays at 0 percent. Otherwise the division rounds down:
    // 333 of 1000 bytes gives 33.
    qint64 percentage = 0;
    if (total > 0)
        percentage = qMin<qint64>(100, received * 100 / total);
    emit signalUpdateDownloadProgress(int(percentage));
    // A receiver of the progress signal may have cancelled the download; slotReadyRead accepts a
    // null reply.
    slotReadyRead();
}

void ThreadGravelwickUpdate::slotReadyRead()
{
    if (pastTheBound()) {
        failTooLarge();
        return;
    }
    if (reply && !appendAvailable()) {
        dropReply(true);
        removeTemporaryFile();
        fail(QStringLiteral("Gravelwick+ automatic update : failed to write the local file."));
    }
}

void ThreadGravelwickUpdate::slotError(QNetworkReply::NetworkError code)
{
    QNetworkReply* failed = reply;
    const QString detail = failed ? failed->errorString() : QString();
    // Also disconnects the reply, so the finished signal that follows an error does not report the
    // same failure twice. The error text is read before this.
    dropReply(false);
    removeTemporaryFile();
    // A refused certificate names its reason, never just a number.
    if (code == QNetworkReply::SslHandshakeFailedError) {
        fail(QStringLiteral(
                     "Gravelwick+ automatic update : a problem occured while downloading (Error : %1). "
                     "Please try to update later.")
                     .arg(detail));
        return;
    }
    fail(QStringLiteral("Gravelwick+ automatic update : a problem occured while downloading (Code : %1). "
                        "Please try to update later.")
                 .arg(int(code)));
}

void ThreadGravelwickUpdate::slotDlUpdateFinished()
{
    QNetworkReply* finished = qobject_cast<QNetworkReply*>(sender());
    if (!finished || finished != reply) {
        fail(failedText());
        return;
    }
    if (finished->error() != QNetworkReply::NoError) {
        const QString detail = finished->errorString();
        dropReply(false);
        removeTemporaryFile();
        fail(QStringLiteral(
                     "Gravelwick+ automatic update : a problem occured while downloading (Error : %1). "
                     "Please try to update later.")
                     .arg(detail));
        return;
    }
    if (pastTheBound()) {
        failTooLarge();
        return;
    }
    // Bytes may still be waiting when the reply finishes. They are written while reply is set,
    // since appendAvailable fails without it.
    const bool written = appendAvailable();
    disconnect(finished, nullptr, this, nullptr);
    finished->deleteLater();
    reply = nullptr;
    if (!written) {
        removeTemporaryFile();
        fail(QStringLiteral("Gravelwick+ automatic update : failed to write the local file."));
        return;
    }
    storeArchive();
}

void ThreadGravelwickUpdate::storeEnded(const QString& path)
{
    if (path.isEmpty()) {
        fail(QStringLiteral("Gravelwick+ automatic update : the archive could not be stored in %1.")
                     .arg(destinationFolder));
        return;
    }
    emit signalUpdateCompleted(path);
}

void ThreadGravelwickUpdate::fail(const QString& message)
{
    emit signalFailedToDownload(message);
}

bool ThreadGravelwickUpdate::pastTheBound() const
{
    if (!reply)
        return false;
    // The announced length is refused before its data fill the disk.
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    // A missing length header reads as 0 and leaves the second test to decide. With a maximum of
    // 1000 and 900 written, 100 waiting bytes pass and 101 fail. Callers test this before writing,
    // so the excess does not reach the file.
    return announced > maximumSize || writtenBytes + reply->bytesAvailable() > maximumSize;
}

void ThreadGravelwickUpdate::failTooLarge()
{
    dropReply(true);
    removeTemporaryFile();
    fail(QStringLiteral("Gravelwick+ automatic update : the download is larger than %1 bytes. "
                        "Please try to update later.")
                 .arg(maximumSize));
}

void ThreadGravelwickUpdate::dropReply(bool abortTransfer)
{
    if (!reply)
        return;
    QNetworkReply* running = reply;
    // Cleared and disconnected before abort(), which emits signals at once: slotError and
    // slotDlUpdateFinished would otherwise run in the middle of a cancel and report it as a
    // failure.
    reply = nullptr;
    disconnect(running, nullptr, this, nullptr);
    if (abortTransfer)
        running->abort();
    // Not a plain delete, because the call often comes from a slot that one of the reply's own
    // signals is still running.
    running->deleteLater();
}

bool ThreadGravelwickUpdate::appendAvailable()
{
    if (!temporaryFile || !reply)
        return false;
    const QByteArray data = reply->readAll();
    // Progress and readyRead both lead here, and readAll empties the reply, so the second call for
    // the same arrival finds nothing and still succeeds.
    if (data.isEmpty())
        return true;
    writtenBytes += data.size();
    // Flushed at once, so a full disk shows at the piece that did not fit.
    return temporaryFile->write(data) == data.size() && temporaryFile->flush();
}

bool ThreadGravelwickUpdate::createTemporaryFile()
{
    // The file is created, renamed and unlinked relative to this descriptor, so these steps stay
    // in the same folder even if its path is renamed meanwhile.
    folderFd = ::open(QFile::encodeName(destinationFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    const int fd = UtilsFilesFolders::createTemporaryAt(folderFd, &temporaryName);
    if (fd < 0) {
        temporaryName.clear();
        return false;
    }
    // An archive to keep, never to run: readable, not executable.
    if (::fchmod(fd, 0644) != 0) {
        ::close(fd);
        removeTemporaryFile();
        return false;
    }
    temporaryFile.reset(new QFile);
    // Once open, the QFile owns fd and closes it. If open fails, fd still belongs to this method
    // and is closed by hand.
    if (!temporaryFile->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        removeTemporaryFile();
        return false;
    }
    return true;
}

// Name and descriptor are cleared as they are released, so a second call, or one after
// storeArchive, touches nothing.
void ThreadGravelwickUpdate::removeTemporaryFile()
{
    if (temporaryFile) {
        temporaryFile->close();
        temporaryFile.reset();
    }
    if (folderFd >= 0 && !temporaryName.isEmpty())
        ::unlinkat(folderFd, temporaryName.constData(), 0);
    temporaryName.clear();
    if (folderFd >= 0) {
        ::close(folderFd);
        folderFd = -1;
    }
}

void ThreadGravelwickUpdate::storeArchive()
{
    auto job = std::make_shared<StoreJob>();
    job->file = std::move(temporaryFile);
    job->folderFd = folderFd;
    job->temporaryName = temporaryName;
    job->fileName = fileName;
    job->destinationFolder = destinationFolder;
    // A new flag for each store, held by both this object and the job, so it outlives whichever
    // goes first.
    job->dropped = storeDropped = std::make_shared<std::atomic<bool>>(false);
    // The job owns these now. Left set, a later removeTemporaryFile would unlink the file and
    // close the descriptor while the worker uses them.
    folderFd = -1;
    temporaryName.clear();
    // The worker only carries this pointer; it is tested in the queued call, on the application's
    // thread, where the downloader is also used and destroyed.
    QPointer<ThreadGravelwickUpdate> self(this);
    storeWorker().post([job, self] {
        const QString path = job->run();
        // The application lives on the window's thread for the whole run,
        // where this downloader may be gone by now.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
                app,
                [job, self, path] {
                    if (!job->dropped->load() && self) {
                        self->storeEnded(path);
                        return;
                    }
                    // Cancelled after its name was given: what it wrote goes.
                    if (!path.isEmpty())
                        storeWorker().post([path] { ::unlink(QFile::encodeName(path).constData()); });
                },
                Qt::QueuedConnection);
    });
}
