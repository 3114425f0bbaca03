#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The file name of content a page leads to, read from the reply's headers.
class WebDownloadName
{
public:
    using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

    // The name the content-type or content-disposition header gives (the
    // type first), "tmp.exe" for bare binary content, else empty. The name
    // is cut at its first ";", loses the characters no file name may hold
    // and keeps no folder part: it never leaves the folder it is saved in.
    static QString fromHeaders(const RawHeaders& headers);

    // The same cleaning for a name from elsewhere (a URL's last segment).
    static QString clean(const QString& name);

    static bool isNzb(const QString& name);
    // The name without its last suffix ("My File" for "My File.nzb").
    static QString title(const QString& name);
};
