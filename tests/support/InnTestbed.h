#pragma once

#include <QString>
#include <QStringList>

// What the "inn" CTest fixture started (read from the env file it writes
// into the build folder), and our yEnc poster to fill it.
class InnTestbed
{
public:
    // False (with errorText) when the fixture did not run or failed.
    bool load();

    // Adds the test CA of the TLS port to the process's default TLS
    // configuration.
    bool trustCa() const;

    // Posts the files as yEnc articles and writes the NZB; false (with
    // errorText and the poster's output) on any failure. An empty user
    // posts on the plain port without a login.
    bool post(const QStringList& files, const QString& nzbPath, int articleSize = 716800, int connections = 4,
              quint16 port = 0, const QString& user = QString(), const QString& password = QString());

    // Cancels an article, as if the server had lost it; false with the
    // tool's output when that failed.
    bool cancel(const QString& messageId, QString* output) const;

    quint16 port = 0;
    quint16 tlsPort = 0;
    quint16 authPort = 0;
    QString caFile;
    QString user;
    QString password;
    QString group;
    QString workDir;
    QString errorText;

    static QString envFilePath();
    static QString posterPath();
};
