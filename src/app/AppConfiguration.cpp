#include "app/AppConfiguration.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>
#include <limits>

#include "app/ConfigurationFile.h"
#include "app/OrderedWorker.h"
#include "app/PlayerLookup.h"
#include "app/ScheduleLookup.h"
#include "app/SecretText.h"
#include "app/SettingCodecs.h"
#include "app/TemporaryFolders.h"
#include "platform/Autostart.h"
#include "platform/SecretStore.h"

using namespace SettingCodecs;

namespace {

// Built-in defaults of the server-record cipher; the settings may replace them.
const char kDefaultServerRecordKey[] = "2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d";
const char kDefaultServerRecordIv[] = "2d5451824e4bfe93ed6ba11b0efd6b63";

const char kDataFolderName[] = "Gravelwick_Plus";
const char kConfigurationFileName[] = "Gravelwick_Plus.cfg";
// The last file that was read or written whole, beside the file itself.
const char kGoodCopySuffix[] = ".good";

const QFileDevice::Permissions kOwnerOnlyFolder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

const char* const kColumnNames[AppConfiguration::ColumnCount] = {
        "Subject", "Progress", "Size", "FileDate", "Destination", "Messages", "EstimatedDlTime"};

QString sep()
{
    return QString(QDir::separator());
}

// ---- reading helpers: the value of an element is its first child's value
QString valueOf(const QDomNode& node)
{
    return node.firstChild().nodeValue();
}

bool flagOf(const QDomNode& node)
{
    return valueOf(node) == QLatin1String("1");
}

int intOf(const QDomNode& node)
{
    return numberOf<int>(valueOf(node));
}

quint64 ulonglongOf(const QDomNode& node)
{
    return numberOf<quint64>(valueOf(node));
}

// ---- writing helpers
void writeFlag(QXmlStreamWriter& w, const char* name, bool v)
{
    w.writeTextElement(QLatin1String(name), v ? QStringLiteral("1") : QStringLiteral("0"));
}

void writeText(QXmlStreamWriter& w, const char* name, const QString& v)
{
    w.writeTextElement(QLatin1String(name), v);
}

template <typename T>
void writeNumber(QXmlStreamWriter& w, const char* name, T v)
{
    w.writeTextElement(QLatin1String(name), QString::number(v));
}

// An indented document under the root element; body writes the sections.
QByteArray writeDocument(const std::function<void(QXmlStreamWriter&)>& body)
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

// Sections after the list sections, in each document's order. The first file
// has always had its own order; readers match sections by name.
const char* const kSavedSections[] = {"Auto",     "Proxy",    "Folders", "Logs",
                                      "Shutdown", "Language", "Mail",    "DownloadListHideShowCol"};
const char* const kFirstFileSections[] = {"Auto",  "Folders", "Mail",     "DownloadListHideShowCol",
                                          "Proxy", "Logs",    "Shutdown", "Language"};
const char kColumnsSection[] = "DownloadListHideShowCol";

// The first file has always begun <Auto> with its switches in this order; the
// rest of the section follows the table, as a save does.
const char* const kFirstFileAutoSwitches[] = {"MinimizeApplicationWhenCloseButtonClicked",
                                              "StartPar2UnrarUnsplitWhenAllDownloadsFinished",
                                              "AutoUnrar",
                                              "AutoUnsplit",
                                              "AutoPar2",
                                              "AutoRarPasswordDetect",
                                              "AutoVideoPreview",
                                              "RemoveNzbSuccessfullyDownloaded",
                                              "AutoSmartDownload",
                                              "AutoDownloadNzb",
                                              "AutoSaveHistoNzb",
                                              "AutoKeepPar2Files",
                                              "AutoCreateSubFolderInDestination",
                                              "AutoDetectBandwidthLimit",
                                              "AutoRunAtSystemStartup",
                                              "AutoMinimizeWhenLaunched",
                                              "AutoPromptBeforeExiting",
                                              "AutoNotificationsEnabled",
                                              "AutoSwitchDownloadTabNzbAdded",
                                              "SoundTestInternetConnection",
                                              "SoundDownloadEnds"};

int firstFileRank(const char* section, const char* element)
{
    const int count = int(sizeof(kFirstFileAutoSwitches) / sizeof(kFirstFileAutoSwitches[0]));
    if (qstrcmp(section, "Auto") != 0)
        return count;
    for (int i = 0; i < count; ++i)
        if (qstrcmp(element, kFirstFileAutoSwitches[i]) == 0)
            return i;
    return count;
}

}  // namespace

struct AppConfiguration::Setting
{
    const char* section;
    const char* element;
    Codec codec;
};

