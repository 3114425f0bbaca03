#include "search/SearchSite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "app/OrderedWorker.h"
#include "app/UtilsFilesFolders.h"
#include "engine/SafeNames.h"

namespace {
const int kMaxNameBytes = 200;
}

QUrl SearchSite::withQuery(const QUrl& base, const QueryItems& items)
{
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second, "+");
    }
    QUrl url(base);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QString SearchSite::tooManyHits()
{
    return QCoreApplication::translate("SearchSite", "The answer holds more than %1 results").arg(kMaxHits);
}

QUrl SearchSite::baseUrl(const QString& setting)
{
    QString text = setting.trimmed();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    return QUrl(text);
}

QByteArray SearchSite::beforeZero(const QByteArray& body)
{
    const int zero = body.indexOf('\0');
    return zero < 0 ? body : body.left(zero);
}

QString SearchSite::pageText(const QByteArray& body)
{
    return QString::fromLatin1(beforeZero(body));
}

bool SearchSite::saveNzb(const QString& folder, const QString& fileName, const QString& query,
                         const QByteArray& bytes, QString* path, QString* error)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("SearchSite", text); };
    if (!QDir().mkpath(folder)) {
        *error = tr("Cannot create the folder %1").arg(folder);
        return false;
    }
    // The name is cleaned without its ".nzb", so a name of nothing but
    // characters the cleaning drops never leaves a bare "nzb".
    QString base = fileName.isEmpty() ? query : fileName;
    if (base.endsWith(QLatin1String(".nzb"), Qt::CaseInsensitive))
        base.chop(4);
    base = SafeNames::safeComponent(base);
    // A file name holds 255 bytes: a long search text is cut to whole
    // letters, with room left for ".nzb" and a number against a taken name.
    base = UtilsFilesFolders::cutToNameBytes(base, kMaxNameBytes).trimmed();
    const QString name = (base.isEmpty() ? QStringLiteral("search") : base) + QStringLiteral(".nzb");
    QString target = SafeNames::childPath(folder, name);
    if (target.isEmpty()) {
        *error = tr("Cannot write the NZB file %1").arg(name);
        return false;
    }
    // Written whole under a hidden name, then renamed without replacing: a
    // file of that name (an NZB fetched before that intake still reads, or
    // the user's) stays as it is, and this one takes the next free name.
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".gw-nzb-XXXXXX")));
    errno = 0;
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        // The system's reason ("No space left on device"): the file's own
        // text can be a bare "Unknown error" after a short write.
        const int failure = errno;
        *error = tr("Cannot write the NZB file %1: %2")
                         .arg(target,
                              failure ? QString::fromLocal8Bit(strerror(failure)) : file.errorString());
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *error = tr("Cannot write the NZB file %1: %2").arg(target, file.errorString());
        return false;
    }
    int tries = 0;
    while (!UtilsFilesFolders::renameNoReplace(file.fileName(), target)) {
        const int failure = errno;
        const QString taken = target;
        if (failure == EEXIST && ++tries <= 3)
            target = UtilsFilesFolders::freeName(folder, name);
        if (failure != EEXIST || tries > 3 || target.isEmpty()) {
            *error = tr("Cannot write the NZB file %1: %2")
                             .arg(taken, QString::fromLocal8Bit(strerror(failure)));
            return false;
        }
    }
    file.setAutoRemove(false);
    *path = target;
    return true;
}

void SearchSite::saveNzbAside(QObject* context, const QString& folder, const QString& fileName,
                              const QString& query, const QByteArray& bytes, const SaveDone& done)
{
    const auto path = std::make_shared<QString>();
    writeAside(
            context,
            [path, folder, fileName, query, bytes](QString* error) {
                return saveNzb(folder, fileName, query, bytes, path.get(), error);
            },
            [path, done](bool ok, const QString& error) {
                if (done)
                    done(ok, ok ? *path : QString(), error);
            });
}

void SearchSite::writeAside(QObject* context, const std::function<bool(QString* error)>& work,
                            const std::function<void(bool ok, const QString& error)>& done)
{
    static OrderedWorker writer;
    // Lives in the caller's thread until it has reported, so the report
    // never goes to an object deleted meanwhile.
    auto* relay = new QObject();
    const QPointer<QObject> receiver(context);
    writer.post([relay, receiver, work, done]() {
        QString error;
        const bool ok = work && work(&error);
        QMetaObject::invokeMethod(
                relay,
                [relay, receiver, done, ok, error]() {
                    relay->deleteLater();
                    if (receiver && done)
                        done(ok, error);
                },
                Qt::QueuedConnection);
    });
}
