#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

#include "app/DestinationConfiguration.h"
#include "app/Drives.h"
#include "app/LogFiles.h"
#include "app/ScheduledAction.h"
#include "app/SchedulingBlock.h"
#include "app/SettingCodecs.h"
#include "app/WebConfiguration.h"

class OrderedWorker;
class RssFolder;
class SecretStore;
class QDomDocument;
class QDomElement;
class QXmlStreamWriter;

// Accessors of one setting. Every scalar and text setting is read and written
// under the settings mutex, so a save from a worker thread (or a worker
// reading a text) never meets a half-replaced value.
#define GW_SETTING(Type, Name, member)                                                                       \
    Type get##Name() const                                                                                   \
    {                                                                                                        \
        QMutexLocker locker(&settingsMutex);                                                                 \
        return member;                                                                                       \
    }                                                                                                        \
    void set##Name(const Type& value)                                                                        \
    {                                                                                                        \
        QMutexLocker locker(&settingsMutex);                                                                 \
        member = value;                                                                                      \
    }

// The one configuration store of the process: every user setting, kept in
// the XML file "Gravelwick_Plus.cfg" of the data folder.
//
// Locking: settingsMutex guards every scalar/text member (the accessors take
// it, saveConfiguration takes it while it builds the document). The lists that
// are handed out for editing in place (watched folders, search history,
// columns, favourites, destinations, the schedule) are edited in the GUI
// thread only; a save from a worker thread reads them under settingsMutex
// (the schedule under schedulingMutex, never both at once). saveMutex
// serialises whole saves. schedulingMutex guards the schedule for the lookups
// and the scheduler, rssMutex the RSS tree.
class AppConfiguration : public QObject
{
    Q_OBJECT
public:
    static AppConfiguration* getInstance();

    // The program uses getInstance(); a separate object is only made by tests
    // that need a fresh store. The program folder is read at construction.
    AppConfiguration();
    ~AppConfiguration() override;

    // ---- the file as a whole (the start-up order around the engine's
    // stores is Startup's, one layer up)
    void loadConfiguration();
    // Writes the file (and its last good copy) after the saves asked for
    // before, and waits for it: false (getLastError) when it failed.
    bool saveConfiguration();
    // The same save without waiting: the document is taken now and written
    // on the store's writer thread, whose syncs a disk busy with a
    // download's data can make long. done, when given, runs in context's
    // thread with the outcome and getLastError()'s text (not once context
    // is gone).
    void saveConfigurationInBackground(QObject* context = nullptr,
                                       std::function<void(bool saved, QString error)> done = nullptr);
    // Waits for the saves asked for so far; false when timeoutMs (negative:
    // no bound) passed first.
    bool waitForSaves(int timeoutMs = -1);
    bool isLoaded() const;
    QString getLastError() const;
    // When the file could not be parsed: the parser's message, and where the
    // file was moved (empty when it could not be moved; saves then refuse to
    // overwrite it).
    QString getConfigurationErrorDetail() const;
    QString getSetAsideConfigurationFile() const;
    // What the last load has to tell the user once (a damaged file, what
    // was restored), and the settings it gave their defaults, one line per
    // key, for the log once it runs.
    QStringList getLoadNotices() const;
    QStringList getLoadWarnings() const;
    bool wasRestoredFromGoodCopy() const;
    bool hasStartedFromDefaults() const;
    // The copy of the last file read or saved whole, loaded when the file
    // is damaged or empty.
    QString getGoodCopyPath() const;

    // ---- folders
    QString getApplicationFolder() const { return applicationFolder; }
    QString getDataFolder() const { return dataFolder; }
    // The data folder next to the program when it is there but cannot be
    // written, so the per-user one is used instead; empty otherwise.
    QString getUnwritableDataFolder() const { return unwritableDataFolder; }
    QString getConfigurationFilePath() const;
    // "Gravelwick.ini": the window layout and the version check's day.
    QString getLayoutFilePath() const;
    QString getNzbFolder() const;
    QString getLogsFolder() const;
    QString getServersFolder() const;
    QString getHistoNzbFolder() const;

