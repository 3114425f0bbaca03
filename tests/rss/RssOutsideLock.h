#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Another program holding the RSS database's write lock: python3's sqlite3
// module, in a process of its own, takes "BEGIN IMMEDIATE" and keeps it until
// told (a line on its input) or, so a broken test cannot hang, for 15 s.
class RssOutsideLock
{
public:
    ~RssOutsideLock()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.write("\n");
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // True once the other program holds the lock on the file at path.
    bool take(const QString& file)
    {
        path = file;
        static const char* const script =
                "import select, sqlite3, sys\n"
                "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)\n"
                "c.execute('BEGIN IMMEDIATE')\n"
                "print('held', flush=True)\n"
                "select.select([sys.stdin], [], [], 15.0)\n"
                "c.execute('COMMIT')\n"
                "print('released', flush=True)\n";
        process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), file});
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("held\n") && clock.elapsed() < 10000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            out += process.readAllStandardOutput();
        }
        return out.contains("held\n");
    }

    // Whether a writer is refused at once now (a connection of its own that
    // does not wait).
    bool holding() const
    {
        const QString name = QStringLiteral("rss_outside_probe");
        bool held = false;
        {
            QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            probe.setDatabaseName(path);
            probe.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            if (probe.open()) {
                QSqlQuery query(probe);
                held = !query.exec(QStringLiteral("BEGIN IMMEDIATE"));
                if (!held)
                    query.exec(QStringLiteral("ROLLBACK"));
            }
            probe.close();
        }
        QSqlDatabase::removeDatabase(name);
        return held;
    }

    // Lets the lock go; true once the other program has committed and ended.
    bool release()
    {
        process.write("\n");
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            return false;
        out += process.readAllStandardOutput();
        return out.contains("released\n");
    }

private:
    QProcess process;
    QByteArray out;
    QString path;
};