// Every scalar and text setting of the file, in the order a save writes them.
// Rows of one section are read in this order too, which matters where one
// element's rule looks at another (Shutdown, Mail).
const std::vector<AppConfiguration::Setting>& AppConfiguration::settings()
{
    using C = AppConfiguration;
    // A password: in the user's keyring when one runs, else encrypted with
    // the record key; never in clear text. A clear value of an older file is
    // taken once and the file is rewritten.
    const auto secret = [](Member<QString> m, Member<SecretSlot> slotOf, const char* name) -> Codec {
        Codec codec;
        codec.reset = [=](C& c) {
            c.*m = QString();
            c.*slotOf = SecretSlot();
        };
        codec.read = [=](C& c, const QString& t) {
            (c.*slotOf).raw = t;
            c.*m = QString();
            return true;
        };
        codec.resolve = [=](C& c) {
            SecretSlot& slot = c.*slotOf;
            const QString raw = slot.raw;
            slot.raw.clear();
            if (raw.isEmpty())
                return;
            if (raw == QLatin1String(SecretText::kKeyringMark)) {
                slot.inKeyring = true;
                QString value;
                if (c.secretStore && c.secretStore->isAvailable() &&
                    c.secretStore->readSecret(c.secretKey(name), &value)) {
                    c.*m = value;
                    slot.synced = value;
                    slot.hasSynced = true;
                } else {
                    // Kept as a reference until the user types a new one.
                    slot.unresolved = true;
                }
                return;
            }
            QString value;
            if (SecretText::decrypt(raw, c.serverRecordKey, &value)) {
                c.*m = value;
                return;
            }
            c.*m = raw;
            c.secretsToRewrite = true;
        };
        // The keyring is only asked in sync; write tells what the file holds
        // from what the keyring is known to hold.
        codec.write = [=](const C& c, bool firstFile) -> QString {
            const QString value = c.*m;
            SecretSlot& slot = const_cast<C&>(c).*slotOf;
            if (firstFile)
                return QString();
            if (slot.unresolved && value.isEmpty())
                return QLatin1String(SecretText::kKeyringMark);
            slot.unresolved = false;
            if (value.isEmpty())
                return QString();
            if (slot.inKeyring && slot.hasSynced && slot.synced == value)
                return QLatin1String(SecretText::kKeyringMark);
            return SecretText::encrypt(value, c.serverRecordKey);
        };
        codec.sync = [=](C& c) -> bool {
            QString value;
            SecretSlot slot;
            SecretStore* store = nullptr;
            QString key;
            {
                QMutexLocker locker(&c.settingsMutex);
                value = c.*m;
                slot = c.*slotOf;
                store = c.secretStore;
                key = c.secretKey(name);
            }
            if (slot.unresolved && value.isEmpty())
                return false;
            const bool available = store && store->isAvailable();
            if (value.isEmpty()) {
                if (slot.inKeyring && available)
                    store->deleteSecret(key);
                QMutexLocker locker(&c.settingsMutex);
                if ((c.*m).isEmpty()) {
                    (c.*slotOf).inKeyring = false;
                    (c.*slotOf).hasSynced = false;
                }
                return false;
            }
            if (!available || (slot.inKeyring && slot.hasSynced && slot.synced == value))
                return false;
            if (!store->writeSecret(key, value))
                return false;  // the file keeps it encrypted
            QMutexLocker locker(&c.settingsMutex);
            SecretSlot& now = c.*slotOf;
            now.inKeyring = true;
            now.synced = value;
            now.hasSynced = true;
            return true;
        };
        return codec;
    };
    static const std::vector<Setting> table = {
            {"Scheduling", "SchedulingEnabled", flag(&C::schedulingEnabled, false)},

            {"Auto", "MinimizeApplicationWhenCloseButtonClicked",
             flag(&C::minimizeApplicationWhenCloseButtonClicked, false)},
            {"Auto", "StartPar2UnrarUnsplitWhenAllDownloadsFinished",
             flag(&C::startPar2UnrarUnsplitWhenAllDownloadsFinished, false)},
            {"Auto", "AutoUnrar", flag(&C::autoUnrar, true)},
            {"Auto", "AutoPar2", flag(&C::autoPar2, true)},
            {"Auto", "AutoRarPasswordDetect", flag(&C::autoRarPasswordDetect, true)},
            {"Auto", "AutoVideoPreview", flag(&C::autoVideoPreview, true)},
            {"Auto", "RemoveNzbSuccessfullyDownloaded", flag(&C::removeNzbSuccessfullyDownloaded, false)},
            {"Auto", "AutoSwitchDownloadTabNzbAdded", flag(&C::autoSwitchDownloadTabNzbAdded, false)},
            {"Auto", "AutoUnsplit", flag(&C::autoUnsplit, true)},
            {"Auto", "AutoDownloadNzb", flag(&C::autoDownloadNzb, false)},
            {"Auto", "AutoSaveHistoNzb", flag(&C::autoSaveHistoNzb, false)},
            {"Auto", "AutoKeepPar2Files", flag(&C::autoKeepPar2Files, false)},
            {"Auto", "AutoSmartDownload", flag(&C::autoSmartDownload, true)},
            {"Auto", "AutoRunAtSystemStartup", flag(&C::autoRunAtSystemStartup, false)},
            {"Auto", "AutoMinimizeWhenLaunched", flag(&C::autoMinimizeWhenLaunched, false)},
            {"Auto", "AutoPromptBeforeExiting", flag(&C::autoPromptBeforeExiting, true)},
            {"Auto", "AutoNotificationsEnabled", flag(&C::autoNotificationsEnabled, true)},
            {"Auto", "AutoCreateSubFolderInDestination", flag(&C::autoCreateSubFolderInDestination, true)},
            {"Auto", "AutoDetectBandwidthLimit", flag(&C::autoDetectBandwidthLimit, true)},
            {"Auto", "SoundTestInternetConnection", flag(&C::soundTestInternetConnection, false)},
            {"Auto", "SoundDownloadEnds", flag(&C::soundDownloadEnds, false)},
            {"Auto", "AutoServersStoppedWhenAppStarts", flag(&C::autoServersStoppedWhenAppStarts, false)},
            {"Auto", "MoviesInfosTabEnabled", flag(&C::moviesInfosTabEnabled, true)},
            {"Auto", "DecodeSegmentsInMemory", flag(&C::decodeSegmentsInMemory, false)},
            {"Auto", "AlwaysKeepUnrarFiles", flag(&C::alwaysKeepUnrarFiles, false)},
            {"Auto", "AutoSpeedLimit", number(&C::autoSpeedLimit, 0, 0, 99999)},
            {"Auto", "SocketTimeout", number(&C::socketTimeout, 30, 2, 30)},
            {"Auto", "SocketTimeToReconnect", number(&C::socketTimeToReconnect, 1, 1, 30)},
            {"Auto", "AutoDeleteFilesExtension",
             text(&C::autoDeleteFilesExtension, QString(), TextRule::Trimmed)},
            {"Auto", "ProcessPriority", number(&C::processPriority, 2, 0, 3)},
            {"Auto", "DecodingPriority", number(&C::decodingPriority, 0, 0, 2)},
            {"Auto", "WhatsNewVersion", text(&C::whatsNewVersion, QStringLiteral("1.0.0"))},
            {"Auto", "SearchFontSize", number(&C::searchFontSize, 0, 0, 6)},
            {"Auto", "BandwidthLimitSlider", number(&C::bandwidthLimitSlider, 4, 1, 4)},
            {"Auto", "BandwidthLimitValue",
             number(&C::bandwidthLimitValue, 0, 0, std::numeric_limits<quint64>::max())},
            {"Auto", "MaxRetriesDownloadSegment", number(&C::maxRetriesDownloadSegment, 5, 0, 1000)},
            {"Auto", "AutoMiniDiskSpaceAvailable",
             // Only 0 means unset: a smaller minimum written in the file is kept,
             // though the settings dialog never stores one below 150.
             number(&C::autoMiniDiskSpaceAvailable, 150, 1, std::numeric_limits<quint32>::max())},
            // AES-256 key and IV of the server record files
            {"Auto", "ServerRecordKey", hex(&C::serverRecordKey, kDefaultServerRecordKey, 32)},
            {"Auto", "ServerRecordIv", hex(&C::serverRecordIv, kDefaultServerRecordIv, 16)},
            // No maker's server by default: the version check stays off until one is set.
            {"Auto", "UpdateServerHost", text(&C::updateServerHost, QString(), TextRule::Trimmed)},
            {"Auto", "InternetProbeUrl",
             text(&C::internetProbeUrl, QStringLiteral("https://www.example.com/"))},

            {"Auto", "ImdbBaseUrl",
             text(&C::imdbBaseUrl, QStringLiteral("https://mymovieapi.com/"), TextRule::Trimmed)},
            {"Auto", "RottenTomatoesBaseUrl",
             text(&C::rottenTomatoesBaseUrl,
                  QStringLiteral("https://api.rottentomatoes.com/api/public/v1.0/movies.json"),
                  TextRule::Trimmed)},
            {"Auto", "RottenTomatoesApiKey", text(&C::rottenTomatoesApiKey, QString(), TextRule::Trimmed)},
            {"Auto", "AllocineBaseUrl",
             text(&C::allocineBaseUrl, QStringLiteral("https://api.allocine.fr/rest/v3/"),
                  TextRule::Trimmed)},
            {"Auto", "AllocinePartnerCode", text(&C::allocinePartnerCode, QString(), TextRule::Trimmed)},
            {"Auto", "ImageSearchBaseUrl",
             text(&C::imageSearchBaseUrl, QStringLiteral("https://ajax.googleapis.com"), TextRule::Trimmed)},
            {"Auto", "BinSearchUrl",
             text(&C::binSearchUrl, QStringLiteral("https://www.binsearch.info/"), TextRule::Trimmed)},
            {"Auto", "NzbIndexUrl",
             text(&C::nzbIndexUrl, QStringLiteral("https://www.nzbindex.com/rss/"), TextRule::Trimmed)},
            {"Auto", "NzbCcUrl", text(&C::nzbCcUrl, QStringLiteral("http://nzb.cc/"), TextRule::Trimmed)},

            {"Proxy", "Enabled", flag(&C::proxyEnabled, false)},
            {"Proxy", "AutoDetectProxy", flag(&C::proxyAutoDetect, false)},
            {"Proxy", "ManualProxyPort", number(&C::proxyPort, 8080, 1, 65535)},
            {"Proxy", "ManualProxyType", number(&C::proxyType, 1, 1, 5)},
            {"Proxy", "Name", text(&C::proxyName)},
            {"Proxy", "Login", text(&C::proxyLogin)},
            {"Proxy", "Password", secret(&C::proxyPassword, &C::proxyPasswordSlot, "Proxy/Password")},

            {"Folders", "Cache", folder(&C::cacheFolder, "Cache")},
            {"Folders", "Download", folder(&C::downloadFolder, "Download")},
            {"Folders", "Destination", folder(&C::destinationFolder, "Destination")},
            {"Folders", "Destination_Enabled", flag(&C::destinationEnabled, true)},
            {"Folders", "LastOpenNzbPath", text(&C::lastOpenNzbPath)},
            {"Folders", "ProgramToLaunch", text(&C::programToLaunch)},
            {"Folders", "ProgramToLaunchArgs", text(&C::programToLaunchArgs)},
            {"Folders", "Vlc", text(&C::vlc)},
            {"Folders", "TempExtractPreview", text(&C::tempExtractPreview)},

            {"Logs", "Log_Level", number(&C::logLevel, 2, 0, 6)},
            {"Logs", "AutoDelete", number(&C::logAutoDelete, 2, 0, 2)},

            // The type counts only for a kept choice, the moment only for type 5.
            {"Shutdown", "Saved", flag(&C::shutdownSaved, false)},
            {"Shutdown", "Type",
             readOnlyWhen([](const C& c) { return c.shutdownSaved; }, number(&C::shutdownType, 0, 1, 5))},
            {"Shutdown", "DateTime",
             readOnlyWhen([](const C& c) { return c.shutdownSaved && c.shutdownType == 5; },
                          dateTime(&C::shutdownDateTime))},

            {"Language", "Name", text(&C::language, QString(), TextRule::KeptWhenEmpty)},

            {"Mail", "Mail_Enabled", flag(&C::mailEnabled, false)},
            {"Mail", "Mail_Ssl", flag(&C::mailSsl, false)},
            {"Mail", "Mail_Server", text(&C::mailServer)},
            {"Mail", "Mail_Port", number(&C::mailPort, 25, 1, 65535)},
            {"Mail", "Mail_User", text(&C::mailUser)},
            {"Mail", "Mail_Password", secret(&C::mailPassword, &C::mailPasswordSlot, "Mail/Mail_Password")},
            {"Mail", "Mail_Recipients", recipients(&C::mailRecipients, &C::mailUser)},
    };
    return table;
}

