/*
 * Checks how AppConfiguration reads, writes and repairs its XML settings file, working in
 * temporary folders so that one test leaves nothing on disk for the next. The usual path is to
 * write a file or change settings through one store, save, and then let a second store load the
 * same folder, so that only the file can have carried the values. Tests with a _data partner feed
 * XML sections row by row and compare the outcome through probe or describe, while flattenFile
 * turns a saved file into lines that can be compared whole. The table from scalarSettings drives
 * the default check, the round trip and the malformed values alike. Where a file already exists, a
 * store has to load before it saves, because it refuses to overwrite a file it has not read.
 */
#include <QtTest>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

#include "ProgramFolder.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"

namespace {

// These exact bytes, newline included, are also what the store must write itself: firstFileContent
// and savedFileLayout check that the saved file starts with them.
const char kHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

using ProgramFolder::configPathOf;
using ProgramFolder::dataFolderOf;
using ProgramFolder::makeStore;
using TestFiles::modeOf;
using TestFiles::readFile;
using TestFiles::writeFile;

// A configuration file whose root holds the given sections.
bool writeConfig(const QString& programDir, const QByteArray& sections)
{
    // The sections are pasted in without escaping, so a caller must pass well-formed XML;
    // otherwise the test would exercise the handling of a damaged file instead of the section. The
    // result is false when the file could not be written, which callers check with QVERIFY.
    return writeFile(configPathOf(programDir),
                     QByteArray(kHeader) + "<Gravelwick_Plus>" + sections + "</Gravelwick_Plus>\n");
}

// Every element of the document as "Parent/Element=value" in document order
// (sections without children as "Section=").
void flatten(const QDomElement& e, const QString& prefix, QStringList& out)
{
    // Only element children count. An element that holds just text or a comment keeps this false
    // and is therefore printed as a leaf with its text.
    bool hasElementChild = false;
    // Works depth first and in file order, so the resulting list also shows a change in the order
    // of elements, which savedFileElementOrder relies on.
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) {
        hasElementChild = true;
        // The root is entered with an empty prefix and so never appears in a path: HomePage inside
        // Web gives "Web/HomePage", and Fav_Name one level deeper gives "Web/Favourite/Fav_Name".
        flatten(c, prefix.isEmpty() ? c.tagName() : prefix + QLatin1Char('/') + c.tagName(), out);
    }
    // The prefix is empty for the root alone, so a root without children adds no line. Text that
    // stands beside child elements is not shown, since such an element is not a leaf.
    if (!hasElementChild && !prefix.isEmpty())
        out << prefix + QLatin1Char('=') + e.text();
}

// Gives a file as comparable lines, which hide indentation and the way empty elements are spelled;
// tests that care about those read the raw bytes instead.
QStringList flattenFile(const QString& path)
{
    // A file that does not parse gives one marker line. It has no equals sign, so it cannot be
    // mistaken for an element, and a failed comparison shows the cause directly.
    QDomDocument doc;
    if (!doc.setContent(readFile(path)))
        return {QStringLiteral("<not xml>")};
    QStringList out;
    // The empty prefix marks this call as the one for the root, so flatten leaves the root's name
    // out.
    flatten(doc.documentElement(), QString(), out);
    return out;
}

// One setting reached through its getter and setter.
struct Setting
{
    // The text of the macro argument. It is a string literal, so the pointer stays valid for the
    // whole run; probe finds a row by it and failure messages quote it.
    const char* name;
    QVariant defaultValue;  // invalid: depends on the folder, checked elsewhere
    // Has to differ from the default, or the round trip could not tell a setting that was saved
    // and loaded from one that was lost. It must also lie within the range that loading accepts.
    QVariant otherValue;
    // Both functions receive the store as an argument and capture nothing, so one table can set
    // values on one store and read them back from another.
    std::function<QVariant(AppConfiguration&)> get;
    std::function<void(AppConfiguration&, const QVariant&)> set;
};

