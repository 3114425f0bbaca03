#include "AppConfiguration.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QXmlStreamWriter>

#include <algorithm>

#include "Autostart.h"
#include "DiskSpace.h"
#include "QsLog.h"
#include "TempFolderMark.h"

namespace {

// Built-in defaults of the server-record cipher; the settings may replace them.
const char kDefaultServerRecordKey[] =
    "2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d";
const char kDefaultServerRecordIv[] = "2d5451824e4bfe93ed6ba11b0efd6b63";

const char kDataFolderName[] = "Gravelwick_Plus";
const char kConfigurationFileName[] = "Gravelwick_Plus.cfg";
const char kDateTimeFormat[] = "dd.MM.yyyy hh:mm:ss";

const QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

const char *const kColumnNames[AppConfiguration::ColumnCount] = {
    "Subject", "Progress", "Size", "FileDate", "Destination", "Messages", "EstimatedDlTime"};

QString sep()
{
    return QString(QDir::separator());
}

// ---- reading helpers: the value of an element is its first child's value
QString valueOf(const QDomNode &node)
{
    return node.firstChild().nodeValue();
}

bool flagOf(const QDomNode &node)
{
    return valueOf(node) == QLatin1String("1");
}

int intOf(const QDomNode &node)
{
    bool ok = false;
    const int v = valueOf(node).toInt(&ok, 10);
    return ok ? v : 0;
}

// Also used for the unsigned members that are specified as read like signed
// numbers: a negative text would wrap to a huge time-out, port or limit, and a
// value above the signed range would not survive its own save.
quint32 uintOf(const QDomNode &node)
{
    bool ok = false;
    const quint32 v = valueOf(node).toUInt(&ok, 10);
    return ok ? v : 0;
}

quint64 ulonglongOf(const QDomNode &node)
{
    bool ok = false;
    const quint64 v = valueOf(node).toULongLong(&ok, 10);
    return ok ? v : 0;
}

// A hex text of exactly the wanted size, else the current value stays.
void readHex(const QDomNode &node, QByteArray &member, int size)
{
    const QString text = valueOf(node).trimmed();
    if (text.size() != size * 2)
        return;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return;
    }
    member = QByteArray::fromHex(text.toLatin1());
}

// ---- writing helpers
void writeFlag(QXmlStreamWriter &w, const char *name, bool v)
{
    w.writeTextElement(QLatin1String(name), v ? QStringLiteral("1") : QStringLiteral("0"));
}

void writeText(QXmlStreamWriter &w, const char *name, const QString &v)
{
    w.writeTextElement(QLatin1String(name), v);
}

template <typename T>
void writeNumber(QXmlStreamWriter &w, const char *name, T v)
{
    w.writeTextElement(QLatin1String(name), QString::number(v));
}

QString dateTimeText(const QDateTime &dt)
{
    return dt.isValid() ? dt.toString(QLatin1String(kDateTimeFormat)) : QString();
}

QString recipientsText(const QStringList &recipients)
{
    QString text;
    for (const QString &r : recipients)
        text += r.trimmed() + QLatin1Char(';');
    return text;
}

// An indented document under the root element; body writes the sections.
QByteArray writeDocument(const std::function<void(QXmlStreamWriter &)> &body)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter w(&buffer);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("Gravelwick_Plus"));
    body(w);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

}  // namespace

AppConfiguration *AppConfiguration::getInstance()
{
    static AppConfiguration instance;
    return &instance;
}

AppConfiguration::AppConfiguration() : QObject(nullptr)
{
    serverRecordKey = QByteArray::fromHex(kDefaultServerRecordKey);
    serverRecordIv = QByteArray::fromHex(kDefaultServerRecordIv);
    shutdownDateTime = QDateTime::currentDateTime();
    for (int i = 0; i < ColumnCount; ++i)
        columnsShown.append(true);

    const QByteArray programDir = qgetenv("GRAVELWICK_PROGRAM_DIR");
    if (!programDir.isEmpty())
        applicationFolder = QDir::cleanPath(QString::fromLocal8Bit(programDir));
    else if (QCoreApplication::instance())
        applicationFolder = QCoreApplication::applicationDirPath();
    else
        applicationFolder = QDir::currentPath();

    // Next to the program when that place is ours to write (the portable
    // layout); a folder that exists but is not a folder is kept, so the load
    // reports it instead of silently moving elsewhere.
    const QString portable = applicationFolder + sep() + QLatin1String(kDataFolderName);
    const QFileInfo info(portable);
    bool usePortable;
    if (info.exists() || info.isSymLink()) {
        usePortable = !info.isDir() || info.isWritable();
    } else {
        QDir ancestor(applicationFolder);
        while (!ancestor.exists() && !ancestor.isRoot())
            ancestor.setPath(QFileInfo(ancestor.absolutePath()).absolutePath());
        usePortable = QFileInfo(ancestor.absolutePath()).isWritable();
    }
    if (usePortable) {
        dataFolder = portable;
    } else {
        // The per-user data location, named as the application identity
        // names it once main has set it.
        dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Kovrane/Gravelwick_Plus");
    }

    cacheFolder = dataFolder + sep() + QStringLiteral("Cache");
    downloadFolder = dataFolder + sep() + QStringLiteral("Download");
    destinationFolder = dataFolder + sep() + QStringLiteral("Destination");
}

AppConfiguration::~AppConfiguration() = default;

// ---------------------------------------------------------------- folders

QString AppConfiguration::configurationFileName() const
{
    return QLatin1String(kConfigurationFileName);
}

QString AppConfiguration::getConfigurationFilePath() const
{
    return dataFolder + sep() + configurationFileName();
}

QString AppConfiguration::getNzbFolder() const
{
    return dataFolder + sep() + QStringLiteral("Nzb");
}

QString AppConfiguration::getLogsFolder() const
{
    return dataFolder + sep() + QStringLiteral("Logs");
}