AppConfiguration* AppConfiguration::getInstance()
{
    static AppConfiguration instance;
    return &instance;
}

AppConfiguration::AppConfiguration()
    : QObject(nullptr), saveWrites(std::make_unique<OrderedWorker>()), secretStore(SecretStore::system())
{
    destinationConfiguration.setGuard(&settingsMutex);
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
        // The user's data is there (a read-only mount, lost permissions):
        // the start-up says which folder is used instead.
        if (!usePortable)
            unwritableDataFolder = portable;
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
        dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/Kovrane/Gravelwick_Plus");
    }

    // After the data folder, which the default folders lie in.
    for (const Setting& s : settings())
        s.codec.reset(*this);
}

AppConfiguration::~AppConfiguration()
{
    // Its writes land before the store goes.
    saveWrites.reset();
}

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
    return TemporaryFolders::privateBase();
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

void AppConfiguration::setLastError(const QString& text)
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

// ---------------------------------------------------------------- load

namespace {

// Puts text in place of the text of <element> in <section> of a saved
// document; the texts a save writes there need no escaping.
void replaceElementText(QByteArray* content, const char* section, const char* element, const QString& text)
{
    const QByteArray sectionStart = '<' + QByteArray(section) + '>';
    const QByteArray sectionEnd = "</" + QByteArray(section) + '>';
    const QByteArray start = '<' + QByteArray(element) + '>';
    const QByteArray end = "</" + QByteArray(element) + '>';
    const int from = content->indexOf(sectionStart);
    const int to = content->indexOf(sectionEnd, from);
    if (from < 0 || to < 0)
        return;
    const int at = content->indexOf(start, from);
    if (at < 0 || at > to)
        return;
    const int textStart = at + start.size();
    const int textEnd = content->indexOf(end, textStart);
    if (textEnd < 0 || textEnd > to)
        return;
    content->replace(textStart, textEnd - textStart, text.toUtf8());
}

}  // namespace