// Pastes Name onto get and set, so a row compiles only if the store has both accessors under that
// name. fromValue with Type makes the default, the other value and the getter's result hold the
// same type, which keeps the comparison of variants exact.
#define SETTING(Name, Type, def, other)                                                                      \
    Setting                                                                                                  \
    {                                                                                                        \
#Name, QVariant::fromValue<Type>(def), QVariant::fromValue<Type>(other),           \
              [](AppConfiguration &c) { return QVariant::fromValue<Type>(c.get##Name()); },      \
              [](AppConfiguration &c, const QVariant &v) { c.set##Name(v.value<Type>()); }                         \
    }

// Like SETTING, but the default stays an invalid variant because it depends on the folder the
// store was made for. defaultsOfAFreshStore skips such rows and compares these folders with
// dataFolderOf instead.
#define FOLDER(Name, other)                                                                                  \
    Setting                                                                                                  \
    {                                                                                                        \
#Name, QVariant(), QVariant::fromValue<QString>(other),                            \
              [](AppConfiguration &c) { return QVariant::fromValue<QString>(c.get##Name()); },   \
              [](AppConfiguration &c, const QVariant &v) { c.set##Name(v.value<QString>()); }                         \
    }

// Holds the five characters that XML reserves, two letters outside ASCII and two blanks at the
// end. As proxy login and mail password it must come back unchanged, so a fault in escaping, in
// encoding or an unwanted trim shows in the round trip.
const QString kOddText = QStringLiteral("a<b>&c\"d' \u00e9\u4e2d  ");

// The one table of settings that are reached by a plain getter and setter. A row added here is at
// once covered by the default check and the round trip, and its name can be used in
// malformedValues_data. The order of rows has no bearing on the order in the file, which
// savedFileElementOrder checks by its own list.
QList<Setting> scalarSettings()
{
    // Several other values sit on a limit: 18446744073709551615 and 4294967295 are the largest
    // numbers their 64-bit and 32-bit types hold, and the key and IV keep their lengths of 32 and
    // 16 bytes because loading turns down a short one. ProcessPriority 3 and SearchFontSize 6 are
    // the top of their accepted ranges.
    return {
            SETTING(MinimizeApplicationWhenCloseButtonClicked, bool, false, true),
            SETTING(StartPar2UnrarUnsplitWhenAllDownloadsFinished, bool, false, true),
            SETTING(AutoUnrar, bool, true, false),
            SETTING(AutoPar2, bool, true, false),
            SETTING(AutoRarPasswordDetect, bool, true, false),
            SETTING(AutoVideoPreview, bool, true, false),
            SETTING(RemoveNzbSuccessfullyDownloaded, bool, false, true),
            SETTING(AutoSwitchDownloadTabNzbAdded, bool, false, true),
            SETTING(AutoUnsplit, bool, true, false),
            SETTING(AutoDownloadNzb, bool, false, true),
            SETTING(AutoSaveHistoNzb, bool, false, true),
            SETTING(AutoKeepPar2Files, bool, false, true),
            SETTING(AutoSmartDownload, bool, true, false),
            SETTING(AutoRunAtSystemStartup, bool, false, true),
            SETTING(AutoMinimizeWhenLaunched, bool, false, true),
            SETTING(AutoPromptBeforeExiting, bool, true, false),
            SETTING(AutoNotificationsEnabled, bool, true, false),
            SETTING(AutoCreateSubFolderInDestination, bool, true, false),
            SETTING(AutoDetectBandwidthLimit, bool, true, false),
            SETTING(SoundTestInternetConnection, bool, false, true),
            SETTING(SoundDownloadEnds, bool, false, true),
            SETTING(AutoServersStoppedWhenAppStarts, bool, false, true),
            SETTING(MoviesInfosTabEnabled, bool, true, false),
            SETTING(DecodeSegmentsInMemory, bool, false, true),
            SETTING(AlwaysKeepUnrarFiles, bool, false, true),
            SETTING(AutoSpeedLimit, quint32, 0u, 99999u),
            SETTING(SocketTimeout, quint32, 30u, 12u),
            SETTING(SocketTimeToReconnect, quint32, 1u, 17u),
            SETTING(AutoDeleteFilesExtension, QString, QString(), QStringLiteral("*.nzb; *.par2;*.001")),
            SETTING(ProcessPriority, int, 2, 3),
            SETTING(DecodingPriority, int, 0, 2),
            SETTING(WhatsNewVersion, QString, QStringLiteral("1.0.0"), QStringLiteral("1.7.1")),
            SETTING(SearchFontSize, int, 0, 6),
            SETTING(BandwidthLimitSlider, int, 4, 1),
            SETTING(BandwidthLimitValue, quint64, 0ull, 18446744073709551615ull),
            SETTING(MaxRetriesDownloadSegment, quint32, 5u, 0u),
            SETTING(AutoMiniDiskSpaceAvailable, quint32, 150u, 4294967295u),
            SETTING(ServerRecordKey, QByteArray,
                    QByteArray::fromHex("2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d"),
                    QByteArray(32, '\x5a')),
            SETTING(ServerRecordIv, QByteArray, QByteArray::fromHex("2d5451824e4bfe93ed6ba11b0efd6b63"),
                    QByteArray(16, '\x01')),
            SETTING(UpdateServerHost, QString, QString(), QStringLiteral("http://127.0.0.1:8080")),
            SETTING(InternetProbeUrl, QString, QStringLiteral("https://www.example.com/"),
                    QStringLiteral("http://127.0.0.1:9/probe?a=1&b=<2>")),
            SETTING(ImdbBaseUrl, QString, QStringLiteral("https://mymovieapi.com/"),
                    QStringLiteral("http://127.0.0.1:8081/")),
            SETTING(RottenTomatoesBaseUrl, QString,
                    QStringLiteral("https://api.rottentomatoes.com/api/public/v1.0/movies.json"),
                    QStringLiteral("http://127.0.0.1:8082/api/public/v1.0/movies.json")),
            SETTING(RottenTomatoesApiKey, QString, QString(), QStringLiteral("k3y<&>")),
            SETTING(AllocineBaseUrl, QString, QStringLiteral("https://api.allocine.fr/rest/v3/"),
                    QStringLiteral("http://127.0.0.1:8083/rest/v3/")),
            SETTING(AllocinePartnerCode, QString, QString(), QStringLiteral("partner")),
            SETTING(ImageSearchBaseUrl, QString, QStringLiteral("https://ajax.googleapis.com"),
                    QStringLiteral("http://127.0.0.1:8089")),
            SETTING(BinSearchUrl, QString, QStringLiteral("https://www.binsearch.info/"),
                    QStringLiteral("http://127.0.0.1:8084/")),
            SETTING(NzbIndexUrl, QString, QStringLiteral("https://www.nzbindex.com/rss/"),
                    QStringLiteral("http://127.0.0.1:8085/rss/")),
            SETTING(NzbCcUrl, QString, QStringLiteral("http://nzb.cc/"),
                    QStringLiteral("http://127.0.0.1:8086/")),
            SETTING(ProxyEnabled, bool, false, true),
            SETTING(ProxyAutoDetect, bool, false, true),
            SETTING(ProxyPort, int, 8080, 3128),
            SETTING(ProxyType, int, 1, 3),
            SETTING(ProxyName, QString, QString(), QStringLiteral("proxy.example")),
            SETTING(ProxyLogin, QString, QString(), kOddText),
            SETTING(ProxyPassword, QString, QString(), QStringLiteral("p&ss<w>rd")),
            FOLDER(Cache, QStringLiteral("/srv/cache dir")),
            FOLDER(Download, QStringLiteral("/srv/dl")),
            FOLDER(Destination, QStringLiteral("/srv/done & \u00e9")),
            SETTING(DestinationEnabled, bool, true, false),
            SETTING(LastOpenNzbPath, QString, QString(), QStringLiteral("/home/u/nzb")),
            SETTING(ProgramToLaunch, QString, QString(), QStringLiteral("/usr/bin/notify")),
            SETTING(ProgramToLaunchArgs, QString, QString(), QStringLiteral("--a \"b c\"")),
            SETTING(TempExtractPreview, QString, QString(), QStringLiteral("/var/tmp/gw")),
            SETTING(LogAutoDelete, int, 2, 1),
            SETTING(ShutdownSaved, bool, false, true),
            SETTING(Language, QString, QString(), QStringLiteral("fr")),
            SETTING(MailEnabled, bool, false, true),
            SETTING(MailSsl, bool, false, true),
            SETTING(MailServer, QString, QString(), QStringLiteral("smtp.example")),
            SETTING(MailPort, quint32, 25u, 465u),
            SETTING(MailUser, QString, QString(), QStringLiteral("me@example.org")),
            SETTING(MailPassword, QString, QString(), kOddText),
            SETTING(SchedulingEnabled, bool, false, true),
            SETTING(WatchedFoldersEnabled, bool, false, true),
    };
}

// While it lives, a file this process writes past 64 KiB fails to grow
// (EFBIG instead of the signal), as on a full disk, whoever runs the test.
class SmallFileSizeLimit
{
public:
    // The limit applies to the whole process and to every file it writes, so an object of this
    // type should live just around the one call that is meant to fail.
    SmallFileSizeLimit()
    {
        // If the present limit cannot be read there is nothing to return to, so nothing is
        // changed: ok stays false for the caller to see, and set stays false so that the
        // destructor does nothing.
        if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
            return;
        // Starts from the present limits and lowers the soft one alone. A process may raise its
        // soft limit again up to the hard one without special rights, which is what makes the way
        // back in the destructor possible.
        struct rlimit small = old;
        // 65536 bytes. The tests push the file past this with a single text of 200000 letters.
        small.rlim_cur = 64 * 1024;
        // The default action of this signal ends the process, so it has to be ignored before the
        // limit takes effect; after that a write beyond the limit just returns an error.
        handler = ::signal(SIGXFSZ, SIG_IGN);
        // Tests check ok before they go on, since without the limit the save would succeed and the
        // test would prove nothing.
        ok = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        // Set even when setrlimit failed, because the signal handler has been replaced by now and
        // must be put back either way.
        set = true;
    }
    // Lifts the limit first and gives the signal its old handler afterwards, the reverse of the
    // constructor, so that the limit is never in force while the signal could end the process.
    ~SmallFileSizeLimit()
    {
        // Without this check a failed getrlimit would lead to setting limits from a structure that
        // was never filled.
        if (!set)
            return;
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, handler);
    }
    // A copy would restore the limit and the handler a second time, and possibly while the
    // original still needs them.
    Q_DISABLE_COPY(SmallFileSizeLimit)

    bool ok = false;

private:
    // Holds meaningful limits only once set is true.
    struct rlimit old;
    sighandler_t handler = SIG_DFL;
    // Tells the destructor that there is something to undo; it is not the same as ok, which tells
    // the test whether the limit is in force.
    bool set = false;
};

}  // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for each row
// that the slot of the same name with _data adds. There are no members and no init slot, so tests
// share no state apart from the process itself, such as its environment, signal handlers and
// file-size limit, which the tests that change them put back.
class TestConfigurationFile : public QObject
{
    Q_OBJECT
private slots:
    void defaultsOfAFreshStore();
    void firstFileContent();
    void firstStartLeavesOneEmptyWatchedFolder();
    void saveLoadRoundTripOfEveryElement();
    void savedFileLayout();
    void savedFileElementOrder();
    void malformedValues_data();
    void malformedValues();
    void sectionRecords_data();
    void sectionRecords();
    void scheduleEntryOutOfTheClockIsDropped_data();
    void scheduleEntryOutOfTheClockIsDropped();
    void secondAutoSectionOverwrites();
    void badValuesTakeTheirDefaultWithOneLineEach();
    void zeroByteFileIsReplaced();
    void unparsableFileIsSetAsideAndNeverOverwritten();
    void damagedFileIsReplacedByItsLastGoodCopy_data();
    void damagedFileIsReplacedByItsLastGoodCopy();
    void goodCopyThatCannotBeWrittenInPlaceIsTakenNextStart();
    void firstFileIsNoGoodCopy();
    void unparsableFileThatCannotBeMovedIsNotOverwritten();
    void rootWithAnotherNameIsRead();
    void unknownChildrenAndCommentsAreSkipped();
    void dataFolderThatIsAPlainFile();
    void failedSaveLeavesOldFile();
    void textsXmlCannotHoldKeepTheFileReadable_data();
    void textsXmlCannotHoldKeepTheFileReadable();
    void saveBeforeLoadKeepsTheFile();
    void permissions();
    void concurrentSavesFromWorkerThreads();
    void saveWhileTheScheduleIsLocked();
    void folderGettersCreateNothing();
    void readOnlyProgramFolderFallsBackToUserData();
};

// Looks at a store that has only been constructed, so the values come from the constructor and not
// from a file. The same defaults are what bad values fall back to in malformedValues.
void TestConfigurationFile::defaultsOfAFreshStore()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    for (const Setting& s : scalarSettings()) {
        // Rows made with FOLDER carry no default and are passed over here; the three comparisons
        // after the loop cover them.
        if (s.defaultValue.isValid())
            QVERIFY2(s.get(*cfg) == s.defaultValue, s.name);
    }
    // The three default folders lie inside the data folder, which itself is derived from the
    // program folder given to makeStore.
    QCOMPARE(cfg->getCache(), dataFolderOf(tmp.path()) + "/Cache");
    QCOMPARE(cfg->getDownloadFolder(), dataFolderOf(tmp.path()) + "/Download");
    QCOMPARE(cfg->getDestinationFolder(), dataFolderOf(tmp.path()) + "/Destination");
    // Log level and shutdown type have no row in the table, so their defaults are checked by hand
    // here and their round trip is written out as well.
    QCOMPARE(cfg->getLogLevel(), 2);
    QCOMPARE(cfg->getShutdownType(), 0);
    // The shutdown time starts out as the time of construction, so it can only be compared with
    // some leeway; a difference of up to 59 seconds either way passes.
    QVERIFY(qAbs(cfg->getShutdownDateTime().secsTo(QDateTime::currentDateTime())) < 60);
    QCOMPARE(cfg->getDownloadListColumnsShown(), QList<bool>({true, true, true, true, true, true, true}));
    // A plain array of seven entries in the same order as the shown flags. The last one, the
    // estimated-time column, stands at place 3, which pushes the three before it to 4, 5 and 6.
    const int* pos = cfg->getDownloadListColumnsPositions();
    QCOMPARE(QList<int>({pos[0], pos[1], pos[2], pos[3], pos[4], pos[5], pos[6]}),
             QList<int>({0, 1, 2, 4, 5, 6, 3}));
    QCOMPARE(cfg->getServerRecordKey().size(), 32);
    QCOMPARE(cfg->getServerRecordIv().size(), 16);
    // The proxy in effect is none although ProxyType starts at 1, since the proxy is switched off
    // by default.
    QCOMPARE(cfg->getCurrentProxy().type(), QNetworkProxy::NoProxy);
    // The polling time and line limit are returned as text, hence the quoted numbers.
    QCOMPARE(cfg->getRssPolling(), QStringLiteral("60"));
    QCOMPARE(cfg->getRssMaxLinesToDisplay(), QStringLiteral("1000"));
    QVERIFY(cfg->getRssDisplayRecentNewsFirst());
    QVERIFY(!cfg->getRssDisplayOnlyUnreadNews());
    // Checked after all the getters above, so together with the next line it also shows that
    // reading settings neither loads the file nor creates a folder.
    QVERIFY(!cfg->isLoaded());
    QVERIFY(!QFileInfo::exists(dataFolderOf(tmp.path())));  // nothing read or made yet
}

// With no file and no good copy present, loading writes a first file and counts as successful.
// This test pins that file down to its last element, which guards it against changes meant for
// later saves only.
void TestConfigurationFile::firstFileContent()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    const QString data = dataFolderOf(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());

    const QByteArray raw = readFile(configPathOf(tmp.path()));
    // Flattening hides the layout, so the raw bytes are checked first: four blanks of indentation
    // for each level, and an empty element written as a pair of tags. On failure the first 200
    // bytes are shown.
    QVERIFY(raw.startsWith(kHeader));
    QVERIFY2(raw.contains("\n<Gravelwick_Plus>\n    <Web>\n        <HomePage></HomePage>\n"), raw.left(200));

    QStringList actual = flattenFile(configPathOf(tmp.path()));
    // The shutdown time is the construction time; check its form apart.
    const int dtIndex = actual.indexOf(QRegularExpression("^Shutdown/DateTime=.*"));
    // indexOf gives -1 when no line matches, and at() must not be called with that, so this check
    // has to stand before the next line.
    QVERIFY(dtIndex >= 0);
    // Takes everything after the first equals sign, so "Shutdown/DateTime=03.02.2031 04:05:06"
    // yields "03.02.2031 04:05:06".
    const QString dt = actual.at(dtIndex).section('=', 1);
    QVERIFY2(QDateTime::fromString(dt, "dd.MM.yyyy hh:mm:ss").isValid(), qPrintable(dt));
    // With the one changing value replaced by a fixed word, the list can be compared as a whole.
    actual[dtIndex] = "Shutdown/DateTime=<now>";

    // The first file is not laid out like a later save, so this list and the one in
    // savedFileElementOrder have to be kept separately. Here Folders and Mail come before Proxy,
    // AutoUnsplit follows AutoUnrar, and neither HomePageLaunch nor the two EstimatedDlTime
    // elements are present.
    const QStringList expected = {
            "Web/HomePage=",
            "Web/PluginsEnabled=0",
            "Web/JavaEnabled=1",
            "Web/JavascriptEnabled=1",
            "Web/Web_Restore_Tabs_Enabled=0",
            "Destinations=",
            "WatchedFolder/Folder=",
            "WatchedFolder/Destination=",
            "WatchedFolder/Enable=0",
            "Scheduling/SchedulingEnabled=0",
            "SearchIntellisense=",
            "Auto/MinimizeApplicationWhenCloseButtonClicked=0",
            "Auto/StartPar2UnrarUnsplitWhenAllDownloadsFinished=0",
            "Auto/AutoUnrar=1",
            "Auto/AutoUnsplit=1",
            "Auto/AutoPar2=1",
            "Auto/AutoRarPasswordDetect=1",
            "Auto/AutoVideoPreview=1",
            "Auto/RemoveNzbSuccessfullyDownloaded=0",
            "Auto/AutoSmartDownload=1",
            "Auto/AutoDownloadNzb=0",
            "Auto/AutoSaveHistoNzb=0",
            "Auto/AutoKeepPar2Files=0",
            "Auto/AutoCreateSubFolderInDestination=1",
            "Auto/AutoDetectBandwidthLimit=1",
            "Auto/AutoRunAtSystemStartup=0",
            "Auto/AutoMinimizeWhenLaunched=0",
            "Auto/AutoPromptBeforeExiting=1",
            "Auto/AutoNotificationsEnabled=1",
            "Auto/AutoSwitchDownloadTabNzbAdded=0",
            "Auto/SoundTestInternetConnection=0",
            "Auto/SoundDownloadEnds=0",
            "Auto/AutoServersStoppedWhenAppStarts=0",
            "Auto/MoviesInfosTabEnabled=1",
            "Auto/DecodeSegmentsInMemory=0",
            "Auto/AlwaysKeepUnrarFiles=0",
            "Auto/AutoSpeedLimit=0",
            "Auto/SocketTimeout=30",
            "Auto/SocketTimeToReconnect=1",
            "Auto/AutoDeleteFilesExtension=",
            "Auto/ProcessPriority=2",
            "Auto/DecodingPriority=0",
            "Auto/WhatsNewVersion=1.0.0",
            "Auto/SearchFontSize=0",
            "Auto/BandwidthLimitSlider=4",
            "Auto/BandwidthLimitValue=0",
            "Auto/MaxRetriesDownloadSegment=5",
            "Auto/AutoMiniDiskSpaceAvailable=150",
            "Auto/ServerRecordKey=2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d",
            "Auto/ServerRecordIv=2d5451824e4bfe93ed6ba11b0efd6b63",
            "Auto/UpdateServerHost=",
            "Auto/InternetProbeUrl=https://www.example.com/",
            "Auto/ImdbBaseUrl=https://mymovieapi.com/",
            "Auto/RottenTomatoesBaseUrl=https://api.rottentomatoes.com/api/public/v1.0/movies.json",
            "Auto/RottenTomatoesApiKey=",
            "Auto/AllocineBaseUrl=https://api.allocine.fr/rest/v3/",
            "Auto/AllocinePartnerCode=",
            "Auto/ImageSearchBaseUrl=https://ajax.googleapis.com",
            "Auto/BinSearchUrl=https://www.binsearch.info/",
            "Auto/NzbIndexUrl=https://www.nzbindex.com/rss/",
            "Auto/NzbCcUrl=http://nzb.cc/",
            "Folders/Cache=" + data + "/Cache",
            "Folders/Download=" + data + "/Download",
            "Folders/Destination=" + data + "/Destination",
            "Folders/Destination_Enabled=1",
            "Folders/LastOpenNzbPath=",
            "Folders/ProgramToLaunch=",
            "Folders/ProgramToLaunchArgs=",
            "Folders/Vlc=",
            "Folders/TempExtractPreview=",
            "Mail/Mail_Enabled=0",
            "Mail/Mail_Ssl=0",
            "Mail/Mail_Server=",
            "Mail/Mail_Port=25",
            "Mail/Mail_User=",
            "Mail/Mail_Password=",
            "Mail/Mail_Recipients=",
            "DownloadListHideShowCol/Subject=1",
            "DownloadListHideShowCol/Progress=1",
            "DownloadListHideShowCol/Size=1",
            "DownloadListHideShowCol/FileDate=1",
            "DownloadListHideShowCol/Destination=1",
            "DownloadListHideShowCol/Messages=1",
            "DownloadListHideShowCol/Subject_POS=0",
            "DownloadListHideShowCol/Progress_POS=1",
            "DownloadListHideShowCol/Size_POS=2",
            "DownloadListHideShowCol/FileDate_POS=4",
            "DownloadListHideShowCol/Destination_POS=5",
            "DownloadListHideShowCol/Messages_POS=6",
            "Proxy/Enabled=0",
            "Proxy/AutoDetectProxy=0",
            "Proxy/ManualProxyPort=8080",
            "Proxy/ManualProxyType=1",
            "Proxy/Name=",
            "Proxy/Login=",
            "Proxy/Password=",
            "Logs/Log_Level=2",
            "Logs/AutoDelete=2",
            "Shutdown/Saved=0",
            "Shutdown/Type=0",
            "Shutdown/DateTime=<now>",
            "Language/Name=",
    };
    QCOMPARE(actual, expected);
}

// The first start leaves one blank folder and destination pair in memory, matching the blank
// WatchedFolder element in the first file, and a following save must write just one such element
// again rather than none or two.
void TestConfigurationFile::firstStartLeavesOneEmptyWatchedFolder()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // A list with one empty text, which is not the same as the empty list that a loaded file
    // without any WatchedFolder element gives.
    QCOMPARE(cfg->getWatchedFolders(), QStringList({QString()}));
    QCOMPARE(cfg->getWatchedFoldersDestinations(), QStringList({QString()}));
    QVERIFY(!cfg->getWatchedFoldersEnabled());
    QVERIFY(cfg->saveConfiguration());
    const QStringList saved = flattenFile(configPathOf(tmp.path()));
    // The filter leaves only this section, so changes elsewhere in the file do not disturb the
    // test.
    QCOMPARE(saved.filter(QRegularExpression("^WatchedFolder/")),
             QStringList({"WatchedFolder/Folder=", "WatchedFolder/Destination=", "WatchedFolder/Enable=0"}));
}

// Gives every setting a value other than its default, saves, and reads the file with a second
// store. The first store lives in an inner block and is gone before the second is made, so a value
// can only arrive by way of the file.
void TestConfigurationFile::saveLoadRoundTripOfEveryElement()
{
    QTemporaryDir tmp;
    const QList<Setting> settings = scalarSettings();
    {
        auto cfg = makeStore(tmp.path());
        cfg->loadConfiguration();
        QVERIFY(cfg->isLoaded());
        // The table also sets ShutdownSaved to true, which the shutdown type and time below depend
        // on: loading ignores the stored type while that flag is 0.
        for (const Setting& s : settings)
            s.set(*cfg, s.otherValue);
        cfg->setShutdownType(5);
        // Whole seconds, because the date format in the file, dd.MM.yyyy hh:mm:ss, has no room for
        // fractions.
        cfg->setShutdownDateTime(QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)));
        // Written through setVlcPath and read through getVlc. The names do not match the pattern
        // that the SETTING macro needs, so the path is handled outside the table.
        cfg->setVlcPath(QStringLiteral("/opt/vlc/bin/vlc"));
        cfg->setLogLevel(6);  // no log file made: no initLogs ran
        cfg->setMailRecipients({QStringLiteral("a@x.org"), QStringLiteral("b@y.org")});

        WebConfiguration* web = cfg->getWebConfiguration();
        web->setHomePage(QStringLiteral("http://127.0.0.1/?a=1&b=2"));
        web->setHomePageLaunch(true);
        web->setPluginsEnabled(true);
        web->setJavaEnabled(false);
        web->setJavascriptEnabled(false);
        web->setWebRestoreTabsEnabled(true);
        // The favourites are keyed by name, and the second name and the home page carry characters
        // that need escaping in XML.
        web->getFavourites().insert(QStringLiteral("One"), QStringLiteral("http://127.0.0.1/1"));
        web->getFavourites().insert(QStringLiteral("T<wo>"), QStringLiteral("http://127.0.0.1/2"));
        // The same address twice on purpose: restored tabs form a list in which duplicates and
        // order count.
        web->getRestoreTabs() << QStringLiteral("http://127.0.0.1/t1")
                              << QStringLiteral("http://127.0.0.1/t1");

        cfg->getDestinationConfiguration()->destinations.insert(QStringLiteral("Films"),
                                                                QStringLiteral("/m"));
        cfg->getDestinationConfiguration()->destinations.insert(QStringLiteral("Books & more"),
                                                                QStringLiteral("/b"));
        // Folders and destinations are two parallel lists matched by index, so both must get the
        // same number of entries. The empty second destination has to come back as an entry and
        // not vanish, or the pairs would shift.
        cfg->getWatchedFolders() = QStringList({QStringLiteral("/w1"), QStringLiteral("/w2")});
        cfg->getWatchedFoldersDestinations() = QStringList({QStringLiteral("/d1"), QString()});
        // The repeated text checks that the search history is saved without removing duplicates.
        cfg->getSearchIntellisense() << QStringLiteral("linux iso") << QStringLiteral("x")
                                     << QStringLiteral("x");

        // The two blocks between them use both ends of the day range, 0 and 7, and the highest
        // action that loading accepts, 4. In the first one 22, 5, 0, 1 and 0 make a swap of hour,
        // minutes and day visible.
        auto* b1 = new SchedulingBlock(cfg.get());
        b1->hour = 22;
        b1->minutes = 5;
        b1->day = 0;
        b1->action = 1;
        b1->argument = 0;
        auto* b2 = new SchedulingBlock(cfg.get());
        b2->hour = 7;
        b2->minutes = 59;
        b2->day = 7;
        b2->action = 4;
        // The largest 64-bit number, which a detour through a signed or smaller type would spoil.
        b2->argument = 18446744073709551615ull;
        cfg->getSchedulingBlocks() << b1 << b2;

        QList<bool>& shown = cfg->getDownloadListColumnsShown();
        // The alternating pattern makes a shift by one column visible, which seven equal flags
        // would not.
        shown = QList<bool>({false, true, false, true, false, true, false});
        int* pos = cfg->getDownloadListColumnsPositions();
        // Stores 6, 5, 4, 3, 2, 1, 0. Each place differs from its default of 0, 1, 2, 4, 5, 6, 3,
        // so a position that was not loaded cannot pass unnoticed.
        for (int i = 0; i < 7; ++i)
            pos[i] = 6 - i;

        QVERIFY2(cfg->saveConfiguration(), qPrintable(cfg->getLastError()));
    }

    // Opens the same folder anew, as the next start of the program would.
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    for (const Setting& s : settings) {
        QVariant expected = s.otherValue;
        // Loading trims this setting, so the expected text is trimmed as well. The table's value
        // has no blanks at its ends, and this step matters only if it is given some.
        if (QByteArray(s.name) == "AutoDeleteFilesExtension")
            expected = s.otherValue.toString().trimmed();
        QVERIFY2(s.get(*cfg) == expected,
                 qPrintable(QStringLiteral("%1: %2").arg(s.name, s.get(*cfg).toString())));
    }
    QCOMPARE(cfg->getShutdownType(), 5);
    QCOMPARE(cfg->getShutdownDateTime(), QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)));
    QCOMPARE(cfg->getVlc(), QStringLiteral("/opt/vlc/bin/vlc"));
    QCOMPARE(cfg->getLogLevel(), 6);
    QCOMPARE(cfg->getMailRecipients(), QStringList({"a@x.org", "b@y.org"}));

    WebConfiguration* web = cfg->getWebConfiguration();
    QCOMPARE(web->getHomePage(), QStringLiteral("http://127.0.0.1/?a=1&b=2"));
    QVERIFY(web->getHomePageLaunch());
    QVERIFY(web->getPluginsEnabled());
    QVERIFY(!web->getJavaEnabled());
    QVERIFY(!web->getJavascriptEnabled());
    QVERIFY(web->getWebRestoreTabsEnabled());
    // The size is compared before the single entries, so an extra favourite is noticed as well as
    // a missing one.
    QCOMPARE(web->getFavourites().size(), 2);
    QCOMPARE(web->getFavourites().value("One"), QStringLiteral("http://127.0.0.1/1"));
    QCOMPARE(web->getFavourites().value("T<wo>"), QStringLiteral("http://127.0.0.1/2"));
    QCOMPARE(web->getRestoreTabs(), QStringList({"http://127.0.0.1/t1", "http://127.0.0.1/t1"}));

    const QHash<QString, QString> dest = cfg->getDestinationConfiguration()->destinations;
    QCOMPARE(dest.size(), 2);
    QCOMPARE(dest.value("Films"), QStringLiteral("/m"));
    QCOMPARE(dest.value("Books & more"), QStringLiteral("/b"));
    QCOMPARE(cfg->getWatchedFolders(), QStringList({"/w1", "/w2"}));
    // The second destination was stored as a null text and is compared with an empty one here;
    // QString treats the two as equal.
    QCOMPARE(cfg->getWatchedFoldersDestinations(), QStringList({"/d1", ""}));
    QCOMPARE(cfg->getSearchIntellisense(), QStringList({"linux iso", "x", "x"}));

    QCOMPARE(cfg->getSchedulingBlocks().size(), 2);
    // Blocks are compared by position, which also shows that the file keeps the order in which
    // they were added.
    const SchedulingBlock* r1 = cfg->getSchedulingBlocks().at(0);
    const SchedulingBlock* r2 = cfg->getSchedulingBlocks().at(1);
    QCOMPARE(QList<int>({r1->hour, r1->minutes, r1->day, r1->action}), QList<int>({22, 5, 0, 1}));
    // The argument is compared apart from the other fields because its 64-bit range does not fit
    // the list of int.
    QCOMPARE(r1->argument, quint64(0));
    QCOMPARE(QList<int>({r2->hour, r2->minutes, r2->day, r2->action}), QList<int>({7, 59, 7, 4}));
    QCOMPARE(r2->argument, quint64(18446744073709551615ull));
    // Frees the blocks that were created while loading. The list keeps the stale pointers, so
    // nothing after this line may follow them.
    qDeleteAll(cfg->getSchedulingBlocks());

    QCOMPARE(cfg->getDownloadListColumnsShown(), QList<bool>({false, true, false, true, false, true, false}));
    const int* pos = cfg->getDownloadListColumnsPositions();
    QCOMPARE(QList<int>({pos[0], pos[1], pos[2], pos[3], pos[4], pos[5], pos[6]}),
             QList<int>({6, 5, 4, 3, 2, 1, 0}));
}