QString AppConfiguration::getServersFolder() const
{
    return dataFolder + sep() + QStringLiteral("Servers");
}

QString AppConfiguration::getHistoNzbFolder() const
{
    return dataFolder + sep() + QStringLiteral("HISTO_NZB");
}

QString AppConfiguration::getPrivateTemporaryBase() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/Gravelwick_Plus/Temp");
}

bool AppConfiguration::ensureDataFolder()
{
    QFileInfo info(dataFolder);
    if (!info.isDir() && !QDir().mkpath(dataFolder)) {
        setLastError(tr("Failed to create directory %1").arg(dataFolder));
        return false;
    }
    // It holds passwords and the server records.
    QFile::setPermissions(dataFolder, kOwnerOnlyFolder);
    return true;
}

void AppConfiguration::setLastError(const QString &text)
{
    QMutexLocker locker(&settingsMutex);
    lastError = text;
}

QString AppConfiguration::getLastError() const
{
    QMutexLocker locker(&settingsMutex);
    return lastError;
}

QString AppConfiguration::getConfigurationErrorDetail() const
{
    QMutexLocker locker(&settingsMutex);
    return configurationErrorDetail;
}

QString AppConfiguration::getSetAsideConfigurationFile() const
{
    QMutexLocker locker(&settingsMutex);
    return setAsideConfigurationFile;
}

bool AppConfiguration::isLoaded() const
{
    QMutexLocker locker(&settingsMutex);
    return loaded;
}

// ---------------------------------------------------------------- start-up

void AppConfiguration::setStartupHooks(const StartupHooks &startupHooks)
{
    hooks = startupHooks;
}

bool AppConfiguration::initialize()
{
    loadConfiguration();
    if (!isLoaded())
        return false;
    if (hooks.loadServers)
        hooks.loadServers();
    if (getAutoServersStoppedWhenAppStarts() && hooks.deactivateAllServers)
        hooks.deactivateAllServers();
    nzbsLoadedAtStart = hooks.loadNzbs ? hooks.loadNzbs() : -1;
    cleanTemporaryFolders();
    initLogs();
    if (hooks.initRssDatabase)
        hooks.initRssDatabase();
    refreshDrives();
    return true;
}

// ---------------------------------------------------------------- load

void AppConfiguration::loadConfiguration()
{
    {
        QMutexLocker locker(&settingsMutex);
        fileKnown = true;
    }
    if (!ensureDataFolder())
        return;

    const QString path = getConfigurationFilePath();
    {
        const QFileInfo info(path);
        if (info.isFile() && info.size() == 0)
            QFile::remove(path);
    }

    // Only a missing file is replaced by the first file: one that exists but
    // cannot be read must not be truncated.
    if (!QFileInfo::exists(path)) {
        QByteArray first;
        {
            QMutexLocker locker(&settingsMutex);
            first = buildFirstDocument();
        }
        if (!writeConfigurationFile(first, path))
            setLastError(tr("Failed to create configuration file %1").arg(path));
    }

    QFile file(path);
    QDomDocument document(QStringLiteral("config"));
    QString parseError;
    int errorLine = 0;
    int errorColumn = 0;
    bool parsed = false;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QByteArray content = file.readAll();
        const bool readOk = file.error() == QFileDevice::NoError;
        file.close();
        if (!readOk)
            parseError = file.errorString();
        else
            parsed = document.setContent(content, false, &parseError, &errorLine, &errorColumn);
    } else {
        parseError = file.errorString();
    }

    if (!parsed) {
        setLastError(tr("Failed to open configuration file %1").arg(configurationFileName()));
        QString detail = parseError;
        if (errorLine > 0)
            detail = QStringLiteral("%1 (line %2, column %3)").arg(parseError).arg(errorLine).arg(errorColumn);
        QString setAside;
        bool unreadableLeft = false;
        if (QFileInfo(path).isFile()) {
            // Keep the user's file out of the way of the next save, under a
            // name that tells what happened.
            const QString target = path + QStringLiteral(".bad-")
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
            if (QFile::rename(path, target))
                setAside = target;
            else
                unreadableLeft = true;
        }
        QMutexLocker locker(&settingsMutex);
        configurationErrorDetail = detail;
        setAsideConfigurationFile = setAside;
        configurationUnreadable = unreadableLeft;
        return;
    }

    {
        QMutexLocker locker(&settingsMutex);
        readDocumentRoot(document.documentElement());
        loaded = true;
        configurationUnreadable = false;
    }
}

void AppConfiguration::readDocumentRoot(const QDomElement &root)
{
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement e = node.toElement();
        const QString name = e.nodeName();
        if (name == QLatin1String("Language"))
            readLanguage(e);
        else if (name == QLatin1String("Logs"))
            readLogs(e);
        else if (name == QLatin1String("Shutdown"))
            readShutdown(e);
        else if (name == QLatin1String("Proxy"))
            readProxy(e);
        else if (name == QLatin1String("Auto"))
            readAuto(e);
        else if (name == QLatin1String("Folders"))
            readFolders(e);
        else if (name == QLatin1String("Mail"))
            readMail(e);
        else if (name == QLatin1String("DownloadListHideShowCol"))
            readColumns(e);
        else if (name == QLatin1String("Web"))
            readWeb(e);
        else if (name == QLatin1String("Destinations"))
            readDestinations(e);
        else if (name == QLatin1String("WatchedFolder"))
            readWatchedFolder(e);
        else if (name == QLatin1String("Scheduling"))
            readScheduling(e);
        else if (name == QLatin1String("SearchIntellisense"))
            readSearchIntellisense(e);
    }
}

