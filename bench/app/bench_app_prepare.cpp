// Prepares the program folder named by GRAVELWICK_PROGRAM_DIR for an
// unattended download: NZBs are queued without the dialog or boxes, and one
// active server record points at the given loopback port.
//
//   gw_bench_app_prepare --port N --conns N

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto value = [&args](const char* name, const QString& fallback) {
        const int i = args.indexOf(QLatin1String(name));
        return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1) : fallback;
    };
    const int port = value("--port", QString()).toInt();
    const int conns = value("--conns", QStringLiteral("8")).toInt();
    if (port <= 0 || port > 65535 || conns <= 0) {
        std::fprintf(stderr, "usage: gw_bench_app_prepare --port N --conns N\n");
        return 2;
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    config->loadConfiguration();
    if (!config->isLoaded()) {
        std::fprintf(stderr, "configuration not loaded\n");
        return 1;
    }
    config->setAutoDownloadNzb(true);
    config->setAutoNotificationsEnabled(false);
    config->setAutoServersStoppedWhenAppStarts(false);
    config->setAutoSaveHistoNzb(false);
    config->setAutoPromptBeforeExiting(false);
    config->setSoundTestInternetConnection(false);
    if (!config->saveConfiguration()) {
        std::fprintf(stderr, "configuration not saved: %s\n", qPrintable(config->getLastError()));
        return 1;
    }
    NntpServer server;
    server.nickname = QStringLiteral("bench");
    server.serverAddress = QStringLiteral("127.0.0.1");
    server.serverPort = port;
    server.serverNbConnections = conns;
    server.isActive = true;
    ServersConfiguration* servers = ServersConfiguration::getInstance();
    servers->addServer(&server);
    if (!servers->saveServers()) {
        std::fprintf(stderr, "server record not saved: %s\n", qPrintable(servers->getLastError()));
        return 1;
    }
    return 0;
}
