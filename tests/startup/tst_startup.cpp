#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/mount.h>

#include "NzbSample.h"
#include "ProgramFolder.h"
#include "ServerSample.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "engine/JobJournal.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ServersConfiguration.h"
#include "platform/DeferredRemoval.h"
#include "startup/RssDatabaseStartup.h"
#include "startup/Startup.h"

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

using NzbSample::titled;

// A program folder holding a configuration file, one active server record,
// one queue record and a preview folder the program made. The file holds
// the preview base and the given sections; "raw" writes them as the whole
// file instead. The engine's stores read the store's folders.
class Fixture
{
public:
    explicit Fixture(const QByteArray& sections, bool raw = false)
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + "/cache"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + "/config"));
        cfg = ProgramFolder::makeStore(program());
        servers.setServersFolder(cfg->getServersFolder());
        queue.setNzbFolder(cfg->getNzbFolder());
        {
            ServersConfiguration before;
            before.setServersFolder(cfg->getServersFolder());
            before.servers << makeServer(1, QStringLiteral("one"));
            saved = before.saveServers();
        }
        {
            NzbConfiguration before;
            before.setNzbFolder(cfg->getNzbFolder());
            nzb.reset(titled(QStringLiteral("queued")));
            saved = saved && before.addNzb(nzb.get()) && before.saveAllNzbs();
        }
        saved = saved && QDir().mkpath(preview()) && TempFolderMark::mark(preview());
        const QByteArray file =
                raw ? sections
                    : "<?xml version=\"1.0\"?><Gravelwick_Plus><Folders><TempExtractPreview>" +
                                QFile::encodeName(tmp.path() + "/previews") +
                                "</TempExtractPreview></Folders>" + sections + "</Gravelwick_Plus>";
        saved = saved && writeFile(ProgramFolder::configPathOf(program()), file);
    }
    ~Fixture() { qDeleteAll(queue.queuedNzbs); }
    QString program() const { return tmp.path() + "/prog"; }
    QString data() const { return ProgramFolder::dataFolderOf(program()); }
    QString preview() const { return tmp.path() + "/previews/Preview1"; }

    QTemporaryDir tmp;
    std::unique_ptr<AppConfiguration> cfg;
    ServersConfiguration servers;
    NzbConfiguration queue;
    std::unique_ptr<NzbFiles> nzb;
    bool saved = false;
};

// Notes what the earlier steps have done by the time the RSS database opens.
class RssStep : public RssDatabaseStartup
{
public:
    explicit RssStep(Fixture& f) : f(f) {}
    void initRssDatabase() override
    {
        seen << QString("rss servers:%1 active:%2 queued:%3 preview:%4 log:%5 drives:%6")
                        .arg(f.servers.getServers().size())
                        .arg(!f.servers.getServers().isEmpty() && f.servers.getServers().first()->isActive)
                        .arg(f.queue.getQueuedNzbs().size())
                        .arg(QFileInfo::exists(f.preview()))
                        .arg(!f.cfg->getCurrentLogFileName().isEmpty())
                        .arg(f.cfg->getDriveList().size());
    }
    Fixture& f;
    QStringList seen;
};

}  // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initializeRunsStepsInOrder_data();
    void initializeRunsStepsInOrder();
    void initializeStopsWhenNotLoaded_data();
    void initializeStopsWhenNotLoaded();
    void damagedSettingsWithoutGoodCopyLoadTheRest();
    void unloadedRecordsAreListedOnceAndKept();
    void logFolderThatCannotBeWrittenIsTold();
    void readOnlyDataFolderIsTold();
    void emptyFoldersNoRecordNamesGo_data();
    void emptyFoldersNoRecordNamesGo();
    void orphanJournalsGo_data();
    void orphanJournalsGo();
    void removalsCutShortGoBesideQueuedFolders_data();
    void removalsCutShortGoBesideQueuedFolders();
};

void TestStartup::initializeRunsStepsInOrder_data()
{
    QTest::addColumn<bool>("stopped");  // AutoServersStoppedWhenAppStarts
    QTest::newRow("servers stopped at start") << true;
    QTest::newRow("servers as recorded") << false;
}

