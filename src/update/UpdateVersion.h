#pragma once

#include <QString>
#include <QUrl>

#include <array>

// Version texts of the maker's server and the addresses built from them. A
// text from the server is trusted only when it is digits and dots, so that
// it can name the archive without naming anything else.
class UpdateVersion
{
public:
    // The running release and its suffix (empty for a final release).
    static QString runningVersion();
    static QString versionSuffix();

    // Digits separated by single dots ("1", "1.8", "1.10.0"), at most 32
    // characters: nothing else is taken from the server.
    static bool isVersionText(const QString& text);

    // The first three parts of a text split at "."; a missing part or one that
    // is not a decimal number counts as 0, further parts are ignored.
    static std::array<int, 3> numbers(const QString& text);
    // -1, 0 or 1 as a is older than, the same as or newer than b.
    static int compare(const QString& a, const QString& b);

    // A server answer that is a version text and newer than the running one
    // (or the same while the running build carries a suffix).
    static bool isNewerThanRunning(const QString& text);
    // The stored what's-new version is older than the running release.
    static bool isWhatsNewDue(const QString& storedVersion);

    // "Gravelwick.X.Y.Z.rar" for a version text; empty for anything else.
    static QString archiveFileName(const QString& version);

    // The server's base address from the setting: a host ("host" or
    // "host:port", reached over https) or an http/https address. Invalid
    // (empty) when the setting is empty or names anything else.
    static QUrl serverBase(const QString& setting);
    static QUrl versionPageUrl(const QUrl& base);
    static QUrl archiveUrl(const QUrl& base, const QString& archiveFileName);

    // Only http and https are ever fetched.
    static bool isWebUrl(const QUrl& url);
};