    // ---- start-up housekeeping and small services; each forwards to its
    // class (LogFiles, TemporaryFolders, Drives, PlayerLookup)
    bool initLogs();
    // nzbsLoaded: what the queue loader returned; the queue-record folder is
    // emptied only after 0, and a negative count (not loaded, or files left
    // there unloaded) keeps it.
    void cleanTemporaryFolders(int nzbsLoaded = -1);
    void refreshDrives() { drives.refresh(); }
    QList<QFileInfo>& getDriveList() { return drives.list(); }
    static bool getDiskSpace(const QString& path, double& totalKiB, double& freeKiB)
    {
        return Drives::getDiskSpace(path, totalKiB, freeKiB);
    }
    void setRunAtSystemStartup(bool enabled);
    QString getVlcPath();    // fills an empty setting with the player found on PATH
    QString getVlc() const;  // the setting as it stands
    void setVlcPath(const QString& path);
    QString getPrivateTemporaryBase() const;
    void setLogLevel(int level);
    QString getCurrentLogFileName() const { return logFiles.currentFileName(); }

    // ---- schedule (the lookups forward to ScheduleLookup)
    QList<SchedulingBlock*>& getSchedulingBlocks() { return schedulingBlocks; }
    QMutex* getSchedulingMutex() { return &schedulingMutex; }
    ScheduledAction getScheduledActionAt(const QDateTime& moment);
    QList<ScheduledAction> getSchedulingBlocksOfDay(int day, const QTime& time);
    ScheduledState getScheduledStateAt(const QDateTime& moment);
    GW_SETTING(bool, SchedulingEnabled, schedulingEnabled)

    // ---- sub-stores (the engine's server and queue stores are its own)
    WebConfiguration* getWebConfiguration() { return &webConfiguration; }
    DestinationConfiguration* getDestinationConfiguration() { return &destinationConfiguration; }

    // ---- RSS members (filled from the RSS database)
    QMutex* getRssMutex() { return &rssMutex; }
    QList<RssFolder*>& getRssFolders() { return rssFolders; }
    GW_SETTING(QString, RssPolling, rssPolling)
    GW_SETTING(QString, RssMaxLinesToDisplay, rssMaxLinesToDisplay)
    GW_SETTING(QString, RssHistoDays, rssHistoDays)
    GW_SETTING(bool, RssDisplayRecentNewsFirst, rssDisplayRecentNewsFirst)
    GW_SETTING(bool, RssDisplayOnlyUnreadNews, rssDisplayOnlyUnreadNews)

    // ---- watched folders and search history (edited in place)
    QStringList& getWatchedFolders() { return watchedFolders; }
    QStringList& getWatchedFoldersDestinations() { return watchedFoldersDestinations; }
    GW_SETTING(bool, WatchedFoldersEnabled, watchedFoldersEnabled)
    QStringList& getSearchIntellisense() { return searchIntellisense; }