QString AppConfiguration::getGoodCopyPath() const
{
    return getConfigurationFilePath() + QLatin1String(kGoodCopySuffix);
}

void AppConfiguration::keepGoodCopy(const QByteArray& content)
{
    // Atomic like the file itself: a crash while it is written leaves the
    // previous good copy.
    const QString path = getGoodCopyPath();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly)) {
        const QByteArray held = current.readAll();
        const bool same = current.error() == QFileDevice::NoError && held == content;
        current.close();
        if (same)
            return;
    }
    if (!writeConfigurationFile(content, path)) {
        QMutexLocker locker(&settingsMutex);
        loadWarnings << tr("The last good copy of the settings could not be written to %1").arg(path);
    }
}

void AppConfiguration::loadConfiguration()
{
    // A save still on its way would land over what is read now.
    waitForSaves();
    {
        QMutexLocker locker(&settingsMutex);
        fileKnown = true;
        loadNotices.clear();
        loadWarnings.clear();
        restoredFromGoodCopy = false;
        startedFromDefaults = false;
    }
    if (!ensureDataFolder())
        return;

    const QString path = getConfigurationFilePath();

    // Only a missing file is replaced by the first file: one that exists but
    // cannot be read must not be truncated.
    bool firstFile = false;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        QByteArray first;
        {
            QMutexLocker locker(&settingsMutex);
            first = buildDocument(Document::First, {});
        }
        if (!writeConfigurationFile(first, path))
            setLastError(tr("Failed to create configuration file %1").arg(path));
        firstFile = true;
    }

    QDomDocument document(QStringLiteral("config"));
    QByteArray content;
    QString detail;
    if (ConfigurationFile::read(path, &document, &content, &detail)) {
        {
            QMutexLocker locker(&settingsMutex);
            configurationUnreadable = false;
        }
        applyDocument(document);
        // The first file holds nothing of the user's: an older good copy is
        // worth more than it.
        if (!firstFile)
            keepGoodCopy(content);
        return;
    }

    setLastError(tr("Failed to open configuration file %1").arg(configurationFileName()));
    QString setAside;
    bool unreadableLeft = false;
    if (QFileInfo(path).isFile()) {
        // Keep the user's file out of the way of the next save, under a
        // name that tells what happened.
        const QString target = path + QStringLiteral(".bad-") +
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        if (QFile::rename(path, target))
            setAside = target;
        else
            unreadableLeft = true;
    } else if (QFileInfo::exists(path)) {
        unreadableLeft = true;
    }
    {
        QMutexLocker locker(&settingsMutex);
        configurationErrorDetail = detail;
        setAsideConfigurationFile = setAside;
        configurationUnreadable = unreadableLeft;
    }
    const QString damaged = setAside.isEmpty()
                                    ? tr("The settings file %1 could not be read (%2) and could not be "
                                         "moved aside; settings will not be saved over it.")
                                              .arg(path, detail)
                                    : tr("The settings file %1 could not be read (%2); it was kept as %3.")
                                              .arg(path, detail, setAside);

    // The last good copy, when there is one that reads, takes the file's place.
    const QString goodPath = getGoodCopyPath();
    QDomDocument good(QStringLiteral("config"));
    QByteArray goodContent;
    QString goodError;
    if (QFileInfo::exists(goodPath) && ConfigurationFile::read(goodPath, &good, &goodContent, &goodError)) {
        const QString when = QFileInfo(goodPath).lastModified().toString(QLatin1String(kDateTimeFormat));
        applyDocument(good);
        if (!unreadableLeft && !writeConfigurationFile(goodContent, path))
            setLastError(tr("Failed to write configuration file %1").arg(path));
        QMutexLocker locker(&settingsMutex);
        restoredFromGoodCopy = true;
        loadNotices << damaged + QLatin1Char(' ') +
                               tr("The settings were restored from their last good copy of %1.").arg(when);
        return;
    }
    if (unreadableLeft) {
        QMutexLocker locker(&settingsMutex);
        loadNotices << damaged;
        return;
    }

    // Nothing of the user's settings is left to read: defaults, said so.
    QByteArray first;
    {
        QMutexLocker locker(&settingsMutex);
        first = buildDocument(Document::First, {});
    }
    QDomDocument defaults(QStringLiteral("config"));
    defaults.setContent(first);
    if (!writeConfigurationFile(first, path))
        setLastError(tr("Failed to create configuration file %1").arg(path));
    applyDocument(defaults);
    QMutexLocker locker(&settingsMutex);
    startedFromDefaults = true;
    loadNotices << damaged + QLatin1Char(' ') +
                           tr("No good copy of the settings was found: every setting is at its default.");
}

