#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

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
    // usable is left). True with the path; false with the reason.
    static bool saveNzb(const QString& folder, const QString& fileName, const QString& query,
                        const QByteArray& bytes, QString* path, QString* error);

    static const qint64 kMaxPageBytes = 32 * 1024 * 1024;
    static const qint64 kMaxNzbBytes = 256 * 1024 * 1024;

private:
    SearchSite() = delete;
};