void TestStartup::initializeRunsStepsInOrder()
{
    QFETCH(bool, stopped);
    Fixture f(QByteArray("<Auto><AutoServersStoppedWhenAppStarts>") + (stopped ? "1" : "0") +
              "</AutoServersStoppedWhenAppStarts></Auto>"
              "<Logs><Log_Level>2</Log_Level><AutoDelete>0</AutoDelete></Logs>");
    QVERIFY(f.saved);
    const QStringList recordsBefore = QDir(f.cfg->getNzbFolder()).entryList(QDir::Files);
    QCOMPARE(recordsBefore.size(), 2);
    RssStep rss(f);
    QVERIFY(Startup(*f.cfg, f.servers, f.queue, &rss).initialize());
    // Servers loaded, then stopped when so set; the queue loaded; temporary
    // folders cleaned and the log set up before the RSS database; the drives
    // come after it.
    QCOMPARE(rss.seen,
             QStringList(QString("rss servers:1 active:%1 queued:1 preview:0 log:1 drives:0").arg(!stopped)));
    QVERIFY(!f.cfg->getDriveList().isEmpty());
    QCOMPARE(f.queue.getQueuedNzbs().first()->title, QStringLiteral("queued"));
    // A queue was loaded: its records stay.
    QCOMPARE(QDir(f.cfg->getNzbFolder()).entryList(QDir::Files), recordsBefore);
    // The stop is made in memory only.
    ServersConfiguration again;
    again.setServersFolder(f.cfg->getServersFolder());
    again.loadServers();
    QCOMPARE(again.getServers().size(), 1);
    QVERIFY(again.getServers().first()->isActive);
}

void TestStartup::initializeStopsWhenNotLoaded_data()
{
    QTest::addColumn<bool>("dataFolderIsAFile");
    QTest::newRow("settings file is a folder") << false;
    QTest::newRow("data folder is a plain file") << true;
}

void TestStartup::initializeStopsWhenNotLoaded()
{
    QFETCH(bool, dataFolderIsAFile);
    Fixture f("<Gravelwick_Plus><cut", true);
    // A damaged file that cannot be moved aside (nor read) keeps it from loading.
    if (!dataFolderIsAFile) {
        QVERIFY(QFile::remove(ProgramFolder::configPathOf(f.program())));
        QVERIFY(QDir().mkpath(ProgramFolder::configPathOf(f.program()) + "/inside"));
    }
    QVERIFY(f.saved);
    if (dataFolderIsAFile) {
        QVERIFY(QDir(f.data()).removeRecursively());
        QVERIFY(writeFile(f.data(), "i am a file"));
    }
    RssStep rss(f);
    QVERIFY(!Startup(*f.cfg, f.servers, f.queue, &rss).initialize());
    QVERIFY(rss.seen.isEmpty());
    QVERIFY(f.servers.getServers().isEmpty());
    QVERIFY(f.queue.getQueuedNzbs().isEmpty());
    QVERIFY(QFileInfo::exists(f.preview()));
    // The log starts first, wherever it can.
    QCOMPARE(f.cfg->getCurrentLogFileName().isEmpty(), dataFolderIsAFile);
    QVERIFY(f.cfg->getDriveList().isEmpty());
    if (dataFolderIsAFile)
        QCOMPARE(readFile(f.data()), QByteArray("i am a file"));
    else
        QCOMPARE(QDir(f.cfg->getNzbFolder()).entryList(QDir::Files).size(), 2);
}

namespace {
QString logOf(const Fixture& f)
{
    const QDir logs(f.data() + "/Logs");
    QString all;
    for (const QString& name : logs.entryList({"*.log"}, QDir::Files))
        all += QString::fromUtf8(readFile(logs.filePath(name)));
    return all;
}
}  // namespace