void AppConfiguration::applyDocument(const QDomDocument& document)
{
    bool rewrite;
    {
        QMutexLocker locker(&settingsMutex);
        secretsToRewrite = false;
        readDocumentRoot(document.documentElement());
        for (const Setting& s : settings())
            if (s.codec.resolve)
                s.codec.resolve(*this);
        loaded = true;
        rewrite = secretsToRewrite;
        secretsToRewrite = false;
    }
    // A password found in clear text does not stay so on disk.
    if (rewrite)
        saveConfiguration();
}

QStringList AppConfiguration::getLoadNotices() const
{
    QMutexLocker locker(&settingsMutex);
    return loadNotices;
}

QStringList AppConfiguration::getLoadWarnings() const
{
    QMutexLocker locker(&settingsMutex);
    return loadWarnings;
}

bool AppConfiguration::wasRestoredFromGoodCopy() const
{
    QMutexLocker locker(&settingsMutex);
    return restoredFromGoodCopy;
}

bool AppConfiguration::hasStartedFromDefaults() const
{
    QMutexLocker locker(&settingsMutex);
    return startedFromDefaults;
}

void AppConfiguration::setSecretStore(SecretStore* store)
{
    QMutexLocker locker(&settingsMutex);
    secretStore = store;
}

QString AppConfiguration::secretKey(const char* name) const
{
    // Per data folder: two program folders keep their own passwords.
    return dataFolder + QLatin1Char('/') + QLatin1String(name);
}

