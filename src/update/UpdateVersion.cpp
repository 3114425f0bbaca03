/*
 * Decides whether a version text is well formed and newer than the running release, and turns the
 * server setting into the addresses to fetch. A server answer has to pass isVersionText before it
 * is compared or put into an archive name. Refusals travel as values: an empty name or an invalid
 * QUrl, which the address builders answer with an invalid QUrl again.
 */
#include "update/UpdateVersion.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
const int kMaxVersionLength = 32;

QUrl withPath(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString prefix = base.path();
    // Trailing slashes go because the added path brings its own: "/mirror/" becomes "/mirror", and
    // a bare "/" becomes empty.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}
}  // namespace

QString UpdateVersion::runningVersion()
{
    // Release 1.7 printed with one decimal, then the patch number.
    return QString::number(1.7, 'f', 1) + QLatin1Char('.') + QString::number(1);
}

QString UpdateVersion::versionSuffix()
{
    return QString();
}

bool UpdateVersion::isVersionText(const QString& text)
{
    // Anchored whole: "$" alone would let a final line end through.
    static const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+(\\.[0-9]+)*")));
    return !text.isEmpty() && text.size() <= kMaxVersionLength && pattern.match(text).hasMatch();
}

std::array<int, 3> UpdateVersion::numbers(const QString& text)
{
    std::array<int, 3> result = {0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'));
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        // toInt also fails on a number too large for int, so such a part counts as 0.
        const int value = parts.at(i).toInt(&ok, 10);
        result[size_t(i)] = ok ? value : 0;
    }
    return result;
}

int UpdateVersion::compare(const QString& a, const QString& b)
{
    const std::array<int, 3> x = numbers(a);
    const std::array<int, 3> y = numbers(b);
    for (size_t i = 0; i < 3; ++i) {
        // The first differing part decides, compared as numbers: "1.10" is newer than "1.9", while
        // "1.8" equals "1.8.0".
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

bool UpdateVersion::isNewerThanRunning(const QString& text)
{
    if (!isVersionText(text))
        return false;
    const int order = compare(text, runningVersion());
    return order > 0 || (order == 0 && !versionSuffix().isEmpty());
}

bool UpdateVersion::isWhatsNewDue(const QString& storedVersion)
{
    // The stored text is not checked first: an empty one reads as 0.0.0, which is older than
    // 1.7.1, so the news is due unless a suffix holds it back.
    return compare(storedVersion, runningVersion()) < 0 && versionSuffix().isEmpty();
}

QString UpdateVersion::archiveFileName(const QString& version)
{
    if (!isVersionText(version))
        return QString();
    // "1.8" gives "Gravelwick.1.8.rar": the text goes in as it is, not padded to three parts.
    return QStringLiteral("Gravelwick.X.Y.Z.rar")
            .replace(QStringLiteral("X.Y.Z"), version, Qt::CaseSensitive);
}

QUrl UpdateVersion::serverBase(const QString& setting)
{
    const QString text = setting.trimmed();
    if (text.isEmpty())
        return QUrl();
    // The test is for "://" rather than for a scheme, since "host:8080" parsed alone would read
    // "host" as its scheme.
    if (text.contains(QLatin1String("://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!isWebUrl(url) || url.host().isEmpty() || url.hasQuery() || url.hasFragment())
            return QUrl();
        return url;
    }
    // A bare host (and port): nothing but the authority may be given.
    if (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('?')) ||
        text.contains(QLatin1Char('#')) || text.contains(QLatin1Char('@')))
        return QUrl();
    const QUrl url(QStringLiteral("https://") + text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    return url;
}

QUrl UpdateVersion::versionPageUrl(const QUrl& base)
{
    if (!isWebUrl(base))
        return QUrl();
    return withPath(base, QStringLiteral("/_projects/gravelwick_plus/version.html"));
}

QUrl UpdateVersion::archiveUrl(const QUrl& base, const QString& archiveFileName)
{
    if (!isWebUrl(base) || archiveFileName.isEmpty())
        return QUrl();
    return withPath(base, QStringLiteral("/_projects/gravelwick/clean/") + archiveFileName);
}

bool UpdateVersion::isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
