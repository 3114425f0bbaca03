#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

class QNetworkReply;

// What the three site clients share: their addresses, the bounds on what
// they read, and the one way they save an NZB.
class SearchSite
{
public:
    using QueryItems = QList<QPair<QString, QString>>;

    // base with the items as its query, each value percent-encoded but for
    // "+", which the sites read as a blank.
    static QUrl withQuery(const QUrl& base, const QueryItems& items);
    // A site's base address from its setting, ending in "/".
    static QUrl baseUrl(const QString& setting);

    // A body up to its first zero byte.
    static QByteArray beforeZero(const QByteArray& body);
    // A body read as the Latin-1 text of its bytes, up to its first zero byte.
    static QString pageText(const QByteArray& body);

    // Writes bytes as folder/fileName (fileName cleaned to one safe
    // component; query + ".nzb" when it is empty, "search.nzb" when nothing
    // usable is left); a file already of that name is never replaced, the
    // NZB takes the collision rule's next free name. True with the path;
    // false with the reason.
    static bool saveNzb(const QString& folder, const QString& fileName, const QString& query,
                        const QByteArray& bytes, QString* path, QString* error);
    // saveNzb on the sites' writer thread: the file's sync, which a disk
    // busy with a download's data can make long, never holds the caller's
    // (the window's) thread. done runs in context's thread once the file is
    // written or refused, unless context is gone by then.
    using SaveDone = std::function<void(bool saved, const QString& path, const QString& error)>;
    static void saveNzbAside(QObject* context, const QString& folder, const QString& fileName,
                             const QString& query, const QByteArray& bytes, const SaveDone& done);
    // Any such write: work runs on the sites' one writer thread, in the
    // order asked for (two writes of one file land in that order), then
    // done(ok, error) in context's thread unless context is gone.
    static void writeAside(QObject* context, const std::function<bool(QString* error)>& work,
                           const std::function<void(bool ok, const QString& error)>& done);

    // The most hits one page may hold: far beyond any site's page, and low
    // enough that a page of millions of tiny hits never fills the memory
    // with records and table rows.
    static constexpr int kMaxHits = 100000;
    static QString tooManyHits();

    static const qint64 kMaxPageBytes = 32 * 1024 * 1024;
    static const qint64 kMaxNzbBytes = 256 * 1024 * 1024;

private:
    SearchSite() = delete;
};