void AppConfiguration::readDocumentRoot(const QDomElement& root)
{
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement e = node.toElement();
        readSettings(e);
        const QString name = e.nodeName();
        if (name == QLatin1String("Web"))
            readWeb(e);
        else if (name == QLatin1String("Destinations"))
            readDestinations(e);
        else if (name == QLatin1String("WatchedFolder"))
            readWatchedFolder(e);
        else if (name == QLatin1String("Scheduling"))
            readSchedulingBlocks(e);
        else if (name == QLatin1String("SearchIntellisense"))
            readSearchIntellisense(e);
        else if (name == QLatin1String(kColumnsSection))
            readColumns(e);
    }
}

// The table's settings of this section: each element is found by name, the
// first of that name counts, and a missing one keeps its member as it was.
void AppConfiguration::readSettings(const QDomElement& section)
{
    const QString name = section.nodeName();
    for (const Setting& s : settings()) {
        if (name != QLatin1String(s.section))
            continue;
        const QDomNode n = section.namedItem(QLatin1String(s.element));
        if (n.isNull() || s.codec.read(*this, valueOf(n)))
            continue;
        // One line per key; the value itself may be a secret.
        s.codec.reset(*this);
        loadWarnings << tr("Setting %1/%2 in %3 could not be read or is out of range; its default is used")
                                .arg(QLatin1String(s.section), QLatin1String(s.element),
                                     configurationFileName());
    }
}

// ---- sections of lists and records

void AppConfiguration::readWeb(const QDomElement& e)
{
    WebConfiguration& web = webConfiguration;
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

void AppConfiguration::readDestinations(const QDomElement& e)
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

void AppConfiguration::readWatchedFolder(const QDomElement& e)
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

// The blocks of <Scheduling>; its switch is in the settings table.
void AppConfiguration::readSchedulingBlocks(const QDomElement& e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.nodeName() != QLatin1String("SchedulingBlock") || n.childNodes().count() != 5)
            continue;
        auto* block = new SchedulingBlock();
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

void AppConfiguration::readSearchIntellisense(const QDomElement& e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.nodeName() == QLatin1String("Search"))
            searchIntellisense.append(valueOf(n));
}

void AppConfiguration::readColumns(const QDomElement& e)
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

bool AppConfiguration::writeConfigurationFile(const QByteArray& content, const QString& path)
{
    return ConfigurationFile::write(content, path);
}

quint64 AppConfiguration::postSave(const std::shared_ptr<bool>& saved)
{
    // Documents are taken and posted in one order, so the file ends as the
    // last save left the store.
    QMutexLocker saveLocker(&saveMutex);
    const QString path = getConfigurationFilePath();
    if (!ensureDataFolder())
        return 0;
    const QVector<ScheduleEntry> schedule = snapshotSchedule();
    QByteArray content;
    {
        QMutexLocker locker(&settingsMutex);
        // Writing over a file that was never read, or that could not be read
        // nor set aside, would replace the user's settings with defaults.
        if (configurationUnreadable || (!fileKnown && QFileInfo::exists(path))) {
            lastError = tr("Failed to write configuration file %1").arg(path);
            return 0;
        }
        content = buildDocument(Document::Saved, schedule);
    }
    return saveWrites->post([this, content, path, saved]() { writeSaved(content, path, saved.get()); });
}

void AppConfiguration::writeSaved(QByteArray content, const QString& path, bool* saved)
{
    // Passwords go to the keyring here, off the caller's thread and outside
    // the settings lock: the window keeps reading settings meanwhile. Only
    // their elements change; the lists the window edits are not read here.
    for (const Setting& s : settings()) {
        if (!s.codec.sync || !s.codec.sync(*this))
            continue;
        QString text;
        {
            QMutexLocker locker(&settingsMutex);
            text = s.codec.write(*this, false);
        }
        replaceElementText(&content, s.section, s.element, text);
    }
    if (!writeConfigurationFile(content, path)) {
        setLastError(tr("Failed to write configuration file %1").arg(path));
        *saved = false;
        return;
    }
    keepGoodCopy(content);
    QMutexLocker locker(&settingsMutex);
    fileKnown = true;
    *saved = true;
}