void AppConfiguration::readWeb(const QDomElement &e)
{
    WebConfiguration &web = webConfiguration;
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QString name = n.nodeName();
        if (name == QLatin1String("HomePage"))
            web.setHomePage(valueOf(n));
        else if (name == QLatin1String("HomePageLaunch"))
            web.setHomePageLaunch(flagOf(n));
        else if (name == QLatin1String("PluginsEnabled"))
            web.setPluginsEnabled(flagOf(n));
        else if (name == QLatin1String("JavaEnabled"))
            web.setJavaEnabled(flagOf(n));
        else if (name == QLatin1String("JavascriptEnabled"))
            web.setJavascriptEnabled(flagOf(n));
        else if (name == QLatin1String("Web_Restore_Tabs_Enabled"))
            web.setWebRestoreTabsEnabled(flagOf(n));
        else if (name == QLatin1String("Restore_Tab"))
            web.getRestoreTabs().append(valueOf(n));
        else if (name == QLatin1String("Favourite") && n.childNodes().count() == 2) {
            const QDomNode favName = n.namedItem(QStringLiteral("Fav_Name"));
            const QDomNode favUrl = n.namedItem(QStringLiteral("Fav_Url"));
            if (!favName.isNull() && !favUrl.isNull())
                web.getFavourites().insert(valueOf(favName), valueOf(favUrl));
        }
    }
}

void AppConfiguration::readDestinations(const QDomElement &e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.nodeName() != QLatin1String("Destination") || n.childNodes().count() != 2)
            continue;
        const QDomNode label = n.namedItem(QStringLiteral("Label"));
        const QDomNode path = n.namedItem(QStringLiteral("Path"));
        if (!label.isNull() && !path.isNull())
            destinationConfiguration.destinations.insert(valueOf(label), valueOf(path));
    }
}

void AppConfiguration::readWatchedFolder(const QDomElement &e)
{
    const QDomNode folder = e.namedItem(QStringLiteral("Folder"));
    const QDomNode destination = e.namedItem(QStringLiteral("Destination"));
    const QDomNode enable = e.namedItem(QStringLiteral("Enable"));
    if (!folder.isNull()) {
        // Both lists grow together so entry i of one belongs to entry i of the other.
        watchedFolders.append(valueOf(folder));
        watchedFoldersDestinations.append(destination.isNull() ? QString() : valueOf(destination));
    }
    if (!enable.isNull())
        watchedFoldersEnabled = flagOf(enable);
}

void AppConfiguration::readScheduling(const QDomElement &e)
{
    const QDomNode enabled = e.namedItem(QStringLiteral("SchedulingEnabled"));
    if (!enabled.isNull())
        schedulingEnabled = flagOf(enabled);
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.nodeName() != QLatin1String("SchedulingBlock") || n.childNodes().count() != 5)
            continue;
        auto *block = new SchedulingBlock();
        const QDomNode hour = n.namedItem(QStringLiteral("Hour"));
        const QDomNode minutes = n.namedItem(QStringLiteral("Minutes"));
        const QDomNode day = n.namedItem(QStringLiteral("Day"));
        const QDomNode action = n.namedItem(QStringLiteral("Action"));
        const QDomNode argument = n.namedItem(QStringLiteral("Argument"));
        if (!hour.isNull())
            block->hour = intOf(hour);
        if (!minutes.isNull())
            block->minutes = intOf(minutes);
        if (!day.isNull()) {
            const int d = intOf(day);
            block->day = (d >= 0 && d <= 6) ? d : SchedulingBlock::EveryDay;
        }
        if (!action.isNull()) {
            const int a = intOf(action);
            block->action = (a >= 1 && a <= 4) ? a : int(SchedulingBlock::Pause);
        }
        if (!argument.isNull())
            block->argument = ulonglongOf(argument);
        schedulingBlocks.append(block);
    }
}

void AppConfiguration::readSearchIntellisense(const QDomElement &e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.nodeName() == QLatin1String("Search"))
            searchIntellisense.append(valueOf(n));
}

void AppConfiguration::readAuto(const QDomElement &e)
{
    struct Flag
    {
        const char *name;
        bool *member;
    };
    const Flag flags[] = {
        {"MinimizeApplicationWhenCloseButtonClicked", &minimizeApplicationWhenCloseButtonClicked},
        {"StartPar2UnrarUnsplitWhenAllDownloadsFinished", &startPar2UnrarUnsplitWhenAllDownloadsFinished},
        {"AutoUnrar", &autoUnrar},
        {"AutoPar2", &autoPar2},
        {"AutoRarPasswordDetect", &autoRarPasswordDetect},
        {"AutoVideoPreview", &autoVideoPreview},
        {"RemoveNzbSuccessfullyDownloaded", &removeNzbSuccessfullyDownloaded},
        {"AutoSwitchDownloadTabNzbAdded", &autoSwitchDownloadTabNzbAdded},
        {"AutoUnsplit", &autoUnsplit},
        {"AutoDownloadNzb", &autoDownloadNzb},
        {"AutoSaveHistoNzb", &autoSaveHistoNzb},
        {"AutoKeepPar2Files", &autoKeepPar2Files},
        {"AutoSmartDownload", &autoSmartDownload},
        {"AutoRunAtSystemStartup", &autoRunAtSystemStartup},
        {"AutoMinimizeWhenLaunched", &autoMinimizeWhenLaunched},
        {"AutoPromptBeforeExiting", &autoPromptBeforeExiting},
        {"AutoNotificationsEnabled", &autoNotificationsEnabled},
        {"AutoCreateSubFolderInDestination", &autoCreateSubFolderInDestination},
        {"AutoDetectBandwidthLimit", &autoDetectBandwidthLimit},
        {"SoundTestInternetConnection", &soundTestInternetConnection},
        {"SoundDownloadEnds", &soundDownloadEnds},
        {"AutoServersStoppedWhenAppStarts", &autoServersStoppedWhenAppStarts},
        {"MoviesInfosTabEnabled", &moviesInfosTabEnabled},
        {"DecodeSegmentsInMemory", &decodeSegmentsInMemory},
        {"AlwaysKeepUnrarFiles", &alwaysKeepUnrarFiles},
    };
    for (const Flag &f : flags) {
        const QDomNode n = e.namedItem(QLatin1String(f.name));
        if (!n.isNull())
            *f.member = flagOf(n);
    }

    auto item = [&e](const char *name) { return e.namedItem(QLatin1String(name)); };
    QDomNode n;
    if (!(n = item("AutoSpeedLimit")).isNull())
        autoSpeedLimit = uintOf(n);
    if (!(n = item("SocketTimeout")).isNull())
        socketTimeout = uintOf(n);
    if (!(n = item("SocketTimeToReconnect")).isNull())
        socketTimeToReconnect = uintOf(n);
    if (!(n = item("AutoDeleteFilesExtension")).isNull())
        autoDeleteFilesExtension = valueOf(n).trimmed();
    if (!(n = item("ProcessPriority")).isNull()) {
        const int v = intOf(n);
        processPriority = (v >= 0 && v <= 3) ? v : 2;
    }
    if (!(n = item("DecodingPriority")).isNull()) {
        const int v = intOf(n);
        if (v >= 0 && v <= 2)
            decodingPriority = v;
    }
    if (!(n = item("WhatsNewVersion")).isNull())
        whatsNewVersion = valueOf(n);
    if (!(n = item("SearchFontSize")).isNull()) {
        const int v = intOf(n);
        searchFontSize = (v >= 0 && v <= 6) ? v : 0;
    }
    if (!(n = item("BandwidthLimitSlider")).isNull())
        bandwidthLimitSlider = intOf(n);
    if (!(n = item("BandwidthLimitValue")).isNull())
        bandwidthLimitValue = ulonglongOf(n);
    if (!(n = item("MaxRetriesDownloadSegment")).isNull())
        maxRetriesDownloadSegment = uintOf(n);
    if (!(n = item("AutoMiniDiskSpaceAvailable")).isNull()) {
        const quint32 v = uintOf(n);
        autoMiniDiskSpaceAvailable = v == 0 ? 150 : v;
    }
    if (!(n = item("ServerRecordKey")).isNull())
        readHex(n, serverRecordKey, 32);
    if (!(n = item("ServerRecordIv")).isNull())
        readHex(n, serverRecordIv, 16);
}

