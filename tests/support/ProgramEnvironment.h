#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The environment of a real program process started by a test, its start,
// and what it leaves in its data folder (header-only).
namespace ProgramEnvironment {

// Points the program at programDir and the single-instance channel at
// runtimeDir, offscreen; home and the XDG folders lie below root, so nothing
// of the user's own folders is touched.
inline QProcessEnvironment make(const QString& programDir, const QString& runtimeDir, const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GRAVELWICK_PROGRAM_DIR"), programDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    return env;
}

// Starts program offscreen in the environment above (plus extra), its
// output on the test's own; false when it did not start within 10 s.
inline bool start(QProcess& process, const QString& program, const QStringList& arguments,
                  const QString& programDir, const QString& runtimeDir, const QString& root,
                  const QProcessEnvironment& extra = QProcessEnvironment())
{
    QProcessEnvironment env = make(programDir, runtimeDir, root);
    env.insert(extra);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

// Every log file of the program's data folder, oldest first, as one text.
inline QString log(const QString& dataDir)
{
    const QDir logs(dataDir + QStringLiteral("/Logs"));
    QString all;
    for (const QString& name :
         logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
        QFile f(logs.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

// The queue records in the data folder ("Nzb_<n>", not their copies).
inline QStringList queueRecords(const QString& dataDir)
{
    return QDir(dataDir + QStringLiteral("/Nzb"))
            .entryList({QStringLiteral("Nzb_*")}, QDir::Files)
            .filter(QRegularExpression(QStringLiteral("^Nzb_\\d+$")));
}

}  // namespace ProgramEnvironment