// Looks at an ordinary save rather than a first file: the order of its sections, and which texts
// are cleaned on saving and which only on loading.
void TestConfigurationFile::savedFileLayout()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // Both lists are emptied together because they are matched by index.
    cfg->getWatchedFolders().clear();
    cfg->getWatchedFoldersDestinations().clear();
    cfg->setWatchedFoldersEnabled(true);
    cfg->setAutoDeleteFilesExtension(QStringLiteral("  *.nzb  "));  // saves keep it as held
    // The blanks around the first address are there to show that recipients are trimmed on their
    // way to the file.
    cfg->setMailRecipients({QStringLiteral(" a@x.org "), QStringLiteral("b@y.org")});
    QVERIFY(cfg->saveConfiguration());

    const QByteArray raw = readFile(configPathOf(tmp.path()));
    QVERIFY(raw.startsWith(kHeader));
    const QStringList flat = flattenFile(configPathOf(tmp.path()));
    QStringList sections;
    for (const QString& entry : flat) {
        // A section with children is followed by a slash, as in "Web/HomePage=", and one without
        // by an equals sign, as in "Destinations=", so the text is cut at whichever comes first.
        const QString section = entry.section(QRegularExpression("[/=]"), 0, 0);
        // Only neighbouring repeats are joined. A section that was written in two separate places
        // would therefore appear twice in the list and fail the comparison.
        if (sections.isEmpty() || sections.last() != section)
            sections << section;
    }
    // No watched folder: no WatchedFolder element, so the switch is not kept.
    QCOMPARE(sections,
             QStringList({"Web", "Destinations", "Scheduling", "SearchIntellisense", "Auto", "Proxy",
                          "Folders", "Logs", "Shutdown", "Language", "Mail", "DownloadListHideShowCol"}));
    // The blanks are still in the file; they disappear on loading, which the last comparison of
    // this test shows.
    QVERIFY(flat.contains("Auto/AutoDeleteFilesExtension=  *.nzb  "));
    QVERIFY(flat.contains("Auto/BandwidthLimitValue=0"));
    QVERIFY(flat.contains("Auto/AutoMiniDiskSpaceAvailable=150"));
    // Each address is followed by a semicolon, the last one included. Loading must not read that
    // final semicolon as one more, empty, recipient.
    QVERIFY(flat.contains("Mail/Mail_Recipients=a@x.org;b@y.org;"));
    // An ordinary save writes the estimated-time column, which the first file leaves out.
    QVERIFY(flat.contains("DownloadListHideShowCol/EstimatedDlTime=1"));
    QVERIFY(flat.contains("DownloadListHideShowCol/EstimatedDlTime_POS=3"));

    auto again = makeStore(tmp.path());
    again->loadConfiguration();
    // The switch was turned on above, yet with no WatchedFolder element there is no place in the
    // file to hold it, so the second store falls back to off.
    QVERIFY(!again->getWatchedFoldersEnabled());
    QCOMPARE(again->getAutoDeleteFilesExtension(), QStringLiteral("*.nzb"));
}