    // ---- section Auto
    GW_SETTING(bool, MinimizeApplicationWhenCloseButtonClicked, minimizeApplicationWhenCloseButtonClicked)
    GW_SETTING(bool, StartPar2UnrarUnsplitWhenAllDownloadsFinished,
               startPar2UnrarUnsplitWhenAllDownloadsFinished)
    GW_SETTING(bool, AutoUnrar, autoUnrar)
    GW_SETTING(bool, AutoPar2, autoPar2)
    GW_SETTING(bool, AutoRarPasswordDetect, autoRarPasswordDetect)
    GW_SETTING(bool, AutoVideoPreview, autoVideoPreview)
    GW_SETTING(bool, RemoveNzbSuccessfullyDownloaded, removeNzbSuccessfullyDownloaded)
    GW_SETTING(bool, AutoSwitchDownloadTabNzbAdded, autoSwitchDownloadTabNzbAdded)
    GW_SETTING(bool, AutoUnsplit, autoUnsplit)
    GW_SETTING(bool, AutoDownloadNzb, autoDownloadNzb)
    GW_SETTING(bool, AutoSaveHistoNzb, autoSaveHistoNzb)
    GW_SETTING(bool, AutoKeepPar2Files, autoKeepPar2Files)
    GW_SETTING(bool, AutoSmartDownload, autoSmartDownload)
    GW_SETTING(bool, AutoRunAtSystemStartup, autoRunAtSystemStartup)
    GW_SETTING(bool, AutoMinimizeWhenLaunched, autoMinimizeWhenLaunched)
    GW_SETTING(bool, AutoPromptBeforeExiting, autoPromptBeforeExiting)
    GW_SETTING(bool, AutoNotificationsEnabled, autoNotificationsEnabled)
    GW_SETTING(bool, AutoCreateSubFolderInDestination, autoCreateSubFolderInDestination)
    GW_SETTING(bool, AutoDetectBandwidthLimit, autoDetectBandwidthLimit)
    GW_SETTING(bool, SoundTestInternetConnection, soundTestInternetConnection)
    GW_SETTING(bool, SoundDownloadEnds, soundDownloadEnds)
    GW_SETTING(bool, AutoServersStoppedWhenAppStarts, autoServersStoppedWhenAppStarts)
    GW_SETTING(bool, MoviesInfosTabEnabled, moviesInfosTabEnabled)
    GW_SETTING(bool, DecodeSegmentsInMemory, decodeSegmentsInMemory)
    GW_SETTING(bool, AlwaysKeepUnrarFiles, alwaysKeepUnrarFiles)
    GW_SETTING(quint32, AutoSpeedLimit, autoSpeedLimit)
    GW_SETTING(quint32, SocketTimeout, socketTimeout)
    GW_SETTING(quint32, SocketTimeToReconnect, socketTimeToReconnect)
    GW_SETTING(QString, AutoDeleteFilesExtension, autoDeleteFilesExtension)
    GW_SETTING(int, ProcessPriority, processPriority)
    GW_SETTING(int, DecodingPriority, decodingPriority)
    GW_SETTING(QString, WhatsNewVersion, whatsNewVersion)
    GW_SETTING(int, SearchFontSize, searchFontSize)
    GW_SETTING(int, BandwidthLimitSlider, bandwidthLimitSlider)
    GW_SETTING(quint64, BandwidthLimitValue, bandwidthLimitValue)
    GW_SETTING(quint32, MaxRetriesDownloadSegment, maxRetriesDownloadSegment)
    GW_SETTING(quint32, AutoMiniDiskSpaceAvailable, autoMiniDiskSpaceAvailable)
    // AES-256 key (32 bytes) and IV (16 bytes) of the server record files.
    GW_SETTING(QByteArray, ServerRecordKey, serverRecordKey)
    GW_SETTING(QByteArray, ServerRecordIv, serverRecordIv)
    // The maker's web server for the version check (host, host:port or an
    // http/https address); empty: no check. The page the internet watch probes.
    GW_SETTING(QString, UpdateServerHost, updateServerHost)
    GW_SETTING(QString, InternetProbeUrl, internetProbeUrl)
    // The NZB search sites' base addresses (each ends in "/").
    GW_SETTING(QString, BinSearchUrl, binSearchUrl)
    GW_SETTING(QString, NzbIndexUrl, nzbIndexUrl)
    GW_SETTING(QString, NzbCcUrl, nzbCcUrl)

    // The movie services' addresses, API key and
    // partner code (no key or code until the user fills them in).
    GW_SETTING(QString, ImdbBaseUrl, imdbBaseUrl)
    GW_SETTING(QString, RottenTomatoesBaseUrl, rottenTomatoesBaseUrl)
    GW_SETTING(QString, RottenTomatoesApiKey, rottenTomatoesApiKey)
    GW_SETTING(QString, AllocineBaseUrl, allocineBaseUrl)
    GW_SETTING(QString, AllocinePartnerCode, allocinePartnerCode)
    // The picture wall's web image search.
    GW_SETTING(QString, ImageSearchBaseUrl, imageSearchBaseUrl)

    // ---- section Proxy
    GW_SETTING(bool, ProxyEnabled, proxyEnabled)
    GW_SETTING(bool, ProxyAutoDetect, proxyAutoDetect)
    GW_SETTING(int, ProxyPort, proxyPort)
    GW_SETTING(int, ProxyType, proxyType)
    GW_SETTING(QString, ProxyName, proxyName)
    GW_SETTING(QString, ProxyLogin, proxyLogin)
    GW_SETTING(QString, ProxyPassword, proxyPassword)
    GW_SETTING(QNetworkProxy, CurrentProxy, currentProxy)
    GW_SETTING(QList<QNetworkProxy>, SystemProxies, systemProxies)
    QList<QNetworkProxy> getDetectedProxies() const { return getSystemProxies(); }

    // ---- section Folders (both naming styles are in use)
    GW_SETTING(QString, Cache, cacheFolder)
    GW_SETTING(QString, Download, downloadFolder)
    GW_SETTING(QString, Destination, destinationFolder)
    GW_SETTING(QString, CacheFolder, cacheFolder)
    GW_SETTING(QString, DownloadFolder, downloadFolder)
    GW_SETTING(QString, DestinationFolder, destinationFolder)
    GW_SETTING(bool, DestinationEnabled, destinationEnabled)
    GW_SETTING(QString, LastOpenNzbPath, lastOpenNzbPath)
    GW_SETTING(QString, ProgramToLaunch, programToLaunch)
    GW_SETTING(QString, ProgramToLaunchArgs, programToLaunchArgs)
    GW_SETTING(QString, TempExtractPreview, tempExtractPreview)