void AppConfiguration::readProxy(const QDomElement &e)
{
    QDomNode n;
    if (!(n = e.namedItem(QStringLiteral("Enabled"))).isNull())
        proxyEnabled = flagOf(n);
    if (!(n = e.namedItem(QStringLiteral("AutoDetectProxy"))).isNull())
        proxyAutoDetect = flagOf(n);
    if (!(n = e.namedItem(QStringLiteral("ManualProxyPort"))).isNull())
        proxyPort = intOf(n);
    if (!(n = e.namedItem(QStringLiteral("ManualProxyType"))).isNull()) {
        const int v = intOf(n);
        proxyType = (v >= 1 && v <= 5) ? v : 2;
    }
    if (!(n = e.namedItem(QStringLiteral("Name"))).isNull())
        proxyName = valueOf(n);
    if (!(n = e.namedItem(QStringLiteral("Login"))).isNull())
        proxyLogin = valueOf(n);
    if (!(n = e.namedItem(QStringLiteral("Password"))).isNull())
        proxyPassword = valueOf(n);
}

void AppConfiguration::readFolders(const QDomElement &e)
{
    struct Text
    {
        const char *name;
        QString *member;
    };
    const Text texts[] = {
        {"Cache", &cacheFolder},
        {"Download", &downloadFolder},
        {"Destination", &destinationFolder},
        {"LastOpenNzbPath", &lastOpenNzbPath},
        {"ProgramToLaunch", &programToLaunch},
        {"ProgramToLaunchArgs", &programToLaunchArgs},
        {"Vlc", &vlc},
        {"TempExtractPreview", &tempExtractPreview},
    };
    for (const Text &t : texts) {
        const QDomNode n = e.namedItem(QLatin1String(t.name));
        if (!n.isNull())
            *t.member = valueOf(n);
    }
    const QDomNode n = e.namedItem(QStringLiteral("Destination_Enabled"));
    if (!n.isNull())
        destinationEnabled = flagOf(n);
}

void AppConfiguration::readLogs(const QDomElement &e)
{
    QDomNode n;
    if (!(n = e.namedItem(QStringLiteral("Log_Level"))).isNull()) {
        const int v = intOf(n);
        logLevel = (v >= 0 && v <= 6) ? v : 2;
    }
    if (!(n = e.namedItem(QStringLiteral("AutoDelete"))).isNull()) {
        const int v = intOf(n);
        logAutoDelete = (v >= 0 && v <= 2) ? v : 2;
    }
}

void AppConfiguration::readShutdown(const QDomElement &e)
{
    QDomNode n;
    if (!(n = e.namedItem(QStringLiteral("Saved"))).isNull())
        shutdownSaved = flagOf(n);
    if (!(n = e.namedItem(QStringLiteral("Type"))).isNull() && shutdownSaved) {
        const int v = intOf(n);
        shutdownType = (v >= 1 && v <= 5) ? v : 0;
    }
    if (!(n = e.namedItem(QStringLiteral("DateTime"))).isNull() && shutdownSaved && shutdownType == 5)
        shutdownDateTime = QDateTime::fromString(valueOf(n), QLatin1String(kDateTimeFormat));
}

void AppConfiguration::readLanguage(const QDomElement &e)
{
    const QDomNode n = e.namedItem(QStringLiteral("Name"));
    if (!n.isNull() && !valueOf(n).isEmpty())
        language = valueOf(n);
}