// Every element of a save, in file order: the settings table decides it, so a
// row put in the wrong place shows here.
void TestConfigurationFile::savedFileElementOrder()
{
    // The lists below are filled with one entry each so that every optional element appears once.
    // For the destinations this also matters because a hash has no fixed order, and two entries
    // could come out either way round.
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    const QString data = dataFolderOf(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    cfg->setShutdownSaved(true);
    cfg->setShutdownType(5);
    // A fixed time lets the list be compared as it is, without the placeholder that
    // firstFileContent needs.
    cfg->setShutdownDateTime(QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)));
    cfg->setLanguage(QStringLiteral("fr"));
    cfg->setMailRecipients({QStringLiteral("a@x.org")});
    WebConfiguration* web = cfg->getWebConfiguration();
    web->getFavourites().insert(QStringLiteral("f"), QStringLiteral("http://127.0.0.1/f"));
    web->getRestoreTabs() << QStringLiteral("http://127.0.0.1/t");
    cfg->getDestinationConfiguration()->destinations.insert(QStringLiteral("L"), QStringLiteral("/p"));
    cfg->getSearchIntellisense() << QStringLiteral("s");
    auto* block = new SchedulingBlock(cfg.get());
    // The five fields get 1 to 5 in the order of the file, so two swapped elements show up as
    // swapped numbers.
    block->hour = 1;
    block->minutes = 2;
    block->day = 3;
    block->action = 4;
    block->argument = 5;
    cfg->getSchedulingBlocks() << block;
    QVERIFY(cfg->saveConfiguration());

    // Compared with the first file, this one has HomePageLaunch, the EstimatedDlTime elements and
    // another order, with Proxy ahead of Folders and Mail near the end. A new setting needs a line
    // here at the place where it is saved.
    const QStringList expected = {
            "Web/HomePage=",
            "Web/HomePageLaunch=0",
            "Web/Favourite/Fav_Name=f",
            "Web/Favourite/Fav_Url=http://127.0.0.1/f",
            "Web/Restore_Tab=http://127.0.0.1/t",
            "Web/PluginsEnabled=0",
            "Web/JavaEnabled=1",
            "Web/JavascriptEnabled=1",
            "Web/Web_Restore_Tabs_Enabled=0",
            "Destinations/Destination/Label=L",
            "Destinations/Destination/Path=/p",
            "WatchedFolder/Folder=",
            "WatchedFolder/Destination=",
            "WatchedFolder/Enable=0",
            "Scheduling/SchedulingEnabled=0",
            "Scheduling/SchedulingBlock/Hour=1",
            "Scheduling/SchedulingBlock/Minutes=2",
            "Scheduling/SchedulingBlock/Day=3",
            "Scheduling/SchedulingBlock/Action=4",
            "Scheduling/SchedulingBlock/Argument=5",
            "SearchIntellisense/Search=s",
            "Auto/MinimizeApplicationWhenCloseButtonClicked=0",
            "Auto/StartPar2UnrarUnsplitWhenAllDownloadsFinished=0",
            "Auto/AutoUnrar=1",
            "Auto/AutoPar2=1",
            "Auto/AutoRarPasswordDetect=1",
            "Auto/AutoVideoPreview=1",
            "Auto/RemoveNzbSuccessfullyDownloaded=0",
            "Auto/AutoSwitchDownloadTabNzbAdded=0",
            "Auto/AutoUnsplit=1",
            "Auto/AutoDownloadNzb=0",
            "Auto/AutoSaveHistoNzb=0",
            "Auto/AutoKeepPar2Files=0",
            "Auto/AutoSmartDownload=1",
            "Auto/AutoRunAtSystemStartup=0",
            "Auto/AutoMinimizeWhenLaunched=0",
            "Auto/AutoPromptBeforeExiting=1",
            "Auto/AutoNotificationsEnabled=1",
            "Auto/AutoCreateSubFolderInDestination=1",
            "Auto/AutoDetectBandwidthLimit=1",
            "Auto/SoundTestInternetConnection=0",
            "Auto/SoundDownloadEnds=0",
            "Auto/AutoServersStoppedWhenAppStarts=0",
            "Auto/MoviesInfosTabEnabled=1",
            "Auto/DecodeSegmentsInMemory=0",
            "Auto/AlwaysKeepUnrarFiles=0",
            "Auto/AutoSpeedLimit=0",
            "Auto/SocketTimeout=30",
            "Auto/SocketTimeToReconnect=1",
            "Auto/AutoDeleteFilesExtension=",
            "Auto/ProcessPriority=2",
            "Auto/DecodingPriority=0",
            "Auto/WhatsNewVersion=1.0.0",
            "Auto/SearchFontSize=0",
            "Auto/BandwidthLimitSlider=4",
            "Auto/BandwidthLimitValue=0",
            "Auto/MaxRetriesDownloadSegment=5",
            "Auto/AutoMiniDiskSpaceAvailable=150",
            "Auto/ServerRecordKey=2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d",
            "Auto/ServerRecordIv=2d5451824e4bfe93ed6ba11b0efd6b63",
            "Auto/UpdateServerHost=",
            "Auto/InternetProbeUrl=https://www.example.com/",
            "Auto/ImdbBaseUrl=https://mymovieapi.com/",
            "Auto/RottenTomatoesBaseUrl=https://api.rottentomatoes.com/api/public/v1.0/movies.json",
            "Auto/RottenTomatoesApiKey=",
            "Auto/AllocineBaseUrl=https://api.allocine.fr/rest/v3/",
            "Auto/AllocinePartnerCode=",
            "Auto/ImageSearchBaseUrl=https://ajax.googleapis.com",
            "Auto/BinSearchUrl=https://www.binsearch.info/",
            "Auto/NzbIndexUrl=https://www.nzbindex.com/rss/",
            "Auto/NzbCcUrl=http://nzb.cc/",
            "Proxy/Enabled=0",
            "Proxy/AutoDetectProxy=0",
            "Proxy/ManualProxyPort=8080",
            "Proxy/ManualProxyType=1",
            "Proxy/Name=",
            "Proxy/Login=",
            "Proxy/Password=",
            "Folders/Cache=" + data + "/Cache",
            "Folders/Download=" + data + "/Download",
            "Folders/Destination=" + data + "/Destination",
            "Folders/Destination_Enabled=1",
            "Folders/LastOpenNzbPath=",
            "Folders/ProgramToLaunch=",
            "Folders/ProgramToLaunchArgs=",
            "Folders/Vlc=",
            "Folders/TempExtractPreview=",
            "Logs/Log_Level=2",
            "Logs/AutoDelete=2",
            "Shutdown/Saved=1",
            "Shutdown/Type=5",
            "Shutdown/DateTime=03.02.2031 04:05:06",
            "Language/Name=fr",
            "Mail/Mail_Enabled=0",
            "Mail/Mail_Ssl=0",
            "Mail/Mail_Server=",
            "Mail/Mail_Port=25",
            "Mail/Mail_User=",
            "Mail/Mail_Password=",
            "Mail/Mail_Recipients=a@x.org;",
            "DownloadListHideShowCol/Subject=1",
            "DownloadListHideShowCol/Progress=1",
            "DownloadListHideShowCol/Size=1",
            "DownloadListHideShowCol/FileDate=1",
            "DownloadListHideShowCol/Destination=1",
            "DownloadListHideShowCol/Messages=1",
            "DownloadListHideShowCol/EstimatedDlTime=1",
            "DownloadListHideShowCol/Subject_POS=0",
            "DownloadListHideShowCol/Progress_POS=1",
            "DownloadListHideShowCol/Size_POS=2",
            "DownloadListHideShowCol/FileDate_POS=4",
            "DownloadListHideShowCol/Destination_POS=5",
            "DownloadListHideShowCol/Messages_POS=6",
            "DownloadListHideShowCol/EstimatedDlTime_POS=3",
    };
    QCOMPARE(flattenFile(configPathOf(tmp.path())), expected);
}

