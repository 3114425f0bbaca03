/*
 * Decides on which pages the site script applies and loads its text. The site is one value shared
 * by the whole process: setSite changes it for every later runsOn and suspendsJavascript call,
 * both of which end in hostMatches.
 */
#include "web/PageScript.h"

#include <QFile>
#include <QUrl>

namespace {
QString configuredSite = QStringLiteral(".binnews.in");
}

QString PageScript::site()
{
    return configuredSite;
}

void PageScript::setSite(const QString& site)
{
    configuredSite = site;
}

bool PageScript::hostMatches(const QString& givenHost, const QString& givenSite)
{
    const QString host = givenHost.toLower();
    QString site = givenSite.toLower();
    // A lone "." is refused because nothing would be left to compare once its dot is taken off.
    if (host.isEmpty() || site.isEmpty() || site == QLatin1String("."))
        return false;
    if (!site.startsWith(QLatin1Char('.')))
        return host == site;
    // ".example.org" is example.org itself and every host under it, never
    // "badexample.org".
    return host == site.mid(1) || host.endsWith(site);
}

bool PageScript::runsOn(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return hostMatches(url.host(), configuredSite);
}

QString PageScript::script()
{
    QFile file(QStringLiteral(":/web/binnewsScriptLinks.js"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    return QString::fromUtf8(file.readAll());
}

bool PageScript::suspendsJavascript(const QUrl& url)
{
    // "search" counts anywhere in the address, host and query included, not just in the path.
    return runsOn(url) && !url.toString().contains(QLatin1String("search"), Qt::CaseInsensitive);
}