void AppConfiguration::readMail(const QDomElement &e)
{
    QDomNode n;
    if (!(n = e.namedItem(QStringLiteral("Mail_Enabled"))).isNull())
        mailEnabled = flagOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_Ssl"))).isNull())
        mailSsl = flagOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_Server"))).isNull())
        mailServer = valueOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_Port"))).isNull())
        mailPort = uintOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_User"))).isNull())
        mailUser = valueOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_Password"))).isNull())
        mailPassword = valueOf(n);
    if (!(n = e.namedItem(QStringLiteral("Mail_Recipients"))).isNull()) {
        mailRecipients.clear();
        const QStringList parts = valueOf(n).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            const QString address = part.trimmed();
            if (!mailRecipients.contains(address))
                mailRecipients.append(address);
        }
        if (mailRecipients.isEmpty() && !mailUser.isEmpty())
            mailRecipients.append(mailUser.trimmed());
    }
}

void AppConfiguration::readColumns(const QDomElement &e)
{
    for (int i = 0; i < ColumnCount; ++i) {
        const QDomNode shown = e.namedItem(QLatin1String(kColumnNames[i]));
        if (!shown.isNull())
            columnsShown[i] = flagOf(shown);
        const QDomNode pos = e.namedItem(QLatin1String(kColumnNames[i]) + QStringLiteral("_POS"));
        if (!pos.isNull())
            columnsPositions[i] = intOf(pos);
    }
}

// ---------------------------------------------------------------- save

bool AppConfiguration::writeConfigurationFile(const QByteArray &content, const QString &path)
{
    // Written beside the old file and renamed over it only when complete, so
    // a failed save leaves the previous file as it was. Owner-only: it holds
    // mail and proxy passwords.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(path, kOwnerOnlyFile);
    return true;
}

bool AppConfiguration::saveConfiguration()
{
    QMutexLocker saveLocker(&saveMutex);
    const QString path = getConfigurationFilePath();
    if (!ensureDataFolder())
        return false;
    const QVector<ScheduleEntry> schedule = snapshotSchedule();
    QByteArray content;
    {
        QMutexLocker locker(&settingsMutex);
        // Writing over a file that was never read, or that could not be read
        // nor set aside, would replace the user's settings with defaults.
        if (configurationUnreadable || (!fileKnown && QFileInfo::exists(path))) {
            lastError = tr("Failed to write configuration file %1").arg(path);
            return false;
        }
        content = buildDocument(schedule);
    }
    if (!writeConfigurationFile(content, path)) {
        setLastError(tr("Failed to write configuration file %1").arg(path));
        return false;
    }
    QMutexLocker locker(&settingsMutex);
    fileKnown = true;
    return true;
}

QVector<AppConfiguration::ScheduleEntry> AppConfiguration::snapshotSchedule()
{
    // The schedule is only changed in the GUI thread, which may hold the
    // scheduling mutex while it saves; a worker's save copies the blocks
    // under the mutex. The mutex is never held together with settingsMutex.
    const QCoreApplication *app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    QVector<ScheduleEntry> entries;
    if (!guiThread)
        schedulingMutex.lock();
    entries.reserve(schedulingBlocks.size());
    for (const SchedulingBlock *block : qAsConst(schedulingBlocks))
        entries.append({block->hour, block->minutes, block->day, block->action, block->argument});
    if (!guiThread)
        schedulingMutex.unlock();
    return entries;
}

// The end of <Auto>, the same in the first file and the save.
void AppConfiguration::writeAutoTail(QXmlStreamWriter &w, const QString &deleteExtensions) const
{
    writeFlag(w, "AutoServersStoppedWhenAppStarts", autoServersStoppedWhenAppStarts);
    writeFlag(w, "MoviesInfosTabEnabled", moviesInfosTabEnabled);
    writeFlag(w, "DecodeSegmentsInMemory", decodeSegmentsInMemory);
    writeFlag(w, "AlwaysKeepUnrarFiles", alwaysKeepUnrarFiles);
    writeNumber(w, "AutoSpeedLimit", autoSpeedLimit);
    writeNumber(w, "SocketTimeout", socketTimeout);
    writeNumber(w, "SocketTimeToReconnect", socketTimeToReconnect);
    writeText(w, "AutoDeleteFilesExtension", deleteExtensions);
    writeNumber(w, "ProcessPriority", processPriority);
    writeNumber(w, "DecodingPriority", decodingPriority);
    writeText(w, "WhatsNewVersion", whatsNewVersion);
    writeNumber(w, "SearchFontSize", searchFontSize);
    writeNumber(w, "BandwidthLimitSlider", bandwidthLimitSlider);
    writeNumber(w, "BandwidthLimitValue", bandwidthLimitValue);
    writeNumber(w, "MaxRetriesDownloadSegment", maxRetriesDownloadSegment);
    writeNumber(w, "AutoMiniDiskSpaceAvailable", autoMiniDiskSpaceAvailable);
    writeText(w, "ServerRecordKey", QString::fromLatin1(serverRecordKey.toHex()));
    writeText(w, "ServerRecordIv", QString::fromLatin1(serverRecordIv.toHex()));
}

void AppConfiguration::writeFolders(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Folders"));
    writeText(w, "Cache", cacheFolder);
    writeText(w, "Download", downloadFolder);
    writeText(w, "Destination", destinationFolder);
    writeFlag(w, "Destination_Enabled", destinationEnabled);
    writeText(w, "LastOpenNzbPath", lastOpenNzbPath);
    writeText(w, "ProgramToLaunch", programToLaunch);
    writeText(w, "ProgramToLaunchArgs", programToLaunchArgs);
    writeText(w, "Vlc", vlc);
    writeText(w, "TempExtractPreview", tempExtractPreview);
    w.writeEndElement();
}

void AppConfiguration::writeMail(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Mail"));
    writeFlag(w, "Mail_Enabled", mailEnabled);
    writeFlag(w, "Mail_Ssl", mailSsl);
    writeText(w, "Mail_Server", mailServer);
    writeNumber(w, "Mail_Port", mailPort);
    writeText(w, "Mail_User", mailUser);
    writeText(w, "Mail_Password", mailPassword);
    writeText(w, "Mail_Recipients", recipientsText(mailRecipients));
    w.writeEndElement();
}

