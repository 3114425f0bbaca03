#pragma once

#include <QString>

class QUrl;

// The script that adds search links to one NZB site's pages. It comes from
// the program's resources and runs only on that site: its exact host, or
// any host under it when the site is written with a leading dot.
class PageScript
{
public:
    // ".binnews.in" unless changed (tests point it at the loopback host).
    static QString site();
    static void setSite(const QString& site);

    static bool runsOn(const QUrl& url);
    static bool hostMatches(const QString& host, const QString& site);

    // The script's text; empty when the resource is missing.
    static QString script();

    // While a page of the site loads, pages run without scripts until the
    // load ends (its own script is run then). Its search pages are left alone.
    static bool suspendsJavascript(const QUrl& url);
};