bool AppConfiguration::saveConfiguration()
{
    const auto saved = std::make_shared<bool>(false);
    const quint64 ticket = postSave(saved);
    if (ticket == 0)
        return false;
    saveWrites->waitFor(ticket);
    return *saved;
}

void AppConfiguration::saveConfigurationInBackground(QObject* context,
                                                     std::function<void(bool saved, QString error)> done)
{
    const auto saved = std::make_shared<bool>(false);
    const quint64 ticket = postSave(saved);
    if (!done)
        return;
    const QPointer<QObject> receiver(context);
    const auto report = [this, receiver, done, saved]() {
        const bool ok = *saved;
        const QString error = ok ? QString() : getLastError();
        QMetaObject::invokeMethod(
                receiver ? receiver.data() : this,
                [receiver, done, ok, error, hadReceiver = !receiver.isNull()]() {
                    if (hadReceiver && !receiver)
                        return;
                    done(ok, error);
                },
                Qt::QueuedConnection);
    };
    if (ticket == 0)
        report();
    else
        saveWrites->post(report);
}

bool AppConfiguration::waitForSaves(int timeoutMs)
{
    return saveWrites->waitForAll(timeoutMs);
}

QVector<AppConfiguration::ScheduleEntry> AppConfiguration::snapshotSchedule()
{
    // The schedule is only changed in the GUI thread, which may hold the
    // scheduling mutex while it saves; a worker's save copies the blocks
    // under the mutex. The mutex is never held together with settingsMutex.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    QVector<ScheduleEntry> entries;
    if (!guiThread)
        schedulingMutex.lock();
    entries.reserve(schedulingBlocks.size());
    for (const SchedulingBlock* block : qAsConst(schedulingBlocks))
        entries.append({block->hour, block->minutes, block->day, block->action, block->argument});
    if (!guiThread)
        schedulingMutex.unlock();
    return entries;
}

// ---- writing the documents

// A save writes what the store holds; the first file holds the settings and
// empty list sections, with one empty watched folder.
QByteArray AppConfiguration::buildDocument(Document document, const QVector<ScheduleEntry>& schedule)
{
    return writeDocument([&](QXmlStreamWriter& w) {
        writeWeb(w, document);
        writeDestinations(w, document);
        writeWatchedFolders(w, document);
        writeScheduling(w, document, schedule);
        writeSearchIntellisense(w, document);
        const auto& sections = document == Document::First ? kFirstFileSections : kSavedSections;
        for (const char* section : sections) {
            if (qstrcmp(section, kColumnsSection) == 0) {
                writeColumns(w, document);
                continue;
            }
            w.writeStartElement(QLatin1String(section));
            writeSettings(w, QLatin1String(section), document);
            w.writeEndElement();
        }
    });
}

// The table's settings of one section, as elements of the section being written.
void AppConfiguration::writeSettings(QXmlStreamWriter& w, const QString& section, Document document) const
{
    std::vector<const Setting*> rows;
    for (const Setting& s : settings())
        if (section == QLatin1String(s.section))
            rows.push_back(&s);
    const bool firstFile = document == Document::First;
    if (firstFile) {
        std::stable_sort(rows.begin(), rows.end(), [](const Setting* a, const Setting* b) {
            return firstFileRank(a->section, a->element) < firstFileRank(b->section, b->element);
        });
    }
    for (const Setting* s : rows)
        w.writeTextElement(QLatin1String(s->element), s->codec.write(*this, firstFile));
}

void AppConfiguration::writeWeb(QXmlStreamWriter& w, Document document) const
{
    const WebConfiguration& web = webConfiguration;
    w.writeStartElement(QStringLiteral("Web"));
    writeText(w, "HomePage", web.getHomePage());
    if (document == Document::Saved) {
        writeFlag(w, "HomePageLaunch", web.getHomePageLaunch());
        const QHash<QString, QString>& favourites = web.getFavourites();
        QStringList names = favourites.keys();
        names.sort();
        for (const QString& name : qAsConst(names)) {
            w.writeStartElement(QStringLiteral("Favourite"));
            writeText(w, "Fav_Name", name);
            writeText(w, "Fav_Url", favourites.value(name));
            w.writeEndElement();
        }
        for (const QString& tab : web.getRestoreTabs())
            writeText(w, "Restore_Tab", tab);
    }
    writeFlag(w, "PluginsEnabled", web.getPluginsEnabled());
    writeFlag(w, "JavaEnabled", web.getJavaEnabled());
    writeFlag(w, "JavascriptEnabled", web.getJavascriptEnabled());
    writeFlag(w, "Web_Restore_Tabs_Enabled", web.getWebRestoreTabsEnabled());
    w.writeEndElement();
}