void AppConfiguration::writeProxy(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Proxy"));
    writeFlag(w, "Enabled", proxyEnabled);
    writeFlag(w, "AutoDetectProxy", proxyAutoDetect);
    writeNumber(w, "ManualProxyPort", proxyPort);
    writeNumber(w, "ManualProxyType", proxyType);
    writeText(w, "Name", proxyName);
    writeText(w, "Login", proxyLogin);
    writeText(w, "Password", proxyPassword);
    w.writeEndElement();
}

void AppConfiguration::writeLogs(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Logs"));
    writeNumber(w, "Log_Level", logLevel);
    writeNumber(w, "AutoDelete", logAutoDelete);
    w.writeEndElement();
}

void AppConfiguration::writeShutdown(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Shutdown"));
    writeFlag(w, "Saved", shutdownSaved);
    writeNumber(w, "Type", shutdownType);
    writeText(w, "DateTime", dateTimeText(shutdownDateTime));
    w.writeEndElement();
}

void AppConfiguration::writeLanguage(QXmlStreamWriter &w) const
{
    w.writeStartElement(QStringLiteral("Language"));
    writeText(w, "Name", language);
    w.writeEndElement();
}

void AppConfiguration::writeColumns(QXmlStreamWriter &w, int count) const
{
    w.writeStartElement(QStringLiteral("DownloadListHideShowCol"));
    for (int i = 0; i < count; ++i)
        writeFlag(w, kColumnNames[i], columnsShown.value(i, true));
    for (int i = 0; i < count; ++i)
        w.writeTextElement(QLatin1String(kColumnNames[i]) + QStringLiteral("_POS"),
                           QString::number(columnsPositions[i]));
    w.writeEndElement();
}

QByteArray AppConfiguration::buildDocument(const QVector<ScheduleEntry> &schedule)
{
    return writeDocument([&](QXmlStreamWriter &w) {
        // Web
        const WebConfiguration &web = webConfiguration;
        w.writeStartElement(QStringLiteral("Web"));
        writeText(w, "HomePage", web.getHomePage());
        writeFlag(w, "HomePageLaunch", web.getHomePageLaunch());
        QStringList names = webConfiguration.getFavourites().keys();
        names.sort();
        for (const QString &name : names) {
            w.writeStartElement(QStringLiteral("Favourite"));
            writeText(w, "Fav_Name", name);
            writeText(w, "Fav_Url", webConfiguration.getFavourites().value(name));
            w.writeEndElement();
        }
        for (const QString &tab : webConfiguration.getRestoreTabs())
            writeText(w, "Restore_Tab", tab);
        writeFlag(w, "PluginsEnabled", web.getPluginsEnabled());
        writeFlag(w, "JavaEnabled", web.getJavaEnabled());
        writeFlag(w, "JavascriptEnabled", web.getJavascriptEnabled());
        writeFlag(w, "Web_Restore_Tabs_Enabled", web.getWebRestoreTabsEnabled());
        w.writeEndElement();

        // Destinations
        w.writeStartElement(QStringLiteral("Destinations"));
        QStringList labels = destinationConfiguration.destinations.keys();
        labels.sort();
        for (const QString &label : labels) {
            w.writeStartElement(QStringLiteral("Destination"));
            writeText(w, "Label", label);
            writeText(w, "Path", destinationConfiguration.destinations.value(label));
            w.writeEndElement();
        }
        w.writeEndElement();

        // WatchedFolder, one per folder
        for (int i = 0; i < watchedFolders.size(); ++i) {
            w.writeStartElement(QStringLiteral("WatchedFolder"));
            writeText(w, "Folder", watchedFolders.at(i));
            writeText(w, "Destination", watchedFoldersDestinations.value(i));
            writeFlag(w, "Enable", watchedFoldersEnabled);
            w.writeEndElement();
        }

        // Scheduling
        w.writeStartElement(QStringLiteral("Scheduling"));
        writeFlag(w, "SchedulingEnabled", schedulingEnabled);
        for (const ScheduleEntry &block : schedule) {
            w.writeStartElement(QStringLiteral("SchedulingBlock"));
            writeNumber(w, "Hour", block.hour);
            writeNumber(w, "Minutes", block.minutes);
            writeNumber(w, "Day", block.day);
            writeNumber(w, "Action", block.action);
            writeNumber(w, "Argument", block.argument);
            w.writeEndElement();
        }
        w.writeEndElement();

        // SearchIntellisense
        w.writeStartElement(QStringLiteral("SearchIntellisense"));
        for (const QString &search : qAsConst(searchIntellisense))
            writeText(w, "Search", search);
        w.writeEndElement();

        // Auto
        w.writeStartElement(QStringLiteral("Auto"));
        writeFlag(w, "MinimizeApplicationWhenCloseButtonClicked", minimizeApplicationWhenCloseButtonClicked);
        writeFlag(w, "StartPar2UnrarUnsplitWhenAllDownloadsFinished", startPar2UnrarUnsplitWhenAllDownloadsFinished);
        writeFlag(w, "AutoUnrar", autoUnrar);
        writeFlag(w, "AutoPar2", autoPar2);
        writeFlag(w, "AutoRarPasswordDetect", autoRarPasswordDetect);
        writeFlag(w, "AutoVideoPreview", autoVideoPreview);
        writeFlag(w, "RemoveNzbSuccessfullyDownloaded", removeNzbSuccessfullyDownloaded);
        writeFlag(w, "AutoSwitchDownloadTabNzbAdded", autoSwitchDownloadTabNzbAdded);
        writeFlag(w, "AutoUnsplit", autoUnsplit);
        writeFlag(w, "AutoDownloadNzb", autoDownloadNzb);
        writeFlag(w, "AutoSaveHistoNzb", autoSaveHistoNzb);
        writeFlag(w, "AutoKeepPar2Files", autoKeepPar2Files);
        writeFlag(w, "AutoSmartDownload", autoSmartDownload);
        writeFlag(w, "AutoRunAtSystemStartup", autoRunAtSystemStartup);
        writeFlag(w, "AutoMinimizeWhenLaunched", autoMinimizeWhenLaunched);
        writeFlag(w, "AutoPromptBeforeExiting", autoPromptBeforeExiting);
        writeFlag(w, "AutoNotificationsEnabled", autoNotificationsEnabled);
        writeFlag(w, "AutoCreateSubFolderInDestination", autoCreateSubFolderInDestination);
        writeFlag(w, "AutoDetectBandwidthLimit", autoDetectBandwidthLimit);
        writeFlag(w, "SoundTestInternetConnection", soundTestInternetConnection);
        writeFlag(w, "SoundDownloadEnds", soundDownloadEnds);
        writeAutoTail(w, autoDeleteFilesExtension);
        w.writeEndElement();

        writeProxy(w);
        writeFolders(w);
        writeLogs(w);
        writeShutdown(w);
        writeLanguage(w);
        writeMail(w);

        // DownloadListHideShowCol: all seven columns, so the estimated-time
        // column keeps its state across restarts like the others.
        writeColumns(w, ColumnCount);
    });
}

