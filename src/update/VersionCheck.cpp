#include "update/VersionCheck.h"

#include "QsLog/QsLog.h"
#include "app/OrderedWorker.h"
#include "update/UpdateVersion.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

namespace {
const char kCheckedVersion[] = "checkedVersion";
const char kUpdateToDo[] = "updateToDo";
// A version page is a few bytes; anything longer is not a version anyway.
const qint64 kMaxAnswer = 4096;
}  // namespace

VersionCheck::VersionCheck(QObject* parent)
    : QObject(parent), clock([] { return QDateTime::currentDateTime(); })
{
    qRegisterMetaType<VersionCheck::Result>("VersionCheck::Result");
}

VersionCheck::~VersionCheck()
{
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    // The record lands before the check goes.
    recordWrites.reset();
}

void VersionCheck::setNetworkAccessManager(QNetworkAccessManager* manager)
{
    networkManager = manager;
}

void VersionCheck::setServerHost(const QString& setting)
{
    serverBase = UpdateVersion::serverBase(setting);
}

void VersionCheck::setStateFile(const QString& iniPath)
{
    stateFile = iniPath;
}

void VersionCheck::setClock(std::function<QDateTime()> newClock)
{
    clock = std::move(newClock);
}

void VersionCheck::setTimeout(int milliseconds)
{
    timeoutMs = milliseconds;
}

QString VersionCheck::stateFileIn(const QString& programFolder)
{
    return QDir(programFolder).filePath(QStringLiteral("Gravelwick.ini"));
}

bool VersionCheck::isConfigured() const
{
    return UpdateVersion::isWebUrl(serverBase);
}

bool VersionCheck::waitForRecord(int timeoutMs) const
{
    return !recordWrites || recordWrites->waitForAll(timeoutMs);
}

bool VersionCheck::isDue() const
{
    if (stateFile.isEmpty())
        return true;
    // What this check recorded is read back, not the file before it.
    waitForRecord();
    QSettings state(stateFile, QSettings::IniFormat);
    const bool updateToDo = state.value(QLatin1String(kUpdateToDo), false).toBool();
    const QDateTime checked = state.value(QLatin1String(kCheckedVersion)).toDateTime();
    const QDateTime startOfToday(clock().date(), QTime(0, 0));
    return !checked.isValid() || updateToDo || checked < startOfToday;
}

bool VersionCheck::startIfDue()
{
    if (answered || reply || !isConfigured() || !isDue())
        return false;
    if (!networkManager) {
        ownNetworkManager = new QNetworkAccessManager(this);
        networkManager = ownNetworkManager;
    }
    QNetworkRequest request(UpdateVersion::versionPageUrl(serverBase));
    // Redirects stay on http/https and never step down from https.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs);
    reply = networkManager->get(request);
    // Qt would keep a whole endless reply until it ends: the read buffer is
    // bounded and a reply longer than any version is cut off.
    reply->setReadBufferSize(kMaxAnswer + 1);
    overlong = false;
    connect(reply, &QNetworkReply::readyRead, this, [this, r = reply]() {
        if (r == reply && r->bytesAvailable() > kMaxAnswer) {
            overlong = true;
            r->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, &VersionCheck::slotReplyFinished);
    // A server that sends a byte now and then is never silent for the
    // transfer time-out: the whole answer has the same time.
    late = false;
    QTimer::singleShot(timeoutMs, this, [this, r = reply]() {
        if (r && r == reply && r->isRunning()) {
            late = true;
            r->abort();
        }
    });
    return true;
}

void VersionCheck::slotReplyFinished()
{
    QNetworkReply* finished = qobject_cast<QNetworkReply*>(sender());
    if (!finished || finished != reply || answered)
        return;
    answered = true;
    disconnect(finished, nullptr, this, nullptr);
    reply = nullptr;

    if (late) {
        // Not seen whole in time: as if nothing came back.
        finished->deleteLater();
        emit signalVersionChecked(Result::NoAnswer, QString());
        return;
    }
    if (overlong) {
        // Longer than a version page can be: whatever it is, not a version.
        finished->deleteLater();
        record(false);
        emit signalVersionChecked(Result::NotAVersion, QString());
        return;
    }
    QByteArray body = finished->read(kMaxAnswer).trimmed();
    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body = body.left(zero).trimmed();
    const bool errorPage = finished->error() != QNetworkReply::NoError;
    finished->deleteLater();

    if (body.isEmpty()) {
        emit signalVersionChecked(Result::NoAnswer, QString());
        return;
    }
    const QString text = QString::fromLatin1(body);
    // An error page is never read as a version, whatever it holds.
    Result result = Result::NotAVersion;
    if (!errorPage && UpdateVersion::isVersionText(text))
        result = UpdateVersion::isNewerThanRunning(text) ? Result::Newer : Result::NotNewer;

    availableVersion = result == Result::Newer ? text : QString();
    record(result == Result::Newer);
    emit signalVersionChecked(result, availableVersion);
}

void VersionCheck::record(bool updateToDo)
{
    if (stateFile.isEmpty())
        return;
    const QString path = stateFile;
    const QDateTime checked(clock().date(), QTime(0, 0));
    if (!recordWrites)
        recordWrites = std::make_unique<OrderedWorker>();
    recordWrites->post([path, checked, updateToDo]() {
        QSettings state(path, QSettings::IniFormat);
        state.setValue(QLatin1String(kCheckedVersion), checked);
        state.setValue(QLatin1String(kUpdateToDo), updateToDo);
        state.sync();
        if (state.status() != QSettings::NoError) {
            QLOG_WARN() << "The version check could not record its answer in" << path;
        }
    });
}