void AppConfiguration::writeDestinations(QXmlStreamWriter& w, Document document) const
{
    w.writeStartElement(QStringLiteral("Destinations"));
    if (document == Document::Saved) {
        QStringList labels = destinationConfiguration.destinations.keys();
        labels.sort();
        for (const QString& label : qAsConst(labels)) {
            w.writeStartElement(QStringLiteral("Destination"));
            writeText(w, "Label", label);
            writeText(w, "Path", destinationConfiguration.destinations.value(label));
            w.writeEndElement();
        }
    }
    w.writeEndElement();
}

// One root-level element per folder, each with the one switch; none when
// there is no folder. The first file holds one empty folder, switched off.
void AppConfiguration::writeWatchedFolders(QXmlStreamWriter& w, Document document) const
{
    const bool firstFile = document == Document::First;
    const int count = firstFile ? 1 : watchedFolders.size();
    for (int i = 0; i < count; ++i) {
        w.writeStartElement(QStringLiteral("WatchedFolder"));
        writeText(w, "Folder", firstFile ? QString() : watchedFolders.at(i));
        writeText(w, "Destination", firstFile ? QString() : watchedFoldersDestinations.value(i));
        writeFlag(w, "Enable", !firstFile && watchedFoldersEnabled);
        w.writeEndElement();
    }
}

void AppConfiguration::writeScheduling(QXmlStreamWriter& w, Document document,
                                       const QVector<ScheduleEntry>& schedule) const
{
    w.writeStartElement(QStringLiteral("Scheduling"));
    writeSettings(w, QStringLiteral("Scheduling"), document);
    if (document == Document::Saved) {
        for (const ScheduleEntry& block : schedule) {
            w.writeStartElement(QStringLiteral("SchedulingBlock"));
            writeNumber(w, "Hour", block.hour);
            writeNumber(w, "Minutes", block.minutes);
            writeNumber(w, "Day", block.day);
            writeNumber(w, "Action", block.action);
            writeNumber(w, "Argument", block.argument);
            w.writeEndElement();
        }
    }
    w.writeEndElement();
}

void AppConfiguration::writeSearchIntellisense(QXmlStreamWriter& w, Document document) const
{
    w.writeStartElement(QStringLiteral("SearchIntellisense"));
    if (document == Document::Saved) {
        for (const QString& search : searchIntellisense)
            writeText(w, "Search", search);
    }
    w.writeEndElement();
}

// A save writes all seven columns, so the estimated-time column keeps its
// state across restarts like the others; the first file leaves it out.
void AppConfiguration::writeColumns(QXmlStreamWriter& w, Document document) const
{
    const int count = document == Document::First ? ColumnCount - 1 : ColumnCount;
    w.writeStartElement(QLatin1String(kColumnsSection));
    for (int i = 0; i < count; ++i)
        writeFlag(w, kColumnNames[i], columnsShown.value(i, true));
    for (int i = 0; i < count; ++i)
        w.writeTextElement(QLatin1String(kColumnNames[i]) + QStringLiteral("_POS"),
                           QString::number(columnsPositions[i]));
    w.writeEndElement();
}

// ---------------------------------------------------------------- housekeeping

void AppConfiguration::cleanTemporaryFolders(int nzbsLoaded)
{
    TemporaryFolders::cleanAtStartup(*this, nzbsLoaded);
}

void AppConfiguration::setRunAtSystemStartup(bool enabled)
{
    const QString program =
            QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // The log-on entry is written (and synced) on the writer thread, in
    // order with the saves: the window's OK does not wait for the disk.
    saveWrites->post([this, enabled, program]() {
        QString error;
        if (!Autostart::setEnabled(enabled, program, &error))
            setLastError(error);
    });
    setAutoRunAtSystemStartup(enabled);
}

QString AppConfiguration::getVlcPath()
{
    return PlayerLookup::playerPath(*this);
}

void AppConfiguration::setVlcPath(const QString& path)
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

ScheduledAction AppConfiguration::getScheduledActionAt(const QDateTime& moment)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).actionAt(moment);
}

QList<ScheduledAction> AppConfiguration::getSchedulingBlocksOfDay(int day, const QTime& time)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).blocksOfDay(day, time);
}

ScheduledState AppConfiguration::getScheduledStateAt(const QDateTime& moment)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).stateAt(moment);
}

// ---------------------------------------------------------------- logs

bool AppConfiguration::initLogs()
{
    const QString folder = getLogsFolder();
    if (!logFiles.init(folder, getLogLevel(), getLogAutoDelete())) {
        setLastError(tr("Failed to create directory %1").arg(folder));
        return false;
    }
    return true;
}

void AppConfiguration::setLogLevel(int level)
{
    {
        QMutexLocker locker(&settingsMutex);
        logLevel = level;
    }
    logFiles.setLevel(getLogsFolder(), level);
}