// Each row holds a small piece of XML, the name of one setting and the value it must have after
// loading. A bad value is expected to end as the setting's default, and many rows come in pairs
// just inside and just outside a range.
void TestConfigurationFile::malformedValues_data()
{
    // The column names are looked up again by QFETCH in malformedValues, so the two places have to
    // agree.
    QTest::addColumn<QByteArray>("sections");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QVariant>("expected");

    // The expected value is passed as a variant, which is why the numbers carry u or quint64: they
    // should have the same type as the value that probe returns. The setting name must be one that
    // probe knows.
    auto row = [](const char* tag, const char* xml, const char* setting, const QVariant& v) {
        QTest::newRow(tag) << QByteArray(xml) << QString::fromLatin1(setting) << v;
    };
    // flags: "1" or "0" (around blanks); anything else takes the default
    row("flag word true", "<Auto><AutoUnrar>true</AutoUnrar></Auto>", "AutoUnrar", true);
    // The same wrong word is tried on a flag that is off by default and on one that is on. It
    // gives false here and true in the next row, so the default decides and not a fixed reading of
    // unknown words.
    row("flag yes, default off", "<Auto><AutoDownloadNzb>yes</AutoDownloadNzb></Auto>", "AutoDownloadNzb",
        false);
    row("flag yes, default on", "<Auto><AutoUnrar>yes</AutoUnrar></Auto>", "AutoUnrar", true);
    // The blank in front is ignored and the 0 counts; the result false differs from the default
    // true, so the value was really read.
    row("flag space 1", "<Auto><AutoUnrar> 0</AutoUnrar></Auto>", "AutoUnrar", false);
    // An empty element is no valid flag, so AutoUnrar ends at its default of true.
    row("flag empty", "<Auto><AutoUnrar/></Auto>", "AutoUnrar", true);
    row("flag 0", "<Auto><AutoUnrar>0</AutoUnrar></Auto>", "AutoUnrar", false);
    // The section is present but lacks this element, which leaves the setting at the value from
    // construction.
    row("flag missing keeps", "<Auto><AutoPar2>0</AutoPar2></Auto>", "AutoUnrar", true);
    row("flag 1", "<Auto><SoundDownloadEnds>1</SoundDownloadEnds></Auto>", "SoundDownloadEnds", true);
    // Element names are compared with their case, so autounrar is an unknown element and its 0 has
    // no effect.
    row("flag case-sensitive name", "<Auto><autounrar>0</autounrar></Auto>", "AutoUnrar", true);
    // ProcessPriority 0..3, else the default 2
    row("priority 3", "<Auto><ProcessPriority>3</ProcessPriority></Auto>", "ProcessPriority", 3);
    // One above the highest accepted value; it becomes the default 2 and is not cut down to 3.
    row("priority 4", "<Auto><ProcessPriority>4</ProcessPriority></Auto>", "ProcessPriority", 2);
    row("priority -1", "<Auto><ProcessPriority>-1</ProcessPriority></Auto>", "ProcessPriority", 2);
    row("priority text", "<Auto><ProcessPriority>high</ProcessPriority></Auto>", "ProcessPriority", 2);
    // DecodingPriority 0..2, else the default 0
    row("decoding 5", "<Auto><DecodingPriority>5</DecodingPriority></Auto>", "DecodingPriority", 0);
    row("decoding 2", "<Auto><DecodingPriority>2</DecodingPriority></Auto>", "DecodingPriority", 2);
    // A valid 1 is followed by a bad 5. The result is the default 0, so a bad value does not leave
    // the earlier good one standing.
    row("decoding 5 after 1",
        "<Auto><DecodingPriority>1</DecodingPriority></Auto><Auto><DecodingPriority>5</DecodingPriority></"
        "Auto>",
        "DecodingPriority", 0);
    // SearchFontSize 0..6 else 0
    row("font 6", "<Auto><SearchFontSize>6</SearchFontSize></Auto>", "SearchFontSize", 6);
    // One past the top of the range, next to the accepted 6 in the row before.
    row("font 7", "<Auto><SearchFontSize>7</SearchFontSize></Auto>", "SearchFontSize", 0);
    // AutoMiniDiskSpaceAvailable: 0 and anything bad become 150
    row("disk 0", "<Auto><AutoMiniDiskSpaceAvailable>0</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 150u);
    // Without a check on the sign this could turn into a huge unsigned number; 150 is expected
    // instead.
    row("disk -20", "<Auto><AutoMiniDiskSpaceAvailable>-20</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 150u);
    row("disk empty", "<Auto><AutoMiniDiskSpaceAvailable></AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 150u);
    row("disk text", "<Auto><AutoMiniDiskSpaceAvailable>lots</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 150u);
    row("disk 300", "<Auto><AutoMiniDiskSpaceAvailable>300</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 300u);
    // below the dialog's least value, yet not 0: kept as written
    row("disk 1", "<Auto><AutoMiniDiskSpaceAvailable>1</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 1u);
    // Just under the default of 150, and kept, so 150 is a fallback and not a lower limit.
    row("disk 149", "<Auto><AutoMiniDiskSpaceAvailable>149</AutoMiniDiskSpaceAvailable></Auto>",
        "AutoMiniDiskSpaceAvailable", 149u);
    row("retries -1", "<Auto><MaxRetriesDownloadSegment>-1</MaxRetriesDownloadSegment></Auto>",
        "MaxRetriesDownloadSegment", 5u);
    row("retries text", "<Auto><MaxRetriesDownloadSegment>5x</MaxRetriesDownloadSegment></Auto>",
        "MaxRetriesDownloadSegment", 5u);
    // Here 0 is a valid value of its own and must not be replaced by the default 5, unlike 0 for
    // the disk space.
    row("retries 0 no limit", "<Auto><MaxRetriesDownloadSegment>0</MaxRetriesDownloadSegment></Auto>",
        "MaxRetriesDownloadSegment", 0u);
    // numbers out of their range, negative or not numbers take the default
    row("timeout -1", "<Auto><SocketTimeout>-1</SocketTimeout></Auto>", "SocketTimeout", 30u);
    row("timeout text", "<Auto><SocketTimeout>abc</SocketTimeout></Auto>", "SocketTimeout", 30u);
    // A proper number, but above the range for this setting, so the default 30 is taken and not
    // the highest accepted value.
    row("timeout 45", "<Auto><SocketTimeout>45</SocketTimeout></Auto>", "SocketTimeout", 30u);
    // Blanks on both sides of a number are ignored; 12 differs from the default, so it was really
    // read.
    row("timeout 12", "<Auto><SocketTimeout> 12 </SocketTimeout></Auto>", "SocketTimeout", 12u);
    // Here 0 is outside the range and becomes 1, in contrast to the retries, where it is allowed.
    row("reconnect 0", "<Auto><SocketTimeToReconnect>0</SocketTimeToReconnect></Auto>",
        "SocketTimeToReconnect", 1u);
    // 3000000000 would fit an unsigned 32-bit number but is above 2147483647, the largest signed
    // one, and is therefore turned down in favour of 0.
    row("speed limit over int", "<Auto><AutoSpeedLimit>3000000000</AutoSpeedLimit></Auto>", "AutoSpeedLimit",
        0u);
    row("speed limit negative", "<Auto><AutoSpeedLimit>-2</AutoSpeedLimit></Auto>", "AutoSpeedLimit", 0u);
    row("speed limit 500", "<Auto><AutoSpeedLimit>500</AutoSpeedLimit></Auto>", "AutoSpeedLimit", 500u);
    row("slider negative", "<Auto><BandwidthLimitSlider>-7</BandwidthLimitSlider></Auto>",
        "BandwidthLimitSlider", 4);
    row("slider 2", "<Auto><BandwidthLimitSlider>2</BandwidthLimitSlider></Auto>", "BandwidthLimitSlider", 2);
    // The largest 64-bit number must be kept; the next row adds one to it, which no longer fits,
    // and ends at the default 0.
    row("bandwidth max", "<Auto><BandwidthLimitValue>18446744073709551615</BandwidthLimitValue></Auto>",
        "BandwidthLimitValue", quint64(18446744073709551615ull));
    row("bandwidth overflow", "<Auto><BandwidthLimitValue>18446744073709551616</BandwidthLimitValue></Auto>",
        "BandwidthLimitValue", quint64(0));
    // Only the blanks at the two ends go; the one after the semicolon stays.
    row("extension trimmed",
        "<Auto><AutoDeleteFilesExtension>  *.nzb; *.par2  </AutoDeleteFilesExtension></Auto>",
        "AutoDeleteFilesExtension", QStringLiteral("*.nzb; *.par2"));
    // This text is taken as it stands, its leading blank included, unlike the extension list in
    // the row before.
    row("version as is", "<Auto><WhatsNewVersion> 2.0 beta</WhatsNewVersion></Auto>", "WhatsNewVersion",
        QStringLiteral(" 2.0 beta"));
    // Four hex digits decode to two bytes instead of the required 32, so the whole value is
    // refused and the default key stays.
    row("key short keeps default", "<Auto><ServerRecordKey>abcd</ServerRecordKey></Auto>", "ServerRecordKey",
        QByteArray::fromHex("2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d"));
    // The text has the right length of 32 characters, but zz is not hex. QByteArray::fromHex skips
    // such characters silently, so the text itself has to be checked for the value to be refused
    // as a whole.
    row("key not hex keeps default",
        "<Auto><ServerRecordIv>zz5451824e4bfe93ed6ba11b0efd6b63</ServerRecordIv></Auto>", "ServerRecordIv",
        QByteArray::fromHex("2d5451824e4bfe93ed6ba11b0efd6b63"));
    row("update host trimmed", "<Auto><UpdateServerHost>  127.0.0.1:8080 </UpdateServerHost></Auto>",
        "UpdateServerHost", QStringLiteral("127.0.0.1:8080"));
    // An empty address is a valid choice and replaces the default; it does not bring the default
    // address back.
    row("probe url empty", "<Auto><InternetProbeUrl/></Auto>", "InternetProbeUrl", QString());
    // Proxy
    row("proxy type 0", "<Proxy><ManualProxyType>0</ManualProxyType></Proxy>", "ProxyType", 1);
    // A number above the range falls back to type 1, while the 5 in the next row is kept.
    row("proxy type 9", "<Proxy><ManualProxyType>9</ManualProxyType></Proxy>", "ProxyType", 1);
    row("proxy type 5", "<Proxy><ManualProxyType>5</ManualProxyType></Proxy>", "ProxyType", 5);
    row("proxy type text", "<Proxy><ManualProxyType>socks</ManualProxyType></Proxy>", "ProxyType", 1);
    row("proxy port text", "<Proxy><ManualProxyPort>x</ManualProxyPort></Proxy>", "ProxyPort", 8080);
    // Ports end at 65535, so 70000 is refused as a whole and not cut down to 16 bits.
    row("proxy port 70000", "<Proxy><ManualProxyPort>70000</ManualProxyPort></Proxy>", "ProxyPort", 8080);
    // Port 0 is refused too, so for this setting the accepted range begins above zero.
    row("proxy port 0", "<Proxy><ManualProxyPort>0</ManualProxyPort></Proxy>", "ProxyPort", 8080);
    // Logs
    row("log -1", "<Logs><Log_Level>-1</Log_Level></Logs>", "LogLevel", 2);
    // One past the accepted 6 of the next row, so it gives the default 2.
    row("log 7", "<Logs><Log_Level>7</Log_Level></Logs>", "LogLevel", 2);
    row("log 6", "<Logs><Log_Level>6</Log_Level></Logs>", "LogLevel", 6);
    row("autodelete 3", "<Logs><AutoDelete>3</AutoDelete></Logs>", "LogAutoDelete", 2);
    // A valid 0 has to survive; treating it like a missing value would give the default 2.
    row("autodelete 0", "<Logs><AutoDelete>0</AutoDelete></Logs>", "LogAutoDelete", 0);
    // Folders: an empty element replaces the default
    row("empty cache", "<Folders><Cache/></Folders>", "Cache", QString());
    // Language
    row("empty language keeps", "<Language><Name>de</Name></Language><Language><Name/></Language>",
        "Language", QStringLiteral("de"));
    // Shutdown
    row("shutdown not saved", "<Shutdown><Saved>0</Saved><Type>3</Type></Shutdown>", "ShutdownType", 0);
    // The same type as in the row before, but now with Saved at 1. Only then is the stored type
    // taken over.
    row("shutdown saved 3", "<Shutdown><Saved>1</Saved><Type>3</Type></Shutdown>", "ShutdownType", 3);
    // Saved is 1, yet 7 is no accepted type, so the type ends at 0.
    row("shutdown saved 7",
        "<Shutdown><Saved>1</Saved><Type>7</Type><DateTime>01.02.2030 03:04:05</DateTime></Shutdown>",
        "ShutdownType", 0);
    // The day comes first in this format: 01.02.2030 is the first of February, not the second of
    // January.
    row("shutdown time taken",
        "<Shutdown><Saved>1</Saved><Type>5</Type><DateTime>01.02.2030 03:04:05</DateTime></Shutdown>",
        "ShutdownDateTime", QDateTime(QDate(2030, 2, 1), QTime(3, 4, 5)));
    // A time that cannot be read gives an invalid QDateTime and does not leave the time of
    // construction in place.
    row("shutdown time invalid",
        "<Shutdown><Saved>1</Saved><Type>5</Type><DateTime>soon</DateTime></Shutdown>", "ShutdownDateTime",
        QDateTime());
    // Mail
    row("mail port negative", "<Mail><Mail_Port>-25</Mail_Port></Mail>", "MailPort", 25u);
    // One above the largest port number, so the default 25 is used; cut down to 16 bits it would
    // have become 0.
    row("mail port 65536", "<Mail><Mail_Port>65536</Mail_Port></Mail>", "MailPort", 25u);
    row("mail port 587", "<Mail><Mail_Port>587</Mail_Port></Mail>", "MailPort", 587u);
    row("recipients duplicate trimmed",
        "<Mail><Mail_Recipients>a@x.org; a@x.org ;b@y.org</Mail_Recipients></Mail>", "MailRecipients",
        QStringList({"a@x.org", "b@y.org"}));
    // This is the form that a save writes, with a semicolon after each address, and it must not
    // yield a third, empty recipient.
    row("recipients trailing", "<Mail><Mail_Recipients>a@x.org;b@y.org;</Mail_Recipients></Mail>",
        "MailRecipients", QStringList({"a@x.org", "b@y.org"}));
    // Both blank parts are trimmed to empty texts. The first is kept as an entry and the second
    // dropped as its duplicate, which gives three entries and not four.
    row("recipients blank part", "<Mail><Mail_Recipients>a@x.org;  ;   ;b@y.org</Mail_Recipients></Mail>",
        "MailRecipients", QStringList({"a@x.org", "", "b@y.org"}));
    // An element that is present but empty takes the mail user, trimmed, as the only recipient.
    row("recipients empty uses user", "<Mail><Mail_User> me@x.org </Mail_User><Mail_Recipients/></Mail>",
        "MailRecipients", QStringList({"me@x.org"}));
    // Without a recipients element the mail user is not used instead; the list stays empty, as it
    // was after construction.
    row("recipients absent keeps", "<Mail><Mail_User>me@x.org</Mail_User></Mail>", "MailRecipients",
        QStringList());
}

// Reads a setting by the name given in a data row, first from the table and then from the four
// that are not in it. A setting outside both needs a branch here before malformedValues_data can
// name it.
static QVariant probe(AppConfiguration& c, const QString& name)
{
    for (const Setting& s : scalarSettings())
        if (name == QLatin1String(s.name))
            return s.get(c);
    if (name == "LogLevel")
        return c.getLogLevel();
    if (name == "ShutdownType")
        return c.getShutdownType();
    if (name == "ShutdownDateTime")
        return c.getShutdownDateTime();
    if (name == "MailRecipients")
        return c.getMailRecipients();
    // A misspelt name in a row ends here, and the failure message then shows this text instead of
    // a value that might match by chance.
    return QVariant(QStringLiteral("<no such setting>"));
}

// Runs one row: writes the section into a file, loads it, and compares the one setting the row
// names.
void TestConfigurationFile::malformedValues()
{
    QFETCH(QByteArray, sections);
    QFETCH(QString, setting);
    QFETCH(QVariant, expected);
    QTemporaryDir tmp;
    QVERIFY(writeConfig(tmp.path(), sections));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // However bad the value was, the file as a whole still counts as loaded.
    QVERIFY(cfg->isLoaded());
    const QVariant actual = probe(*cfg, setting);
    QVERIFY2(actual == expected, qPrintable(QStringLiteral("got %1").arg(actual.toString())));
}

// Rows for records that are made of several elements. The part of the expected text before the
// first colon selects the branch of describe, and the rest must follow the format which that
// branch builds.
void TestConfigurationFile::sectionRecords_data()
{
    QTest::addColumn<QByteArray>("sections");
    QTest::addColumn<QString>("expected");

    // A favourite must have exactly two child nodes, and a comment counts as one, so this
    // otherwise complete record is dropped.
    QTest::newRow("favourite with third child skipped")
            << QByteArray("<Web><Favourite><Fav_Name>a</Fav_Name><Fav_Url>u</Fav_Url><!-- c "
                          "--></Favourite></Web>")
            << "fav:";
    // The number of children is right, but one of them is not the expected element, so the record
    // is skipped as a whole.
    QTest::newRow("favourite without url skipped")
            << QByteArray("<Web><Favourite><Fav_Name>a</Fav_Name><Other>u</Other></Favourite></Web>")
            << "fav:";
    // The second record has its children the other way round and is still understood. As
    // favourites are keyed by name, it replaces the first, which leaves a=2.
    QTest::newRow("favourite same name second wins")
            << QByteArray("<Web><Favourite><Fav_Name>a</Fav_Name><Fav_Url>1</Fav_Url></Favourite>"
                          "<Favourite><Fav_Url>2</Fav_Url><Fav_Name>a</Fav_Name></Favourite></Web>")
            << "fav:a=2";
    // For the single home page the last element wins, while each Restore_Tab element adds an
    // entry, so the same tab is listed twice.
    QTest::newRow("home page twice, tabs twice")
            << QByteArray("<Web><HomePage>one</HomePage><Restore_Tab>t</Restore_Tab><HomePage>two</HomePage>"
                          "<Restore_Tab>t</Restore_Tab></Web>")
            << "home:two tabs:t,t";
    // As with favourites, a third child makes the whole destination invalid, even though label and
    // path are both present.
    QTest::newRow("destination with third child skipped")
            << QByteArray("<Destinations><Destination><Label>a</Label><Path>p</Path><X/></Destination></"
                          "Destinations>")
            << "dest:";
    QTest::newRow("destination without path skipped")
            << QByteArray(
                       "<Destinations><Destination><Label>a</Label><Pat>p</Pat></Destination></Destinations>")
            << "dest:";
    // Labels are the keys of a hash, so the later path replaces the earlier one.
    QTest::newRow("destination same label second wins")
            << QByteArray("<Destinations><Destination><Label>a</Label><Path>1</Path></Destination>"
                          "<Destination><Label>a</Label><Path>2</Path></Destination></Destinations>")
            << "dest:a=2";
    // A folder without a destination is kept and gets an empty destination beside it, which keeps
    // the two parallel lists the same length.
    QTest::newRow("watched without destination")
            << QByteArray("<WatchedFolder><Folder>/w</Folder><Enable>1</Enable></WatchedFolder>")
            << "watch:/w> on";
    // A destination alone adds no pair, but the Enable element in the same record is still read
    // and turns the switch on.
    QTest::newRow("watched without folder adds nothing, enable counts")
            << QByteArray("<WatchedFolder><Destination>/d</Destination><Enable>1</Enable></WatchedFolder>")
            << "watch: on";
    // There is one switch for all watched folders although each record carries its own Enable, so
    // the value of the last record stands.
    QTest::newRow("last enable decides") << QByteArray("<WatchedFolder><Folder>/a</Folder><Destination>/x</"
                                                       "Destination><Enable>1</Enable></WatchedFolder>"
                                                       "<WatchedFolder><Folder>/b</Folder><Destination>/y</"
                                                       "Destination><Enable>0</Enable></WatchedFolder>")
                                         << "watch:/a>/x,/b>/y off";
    // A block needs exactly five children. With a sixth it is skipped, but the SchedulingEnabled
    // element beside it is still read.
    QTest::newRow("block with six children skipped")
            << QByteArray(
                       "<Scheduling><SchedulingEnabled>1</SchedulingEnabled><SchedulingBlock><Hour>1</Hour>"
                       "<Minutes>2</Minutes><Day>3</Day><Action>2</Action><Argument>0</Argument><X/>"
                       "</SchedulingBlock></Scheduling>")
            << "sched:on";
    // Five children, so the block is accepted; the unknown name Hours is passed over and the hour
    // stays at 0, while the other four values are read.
    QTest::newRow("misspelt hour keeps 0")
            << QByteArray("<Scheduling><SchedulingBlock><Hours>5</Hours><Minutes>2</Minutes><Day>3</Day>"
                          "<Action>2</Action><Argument>9</Argument></SchedulingBlock></Scheduling>")
            << "sched:off 0:2/3/2/9";
    // Bad days and actions are replaced, and the block is kept, unlike one with a wrong hour or
    // minute. Day 9 and day -1 both become 7 and the word Tue becomes 0; actions 0 and 5 both
    // become 1, while 4 is kept. The argument x becomes 0.
    QTest::newRow("day and action ranges")
            << QByteArray("<Scheduling>"
                          "<SchedulingBlock><Hour>2</Hour><Minutes>0</Minutes><Day>9</Day><Action>0</"
                          "Action><Argument>1</Argument></SchedulingBlock>"
                          "<SchedulingBlock><Hour>1</Hour><Minutes>0</Minutes><Day>-1</Day><Action>5</"
                          "Action><Argument>x</Argument></SchedulingBlock>"
                          "<SchedulingBlock><Hour>1</Hour><Minutes>0</Minutes><Day>Tue</Day><Action>4</"
                          "Action><Argument>18446744073709551615</Argument></SchedulingBlock>"
                          "</Scheduling>")
            << "sched:off 2:0/7/1/1 1:0/7/1/0 1:0/0/4/18446744073709551615";
    // The unknown element between the two searches is passed over. The empty Search adds an empty
    // text, seen as the comma at the end.
    QTest::newRow("search duplicates and empties kept")
            << QByteArray("<SearchIntellisense><Search>a</Search><Other>z</Other><Search>a</Search><Search/"
                          "></SearchIntellisense>")
            << "search:a,a,";
    // Size is the third column and the estimated time the seventh, so their zeros give 1101110.
    // Positions are stored without a check of range or uniqueness: Size gets -4, and the last
    // column gets 1 although the second already has it.
    QTest::newRow("estimated time column read")
            << QByteArray("<DownloadListHideShowCol><EstimatedDlTime>0</"
                          "EstimatedDlTime><EstimatedDlTime_POS>1</EstimatedDlTime_POS>"
                          "<Size>0</Size><Size_POS>-4</Size_POS></DownloadListHideShowCol>")
            << "cols:1101110 0,1,-4,4,5,6,1";
}

// Turns one part of the loaded configuration into a line of text, so that rows of quite different
// sections can be compared with the same call. The kind is also the prefix of the result.
static QString describe(AppConfiguration& c, const QString& kind)
{
    QStringList parts;
    if (kind == "fav") {
        const auto& favs = c.getWebConfiguration()->getFavourites();
        for (auto it = favs.begin(); it != favs.end(); ++it)
            parts << it.key() + "=" + it.value();
        // Sorted, so that the text does not depend on the order in which the container hands out
        // its entries.
        parts.sort();
        return "fav:" + parts.join(',');
    }
    if (kind == "home")
        return "home:" + c.getWebConfiguration()->getHomePage() +
               " tabs:" + c.getWebConfiguration()->getRestoreTabs().join(',');
    if (kind == "dest") {
        const auto& d = c.getDestinationConfiguration()->destinations;
        for (auto it = d.begin(); it != d.end(); ++it)
            parts << it.key() + "=" + it.value();
        // A hash gives its entries in no fixed order, so they are sorted before they are joined.
        parts.sort();
        return "dest:" + parts.join(',');
    }
    if (kind == "watch") {
        // Reads the destination at the index of each folder, so this needs a destinations list at
        // least as long as the folders list. Loading keeps them even, and a folder without a
        // destination shows as "/w>".
        for (int i = 0; i < c.getWatchedFolders().size(); ++i)
            parts << c.getWatchedFolders().at(i) + ">" + c.getWatchedFoldersDestinations().at(i);
        return "watch:" + parts.join(',') + (c.getWatchedFoldersEnabled() ? " on" : " off");
    }
    if (kind == "sched") {
        QString s = QString("sched:") + (c.getSchedulingEnabled() ? "on" : "off");
        // One group for each block as hour:minutes/day/action/argument, so 22:05 on day 0 with
        // action 1 and argument 0 appears as " 22:5/0/1/0", without padding zeros.
        for (const SchedulingBlock* b : c.getSchedulingBlocks())
            s += QString(" %1:%2/%3/%4/%5")
                         .arg(b->hour)
                         .arg(b->minutes)
                         .arg(b->day)
                         .arg(b->action)
                         .arg(b->argument);
        return s;
    }
    if (kind == "search")
        return "search:" + c.getSearchIntellisense().join(',');
    if (kind == "cols") {
        QString s = "cols:";
        // The flags are written as a row of digits in column order, followed by a blank and the
        // seven positions.
        for (bool b : c.getDownloadListColumnsShown())
            s += b ? '1' : '0';
        const int* p = c.getDownloadListColumnsPositions();
        for (int i = 0; i < 7; ++i)
            parts << QString::number(p[i]);
        return s + ' ' + parts.join(',');
    }
    // An unknown kind gives a text that equals none of the expected ones, so a mistyped row fails
    // instead of passing.
    return "?";
}

// Runs one row: loads the section and lets describe print the part that the expected text names.
void TestConfigurationFile::sectionRecords()
{
    QFETCH(QByteArray, sections);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    QVERIFY(writeConfig(tmp.path(), sections));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // Cuts at the first colon only, so "sched:off 0:2/3/2/9" gives "sched" in spite of the colon
    // in the time.
    const QString kind = expected.section(':', 0, 0);
    QCOMPARE(describe(*cfg, kind), expected);
    // Frees the schedule blocks made while loading. For rows without a schedule the list is empty
    // and nothing happens.
    qDeleteAll(cfg->getSchedulingBlocks());
}

// Covers hours and minutes that no clock shows. Such an entry is dropped with a warning, since any
// replacement would make the action run at a time nobody chose.
void TestConfigurationFile::scheduleEntryOutOfTheClockIsDropped_data()
{
    QTest::addColumn<QByteArray>("sections");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QStringList>("dropped");

    // Builds a complete block with all five children, so the hour or the minute is the only thing
    // that can be wrong with it. Action 2 and argument 0 are fixed, which is why the kept entries
    // end in /2/0.
    auto entry = [](const char* hour, const char* minutes, const char* day) -> QByteArray {
        return QByteArray("<SchedulingBlock><Hour>") + hour + "</Hour><Minutes>" + minutes +
               "</Minutes><Day>" + day + "</Day><Action>2</Action><Argument>0</Argument></SchedulingBlock>";
    };
    auto row = [&](const char* tag, const QByteArray& blocks, const char* expected,
                   const QStringList& dropped) {
        QTest::newRow(tag) << QByteArray("<Scheduling>" + blocks + "</Scheduling>")
                           << QString::fromLatin1(expected) << dropped;
    };
    // The text in dropped is put into the warning after the word hour, so it begins with the bare
    // number: "24, minute 0" makes "at hour 24, minute 0". Hour 24 is the first value past the end
    // of the day.
    row("hour 24", entry("24", "0", "1"), "sched:off", {"24, minute 0"});
    row("hour 99", entry("99", "30", "1"), "sched:off", {"99, minute 30"});
    row("hour -1", entry("-1", "0", "1"), "sched:off", {"-1, minute 0"});
    row("minute 60", entry("5", "60", "1"), "sched:off", {"5, minute 60"});
    row("minute -5", entry("5", "-5", "1"), "sched:off", {"5, minute -5"});
    // The largest and the smallest 32-bit number still convert to int, so the entry is dropped for
    // its range and the warning can quote both numbers.
    row("both out", entry("2147483647", "-2147483648", "7"), "sched:off", {"2147483647, minute -2147483648"});
    // The first and the last minute of a day are valid, and with nothing dropped no warning is
    // expected.
    row("edges kept", entry("0", "0", "0") + entry("23", "59", "6"), "sched:off 0:0/0/2/0 23:59/6/2/0", {});
    // 12:75 stands between two good entries; 8:05 and 9:00 must both stay and keep their order.
    row("bad one among good ones keeps the order of the rest",
        entry("8", "5", "1") + entry("12", "75", "2") + entry("9", "0", "3"), "sched:off 8:5/1/2/0 9:0/3/2/0",
        {"12, minute 75"});
}

void TestConfigurationFile::scheduleEntryOutOfTheClockIsDropped()
{
    QFETCH(QByteArray, sections);
    QFETCH(QString, expected);
    QFETCH(QStringList, dropped);
    QTemporaryDir tmp;
    QVERIFY(writeConfig(tmp.path(), sections));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    QCOMPARE(describe(*cfg, "sched"), expected);
    // One warning for each dropped entry, in file order. The sizes are compared first, so the
    // access by index in the loop stays in range.
    const QStringList lines = cfg->getLoadWarnings();
    QCOMPARE(lines.size(), dropped.size());
    for (int i = 0; i < dropped.size(); ++i)
        QCOMPARE(lines.at(i), QStringLiteral("A schedule entry in Gravelwick_Plus.cfg at hour %1 is out of "
                                             "range and was dropped")
                                      .arg(dropped.at(i)));
    // The next save keeps the good entries and leaves the dropped one out.
    QVERIFY(cfg->saveConfiguration());
    // The store lives on here, so the list is cleared as well and keeps no pointers to the freed
    // blocks.
    qDeleteAll(cfg->getSchedulingBlocks());
    cfg->getSchedulingBlocks().clear();
    auto again = makeStore(tmp.path());
    again->loadConfiguration();
    QCOMPARE(describe(*again, "sched"), expected);
    // The bad entry was not written again, so the second load has nothing left to warn about.
    QVERIFY(again->getLoadWarnings().isEmpty());
    qDeleteAll(again->getSchedulingBlocks());
}

// A repeated section is merged element by element and does not start over from the defaults:
// AutoUnrar keeps the 0 of the first section, while SocketTimeout goes from 9 to 11.
void TestConfigurationFile::secondAutoSectionOverwrites()
{
    QTemporaryDir tmp;
    QVERIFY(writeConfig(tmp.path(), "<Auto><AutoUnrar>0</AutoUnrar><SocketTimeout>9</SocketTimeout></Auto>"
                                    "<Auto><SocketTimeout>11</SocketTimeout></Auto>"));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(!cfg->getAutoUnrar());
    QCOMPARE(cfg->getSocketTimeout(), 11u);
}

// Mixes three bad values with two good ones in a single file. Every bad value costs one warning
// and no more, and the good ones beside it are kept.
void TestConfigurationFile::badValuesTakeTheirDefaultWithOneLineEach()
{
    QTemporaryDir tmp;
    QVERIFY(writeConfig(tmp.path(),
                        "<Auto><AutoUnrar>yes</AutoUnrar><SocketTimeout>99</SocketTimeout>"
                        "<SocketTimeToReconnect>7</SocketTimeToReconnect>"
                        "<AutoServersStoppedWhenAppStarts>1</AutoServersStoppedWhenAppStarts></Auto>"
                        "<Mail><Mail_Port>x</Mail_Port></Mail>"));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // Notices are for trouble with the file as a whole, such as a restored copy; single bad values
    // are reported as warnings only.
    QVERIFY(cfg->getLoadNotices().isEmpty());
    const QStringList lines = cfg->getLoadWarnings();
    QCOMPARE(lines.size(), 3);
    // The names are in the order of the file, and the warnings are expected in that same order.
    const QStringList keys{"Auto/AutoUnrar", "Auto/SocketTimeout", "Mail/Mail_Port"};
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(QStringLiteral("Setting %1 in Gravelwick_Plus.cfg").arg(keys.at(i))),
                 qPrintable(lines.at(i)));
    QCOMPARE(cfg->getAutoUnrar(), true);
    QCOMPARE(cfg->getSocketTimeout(), 30u);
    QCOMPARE(cfg->getMailPort(), 25u);
    // The good values stand.
    QCOMPARE(cfg->getSocketTimeToReconnect(), 7u);
    QVERIFY(cfg->getAutoServersStoppedWhenAppStarts());
    // The next save writes the defaults, not the bad values.
    QVERIFY(cfg->saveConfiguration());
    // The raw text is searched here, so the tag and the value must stand together without blanks
    // in between.
    const QByteArray saved = readFile(configPathOf(tmp.path()));
    QVERIFY(saved.contains("<SocketTimeout>30</SocketTimeout>"));
    QVERIFY(saved.contains("<Mail_Port>25</Mail_Port>"));
    QVERIFY(saved.contains("<AutoUnrar>1</AutoUnrar>"));
}

// An empty file is treated as damage and not as a first start, although the store ends up with the
// same defaults in both cases.
void TestConfigurationFile::zeroByteFileIsReplaced()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(configPathOf(tmp.path()), QByteArray()));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // Loaded and started from defaults are both true here: the store can be used and may save, but
    // the user's settings were not found.
    QVERIFY(cfg->hasStartedFromDefaults());
    // The file has already been replaced at this point, before any explicit save.
    QVERIFY(readFile(configPathOf(tmp.path())).contains("<AutoMiniDiskSpaceAvailable>150<"));
    QCOMPARE(cfg->getWatchedFolders(), QStringList({QString()}));
    // Said so, and the empty file is kept aside like any damaged one.
    QCOMPARE(cfg->getLoadNotices().size(), 1);
    QVERIFY2(cfg->getLoadNotices().first().contains("every setting is at its default"),
             qPrintable(cfg->getLoadNotices().first()));
    // The empty file has been moved away under another name, and getSetAsideConfigurationFile
    // tells which.
    QVERIFY(QFileInfo(cfg->getSetAsideConfigurationFile()).isFile());
}

// With a cut-off file and no good copy, the store goes on with the defaults, keeps the broken file
// under a new name, and must leave that file alone in later saves.
void TestConfigurationFile::unparsableFileIsSetAsideAndNeverOverwritten()
{
    QTemporaryDir tmp;
    // Ends in the middle of a tag. The AutoUnrar element before the cut is complete, which allows
    // the check below that nothing at all is taken from a broken file.
    const QByteArray cut = QByteArray(kHeader) + "<Gravelwick_Plus><Auto><AutoUnrar>0</AutoUnrar><Socket";
    QVERIFY(writeFile(configPathOf(tmp.path()), cut));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // No good copy: the defaults, and the user is told.
    QVERIFY(cfg->isLoaded());
    QVERIFY(cfg->hasStartedFromDefaults());
    QVERIFY(!cfg->wasRestoredFromGoodCopy());
    // The error text is set even though the load succeeded, so it cannot be used alone to tell
    // whether the store is loaded.
    QCOMPARE(cfg->getLastError(), QStringLiteral("Failed to open configuration file Gravelwick_Plus.cfg"));
    QVERIFY(!cfg->getConfigurationErrorDetail().isEmpty());
    QVERIFY(cfg->getAutoUnrar());  // nothing was read

    const QString aside = cfg->getSetAsideConfigurationFile();
    // The old name is kept as the start of the new one and the file stays in the same folder,
    // which the next check confirms.
    QVERIFY2(QFileInfo(aside).fileName().startsWith("Gravelwick_Plus.cfg.bad-"), qPrintable(aside));
    QCOMPARE(QFileInfo(aside).absolutePath(), dataFolderOf(tmp.path()));
    QCOMPARE(readFile(aside), cut);
    const QStringList notices = cfg->getLoadNotices();
    // One notice must hold all that the user needs: the path of the settings file, the path of the
    // file set aside, and that there was no good copy to restore.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(configPathOf(tmp.path())) && notices.first().contains(aside) &&
                     notices.first().contains("No good copy of the settings was found"),
             qPrintable(notices.first()));

    // A save at exit writes a new file; the user's file stays as it was.
    QVERIFY(cfg->saveConfiguration());
    // The save went to the usual path, so the file set aside still has the same bytes.
    QCOMPARE(readFile(aside), cut);
}

// The value of each row selects the branch that makes the damage, so it has to match the texts
// compared in the test; the tag before it is only a label.
void TestConfigurationFile::damagedFileIsReplacedByItsLastGoodCopy_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("emptied") << "emptied";
    QTest::newRow("garbage") << "garbage";
    QTest::newRow("flipped byte") << "flipped";
    QTest::newRow("unreadable") << "unreadable";
    // Well-formed XML, but with none of the program's sections in it.
    QTest::newRow("another document") << "another document";
    // Well-formed and with the right root name, yet empty. With a good copy at hand this counts as
    // damage, whereas unknownChildrenAndCommentsAreSkipped shows that such a file is accepted when
    // there is no copy.
    QTest::newRow("bare root") << "bare root";
}

// The file as the program wrote it, then damaged between two runs: the
// user's settings come back from the last good copy, and the user is told.
void TestConfigurationFile::damagedFileIsReplacedByItsLastGoodCopy()
{
    QFETCH(QString, damage);
    QTemporaryDir tmp;
    const QString path = configPathOf(tmp.path());
    {
        // Plays the first run of the program. It lives in its own block, so it is gone before the
        // file is damaged.
        auto first = makeStore(tmp.path());
        first->loadConfiguration();
        QVERIFY(first->isLoaded());
        // The changed values differ from the defaults, so a later run that shows them cannot have
        // started from the defaults.
        first->setAutoServersStoppedWhenAppStarts(true);
        first->setDownload(QStringLiteral("/srv/my downloads"));
        first->setAutoSpeedLimit(640);
        first->getWatchedFolders() = QStringList{QStringLiteral("/srv/watch")};
        first->getWatchedFoldersDestinations() = QStringList{QString()};
        QVERIFY(first->saveConfiguration());
    }
    const QByteArray good = readFile(path);
    // A save writes the same bytes to a second file with the ending .good, and that is the copy
    // the later restore takes.
    QCOMPARE(readFile(path + ".good"), good);

    // Stays empty for the row "emptied", which has no branch of its own below.
    QByteArray damaged;
    if (damage == "truncated")
        damaged = good.left(good.size() / 2);
    else if (damage == "garbage")
        damaged = QByteArray(300, '\x9c');
    else if (damage == "flipped") {
        damaged = good;
        // Finds the letter after the bracket. 'A' is 0x41, and flipping bit 0x20 makes it 0x61,
        // 'a', so the start tag no longer matches its end tag and the parser gives up.
        const int at = damaged.indexOf("<Auto>") + 1;
        damaged[at] = char(damaged.at(at) ^ 0x20);  // <Auto> becomes <aUTO...> without its end
    } else if (damage == "another document") {
        damaged = "<?xml version=\"1.0\"?>\n<html><body><p>Auto</p></body></html>\n";
    } else if (damage == "bare root") {
        damaged = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Gravelwick_Plus/>\n";
    }
    if (damage != "unreadable")
        QVERIFY(writeFile(path, damaged));
    else {
        // The content stays intact in this case; only the right to read the file is taken away.
        damaged = good;
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        // Root may read a file whatever its permission bits say, so the case cannot be set up for
        // that user and is skipped.
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("files stay readable for this user (root)");
    }

    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // The two flags tell the outcomes apart: settings restored from the good copy here, or
    // defaults when no copy could be found.
    QVERIFY(cfg->wasRestoredFromGoodCopy());
    QVERIFY(!cfg->hasStartedFromDefaults());
    QVERIFY(cfg->getAutoServersStoppedWhenAppStarts());
    QCOMPARE(cfg->getDownload(), QStringLiteral("/srv/my downloads"));
    QCOMPARE(cfg->getAutoSpeedLimit(), 640u);
    QCOMPARE(cfg->getWatchedFolders(), QStringList{QStringLiteral("/srv/watch")});
    // The damaged file is kept aside as it was; the good copy is in its place.
    const QString aside = cfg->getSetAsideConfigurationFile();
    QVERIFY2(QFileInfo(aside).fileName().startsWith("Gravelwick_Plus.cfg.bad-"), qPrintable(aside));
    // The unreadable file is left out because the test itself could not read it back either.
    if (damage != "unreadable")
        QCOMPARE(readFile(aside), damaged);
    // The restored file has the same bytes as the last save; it is not a newly written version of
    // the loaded settings.
    QCOMPARE(readFile(path), good);
    const QStringList notices = cfg->getLoadNotices();
    // Just one notice, naming both the settings file and the file set aside, so the user can find
    // the damaged one.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(path) && notices.first().contains(aside) &&
                     notices.first().contains("restored from their last good copy"),
             qPrintable(notices.first()));

    // A second start finds nothing to tell.
    auto again = makeStore(tmp.path());
    // The file was repaired by the load before, so this start reads it normally and has the same
    // settings without any notice.
    again->loadConfiguration();
    QVERIFY(again->isLoaded());
    QVERIFY(again->getLoadNotices().isEmpty());
    QCOMPARE(again->getDownload(), QStringLiteral("/srv/my downloads"));
}