// A settings file found damaged with no good copy to take its place: the
// defaults, said so, and the servers and the queue are loaded all the same.
void TestStartup::damagedSettingsWithoutGoodCopyLoadTheRest()
{
    Fixture f("<Gravelwick_Plus><Auto><AutoUnrar>0</Au", true);
    QVERIFY(f.saved);
    RssStep rss(f);
    Startup startup(*f.cfg, f.servers, f.queue, &rss);
    QVERIFY(startup.initialize());
    QCOMPARE(f.servers.getServers().size(), 1);
    QCOMPARE(f.queue.getQueuedNzbs().size(), 1);
    QCOMPARE(rss.seen.size(), 1);
    const QStringList notices = startup.getNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(ProgramFolder::configPathOf(f.program())) &&
                     notices.first().contains("every setting is at its default"),
             qPrintable(notices.first()));
    // The log was running already: the notice is in this run's log.
    QVERIFY(!f.cfg->getCurrentLogFileName().isEmpty());
    QVERIFY2(logOf(f).contains(notices.first()), qPrintable(logOf(f)));
}

// Records that do not read are named to the user once, stay on disk as they
// were, and no garbage server is shown.
void TestStartup::unloadedRecordsAreListedOnceAndKept()
{
    Fixture f("<Logs><Log_Level>2</Log_Level></Logs><Auto><SocketTimeout>abc</SocketTimeout></Auto>");
    QVERIFY(f.saved);
    const QString serversDir = f.cfg->getServersFolder();
    const QString nzbDir = f.cfg->getNzbFolder();
    QByteArray noise(ServersConfiguration::RecordSize, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) & 0xff);
    const QByteArray cut = readFile(serversDir + "/Server_1").left(1000);
    QVERIFY(writeFile(serversDir + "/Server_7", noise));
    QVERIFY(writeFile(serversDir + "/Server_8", cut));
    QVERIFY(writeFile(nzbDir + "/Nzb_9", "not a record"));
    QVERIFY(writeFile(nzbDir + "/Nzb_9.rec", "nor its backup"));

    Startup startup(*f.cfg, f.servers, f.queue);
    QVERIFY(startup.initialize());
    QCOMPARE(f.servers.getServers().size(), 1);
    QCOMPARE(f.servers.getServers().first()->id, 1u);
    QCOMPARE(f.servers.getUnloadedFiles(), QStringList({"Server_7", "Server_8"}));
    const QStringList notices = startup.getNotices();
    QCOMPARE(notices.size(), 2);
    QVERIFY2(notices.at(0).contains("Server_7, Server_8") && notices.at(0).contains(serversDir),
             qPrintable(notices.at(0)));
    QVERIFY2(notices.at(1).contains("Nzb_9") && notices.at(1).contains(nzbDir), qPrintable(notices.at(1)));
    QCOMPARE(readFile(serversDir + "/Server_7"), noise);
    QCOMPARE(readFile(serversDir + "/Server_8"), cut);
    QCOMPARE(readFile(nzbDir + "/Nzb_9"), QByteArray("not a record"));
    QCOMPARE(readFile(nzbDir + "/Nzb_9.rec"), QByteArray("nor its backup"));
    // The settings' findings and the loads' are all in this run's log.
    const QString log = logOf(f);
    QVERIFY2(log.contains("Setting Auto/SocketTimeout") &&
                     log.contains("Server record Server_7 not loaded") && log.contains("Queue record Nzb_9"),
             qPrintable(log));
    // Nothing is written from garbage: the kept server saves only itself.
    QVERIFY(f.servers.saveServers());
    QCOMPARE(readFile(serversDir + "/Server_7"), noise);
    QCOMPARE(QDir(serversDir).entryList(QDir::Files), QStringList({"Server_1", "Server_7", "Server_8"}));
}

// No log is no reason to start silently: the user hears of it once.
void TestStartup::logFolderThatCannotBeWrittenIsTold()
{
    Fixture f("<Logs><Log_Level>2</Log_Level></Logs>");
    QVERIFY(f.saved);
    QVERIFY(writeFile(f.data() + "/Logs", "a file in the way"));
    Startup startup(*f.cfg, f.servers, f.queue);
    QVERIFY(startup.initialize());
    QCOMPARE(f.servers.getServers().size(), 1);
    QCOMPARE(startup.getNotices(),
             QStringList(QString("The log folder %1 cannot be written: this run keeps no log.")
                                 .arg(f.data() + "/Logs")));
}

