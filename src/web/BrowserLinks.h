#pragma once

#include <QString>

class QUrl;

// What the browser does with an address: follow it, start a search inside
// the program, or refuse it.
class BrowserLinks
{
public:
    enum Marker { NoMarker, NzbSearch, MovieSearch };

    // The marker a link carries ("Gravelwick_Plus_Search/" or
    // "Gravelwick_Plus_MoviesInfos/", any letter case) and the text after it,
    // taken as plain data.
    static Marker marker(const QString& link, QString* text);
    static Marker marker(const QUrl& url, QString* text);

    // Pages lead only to http and https addresses (and the empty page);
    // local files and the program's own resources never.
    static bool isFollowedFromPage(const QUrl& url);
    // What the user typed may use another network scheme (ftp), still never
    // a local file or the program's resources.
    static bool isLoadedWhenTyped(const QUrl& url);
};
