/*
 * Reads a news server's settings from a file of KEY=value lines, then runs two outside tools
 * against that server: a Python script that posts articles and ctlinnd, which cancels one. load()
 * has to come first, because post() takes its default port and group, cancel() its work folder and
 * trustCa() its CA file from the fields it fills. load() and post() leave the reason of a failure
 * in errorText, while cancel() hands back the tool's output.
 */
#include "InnTestbed.h"

#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>

QString InnTestbed::envFilePath()
{
    return QDir(QString::fromLocal8Bit(qgetenv("GW_BINARY_DIR"))).filePath(QStringLiteral("inn-testbed.env"));
}

QString InnTestbed::posterPath()
{
    return QDir(QString::fromLocal8Bit(qgetenv("GW_SOURCE_DIR")))
            .filePath(QStringLiteral("tests/support/post_yenc.py"));
}

bool InnTestbed::load()
{
    QFile f(envFilePath());
    if (!f.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("no INN fixture (%1); run through ctest").arg(f.fileName());
        return false;
    }
    QHash<QString, QString> values;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Splits at the first '=' only, so "A=b=c" gives key "A" and value "b=c". Blank lines and
        // lines without a key are skipped.
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    // A missing or non-numeric port becomes 0, which the check below turns into a failure.
    port = quint16(values.value(QStringLiteral("INN_PORT")).toUInt());
    tlsPort = quint16(values.value(QStringLiteral("INN_TLS_PORT")).toUInt());
    authPort = quint16(values.value(QStringLiteral("INN_AUTH_PORT")).toUInt());
    caFile = values.value(QStringLiteral("INN_CA"));
    user = values.value(QStringLiteral("INN_USER"));
    password = values.value(QStringLiteral("INN_PASSWORD"));
    group = values.value(QStringLiteral("INN_GROUP"));
    workDir = values.value(QStringLiteral("INN_WORKDIR"));
    // Only the ports are required; the text fields may stay empty.
    if (!port || !tlsPort || !authPort) {
        errorText = QStringLiteral("incomplete INN fixture file ") + f.fileName();
        return false;
    }
    return true;
}

bool InnTestbed::trustCa() const
{
    return TestCertificates::trustCaFile(caFile);
}

bool InnTestbed::post(const QStringList& files, const QString& nzbPath, int articleSize, int connections,
                      quint16 toPort, const QString& login, const QString& pass)
{
    // A toPort of 0 stands for the plain port that load() read.
    QStringList args{posterPath(),
                     QStringLiteral("--port"),
                     QString::number(toPort ? toPort : port),
                     QStringLiteral("--nzb"),
                     nzbPath,
                     QStringLiteral("--article-size"),
                     QString::number(articleSize),
                     QStringLiteral("--conns"),
                     QString::number(connections)};
    if (!group.isEmpty())
        args << QStringLiteral("--group") << group;
    if (!login.isEmpty())
        args << QStringLiteral("--user") << login << QStringLiteral("--password") << pass;
    args << files;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("python3"), args);
    // When the start fails, the second wait is skipped. A started script has 240 seconds to
    // finish.
    const bool finished = p.waitForStarted(10000) && p.waitForFinished(240000);
    const QString output = QString::fromLocal8Bit(p.readAll());
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!finished)
            p.kill();
        errorText = QStringLiteral("poster failed: ") + output;
        return false;
    }
    return true;
}

bool InnTestbed::cancel(const QString& messageId, QString* output) const
{
    const QString innConf = workDir + QStringLiteral("/inn/etc/inn.conf");
    QProcess cancel;
    cancel.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments go to the program without a shell, so the angle brackets added here reach
    // ctlinnd as they are. messageId is therefore passed in without them.
    cancel.start(QStringLiteral("runuser"),
                 {"-u", "news", "--", "env", "INNCONF=" + innConf, "/usr/lib/news/bin/ctlinnd", "-s",
                  "cancel", "<" + messageId + ">"});
    const bool ended = cancel.waitForFinished(30000);
    // Waiting again after the kill lets the process end before its output is read.
    if (!ended) {
        cancel.kill();
        cancel.waitForFinished(5000);
    }
    *output = QString::fromLocal8Bit(cancel.readAll());
    return ended && cancel.exitCode() == 0;
}
