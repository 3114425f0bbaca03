#pragma once

#include <QString>
#include <QStringList>

class AppConfiguration;
class NzbConfiguration;
class RssDatabaseStartup;
class ServersConfiguration;

// The first instance's start-up load: the configuration file, the engine's
// server and queue records, then the housekeeping that depends on them.
// main wires the stores here once; nothing below reaches up for them.
class Startup
{
public:
    Startup(AppConfiguration& config, ServersConfiguration& servers, NzbConfiguration& queue,
            RssDatabaseStartup* rss = nullptr);

    // False when the configuration file was not loaded: nothing else runs
    // then, and the program goes on with the store's defaults.
    bool initialize();

    // What the user is told once at start: a damaged settings file and what
    // took its place, records left unloaded. Each is in the log as well.
    QStringList getNotices() const { return notices; }
    // The data folder next to the program cannot be written and another is
    // used: what the user is told, first; empty when that is not so.
    static QString dataFolderNotice(const AppConfiguration& config);

private:
    void tell(const QString& text);
    void removeUnnamedWorkFolders();

    QStringList notices;
    AppConfiguration& config;
    ServersConfiguration& servers;
    NzbConfiguration& queue;
    RssDatabaseStartup* rss;
};