// The disk is full when the good copy should take the damaged file's place:
// this run has the user's settings in memory, and so does the next start.
void TestConfigurationFile::goodCopyThatCannotBeWrittenInPlaceIsTakenNextStart()
{
    // Plays three starts on one folder: a normal one, one with a damaged file and no room to
    // write, and one with room again.
    QTemporaryDir tmp;
    const QString path = configPathOf(tmp.path());
    {
        auto first = makeStore(tmp.path());
        first->loadConfiguration();
        first->setAutoSpeedLimit(640);
        // Larger than the file-size limit below.
        first->getSearchIntellisense() << QString(200000, QLatin1Char('x'));
        QVERIFY(first->saveConfiguration());
    }
    const QByteArray good = readFile(path + ".good");
    // Makes sure that the good copy really holds the changed value before the file is damaged, or
    // the later checks would mean little.
    QVERIFY(good.contains("<AutoSpeedLimit>640<"));
    const QByteArray damaged(300, '\x9c');
    QVERIFY(writeFile(path, damaged));

    // Created outside the block, because the limit has to end right after the load while the store
    // is still examined below.
    auto full = makeStore(tmp.path());
    {
        const SmallFileSizeLimit limit;
        QVERIFY(limit.ok);
        // The damaged file can still be renamed, since that writes no data, and the good copy can
        // be read. Writing it to the usual path fails, because it is larger than 65536 bytes.
        full->loadConfiguration();
    }
    QVERIFY(full->isLoaded());
    // The settings were taken from the good copy even though the file on disk could not be
    // replaced.
    QVERIFY(full->wasRestoredFromGoodCopy());
    QCOMPARE(full->getAutoSpeedLimit(), 640u);
    // The failed write is reported through the last error, while isLoaded stays true: the settings
    // are in memory and usable.
    QCOMPARE(full->getLastError(), QStringLiteral("Failed to write configuration file %1").arg(path));
    const QString aside = full->getSetAsideConfigurationFile();
    QVERIFY2(!aside.isEmpty(), qPrintable(full->getLoadNotices().join('\n')));
    QCOMPARE(readFile(aside), damaged);
    // Ends the second run before the third begins, so the two stores do not work on the same
    // folder at once.
    full.reset();

    // The next start, with room again, a while later.
    QVERIFY(QFile::rename(aside, path + ".bad-earlier"));
    auto next = makeStore(tmp.path());
    next->loadConfiguration();
    QVERIFY(next->isLoaded());
    // The start finds the good copy again and does not treat the folder as a new installation.
    QVERIFY(!next->hasStartedFromDefaults());
    QCOMPARE(next->getAutoSpeedLimit(), 640u);
    QCOMPARE(next->getSearchIntellisense().size(), 1);
    // The good copy must be unchanged, the settings file must equal it again, and the damaged file
    // must still hold its own bytes under the new name.
    QCOMPARE(readFile(path + ".good"), good);
    QCOMPARE(readFile(path), good);
    QCOMPARE(readFile(path + ".bad-earlier"), damaged);
}

