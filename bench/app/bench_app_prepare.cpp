// Prepares the program folder named by GRAVELWICK_PROGRAM_DIR for an
// unattended download: NZBs are queued without the dialog or boxes, and one
// active server record points at the given loopback port. With --queue, no
// server: that many NZBs of --segments segments over --files files each are
// queued with the program's own store instead, as a restart finds them.
//
// With --remove-successful, an NZB that ends well leaves the list at once;
// with --ssl, the server speaks TLS from the first byte (checked against the
// CA store the program is given).
//
//   gw_bench_app_prepare --port N --conns N [--decode-in-memory] [--remove-successful] [--ssl]
//   gw_bench_app_prepare --queue N [--segments N] [--files N]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

#include "BenchNzb.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"

namespace {

// Builds the NZBs as intake does and writes their queue records.
bool queueNzbs(AppConfiguration* config, int count, int segments, int files)
{
    const QString source = QDir(config->getCache()).filePath(QStringLiteral("bench-queue.nzb"));
    QDir().mkpath(config->getCache());
    QFile nzbFile(source);
    const QByteArray data = makeBenchNzb(files, segments);
    if (!nzbFile.open(QIODevice::WriteOnly) || nzbFile.write(data) != data.size() || !nzbFile.flush()) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(source));
        return false;
    }
    nzbFile.close();
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    manager->cacheFolder = config->getCache();
    manager->downloadFolder = config->getDownload();
    manager->destinationFolder = config->getDestination();
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    for (int i = 0; i < count; ++i) {
        QString error;
        NzbFiles* nzb =
                manager->createNzbFiles(source, error, QStringLiteral("bench-%1").arg(i + 1), QString());
        if (!nzb || !queue->addNzb(nzb)) {
            std::fprintf(stderr, "NZB %d not queued: %s %s\n", i + 1, qPrintable(error),
                         qPrintable(queue->getLastError()));
            return false;
        }
    }
    QFile::remove(source);
    return true;
}

}  // namespace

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
    const int queued = value("--queue", QStringLiteral("0")).toInt();
    const int segments = value("--segments", QStringLiteral("5000")).toInt();
    const int files = value("--files", QStringLiteral("50")).toInt();
    if (queued > 0 ? (segments <= 0 || files <= 0 || files > segments)
                   : (port <= 0 || port > 65535 || conns <= 0)) {
        std::fprintf(stderr, "usage: gw_bench_app_prepare --port N --conns N\n"
                             "       gw_bench_app_prepare --queue N [--segments N] [--files N]\n");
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
    // The settings dialog's "decode segments in memory": no raw article files.
    config->setDecodeSegmentsInMemory(args.contains(QStringLiteral("--decode-in-memory")));
    config->setRemoveNzbSuccessfullyDownloaded(args.contains(QStringLiteral("--remove-successful")));
    if (!config->saveConfiguration()) {
        std::fprintf(stderr, "configuration not saved: %s\n", qPrintable(config->getLastError()));
        return 1;
    }
    if (queued > 0)
        return queueNzbs(config, queued, segments, files) ? 0 : 1;
    NntpServer server;
    server.nickname = QStringLiteral("bench");
    server.serverAddress = QStringLiteral("127.0.0.1");
    server.serverPort = port;
    server.serverNbConnections = conns;
    server.isActive = true;
    server.isSsl = args.contains(QStringLiteral("--ssl"));
    ServersConfiguration* servers = ServersConfiguration::getInstance();
    servers->addServer(&server);
    if (!servers->saveServers()) {
        std::fprintf(stderr, "server record not saved: %s\n", qPrintable(servers->getLastError()));
        return 1;
    }
    return 0;
}
