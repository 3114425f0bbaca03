#include "startup/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ServersConfiguration.h"
#include "platform/DeferredRemoval.h"
#include "startup/RssDatabaseStartup.h"
#include "startup/UnnamedWorkFolders.h"

Startup::Startup(AppConfiguration& config, ServersConfiguration& servers, NzbConfiguration& queue,
                 RssDatabaseStartup* rss)
    : config(config), servers(servers), queue(queue), rss(rss)
{}

QString Startup::dataFolderNotice(const AppConfiguration& config)
{
    if (config.getUnwritableDataFolder().isEmpty())
        return QString();
    return QCoreApplication::translate("Startup",
                                       "The data folder %1 cannot be written: this run uses %2 instead, "
                                       "with its own settings and queue.")
            .arg(config.getUnwritableDataFolder(), config.getDataFolder());
}

void Startup::removeUnnamedWorkFolders()
{
    QSet<QString> named;
    const auto note = [&named](const QString& path) {
        if (!path.isEmpty())
            named.insert(QDir::cleanPath(QDir(path).absolutePath()));
    };
    for (const NzbFiles* nzb : queue.getQueuedNzbs()) {
        note(nzb->tempFolder);
        for (const NzbFile* file : nzb->files) {
            const QVector<NzbSegment*>& segments = file->segmentsByNumber();
            if (!segments.isEmpty())
                note(segments.first()->getTempFolder());
        }
    }
    // Finished downloads land in the destination's sub-folders: a download
    // folder that is also the destination holds the user's folders.
    const QString download = QFileInfo(config.getDownloadFolder()).canonicalFilePath();
    if (download != QFileInfo(config.getDestinationFolder()).canonicalFilePath())
        UnnamedWorkFolders::removeEmpty(config.getDownloadFolder(), config.getDataFolder(), named,
                                        UnnamedWorkFolders::Naming::WorkFolder);
    UnnamedWorkFolders::removeEmpty(config.getCacheFolder(), config.getDataFolder(), named,
                                    UnnamedWorkFolders::Naming::RawFolder);
    // A job's journal goes after its record and its folder: a run killed in
    // between leaves it alone. Only a journal proves itself ours, so it goes
    // from a download folder that is also the destination as well.
    UnnamedWorkFolders::removeOrphanJournals(config.getDownloadFolder(), config.getDataFolder(), named);
    // What a run killed while freeing a job's files left beside the folders
    // the records name: the download and cache folders of today are looked
    // through already, those of the day a job was queued may be others.
    QSet<QString> besideNamed;
    for (const QString& folder : qAsConst(named))
        besideNamed.insert(QFileInfo(folder).absolutePath());
    besideNamed.remove(QDir::cleanPath(QDir(config.getDownloadFolder()).absolutePath()));
    besideNamed.remove(QDir::cleanPath(QDir(config.getCacheFolder()).absolutePath()));
    for (const QString& folder : qAsConst(besideNamed))
        DeferredRemoval::removeLeftovers(folder);
}

void Startup::tell(const QString& text)
{
    notices << text;
    QLOG_WARN() << qPrintable(text);
}

bool Startup::initialize()
{
    notices.clear();
    // Told in the window and, once it runs, in the other folder's log (main
    // has said it on standard error before anything was written there).
    const QString elsewhere = dataFolderNotice(config);
    if (!elsewhere.isEmpty())
        notices << elsewhere;
    config.loadConfiguration();
    // The log comes first, so what the loads below find lands in this run's
    // log; the settings' own findings waited for it.
    if (!config.initLogs())
        tell(QCoreApplication::translate("Startup",
                                         "The log folder %1 cannot be written: this run keeps no log.")
                     .arg(config.getLogsFolder()));
    QLOG_INFO() << "Starting with the data folder" << config.getDataFolder();
    if (!elsewhere.isEmpty())
        QLOG_WARN() << qPrintable(elsewhere);
    for (const QString& line : config.getLoadWarnings())
        QLOG_WARN() << qPrintable(line);
    for (const QString& text : config.getLoadNotices())
        tell(text);
    if (!config.isLoaded())
        return false;
    servers.loadServers();
    if (!servers.getUnloadedFiles().isEmpty())
        tell(QCoreApplication::translate("Startup",
                                         "These server records could not be read and were left as they "
                                         "are in %1: %2")
                     .arg(servers.getServersFolder(), servers.getUnloadedFiles().join(QStringLiteral(", "))));
    if (config.getAutoServersStoppedWhenAppStarts())
        servers.deactivateAllServers();
    // The clean-up empties the queue folder only on the loader's word that
    // nothing was queued; a negative count (records left unloaded) keeps it.
    const int loaded = queue.loadNzbs();
    config.cleanTemporaryFolders(loaded);
    // With every record read, a folder none of them names was left by a run
    // that ended before the new NZB's record was written.
    if (loaded >= 0)
        removeUnnamedWorkFolders();
    if (!queue.getUnloadedFiles().isEmpty())
        tell(QCoreApplication::translate("Startup",
                                         "These queued downloads could not be read and were left as they "
                                         "are in %1: %2")
                     .arg(queue.getNzbFolder(), queue.getUnloadedFiles().join(QStringLiteral(", "))));
    if (rss)
        rss->initRssDatabase();
    config.refreshDrives();
    return true;
}