// A first file holds nothing of the user's: it never replaces a good copy.
void TestConfigurationFile::firstFileIsNoGoodCopy()
{
    // Runs the store twice on one folder, with the settings file removed in between while the good
    // copy stays.
    QTemporaryDir tmp;
    const QString path = configPathOf(tmp.path());
    {
        auto first = makeStore(tmp.path());
        first->loadConfiguration();
        // Loading has just written a first file, and no copy of it may be made, for it holds
        // nothing but defaults.
        QVERIFY(!QFileInfo::exists(path + ".good"));
        first->setAutoSpeedLimit(640);
        QVERIFY(first->saveConfiguration());
    }
    const QByteArray good = readFile(path + ".good");
    QVERIFY(good.contains("<AutoSpeedLimit>640<"));
    // Only the settings file goes, which leaves the good copy as the one place where the user's
    // value 640 still stands.
    QVERIFY(QFile::remove(path));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // Byte for byte the same as before, so the load with no settings file did not write defaults
    // over the copy.
    QCOMPARE(readFile(path + ".good"), good);
    // The good copy contains the same settings as the main file, passwords included, so it must be
    // readable by its owner only. The mask leaves just the permission bits.
    QCOMPARE(modeOf(path + ".good") & 0777, 0600);
}

// If the broken file cannot be moved out of the way, the store must stay unloaded and refuse to
// save, since a save would destroy the only copy of the user's data.
void TestConfigurationFile::unparsableFileThatCannotBeMovedIsNotOverwritten()
{
    QTemporaryDir tmp;
    const QByteArray bad = "this is not XML <<<";
    QVERIFY(writeFile(configPathOf(tmp.path()), bad));
    // Every name the file could be moved to within the next seconds is
    // taken by a non-empty folder, so the move fails even for root.
    const QDateTime now = QDateTime::currentDateTime();
    // Takes 23 names, from two seconds before to twenty seconds after the current time. The load
    // has to happen within that span, or it would find a free name.
    for (int s = -2; s <= 20; ++s) {
        // The name is built with the same time stamp as the store uses, with seconds as its finest
        // step; if the store's format changed, these folders would no longer block the move.
        const QString blocker =
                configPathOf(tmp.path()) + ".bad-" + now.addSecs(s).toString("yyyyMMdd-hhmmss");
        // The file inside makes the folder non-empty. Renaming a file onto a folder fails whatever
        // the permissions are.
        QVERIFY(writeFile(blocker + "/keep", "x"));
    }
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // Not loaded, in contrast to the case where the broken file could be set aside.
    QVERIFY(!cfg->isLoaded());
    QVERIFY(cfg->getSetAsideConfigurationFile().isEmpty());
    // Refused because the broken file is still at the path where the save would go.
    QVERIFY(!cfg->saveConfiguration());
    QCOMPARE(cfg->getLastError(),
             QStringLiteral("Failed to write configuration file %1").arg(configPathOf(tmp.path())));
    QCOMPARE(readFile(configPathOf(tmp.path())), bad);
}

// The name of the root element is not checked; the sections below it decide. Here a section that
// the store knows stands under a foreign root and is read.
void TestConfigurationFile::rootWithAnotherNameIsRead()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(configPathOf(tmp.path()),
                      QByteArray(kHeader) + "<Other><Auto><SocketTimeout>7</SocketTimeout></Auto></Other>"));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    QCOMPARE(cfg->getSocketTimeout(), 7u);
}

// Puts a comment, an unknown section and stray text in front of a known section, to show that none
// of them stops the reading.
void TestConfigurationFile::unknownChildrenAndCommentsAreSkipped()
{
    QTemporaryDir tmp;
    QVERIFY(writeConfig(
            tmp.path(),
            "<!-- note --><Mystery><X>1</X></Mystery>text<Logs><AutoDelete>1</AutoDelete></Logs>"));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    QCOMPARE(cfg->getLogAutoDelete(), 1);
    // No WatchedFolder element means an empty list. The one blank pair belongs to the first start
    // only, as firstStartLeavesOneEmptyWatchedFolder shows.
    QVERIFY(cfg->getWatchedFolders().isEmpty());
    QVERIFY(cfg->saveConfiguration());
    // A save writes only what the store knows, so unknown sections do not survive a load followed
    // by a save.
    QVERIFY(!readFile(configPathOf(tmp.path())).contains("Mystery"));

    // A root without children: loaded, every construction value.
    QTemporaryDir tmp2;
    // An empty root with no good copy beside it counts as a valid file and leaves every setting at
    // its default.
    QVERIFY(writeConfig(tmp2.path(), ""));
    auto empty = makeStore(tmp2.path());
    empty->loadConfiguration();
    QVERIFY(empty->isLoaded());
    QCOMPARE(empty->getSocketTimeout(), 30u);
}

// Puts a plain file where the data folder should be, so the folder cannot be created by any user,
// root included.
void TestConfigurationFile::dataFolderThatIsAPlainFile()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(dataFolderOf(tmp.path()), "i am a file"));
    auto cfg = makeStore(tmp.path());
    const QString expected = QStringLiteral("Failed to create directory %1").arg(dataFolderOf(tmp.path()));
    // Loading and saving both have to get the folder first, so both fail with the same message,
    // and neither may remove the file that is in the way.
    cfg->loadConfiguration();
    QVERIFY(!cfg->isLoaded());
    QCOMPARE(cfg->getLastError(), expected);
    QVERIFY(!cfg->saveConfiguration());
    QCOMPARE(cfg->getLastError(), expected);
    QCOMPARE(readFile(dataFolderOf(tmp.path())), QByteArray("i am a file"));
}

// A save that breaks off must leave the former file whole, so the new content may not be written
// straight into it.
void TestConfigurationFile::failedSaveLeavesOldFile()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // One text of 200000 letters makes the file larger than the limit of 65536 bytes, so the write
    // starts and then fails part of the way.
    cfg->getSearchIntellisense() << QString(200000, QLatin1Char('x'));
    // Read after the load, so this is the first file that the load has just written.
    const QByteArray before = readFile(configPathOf(tmp.path()));

    // A file-size limit makes the write fail part-way, whoever runs the test.
    bool saved = true;
    {
        // Holds only for the save. The limit is lifted before the checks, which may have to write
        // output of their own.
        const SmallFileSizeLimit limit;
        QVERIFY(limit.ok);
        saved = cfg->saveConfiguration();
    }

    QVERIFY(!saved);
    QCOMPARE(cfg->getLastError(),
             QStringLiteral("Failed to write configuration file %1").arg(configPathOf(tmp.path())));
    QCOMPARE(readFile(configPathOf(tmp.path())), before);
    // Hidden files are listed too, so a leftover temporary file would be found whatever its name.
    // There is no good copy either, because no save has succeeded yet.
    const QStringList left = QDir(dataFolderOf(tmp.path())).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList({"Gravelwick_Plus.cfg"}));  // no partial file left behind
}