QByteArray AppConfiguration::buildFirstDocument()
{
    return writeDocument([&](QXmlStreamWriter &w) {
        const WebConfiguration &web = webConfiguration;
        w.writeStartElement(QStringLiteral("Web"));
        writeText(w, "HomePage", web.getHomePage());
        writeFlag(w, "PluginsEnabled", web.getPluginsEnabled());
        writeFlag(w, "JavaEnabled", web.getJavaEnabled());
        writeFlag(w, "JavascriptEnabled", web.getJavascriptEnabled());
        writeFlag(w, "Web_Restore_Tabs_Enabled", web.getWebRestoreTabsEnabled());
        w.writeEndElement();

        w.writeEmptyElement(QStringLiteral("Destinations"));

        w.writeStartElement(QStringLiteral("WatchedFolder"));
        writeText(w, "Folder", QString());
        writeText(w, "Destination", QString());
        writeFlag(w, "Enable", false);
        w.writeEndElement();

        w.writeStartElement(QStringLiteral("Scheduling"));
        writeFlag(w, "SchedulingEnabled", schedulingEnabled);
        w.writeEndElement();

        w.writeEmptyElement(QStringLiteral("SearchIntellisense"));

        w.writeStartElement(QStringLiteral("Auto"));
        writeFlag(w, "MinimizeApplicationWhenCloseButtonClicked", minimizeApplicationWhenCloseButtonClicked);
        writeFlag(w, "StartPar2UnrarUnsplitWhenAllDownloadsFinished", startPar2UnrarUnsplitWhenAllDownloadsFinished);
        writeFlag(w, "AutoUnrar", autoUnrar);
        writeFlag(w, "AutoUnsplit", autoUnsplit);
        writeFlag(w, "AutoPar2", autoPar2);
        writeFlag(w, "AutoRarPasswordDetect", autoRarPasswordDetect);
        writeFlag(w, "AutoVideoPreview", autoVideoPreview);
        writeFlag(w, "RemoveNzbSuccessfullyDownloaded", removeNzbSuccessfullyDownloaded);
        writeFlag(w, "AutoSmartDownload", autoSmartDownload);
        writeFlag(w, "AutoDownloadNzb", autoDownloadNzb);
        writeFlag(w, "AutoSaveHistoNzb", autoSaveHistoNzb);
        writeFlag(w, "AutoKeepPar2Files", autoKeepPar2Files);
        writeFlag(w, "AutoCreateSubFolderInDestination", autoCreateSubFolderInDestination);
        writeFlag(w, "AutoDetectBandwidthLimit", autoDetectBandwidthLimit);
        writeFlag(w, "AutoRunAtSystemStartup", autoRunAtSystemStartup);
        writeFlag(w, "AutoMinimizeWhenLaunched", autoMinimizeWhenLaunched);
        writeFlag(w, "AutoPromptBeforeExiting", autoPromptBeforeExiting);
        writeFlag(w, "AutoNotificationsEnabled", autoNotificationsEnabled);
        writeFlag(w, "AutoSwitchDownloadTabNzbAdded", autoSwitchDownloadTabNzbAdded);
        writeFlag(w, "SoundTestInternetConnection", soundTestInternetConnection);
        writeFlag(w, "SoundDownloadEnds", soundDownloadEnds);
        writeAutoTail(w, autoDeleteFilesExtension.trimmed());
        w.writeEndElement();

        writeFolders(w);
        writeMail(w);
        // The first file leaves out the estimated-time column.
        writeColumns(w, ColumnCount - 1);

        writeProxy(w);
        writeLogs(w);
        writeShutdown(w);
        writeLanguage(w);
    });
}

// ---------------------------------------------------------------- housekeeping

void AppConfiguration::cleanTemporaryFolders()
{
    // Queue records are only dropped when the queue was loaded and is empty;
    // without a load we cannot tell stale files from the user's queue.
    if (nzbsLoadedAtStart == 0) {
        const QDir nzbDir(getNzbFolder());
        const QStringList files = nzbDir.entryList(QDir::Files);
        for (const QString &name : files)
            QFile::remove(nzbDir.filePath(name));
    }

    if (getTempExtractPreview().isEmpty()) {
        // A private per-user base rather than the shared temporary folder,
        // where another user could plant the folders we delete or fill.
        const QString base = getPrivateTemporaryBase();
        if (QDir().mkpath(base))
            QFile::setPermissions(base, kOwnerOnlyFolder);
        setTempExtractPreview(base);
        saveConfiguration();
    }

    // The base may be any folder the user chose, even a shared one: only the
    // folders this program made there, as their markers prove, are removed.
    TempFolderMark::removeProgramFolders(getTempExtractPreview());
}

bool AppConfiguration::getDiskSpace(const QString &path, double &totalKiB, double &freeKiB)
{
    quint64 total = 0;
    quint64 available = 0;
    if (!DiskSpace::query(path, total, available))
        return false;
    totalKiB = double(total) / 1024.0;
    freeKiB = double(available) / 1024.0;
    return true;
}

