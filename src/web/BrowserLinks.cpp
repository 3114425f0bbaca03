/*
 * Sorts browser addresses into searches and addresses that may be loaded. The marker functions
 * find a search marker anywhere in the link; the two checks go by scheme and host, with
 * about:blank as the exception, and the typed check accepts all that the page check does plus ftp.
 */
#include "web/BrowserLinks.h"

#include <QUrl>

namespace {
const QLatin1String kSearchMarker("Gravelwick_Plus_Search/");
const QLatin1String kMoviesMarker("Gravelwick_Plus_MoviesInfos/");

bool isBlank(const QUrl& url)
{
    return url.toString() == QLatin1String("about:blank");
}
}  // namespace

BrowserLinks::Marker BrowserLinks::marker(const QString& link, QString* text)
{
    const QString s = link.trimmed();
    if (s.isEmpty())
        return NoMarker;
    // This marker is looked for first, so it wins in a link that carries both, whatever their
    // order.
    int at = s.indexOf(kSearchMarker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        if (text)
            *text = s.mid(at + kSearchMarker.size());
        return NzbSearch;
    }
    at = s.indexOf(kMoviesMarker, 0, Qt::CaseInsensitive);
    if (at >= 0) {
        if (text)
            *text = s.mid(at + kMoviesMarker.size());
        return MovieSearch;
    }
    return NoMarker;
}

BrowserLinks::Marker BrowserLinks::marker(const QUrl& url, QString* text)
{
    // The text reads as typed: what the address had to encode is decoded.
    QString found;
    // Without a marker found stays empty and the caller's text is cleared, whereas the string
    // overload leaves it untouched.
    const Marker kind = marker(url.toDisplayString(), &found);
    if (text)
        *text = QUrl::fromPercentEncoding(found.toUtf8());
    return kind;
}

bool BrowserLinks::isFollowedFromPage(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return url.isValid() && !url.host().isEmpty();
    return isBlank(url);
}

bool BrowserLinks::isLoadedWhenTyped(const QUrl& url)
{
    if (isFollowedFromPage(url))
        return true;
    const QString scheme = url.scheme().toLower();
    return url.isValid() && scheme == QLatin1String("ftp") && !url.host().isEmpty();
}