    // ---- section Logs (setLogLevel above does more than store)
    int getLogLevel() const
    {
        QMutexLocker locker(&settingsMutex);
        return logLevel;
    }
    GW_SETTING(int, LogAutoDelete, logAutoDelete)

    // ---- section Shutdown
    GW_SETTING(bool, ShutdownSaved, shutdownSaved)
    GW_SETTING(int, ShutdownType, shutdownType)
    GW_SETTING(QDateTime, ShutdownDateTime, shutdownDateTime)

    // ---- section Language
    GW_SETTING(QString, Language, language)

    // ---- section Mail
    GW_SETTING(bool, MailEnabled, mailEnabled)
    GW_SETTING(bool, MailSsl, mailSsl)
    GW_SETTING(QString, MailServer, mailServer)
    GW_SETTING(quint32, MailPort, mailPort)
    GW_SETTING(QString, MailUser, mailUser)
    GW_SETTING(QString, MailPassword, mailPassword)
    GW_SETTING(QStringList, MailRecipients, mailRecipients)

    // Where the passwords go (the session's keyring by default); none:
    // encrypted in the file only. Tests set none or a fake.
    void setSecretStore(SecretStore* store);

    // ---- section DownloadListHideShowCol: 7 columns, edited in place
    static const int ColumnCount = 7;
    QList<bool>& getDownloadListColumnsShown() { return columnsShown; }
    int* getDownloadListColumnsPositions() { return columnsPositions; }
    QStringList& getDownloadListColumnsTitles() { return columnsTitles; }

private:
    // One setting of the file: its section, element, member, default and read
    // rule (the table is in AppConfigurationSettings.cpp). Reading, saving and
    // the first file all go through that one table.
    struct Setting
    {
        const char* section;
        const char* element;
        SettingCodecs::Codec codec;
    };
    static const std::vector<Setting>& settings();
    // What the file and the keyring hold of one password.
    struct SecretSlot
    {
        QString raw;              // the element's text until resolved
        bool inKeyring = false;   // the file points at the keyring
        bool unresolved = false;  // the keyring could not be read: keep pointing at it
        QString undeciphered;     // encrypted text the record key does not open: kept as it is
        bool hasSynced = false;
        QString synced;  // what the keyring holds
    };
    QString secretKey(const char* name) const;
    enum class Document { First, Saved };

    QString configurationFileName() const;
    bool ensureDataFolder();
    struct ScheduleEntry
    {
        int hour, minutes, day, action;
        quint64 argument;
    };
    QVector<ScheduleEntry> snapshotSchedule();
    QByteArray buildDocument(Document document, const QVector<ScheduleEntry>& schedule);
    void writeSettings(QXmlStreamWriter& w, const QString& section, Document document) const;
    void writeWeb(QXmlStreamWriter& w, Document document) const;
    void writeDestinations(QXmlStreamWriter& w, Document document) const;
    void writeWatchedFolders(QXmlStreamWriter& w, Document document) const;
    void writeScheduling(QXmlStreamWriter& w, Document document,
                         const QVector<ScheduleEntry>& schedule) const;
    void writeSearchIntellisense(QXmlStreamWriter& w, Document document) const;
    void writeColumns(QXmlStreamWriter& w, Document document) const;
    bool writeConfigurationFile(const QByteArray& content, const QString& path);
    void setLastError(const QString& text);
    void keepGoodCopy(const QByteArray& content);
    // True when a password found in clear text made it save the file anew,
    // and that save was written.
    bool applyDocument(const QDomDocument& document);
    void readDocumentRoot(const QDomElement& root);
    void readSettings(const QDomElement& section);
    void readWeb(const QDomElement& e);
    void readDestinations(const QDomElement& e);
    void readWatchedFolder(const QDomElement& e);
    void readSchedulingBlocks(const QDomElement& e);
    void readSearchIntellisense(const QDomElement& e);
    void readColumns(const QDomElement& e);

    bool loaded = false;
    bool fileKnown = false;                // loaded (or tried to), or written by us
    bool configurationUnreadable = false;  // an unparsed file is still in place
    QString lastError;
    QString configurationErrorDetail;
    QString setAsideConfigurationFile;
    QStringList loadNotices;
    QStringList loadWarnings;
    bool restoredFromGoodCopy = false;
    bool startedFromDefaults = false;
    QString applicationFolder;
    QString dataFolder;
    QString unwritableDataFolder;

    WebConfiguration webConfiguration;
    DestinationConfiguration destinationConfiguration;

