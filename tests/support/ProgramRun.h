#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/types.h>

#include "ProgramEnvironment.h"
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

// The real program as an end-to-end test runs it: a program folder and a
// private runtime folder below the test's root, the configuration loaded
// there by the program's own store, and one process started and stopped
// as a user would (header-only).
class ProgramRun
{
public:
    QString program;
    QString programDir;
    QString runtimeDir;
    std::unique_ptr<QProcess> running;

    // Lays out the folders below root and loads the configuration from the
    // program folder; false with the reason.
    bool prepare(const QTemporaryDir& root, QString* error)
    {
        if (!root.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        rootPath = root.path();
        program = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/gravelwick_plus");
        if (!QFileInfo(program).isExecutable())
            return fail(error, program + QStringLiteral(" is not an executable"));
        programDir = root.filePath(QStringLiteral("program"));
        runtimeDir = root.filePath(QStringLiteral("rt"));
        if (!QDir().mkpath(programDir) || !QDir().mkpath(runtimeDir))
            return fail(error, QStringLiteral("cannot make the program folders"));
        if (!QFile::setPermissions(runtimeDir,
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return fail(error, QStringLiteral("cannot make the runtime folder private"));
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->loadConfiguration();
        if (!config->isLoaded())
            return fail(error, QStringLiteral("the configuration did not load"));
        return true;
    }

    // Writes one active server on the private INN with the program's store.
    static bool addInnServer(quint16 port, int connections, QString* error)
    {
        NntpServer server;
        server.nickname = QStringLiteral("inn");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = port;
        server.serverNbConnections = connections;
        server.isActive = true;
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        servers->addServer(&server);
        if (servers->saveServers())
            return true;
        return fail(error, servers->getLastError());
    }

    QString dataDir() const { return programDir + QStringLiteral("/Gravelwick_Plus"); }
    QString log() const { return ProgramEnvironment::log(dataDir()); }
    QStringList records() const { return ProgramEnvironment::queueRecords(dataDir()); }
    QProcessEnvironment environment() const
    {
        return ProgramEnvironment::make(programDir, runtimeDir, rootPath);
    }

    bool start(const QStringList& arguments)
    {
        running.reset(new QProcess);
        return ProgramEnvironment::start(*running, program, arguments, programDir, runtimeDir, rootPath);
    }

    // kill -TERM; true when the program ended by itself, normally, in time.
    bool terminate(int withinMs)
    {
        ::kill(pid_t(running->processId()), SIGTERM);
        QElapsedTimer clock;
        clock.start();
        const bool ended = running->waitForFinished(withinMs);
        qInfo("ended %s after %lld ms", ended ? "by itself" : "NOT", clock.elapsed());
        if (!ended) {
            running->kill();
            running->waitForFinished(5000);
            return false;
        }
        return running->exitStatus() == QProcess::NormalExit && running->exitCode() == 0;
    }

    // Ends a process a failed test left running.
    void stop()
    {
        if (running && running->state() != QProcess::NotRunning) {
            running->kill();
            running->waitForFinished(5000);
        }
    }

private:
    QString rootPath;

    static bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }
};