// Rows with texts that XML cannot carry unchanged, each sent through a different setting. The
// first column selects the place to store it, the third gives the text that must come back.
void TestConfigurationFile::textsXmlCannotHoldKeepTheFileReadable_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readBack");
    // A page title set by a script may hold a half of a surrogate pair.
    const QString half = QStringLiteral("News ") + QChar(0xD83D) + QStringLiteral(" today");
    // Half of a surrogate pair is no character and cannot be encoded in UTF-8, so the replacement
    // character takes its place and the text around it stays.
    const QString halfRead =
            QStringLiteral("News ") + QChar(QChar::ReplacementCharacter) + QStringLiteral(" today");
    // The second half of a pair without the first, at the very start of the text, where there is
    // no character before it to look at.
    const QString lowHalf = QChar(0xDE00) + QStringLiteral("tail");
    const QString lowHalfRead = QChar(QChar::ReplacementCharacter) + QStringLiteral("tail");
    // The same two halves side by side form one valid character, which must be kept and not
    // replaced half by half.
    const QString pair = QStringLiteral("smile ") + QChar(0xD83D) + QChar(0xDE00);
    // XML 1.0 allows no such control character, not even in escaped form. It is dropped without a
    // replacement, so "ab" comes back.
    const QString control = QStringLiteral("a") + QChar(0x1b) + QStringLiteral("b");
    QTest::newRow("favourite name, high half") << "favourite" << half << halfRead;
    QTest::newRow("search text, low half") << "search" << lowHalf << lowHalfRead;
    // 0xDBFF is the last of the high halves and the last character of the text, so a look at the
    // following character would go past the end.
    QTest::newRow("home page, high half at the end")
            << "home" << QString(QStringLiteral("http://127.0.0.1/") + QChar(0xDBFF))
            << QString(QStringLiteral("http://127.0.0.1/") + QChar(QChar::ReplacementCharacter));
    QTest::newRow("destination label") << "destination" << half << halfRead;
    QTest::newRow("watched folder") << "watched" << lowHalf << lowHalfRead;
    QTest::newRow("proxy name") << "proxy" << half << halfRead;
    QTest::newRow("whole pair kept") << "search" << pair << pair;
    QTest::newRow("control character") << "search" << control << QStringLiteral("ab");
}

// Whatever text a setting holds, the saved file reads back: the other
// settings must not be lost because one text cannot be written as it is.
void TestConfigurationFile::textsXmlCannotHoldKeepTheFileReadable()
{
    // The same column selects where the text is stored and, after the second load, where it is
    // looked up, so a new place needs a branch in both chains.
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QString, readBack);
    QTemporaryDir tmp;
    {
        auto cfg = makeStore(tmp.path());
        cfg->loadConfiguration();
        QVERIFY(cfg->isLoaded());
        // Three ordinary settings with values other than their defaults. If the odd text made the
        // file unreadable, they would be lost along with it.
        cfg->setAutoUnrar(false);
        cfg->setAutoSpeedLimit(640);
        cfg->setMailServer(QStringLiteral("smtp.example"));
        WebConfiguration* web = cfg->getWebConfiguration();
        if (where == "favourite")
            web->getFavourites().insert(text, QStringLiteral("http://127.0.0.1/f"));
        else if (where == "search")
            cfg->getSearchIntellisense() << text << QStringLiteral("after");
        else if (where == "home")
            web->setHomePage(text);
        else if (where == "destination")
            cfg->getDestinationConfiguration()->destinations.insert(text, QStringLiteral("/d"));
        else if (where == "watched") {
            // Folder and destination are set together to keep the two lists the same length.
            cfg->getWatchedFolders() = QStringList{text};
            cfg->getWatchedFoldersDestinations() = QStringList{QStringLiteral("/d")};
        } else if (where == "proxy")
            cfg->setProxyName(text);
        QVERIFY2(cfg->saveConfiguration(), qPrintable(cfg->getLastError()));
    }

    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    QVERIFY(cfg->isLoaded());
    // No notice, no defaults and no restored copy: the file itself was read. Without these checks
    // a good copy could hide a broken file.
    QVERIFY2(cfg->getLoadNotices().isEmpty(), qPrintable(cfg->getLoadNotices().join('\n')));
    QVERIFY(!cfg->hasStartedFromDefaults());
    QVERIFY(!cfg->wasRestoredFromGoodCopy());
    QVERIFY(!cfg->getAutoUnrar());
    QCOMPARE(cfg->getAutoSpeedLimit(), 640u);
    QCOMPARE(cfg->getMailServer(), QStringLiteral("smtp.example"));
    WebConfiguration* web = cfg->getWebConfiguration();
    // Where the text serves as a key, as with favourites and destination labels, the entry is
    // found under the text in its replaced form.
    if (where == "favourite")
        QCOMPARE(web->getFavourites().value(readBack), QStringLiteral("http://127.0.0.1/f"));
    else if (where == "search")
        QCOMPARE(cfg->getSearchIntellisense(), QStringList({readBack, QStringLiteral("after")}));
    else if (where == "home")
        QCOMPARE(web->getHomePage(), readBack);
    else if (where == "destination")
        QCOMPARE(cfg->getDestinationConfiguration()->destinations.value(readBack), QStringLiteral("/d"));
    else if (where == "watched")
        QCOMPARE(cfg->getWatchedFolders(), QStringList{readBack});
    else if (where == "proxy")
        QCOMPARE(cfg->getProxyName(), readBack);
}

// A store that has not loaded holds only defaults, so saving it would wipe out the user's file. It
// may save once it has read that file, or when there was none to begin with.
void TestConfigurationFile::saveBeforeLoadKeepsTheFile()
{
    QTemporaryDir tmp;
    const QByteArray mine =
            "<Gravelwick_Plus><Auto><SocketTimeout>9</SocketTimeout></Auto></Gravelwick_Plus>";
    QVERIFY(writeFile(configPathOf(tmp.path()), mine));
    auto cfg = makeStore(tmp.path());
    // Refused, and the two checks that follow show the reported error and that the file still has
    // its old bytes.
    QVERIFY(!cfg->saveConfiguration());
    QCOMPARE(cfg->getLastError(),
             QStringLiteral("Failed to write configuration file %1").arg(configPathOf(tmp.path())));
    QCOMPARE(readFile(configPathOf(tmp.path())), mine);
    cfg->loadConfiguration();
    // The load after the refused save works normally and finds the 9 from the file, which then
    // permits the save.
    QCOMPARE(cfg->getSocketTimeout(), 9u);
    QVERIFY(cfg->saveConfiguration());

    // A store that wrote the file itself may write it again.
    QTemporaryDir other;
    // In a folder without a settings file there is nothing to lose, so the first save succeeds
    // without a load.
    auto writer = makeStore(other.path());
    QVERIFY(writer->saveConfiguration());
    writer->setSocketTimeout(4);
    // A settings file exists by now, but this store wrote it, so the second save is not refused
    // either.
    QVERIFY(writer->saveConfiguration());
    QVERIFY(flattenFile(configPathOf(other.path())).contains("Auto/SocketTimeout=4"));
}

// The file can hold passwords, so folder and file must be closed to other users, even if they
// existed before with wider permissions.
void TestConfigurationFile::permissions()
{
    QTemporaryDir tmp;
    QDir().mkpath(dataFolderOf(tmp.path()));
    // Qt uses one hex digit each for owner, user, group and others, so 0x7777 opens the folder to
    // everyone, like mode 0777.
    QFile::setPermissions(dataFolderOf(tmp.path()), QFileDevice::Permissions(0x7777));
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // Loading has narrowed a folder that already existed, and has created the file for its owner
    // only.
    QCOMPARE(modeOf(dataFolderOf(tmp.path())), 0700);
    QCOMPARE(modeOf(configPathOf(tmp.path())), 0600);
    // Opens the file to all readers; the following save must bring it back to 0600 and not carry
    // the wider mode over.
    QVERIFY(::chmod(QFile::encodeName(configPathOf(tmp.path())).constData(), 0644) == 0);
    QVERIFY(cfg->saveConfiguration());
    QCOMPARE(modeOf(configPathOf(tmp.path())), 0600);
}

// Lets several threads save the same store while another keeps changing it. The file must always
// end up readable, and the last change must be in it.
void TestConfigurationFile::concurrentSavesFromWorkerThreads()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    // The threads get a plain pointer; this is sound because all of them are waited for before cfg
    // goes out of scope.
    AppConfiguration* store = cfg.get();
    QList<QThread*> threads;
    // Four threads with 25 saves each make 100 saves, and every round also sets a new value of its
    // own. The loop variable is captured by value, so each thread keeps its number.
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([store, t] {
            for (int i = 0; i < 25; ++i) {
                store->setTempExtractPreview(QStringLiteral("/tmp/worker-%1-%2").arg(t).arg(i));
                store->saveConfiguration();
            }
        });
        threads.last()->start();
    }
    // Runs on the main thread while the workers save, so the setter and the writing of the file
    // meet on the same store. The last value set is host-199.
    for (int i = 0; i < 200; ++i)
        store->setProxyName(QStringLiteral("host-%1.example").arg(i));
    for (QThread* th : threads) {
        // Gives each thread up to a minute, so that two saves blocking each other end in a failed
        // test and not in an endless run.
        QVERIFY(th->wait(60000));
        delete th;
    }
    // With all workers finished, this save sees the final state, so the name checked below cannot
    // be an older one.
    QVERIFY(store->saveConfiguration());
    auto again = makeStore(tmp.path());
    again->loadConfiguration();
    QVERIFY(again->isLoaded());
    QCOMPARE(again->getProxyName(), QStringLiteral("host-199.example"));
    // Which worker set its value last depends on timing, so only the common beginning of the text
    // is compared.
    QVERIFY(again->getTempExtractPreview().startsWith("/tmp/worker-"));
}

// Describes how saving and the scheduling mutex work together: the thread that holds the mutex can
// save, while any other thread has to wait for it.
void TestConfigurationFile::saveWhileTheScheduleIsLocked()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    cfg->loadConfiguration();
    AppConfiguration* store = cfg.get();

    // The scheduler replaces the blocks and saves while it holds the mutex.
    store->getSchedulingMutex()->lock();
    // The blocks are changed only while the mutex is held, because a save on another thread reads
    // the same list.
    auto* block = new SchedulingBlock(store);
    block->hour = 3;
    store->getSchedulingBlocks().append(block);
    store->setSchedulingEnabled(true);
    // Saving needs the schedule as well, so this call would never return if the mutex could not be
    // taken again by the thread that holds it.
    QVERIFY(store->saveConfiguration());

    // A worker's save waits until the schedule is released.
    std::atomic<bool> done(false);
    // Captures done by reference, which is why the thread must have ended before this function
    // returns.
    QThread* worker = QThread::create([store, &done] {
        store->saveConfiguration();
        // Set after the save has returned, so it stays false for as long as the save is waiting.
        done = true;
    });
    worker->start();
    // Gives the worker 300 milliseconds to get through if nothing holds it back; the flag must
    // still be false afterwards.
    QTest::qWait(300);
    QVERIFY(!done);
    store->getSchedulingMutex()->unlock();
    // With the mutex free the waiting save has to finish. The time limit turns a save that hangs
    // into a failure.
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(done);
    // The hour 3 that was set under the mutex is in the file, so neither save has lost the new
    // block.
    QVERIFY(flattenFile(configPathOf(tmp.path())).contains("Scheduling/SchedulingBlock/Hour=3"));
}

// Asking for a folder only composes its path. This matters because a getter may be called before
// loading, when no folder should exist yet.
void TestConfigurationFile::folderGettersCreateNothing()
{
    QTemporaryDir tmp;
    auto cfg = makeStore(tmp.path());
    const QString data = dataFolderOf(tmp.path());
    QCOMPARE(cfg->getDataFolder(), data);
    // The names of the subfolders are fixed and must stay as they are, or files from earlier runs
    // would no longer be found; the history folder is the one in capitals.
    QCOMPARE(cfg->getNzbFolder(), data + "/Nzb");
    QCOMPARE(cfg->getLogsFolder(), data + "/Logs");
    QCOMPARE(cfg->getServersFolder(), data + "/Servers");
    QCOMPARE(cfg->getHistoNzbFolder(), data + "/HISTO_NZB");
    QCOMPARE(cfg->getApplicationFolder(), tmp.path());
    // Comes last so that it covers all the getters called above.
    QVERIFY(!QFileInfo::exists(data));
}

void TestConfigurationFile::readOnlyProgramFolderFallsBackToUserData()
{
    // /proc/self cannot be written to, not even by root.
    if (QFileInfo(QStringLiteral("/proc/self")).isWritable())
        QSKIP("no read-only folder available");
    // Stands in for the user's data folder in this test, so the real one is not touched.
    QTemporaryDir tmp;
    // Kept so that the environment can be restored, since it is shared by everything else that
    // runs in this process.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Must be set before the store is made, so that the store finds the temporary folder when it
    // looks for a place it can write to.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.path()));
    auto cfg = makeStore(QStringLiteral("/proc/self"));
    const QString expected = tmp.path() + "/Kovrane/Gravelwick_Plus";
    // The fallback is already in effect before loading, and the folders derived from it follow
    // along.
    QCOMPARE(cfg->getDataFolder(), expected);
    QCOMPARE(cfg->getCacheFolder(), expected + "/Cache");
    QCOMPARE(cfg->getNzbFolder(), expected + "/Nzb");
    cfg->loadConfiguration();
    // Loading creates the missing folders below the temporary one, with the same 0700 mode as next
    // to the program.
    QVERIFY2(cfg->isLoaded(), qPrintable(cfg->getLastError()));
    QCOMPARE(modeOf(expected), 0700);
    QVERIFY(QFileInfo(expected + "/Gravelwick_Plus.cfg").isFile());
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. Telling them apart restores the exact former state.
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the code that moc generates for a class with Q_OBJECT declared in a .cpp file; without it the
// program would not link.
QTEST_GUILESS_MAIN(TestConfigurationFile)
#include "tst_configurationfile.moc"
