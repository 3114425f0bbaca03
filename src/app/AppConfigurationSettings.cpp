/*
 * Defines the table that links each scalar or text setting to its section, its element, the member
 * that holds it and a codec with the rules for it. Passwords get a codec with two further steps:
 * read only keeps the text found in the file, resolve turns it into a password once the record key
 * is known, write chooses what the file may hold, and sync brings the keyring in line. A
 * SecretSlot beside each password member carries the state between these steps, so write does not
 * have to ask the keyring.
 */
#include "app/AppConfiguration.h"

#include "app/SecretText.h"
#include "platform/SecretStore.h"

using namespace SettingCodecs;

namespace {

// Built-in defaults of the server-record cipher; the settings may replace them.
const char kDefaultServerRecordKey[] = "2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d";
// Two hex digits for each of the 16 bytes that the ServerRecordIv row asks for.
const char kDefaultServerRecordIv[] = "2d5451824e4bfe93ed6ba11b0efd6b63";

}  // namespace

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
        // The lambdas capture the member pointers and the name by value, because they live on in a
        // static table after this call. The name is kept as a bare pointer, so it has to be a
        // string literal or live as long.
        Codec codec;
        // The slot is cleared with the member; otherwise write could put an old keyring mark or
        // undeciphered text back in the file.
        codec.reset = [=](C& c) {
            c.*m = QString();
            c.*slotOf = SecretSlot();
        };
        // Nothing can be deciphered yet: the record key is a setting of the same document and may
        // be read after the password. The result is always true, so readSettings never resets a
        // password or warns about it.
        codec.read = [=](C& c, const QString& t) {
            (c.*slotOf).raw = t;
            c.*m = QString();
            return true;
        };
        // Has to run after the record key has been read. The order of the tests matters: keyring
        // mark, text that deciphers, text that only has the encrypted form, and clear text as the
        // last resort. The raw text is taken out of the slot at once, so a second call does
        // nothing.
        codec.resolve = [=](C& c) {
            SecretSlot& slot = c.*slotOf;
            const QString raw = slot.raw;
            slot.raw.clear();
            if (raw.isEmpty())
                return;
            if (raw == QLatin1String(SecretText::kKeyringMark)) {
                slot.inKeyring = true;
                QString value;
                // A missing store, an unavailable one and a failed read all end in the same way:
                // the password stays empty and the slot is marked unresolved.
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
            if (SecretText::isEncryptedForm(raw)) {
                // Another record key's (or a damaged key's): taken as a clear
                // password it would be sent and saved over the real one.
                slot.undeciphered = raw;
                c.loadWarnings << C::tr("The password %1 in %2 cannot be deciphered with the record key; "
                                        "it is kept as it is")
                                          .arg(QLatin1String(name), c.configurationFileName());
                return;
            }
            // Neither a mark nor an encrypted form, so this is clear text. The flag records that
            // the file still holds it that way.
            c.*m = raw;
            c.secretsToRewrite = true;
        };
        // The keyring is only asked in sync; write tells what the file holds
        // from what the keyring is known to hold.
        codec.write = [=](const C& c, bool firstFile) -> QString {
            const QString value = c.*m;
            // The configuration is const here, but a newly typed password must retire the old
            // state of its slot, hence the cast.
            SecretSlot& slot = const_cast<C&>(c).*slotOf;
            if (firstFile)
                return QString();
            // An empty value here means the keyring could not be read, not that the user removed
            // the password. Writing an empty text would lose the reference to the entry.
            if (slot.unresolved && value.isEmpty())
                return QLatin1String(SecretText::kKeyringMark);
            // The text goes back unchanged, so it can still be deciphered if the right record key
            // is set later.
            if (!slot.undeciphered.isEmpty() && value.isEmpty())
                return slot.undeciphered;
            // Reached only with a new password typed or with nothing left to preserve, so the old
            // reference and the old text can go.
            slot.unresolved = false;
            slot.undeciphered.clear();
            if (value.isEmpty())
                return QString();
            // The mark is written only if the keyring is known to hold this very value. With a
            // synced value of "a" and a new value of "b", the file gets "b" encrypted until sync
            // has stored it.
            if (slot.inKeyring && slot.hasSynced && slot.synced == value)
                return QLatin1String(SecretText::kKeyringMark);
            return SecretText::encrypt(value, c.serverRecordKey);
        };
        // Returns true only when the keyring has just taken a new value. The next write then gives
        // the mark where it gave the encrypted password before.
        codec.sync = [=](C& c) -> bool {
            QString value;
            SecretSlot slot;
            SecretStore* store = nullptr;
            QString key;
            {
                // Copies what is needed and releases the lock at the end of the block, so that
                // settingsMutex is not held during the calls to the keyring.
                QMutexLocker locker(&c.settingsMutex);
                value = c.*m;
                slot = c.*slotOf;
                store = c.secretStore;
                key = c.secretKey(name);
            }
            // The entry may still exist in the keyring although it could not be read, so it must
            // not be deleted as if the password had been cleared.
            if (slot.unresolved && value.isEmpty())
                return false;
            const bool available = store && store->isAvailable();
            if (value.isEmpty()) {
                if (slot.inKeyring && available)
                    store->deleteSecret(key);
                // The lock was released in between, so a password may have been set meanwhile. The
                // slot is only changed if the member is still empty.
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
            // Records the value that was written, not the member's present one. If the member
            // changed during the call, the two differ, write falls back to the encrypted form and
            // the next sync stores the newer value.
            QMutexLocker locker(&c.settingsMutex);
            SecretSlot& now = c.*slotOf;
            now.inKeyring = true;
            now.synced = value;
            now.hasSynced = true;
            return true;
        };
        return codec;
    };
    // Built once, on the first call, and shared by all instances, since the rows hold pointers to
    // members and not values. Rows must not be moved freely: Shutdown needs Saved before Type and
    // Type before DateTime, because the moment is read only if shutdownType is already 5. In the
    // number rows the default comes first, then the lowest and highest value: SocketTimeout falls
    // back to 30 and ranges from 2 to 30.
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
    // The table is static, so the reference, and pointers to its rows such as those writeSettings
    // collects, stay valid after the call.
    return table;
}