void AppConfiguration::refreshDrives()
{
    QList<QFileInfo> drives;
    const QStringList roots = DiskSpace::volumeRoots();
    for (const QString &root : roots) {
        double total = 0;
        double available = 0;
        if (getDiskSpace(root, total, available))
            drives.append(QFileInfo(root));
    }
    driveList = drives;
}

void AppConfiguration::setRunAtSystemStartup(bool enabled)
{
    QString error;
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                         : QString();
    if (!Autostart::setEnabled(enabled, program, &error))
        setLastError(error);
    setAutoRunAtSystemStartup(enabled);
}

QString AppConfiguration::getVlcPath()
{
    QString path = getVlc();
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(QStringLiteral("vlc"));
        if (path.isEmpty())
            path = QStringLiteral("vlc");
        setVlcPath(path);
        saveConfiguration();
    }
    return path;
}

void AppConfiguration::setVlcPath(const QString &path)
{
    QMutexLocker locker(&settingsMutex);
    vlc = path;
}

QString AppConfiguration::getVlc() const
{
    QMutexLocker locker(&settingsMutex);
    return vlc;
}

// ---------------------------------------------------------------- schedule

ScheduledAction AppConfiguration::getScheduledActionAt(const QDateTime &moment)
{
    const int weekday = moment.date().dayOfWeek() - 1;
    const int minute = moment.time().hour() * 60 + moment.time().minute();
    ScheduledAction result;
    QMutexLocker locker(&schedulingMutex);
    for (const SchedulingBlock *block : qAsConst(schedulingBlocks)) {
        if ((block->day == SchedulingBlock::EveryDay || block->day == weekday)
            && block->minuteOfDay() == minute) {
            result.action = block->action;
            result.argument = block->argument;
            break;
        }
    }
    return result;
}

QList<ScheduledAction> AppConfiguration::getSchedulingBlocksOfDay(int day, const QTime &time)
{
    QList<ScheduledAction> result;
    if (day == SchedulingBlock::EveryDay)
        return result;
    const int limit = time.hour() * 60 + time.minute();
    QMutexLocker locker(&schedulingMutex);
    QList<const SchedulingBlock *> due;
    for (const SchedulingBlock *block : qAsConst(schedulingBlocks))
        if ((block->day == SchedulingBlock::EveryDay || block->day == day)
            && block->minuteOfDay() <= limit)
            due.append(block);
    // Stable, so blocks at the same minute keep their stored order.
    std::stable_sort(due.begin(), due.end(), [](const SchedulingBlock *a, const SchedulingBlock *b) {
        return a->minuteOfDay() < b->minuteOfDay();
    });
    for (const SchedulingBlock *block : qAsConst(due)) {
        ScheduledAction action;
        action.action = block->action;
        action.argument = block->argument;
        result.append(action);
    }
    return result;
}

ScheduledState AppConfiguration::getScheduledStateAt(const QDateTime &moment)
{
    QList<ScheduledAction> actions;
    const int today = moment.date().dayOfWeek() - 1;
    // The six preceding days, oldest first, then today up to the moment.
    for (int i = 1; i <= 6; ++i)
        actions += getSchedulingBlocksOfDay((today + i) % 7, QTime(23, 59));
    actions += getSchedulingBlocksOfDay(today, moment.time());

    ScheduledState state;
    bool stateFound = false;
    bool limitFound = false;
    for (int i = actions.size() - 1; i >= 0 && !(stateFound && limitFound); --i) {
        const ScheduledAction &a = actions.at(i);
        if ((a.action == SchedulingBlock::Pause || a.action == SchedulingBlock::Resume) && !stateFound) {
            state.state = a.action;
            stateFound = true;
        } else if (a.action == SchedulingBlock::SpeedLimit && !limitFound) {
            state.speedLimitSet = true;
            state.speedLimit = a.argument;
            limitFound = true;
        }
    }
    return state;
}

// ---------------------------------------------------------------- logs

bool AppConfiguration::initLogs()
{
    const int level = getLogLevel();
    const int autoDelete = getLogAutoDelete();
    QsLogging::Logger::getInstance().setLevel(level);

    const QString folder = getLogsFolder();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        setLastError(tr("Failed to create directory %1").arg(folder));
        return false;
    }

    const QDateTime now = QDateTime::currentDateTime();
    if (autoDelete == 1 || autoDelete == 2) {
        const QDir dir(folder);
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            // The creation time; the modification time when the system does
            // not know it or it is earlier (a copied-in old log).
            QDateTime created = file.lastModified();
            const QDateTime birth = file.birthTime();
            if (birth.isValid() && birth < created)
                created = birth;
            const QDateTime limit = autoDelete == 1 ? created.addDays(7) : created.addMonths(1);
            if (now >= limit)
                QFile::remove(file.filePath());
        }
    }

    {
        QMutexLocker locker(&settingsMutex);
        currentLogFileName = now.toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss")) + QStringLiteral(".log");
    }
    if (level != QsLogging::OffLevel)
        attachLogFile();
    return true;
}

void AppConfiguration::attachLogFile()
{
    const QString name = getCurrentLogFileName();
    if (logDestination || name.isEmpty())
        return;
    logDestination = QsLogging::createFileDestination(getLogsFolder() + sep() + name);
    if (logDestination)
        QsLogging::Logger::getInstance().attachDestination(logDestination);
}

void AppConfiguration::setLogLevel(int level)
{
    {
        QMutexLocker locker(&settingsMutex);
        logLevel = level;
    }
    if (level != QsLogging::OffLevel)
        attachLogFile();
    QsLogging::Logger::getInstance().setLevel(level);
}

QString AppConfiguration::getCurrentLogFileName() const
{
    QMutexLocker locker(&settingsMutex);
    return currentLogFileName;
}
