#include "startup/Startup.h"

#include "app/AppConfiguration.h"
#include "engine/NzbConfiguration.h"
#include "engine/ServersConfiguration.h"
#include "startup/RssDatabaseStartup.h"

Startup::Startup(AppConfiguration& config, ServersConfiguration& servers, NzbConfiguration& queue,
                 RssDatabaseStartup* rss)
    : config(config), servers(servers), queue(queue), rss(rss)
{}

bool Startup::initialize()
{
    config.loadConfiguration();
    if (!config.isLoaded())
        return false;
    servers.loadServers();
    if (config.getAutoServersStoppedWhenAppStarts())
        servers.deactivateAllServers();
    // The clean-up empties the queue folder only on the loader's word that
    // nothing was queued; a negative count (records left unloaded) keeps it.
    config.cleanTemporaryFolders(queue.loadNzbs());
    config.initLogs();
    if (rss)
        rss->initRssDatabase();
    config.refreshDrives();
    return true;
}