    QMutex rssMutex;
    QList<RssFolder*> rssFolders;
    QString rssPolling = QStringLiteral("60");
    QString rssMaxLinesToDisplay = QStringLiteral("1000");
    QString rssHistoDays;
    bool rssDisplayRecentNewsFirst = true;
    bool rssDisplayOnlyUnreadNews = false;

    mutable QMutex settingsMutex;
    QMutex saveMutex;
    // The file's writes, in the order the saves took their documents.
    std::unique_ptr<OrderedWorker> saveWrites;
    // Takes the document and posts its write; 0 (lastError set) when
    // nothing may be written. Outcome in *saved once the ticket is done.
    quint64 postSave(const std::shared_ptr<bool>& saved);
    void writeSaved(QByteArray content, const QString& path, bool* saved);

    // ---- the settings of the table: their defaults are given there, and the
    // constructor applies them
    // Auto
    bool minimizeApplicationWhenCloseButtonClicked;
    bool startPar2UnrarUnsplitWhenAllDownloadsFinished;
    bool autoUnrar;
    bool autoPar2;
    bool autoRarPasswordDetect;
    bool autoVideoPreview;
    bool removeNzbSuccessfullyDownloaded;
    bool autoSwitchDownloadTabNzbAdded;
    bool autoUnsplit;
    bool autoDownloadNzb;
    bool autoSaveHistoNzb;
    bool autoKeepPar2Files;
    bool autoSmartDownload;
    bool autoRunAtSystemStartup;
    bool autoMinimizeWhenLaunched;
    bool autoPromptBeforeExiting;
    bool autoNotificationsEnabled;
    bool autoCreateSubFolderInDestination;
    bool autoDetectBandwidthLimit;
    bool soundTestInternetConnection;
    bool soundDownloadEnds;
    bool autoServersStoppedWhenAppStarts;
    bool moviesInfosTabEnabled;
    bool decodeSegmentsInMemory;
    bool alwaysKeepUnrarFiles;
    quint32 autoSpeedLimit;
    quint32 socketTimeout;
    quint32 socketTimeToReconnect;
    QString autoDeleteFilesExtension;
    int processPriority;
    int decodingPriority;
    QString whatsNewVersion;
    int searchFontSize;
    int bandwidthLimitSlider;
    quint64 bandwidthLimitValue;
    quint32 maxRetriesDownloadSegment;
    quint32 autoMiniDiskSpaceAvailable;
    QByteArray serverRecordKey;
    QByteArray serverRecordIv;
    QString updateServerHost;
    QString internetProbeUrl;
    // Movies
    QString imdbBaseUrl;
    QString imageSearchBaseUrl;
    QString rottenTomatoesBaseUrl;
    QString rottenTomatoesApiKey;
    QString allocineBaseUrl;
    QString allocinePartnerCode;
    QString binSearchUrl;
    QString nzbIndexUrl;
    QString nzbCcUrl;
    // Proxy
    bool proxyEnabled;
    bool proxyAutoDetect;
    int proxyPort;
    int proxyType;
    QString proxyName;
    QString proxyLogin;
    QString proxyPassword;
    // Folders
    QString cacheFolder;
    QString downloadFolder;
    QString destinationFolder;
    bool destinationEnabled;
    QString lastOpenNzbPath;
    QString programToLaunch;
    QString programToLaunchArgs;
    QString vlc;
    QString tempExtractPreview;
    // Logs
    int logLevel;
    int logAutoDelete;
    // Shutdown
    bool shutdownSaved;
    int shutdownType;
    QDateTime shutdownDateTime;
    // Language
    QString language;
    // Mail
    bool mailEnabled;
    bool mailSsl;
    QString mailServer;
    quint32 mailPort;
    QString mailUser;
    QString mailPassword;
    QStringList mailRecipients;
    // Passwords: their keyring and file state
    mutable SecretSlot mailPasswordSlot;
    mutable SecretSlot proxyPasswordSlot;
    SecretStore* secretStore;
    bool secretsToRewrite = false;
    // Scheduling
    bool schedulingEnabled;

    // ---- lists and records with readers and writers of their own
    QList<bool> columnsShown;
    int columnsPositions[ColumnCount] = {0, 1, 2, 4, 5, 6, 3};
    QStringList columnsTitles;

    QStringList watchedFolders;
    QStringList watchedFoldersDestinations;
    bool watchedFoldersEnabled = false;

    QMutex schedulingMutex;
    QList<SchedulingBlock*> schedulingBlocks;

    QStringList searchIntellisense;

    // ---- not in the file
    QNetworkProxy currentProxy{QNetworkProxy::NoProxy};
    QList<QNetworkProxy> systemProxies;

    LogFiles logFiles;
    Drives drives;
};
