#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// tests/support/rss_feed_server.py on loopback: plain HTTP, HTTPS with a
// certificate of the test CA, and HTTPS with an untrusted self-signed one.
class RssFeedServer
{
public:
    ~RssFeedServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }

    bool start(const QStringList& certArgs = QStringList())
    {
        const QString script =
                qEnvironmentVariable("GW_SOURCE_DIR") + QStringLiteral("/tests/support/rss_feed_server.py");
        // Debian's own interpreter: a version manager's wrapper in the path
        // can take seconds to start on a loaded machine.
        process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + certArgs);
        if (!process.waitForStarted(30000))
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(60000)) {
                qWarning("feed server did not start: %s", process.readAllStandardError().constData());
                return false;
            }
        }
        const QStringList parts = QString::fromLatin1(process.readLine()).trimmed().split(' ');
        if (parts.size() != 4 || parts[0] != QLatin1String("PORTS"))
            return false;
        httpPort = parts[1].toInt();
        httpsPort = parts[2].toInt();
        untrustedPort = parts[3].toInt();
        return httpPort > 0;
    }

    QString http(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path);
    }
    QString https(const QString& path) const
    {
        return QStringLiteral("https://localhost:%1%2").arg(httpsPort).arg(path);
    }
    QString untrusted(const QString& path) const
    {
        return QStringLiteral("https://localhost:%1%2").arg(untrustedPort).arg(path);
    }

    // The paths requested so far, in order.
    QStringList requests()
    {
        log += QString::fromLatin1(process.readAllStandardError());
        QStringList paths;
        for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(QLatin1String("GET ")))
                paths << line.mid(4);
        }
        return paths;
    }

    QProcess process;
    int httpPort = 0;
    int httpsPort = 0;
    int untrustedPort = 0;
    QString log;
};