// The data folder next to the program on a read-only mount (root cannot
// write there either): the run uses the per-user folder and says so first,
// naming both; the user's folder is left as it was.
void TestStartup::readOnlyDataFolderIsTold()
{
    Fixture f("<Logs><Log_Level>2</Log_Level></Logs>");
    QVERIFY(f.saved);
    const QByteArray data = QFile::encodeName(f.data());
    if (::mount(data.constData(), data.constData(), nullptr, MS_BIND, nullptr) != 0)
        QSKIP(qPrintable(QString("cannot bind-mount the data folder (%1); the test needs root")
                                 .arg(QString::fromLocal8Bit(strerror(errno)))));
    auto unmount = qScopeGuard([&data] { ::umount2(data.constData(), MNT_DETACH); });
    QVERIFY(::mount(nullptr, data.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
    const QStringList before =
            QDir(f.data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QByteArray config = readFile(ProgramFolder::configPathOf(f.program()));

    qputenv("XDG_DATA_HOME", QFile::encodeName(f.tmp.path() + "/home-data"));
    std::unique_ptr<AppConfiguration> cfg = ProgramFolder::makeStore(f.program());
    const QString used = cfg->getDataFolder();
    QVERIFY2(used.startsWith(f.tmp.path() + "/home-data/"), qPrintable(used));
    QCOMPARE(cfg->getUnwritableDataFolder(), f.data());
    ServersConfiguration servers;
    servers.setServersFolder(cfg->getServersFolder());
    NzbConfiguration queue;
    queue.setNzbFolder(cfg->getNzbFolder());
    Startup startup(*cfg, servers, queue);
    startup.initialize();
    QVERIFY(!startup.getNotices().isEmpty());
    QCOMPARE(startup.getNotices().first(),
             QString("The data folder %1 cannot be written: this run uses %2 instead, with its own "
                     "settings and queue.")
                     .arg(f.data(), used));
    QCOMPARE(QDir(f.data()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(readFile(ProgramFolder::configPathOf(f.program())), config);
    qunsetenv("XDG_DATA_HOME");
}

void TestStartup::emptyFoldersNoRecordNamesGo_data()
{
    // Where the folder is: the program's own download or cache folder, a
    // download folder the user chose outside the data folder, or the own
    // download folder that is also the destination.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("name");
    // What it holds: "" nothing, "file", ".hidden", or "link" (the name is a
    // link to an empty folder elsewhere).
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("named");     // the queued NZB's record names it
    QTest::addColumn<bool>("journal");   // a job journal lies beside it
    QTest::addColumn<bool>("unloaded");  // a queue record could not be read
    QTest::addColumn<bool>("removed");

    QTest::newRow("empty working folder no record names") << "download"
                                                          << "lost-0"
                                                          << "" << false << false << false << true;
    QTest::newRow("empty raw folder no record names") << "cache"
                                                      << "4-0"
                                                      << "" << false << false << false << true;
    QTest::newRow("working folder holding a file") << "download"
                                                   << "lost-0"
                                                   << "file" << false << false << false << false;
    QTest::newRow("working folder holding a hidden file") << "download"
                                                          << "lost-0"
                                                          << ".hidden" << false << false << false << false;
    QTest::newRow("raw folder holding a file") << "cache"
                                               << "4-0"
                                               << "file" << false << false << false << false;
    QTest::newRow("working folder a record names") << "download"
                                                   << "queued-0"
                                                   << "" << true << false << false << false;
    QTest::newRow("raw folder a record names") << "cache"
                                               << "0-0"
                                               << "" << true << false << false << false;
    QTest::newRow("a user's folder not of our naming") << "download"
                                                       << "Holiday"
                                                       << "" << false << false << false << false;
    QTest::newRow("a working folder's name in the cache") << "cache"
                                                          << "lost-0"
                                                          << "" << false << false << false << false;
    QTest::newRow("a job journal beside it") << "download"
                                             << "lost-0"
                                             << "" << false << true << false << false;
    QTest::newRow("a record left unread") << "download"
                                          << "lost-0"
                                          << "" << false << false << true << false;
    QTest::newRow("a link of our naming") << "download"
                                          << "lost-0"
                                          << "link" << false << false << false << false;
    QTest::newRow("download folder the user chose") << "outside"
                                                    << "lost-0"
                                                    << "" << false << false << false << false;
    QTest::newRow("download folder is the destination") << "destination"
                                                        << "lost-0"
                                                        << "" << false << false << false << false;
}

// A run ended between making a new NZB's folders and writing its queue
// record leaves empty folders no record names; the next start removes those
// and nothing that could be anyone else's.
void TestStartup::emptyFoldersNoRecordNamesGo()
{
    QFETCH(QString, place);
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, named);
    QFETCH(bool, journal);
    QFETCH(bool, unloaded);
    QFETCH(bool, removed);

    Fixture f("<Logs><Log_Level>2</Log_Level></Logs>");
    QVERIFY(f.saved);
    const QString ownDownload =
            place == "outside" ? QString(f.tmp.path() + "/shared") : QString(f.data() + "/Download");
    QByteArray folders;
    if (place == "outside")
        folders = "<Download>" + QFile::encodeName(ownDownload) + "</Download>";
    if (place == "destination")
        folders = "<Destination>" + QFile::encodeName(ownDownload) + "</Destination>";
    const QString configPath = ProgramFolder::configPathOf(f.program());
    QVERIFY(writeFile(configPath, readFile(configPath).replace("</Folders>", folders + "</Folders>")));
    const QString cache = f.data() + "/Cache";
    const QString base = place == "cache" ? cache : ownDownload;
    {
        // The queued NZB's record names its working folder and raw folder.
        NzbConfiguration records;
        records.setNzbFolder(f.cfg->getNzbFolder());
        QCOMPARE(records.loadNzbs(), 1);
        NzbFiles* queued = records.getQueuedNzbs().first();
        queued->tempFolder = ownDownload + "/queued-0";
        queued->setTempPaths(cache, 0);
        QVERIFY(records.saveAllNzbs());
        qDeleteAll(records.getQueuedNzbs());
        records.getQueuedNzbs().clear();
    }
    QVERIFY(!named || name == "queued-0" || name == "0-0");
    if (unloaded)
        QVERIFY(writeFile(f.cfg->getNzbFolder() + "/Nzb_9", "not a record"));

    const QString path = base + "/" + name;
    const QString elsewhere = f.tmp.path() + "/elsewhere";
    QVERIFY(QDir().mkpath(base));
    if (content == "link") {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else {
        QVERIFY(QDir().mkpath(path));
        if (!content.isEmpty())
            QVERIFY(writeFile(path + "/" + content, "kept"));
    }
    if (journal)
        QVERIFY(writeFile(JobJournal::pathFor(path), "journal"));
    // Beside it a folder of the same kind that always stays: the first
    // file's raw folder of the record, or its working folder.
    QVERIFY(QDir().mkpath(ownDownload + "/queued-0"));
    QVERIFY(QDir().mkpath(cache + "/0-0"));

    Startup startup(*f.cfg, f.servers, f.queue);
    QVERIFY(startup.initialize());
    QCOMPARE(f.queue.getQueuedNzbs().size(), 1);
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    QVERIFY(QFileInfo::exists(ownDownload + "/queued-0"));
    QVERIFY(QFileInfo::exists(cache + "/0-0"));
    if (content == "link")
        QVERIFY(QFileInfo(elsewhere).isDir());
    if (!content.isEmpty() && content != "link")
        QCOMPARE(readFile(path + "/" + content), QByteArray("kept"));
    if (removed)
        QVERIFY2(logOf(f).contains(path), qPrintable(logOf(f)));
}

void TestStartup::orphanJournalsGo_data()
{
    // Where the download folder is, as in emptyFoldersNoRecordNamesGo.
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("name");  // the working folder the journal is of
    // What the journal's name holds: "journal", "other" (a file that is no
    // journal) or "link" (a link to a journal elsewhere).
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("folder");    // its working folder is there
    QTest::addColumn<bool>("named");     // the queued NZB's record names the folder
    QTest::addColumn<bool>("unloaded");  // a queue record could not be read
    QTest::addColumn<bool>("removed");

    QTest::newRow("journal of a gone folder no record names") << "download"
                                                              << "lost-0"
                                                              << "journal" << false << false << false << true;
    QTest::newRow("download folder is the destination") << "destination"
                                                        << "lost-0"
                                                        << "journal" << false << false << false << true;
    QTest::newRow("its folder is there") << "download"
                                         << "lost-0"
                                         << "journal" << true << false << false << false;
    QTest::newRow("a record names its folder") << "download"
                                               << "queued-0"
                                               << "journal" << false << true << false << false;
    QTest::newRow("a record left unread") << "download"
                                          << "lost-0"
                                          << "journal" << false << false << true << false;
    QTest::newRow("a file of that name that is no journal") << "download"
                                                            << "lost-0"
                                                            << "other" << false << false << false << false;
    QTest::newRow("a link to a journal") << "download"
                                         << "lost-0"
                                         << "link" << false << false << false << false;
    QTest::newRow("a name not of our naming") << "download"
                                              << "Holiday"
                                              << "journal" << false << false << false << false;
    QTest::newRow("download folder the user chose") << "outside"
                                                    << "lost-0"
                                                    << "journal" << false << false << false << false;
}

// A run killed after a job's queue record went, but before its journal did,
// leaves the journal with neither folder nor record; the next start removes
// it and nothing that could be anyone else's.
void TestStartup::orphanJournalsGo()
{
    QFETCH(QString, place);
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(bool, folder);
    QFETCH(bool, named);
    QFETCH(bool, unloaded);
    QFETCH(bool, removed);

    Fixture f("<Logs><Log_Level>2</Log_Level></Logs>");
    QVERIFY(f.saved);
    const QString download =
            place == "outside" ? QString(f.tmp.path() + "/shared") : QString(f.data() + "/Download");
    QByteArray folders;
    if (place == "outside")
        folders = "<Download>" + QFile::encodeName(download) + "</Download>";
    if (place == "destination")
        folders = "<Destination>" + QFile::encodeName(download) + "</Destination>";
    const QString configPath = ProgramFolder::configPathOf(f.program());
    QVERIFY(writeFile(configPath, readFile(configPath).replace("</Folders>", folders + "</Folders>")));
    {
        NzbConfiguration records;
        records.setNzbFolder(f.cfg->getNzbFolder());
        QCOMPARE(records.loadNzbs(), 1);
        NzbFiles* queued = records.getQueuedNzbs().first();
        queued->tempFolder = download + "/queued-0";
        QVERIFY(records.saveAllNzbs());
        qDeleteAll(records.getQueuedNzbs());
        records.getQueuedNzbs().clear();
    }
    QVERIFY(!named || name == "queued-0");
    if (unloaded)
        QVERIFY(writeFile(f.cfg->getNzbFolder() + "/Nzb_9", "not a record"));

    QVERIFY(QDir().mkpath(download));
    const QString work = download + "/" + name;
    if (folder)
        QVERIFY(QDir().mkpath(work));
    const QString journalPath = JobJournal::pathFor(work);
    const auto writeJournal = [](const QString& workFolder) {
        JobJournal journal;
        journal.load(workFolder);
        journal.stage = JobJournal::Stage::Ended;
        journal.success = true;
        return journal.save();
    };
    const QString elsewhere = f.tmp.path() + "/elsewhere/" + name;
    if (content == "journal")
        QVERIFY(writeJournal(work));
    else if (content == "other")
        QVERIFY(writeFile(journalPath, "the user's own notes"));
    else {
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(writeJournal(elsewhere));
        QVERIFY(QFile::link(JobJournal::pathFor(elsewhere), journalPath));
    }
    // What a write of it cut short left goes with it.
    const QString cutShort = journalPath + ".Ab12Cd";
    QVERIFY(writeFile(cutShort, "half"));
    // The journal of the queued NZB's folder, which is there, always stays.
    if (name != "queued-0") {
        QVERIFY(QDir().mkpath(download + "/queued-0"));
        QVERIFY(writeJournal(download + "/queued-0"));
    }

    Startup startup(*f.cfg, f.servers, f.queue);
    QVERIFY(startup.initialize());
    QCOMPARE(f.queue.getQueuedNzbs().size(), 1);
    QCOMPARE(QFileInfo::exists(journalPath) || QFileInfo(journalPath).isSymLink(), !removed);
    QCOMPARE(QFileInfo::exists(cutShort), !removed);
    QVERIFY(QFileInfo(JobJournal::pathFor(download + "/queued-0")).isFile());
    QCOMPARE(QFileInfo(work).isDir(), folder);
    if (content == "other")
        QCOMPARE(readFile(journalPath), QByteArray("the user's own notes"));
    if (content == "link") {
        JobJournal target;
        QVERIFY(target.load(elsewhere));
        QCOMPARE(target.stage, JobJournal::Stage::Ended);
    }
    if (removed)
        QVERIFY2(logOf(f).contains(journalPath), qPrintable(logOf(f)));
}

QTEST_GUILESS_MAIN(TestStartup)
void TestStartup::removalsCutShortGoBesideQueuedFolders_data()
{
    // Where the queued job's folder lies: "work" its working folder, "raw"
    // its first file's raw folder; both in folders that are no longer the
    // download or cache folder of the settings.
    QTest::addColumn<QString>("beside");
    QTest::newRow("beside the working folder, the download folder since changed") << "work";
    QTest::newRow("beside the raw folder, the cache folder since changed") << "raw";
}

// A run killed between moving a job's files aside and removing them leaves
// the hidden folder it moved them into. The next start removes it where the
// queued jobs' folders are, even when the settings name other folders now;
// nothing else there, and no link, is touched.
void TestStartup::removalsCutShortGoBesideQueuedFolders()
{
    QFETCH(QString, beside);

    Fixture f("<Logs><Log_Level>2</Log_Level></Logs>");
    QVERIFY(f.saved);
    const QString oldDownload = f.tmp.path() + "/old-download";
    const QString oldCache = f.tmp.path() + "/old-cache";
    {
        NzbConfiguration records;
        records.setNzbFolder(f.cfg->getNzbFolder());
        QCOMPARE(records.loadNzbs(), 1);
        NzbFiles* queued = records.getQueuedNzbs().first();
        queued->tempFolder = oldDownload + "/queued-0";
        queued->setTempPaths(oldCache, 0);
        QVERIFY(records.saveAllNzbs());
        qDeleteAll(records.getQueuedNzbs());
        records.getQueuedNzbs().clear();
    }
    const QString folder = beside == "work" ? oldDownload : oldCache;
    QVERIFY(QDir().mkpath(oldDownload + "/queued-0"));
    QVERIFY(QDir().mkpath(oldCache + "/0-0"));
    const QString prefix = folder + "/" + DeferredRemoval::kPrefix;
    const QString aside = prefix + "00112233445566778899aabbccddeeff";
    QVERIFY(writeFile(aside + "/queued.part01.rar", "volume"));
    QVERIFY(writeFile(aside + "/inner/1.tmp", "article"));
    // Not of our naming, or a link of our naming: they stay, and so does
    // what the link points at.
    const QString notOurs = prefix + "holiday";
    QVERIFY(writeFile(notOurs + "/photo.jpg", "kept"));
    const QString elsewhere = f.tmp.path() + "/elsewhere";
    QVERIFY(writeFile(elsewhere + "/mine.txt", "kept"));
    const QString link = prefix + "ffeeddccbbaa99887766554433221100";
    QVERIFY(QFile::link(elsewhere, link));

    Startup startup(*f.cfg, f.servers, f.queue);
    QVERIFY(startup.initialize());
    QCOMPARE(f.queue.getQueuedNzbs().size(), 1);
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QVERIFY(!QFileInfo::exists(aside));
    QCOMPARE(readFile(notOurs + "/photo.jpg"), QByteArray("kept"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(elsewhere + "/mine.txt"), QByteArray("kept"));
    QVERIFY(QFileInfo(oldDownload + "/queued-0").isDir());
    QVERIFY(QFileInfo(oldCache + "/0-0").isDir());
}

#include "tst_startup.moc"
