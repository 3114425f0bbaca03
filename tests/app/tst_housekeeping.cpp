/*
 * Tests the housekeeping that an AppConfiguration store does around start-up: clearing temporary
 * folders, purging old logs, starting the log file, and answering questions about disks, the
 * player path and the log-on entry. A test builds a small file tree, calls the store as start-up
 * would, then looks at what is left on disk. Fixture keeps those trees inside a temporary folder
 * by redirecting the XDG variables. Saves and some removals run in the background, so tests wait
 * for them before reading files. The logger and the environment belong to the whole process and
 * outlive a single test.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "ProgramFolder.h"
#include "QsLog/QsLog.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "platform/DeferredRemoval.h"

namespace {

using TestFiles::modeOf;
using TestFiles::readFile;
using TestFiles::writeFile;

// Gives an existing file a chosen age. False means that the file could not be opened or its time
// could not be set.
bool setModified(const QString& path, const QDateTime& when)
{
    // setFileTime() needs an open file. ReadWrite does not truncate, and nothing is written
    // afterwards, so the content stays and the new time is not overwritten.
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// A fresh store in a temporary program folder; the user's own folders
// (cache, config) point into the same temporary tree.
class Fixture
{
public:
    // The sections are the XML placed inside the root element of the configuration file. Without
    // them no file is written, and the store starts from an absent configuration.
    explicit Fixture(const QByteArray& sections = QByteArray())
    {
        // These variables are process-wide. Each new Fixture points them at its own tree, so a
        // test must not use two fixtures at once.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + "/cache"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + "/config"));
        if (!sections.isEmpty())
            writeFile(ProgramFolder::configPathOf(program()),
                      "<?xml version=\"1.0\"?><Gravelwick_Plus>" + sections + "</Gravelwick_Plus>");
        // Made last, so the redirected folders and the configuration file are in place before the
        // store exists. Reading the file is left to the test, through loadConfiguration().
        cfg = ProgramFolder::makeStore(program());
    }
    QString program() const { return tmp.path() + "/prog"; }
    QString data() const { return ProgramFolder::dataFolderOf(program()); }
    // Declared before cfg on purpose: members are destroyed in reverse order, so the store goes
    // first and its folder is still there while it shuts down.
    QTemporaryDir tmp;
    std::unique_ptr<AppConfiguration> cfg;
};

}  // namespace

// QtTest runs the private slots in the order declared here, and a slot with a matching _data()
// slot once for each of its rows. Apart from diskSpace(), every test builds its own Fixture, so no
// store is carried from one test to the next.
class TestHousekeeping : public QObject
{
    Q_OBJECT
private slots:
    void nzbFolderEmptiedOnlyWhenQueueLoadedEmpty_data();
    void nzbFolderEmptiedOnlyWhenQueueLoadedEmpty();
    void emptyTemporaryFolderBecomesPrivateBase();
    void previewAndExtractFoldersRemovedWithoutFollowingLinks();
    void onlyProgramMadeFoldersRemoved_data();
    void onlyProgramMadeFoldersRemoved();
    void filesLeftAsideRemovedAtStart_data();
    void filesLeftAsideRemovedAtStart();
    void logPurge_data();
    void logPurge();
    void logFileNameAndLevelOff();
    void logsFolderThatCannotBeMade();
    void diskSpace();
    void drives();
    void vlcPath();
    void runAtLogOn();
};

void TestHousekeeping::nzbFolderEmptiedOnlyWhenQueueLoadedEmpty_data()
{
    QTest::addColumn<int>("loaded");  // -1: no queue loader
    QTest::addColumn<bool>("emptied");
    QTest::newRow("nothing queued") << 0 << true;
    QTest::newRow("one queued") << 1 << false;
    // An unknown queue must count as a queue in use: the records could still belong to downloads,
    // so nothing may be deleted. The same holds for -2.
    QTest::newRow("queue not loaded") << -1 << false;
    QTest::newRow("records unreadable") << -2 << false;
}

void TestHousekeeping::nzbFolderEmptiedOnlyWhenQueueLoadedEmpty()
{
    QFETCH(int, loaded);  // -1: no queue loader
    QFETCH(bool, emptied);
    Fixture f;
    const QString nzb = f.data() + "/Nzb";
    QVERIFY(writeFile(nzb + "/a.rec", "a"));
    QVERIFY(writeFile(nzb + "/b", "b"));
    QVERIFY(writeFile(nzb + "/.hidden", "h"));
    QVERIFY(writeFile(nzb + "/sub/c.rec", "c"));
    // What the queue loader reported, as start-up hands it over.
    f.cfg->loadConfiguration();
    QVERIFY(f.cfg->isLoaded());
    // The call without an argument stands for a start-up that has no queue count to give. It must
    // behave like the unreadable case and not like a count of 0.
    if (loaded == -1)
        f.cfg->cleanTemporaryFolders();
    else
        f.cfg->cleanTemporaryFolders(loaded);
    QCOMPARE(QFileInfo::exists(nzb + "/a.rec"), !emptied);
    QCOMPARE(QFileInfo::exists(nzb + "/b"), !emptied);
    // These two stay in every row, even when the folder is emptied: the clean-up takes plain
    // visible files directly in Nzb and leaves hidden files and subfolders alone.
    QVERIFY(QFileInfo::exists(nzb + "/.hidden"));
    QVERIFY(QFileInfo::exists(nzb + "/sub/c.rec"));
}

void TestHousekeeping::emptyTemporaryFolderBecomesPrivateBase()
{
    Fixture f;
    f.cfg->loadConfiguration();
    // The empty setting is the precondition here. It is cleanTemporaryFolders() that picks a
    // folder and stores it as the setting.
    QVERIFY(f.cfg->getTempExtractPreview().isEmpty());
    f.cfg->cleanTemporaryFolders();
    const QString base = f.tmp.path() + "/cache/Gravelwick_Plus/Temp";
    QCOMPARE(f.cfg->getTempExtractPreview(), base);
    QCOMPARE(f.cfg->getPrivateTemporaryBase(), base);
    // Owner access alone, since previews and extracted files of one user should not be readable by
    // others on the machine.
    QCOMPARE(modeOf(base), 0700);
    // Saved at once (on the store's writer thread).
    QVERIFY(f.cfg->waitForSaves(5000));
    QVERIFY(readFile(f.data() + "/Gravelwick_Plus.cfg")
                    .contains("<TempExtractPreview>" + QFile::encodeName(base) + "</TempExtractPreview>"));
}

void TestHousekeeping::previewAndExtractFoldersRemovedWithoutFollowingLinks()
{
    Fixture f;
    const QString base = f.tmp.path() + "/previews";
    // Stands for the user's own data outside the preview base. Links inside the base lead here,
    // and a removal that followed them would delete keep.mkv.
    const QString outside = f.tmp.path() + "/precious";
    QVERIFY(writeFile(outside + "/keep.mkv", "movie"));
    QVERIFY(writeFile(base + "/Preview1/part.rar", "r"));
    QVERIFY(writeFile(base + "/Preview1/deep/x", "x"));
    // The next three look similar but must stay: a plain file, a folder with the word in the
    // middle of its name, and an unrelated folder.
    QVERIFY(writeFile(base + "/Preview.txt", "t"));
    QVERIFY(writeFile(base + "/MyPreview/z", "z"));
    QVERIFY(writeFile(base + "/Other/z", "z"));
    QVERIFY(QDir().mkpath(base + "/Extract9"));
    QVERIFY(QFile::link(outside, base + "/Extract9/link-to-precious"));
    QVERIFY(QFile::link(outside + "/keep.mkv", base + "/Preview1/file-link"));
    QVERIFY(QFile::link(outside, base + "/PreviewLink"));
    // The mark is the proof that the program made the folder. It lies at markerPath(), outside the
    // folder itself, so it has to be removed separately, which is checked below.
    QVERIFY(TempFolderMark::mark(base + "/Preview1"));
    QVERIFY(TempFolderMark::mark(base + "/Extract9"));
    // Without write permission on a folder, an ordinary user cannot unlink what is in it. Preview1
    // can therefore go completely only if the removal changes the mode of deep first.
    QVERIFY(::chmod(QFile::encodeName(base + "/Preview1/deep").constData(), 0500) == 0);

    f.cfg->setTempExtractPreview(base);
    f.cfg->cleanTemporaryFolders();

    QVERIFY(!QFileInfo::exists(base + "/Preview1"));
    QVERIFY(!QFileInfo::exists(base + "/Extract9"));
    QVERIFY(!QFileInfo::exists(TempFolderMark::markerPath(base + "/Preview1")));
    QVERIFY(!QFileInfo::exists(TempFolderMark::markerPath(base + "/Extract9")));
    // Not the program's: a link is not a folder it made.
    QVERIFY(QFileInfo(base + "/PreviewLink").isSymLink());
    QVERIFY(QFileInfo::exists(base + "/Preview.txt"));
    QVERIFY(QFileInfo::exists(base + "/MyPreview/z"));
    QVERIFY(QFileInfo::exists(base + "/Other/z"));
    // The links were removed as links: the file they led to still has its content.
    QCOMPARE(readFile(outside + "/keep.mkv"), QByteArray("movie"));
}

void TestHousekeeping::onlyProgramMadeFoldersRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("proof");  // "marked", "none", "marker of another folder", "marker copied over"
    QTest::addColumn<bool>("removed");
    QTest::newRow("user's PreviewStuff") << "PreviewStuff"
                                         << "none" << false;
    // A marker alone is not enough. The name must also have the program's form, so PreviewStuff
    // and the lower-case extract1 stay even when marked, while Preview3 and Extract2 go.
    QTest::newRow("user's PreviewStuff, marked") << "PreviewStuff"
                                                 << "marked" << false;
    QTest::newRow("user's extract1") << "extract1"
                                     << "none" << false;
    QTest::newRow("user's extract1, marked") << "extract1"
                                             << "marked" << false;
    QTest::newRow("Preview7 without proof") << "Preview7"
                                            << "none" << false;
    // A marker is tied to the folder it was made for, so a copy under another folder's marker name
    // proves nothing.
    QTest::newRow("Preview7 with a copied marker") << "Preview7"
                                                   << "copied" << false;
    QTest::newRow("program's Preview3") << "Preview3"
                                        << "marked" << true;
    QTest::newRow("program's Extract2") << "Extract2"
                                        << "marked" << true;
}

void TestHousekeeping::onlyProgramMadeFoldersRemoved()
{
    QFETCH(QString, name);
    QFETCH(QString, proof);
    QFETCH(bool, removed);
    Fixture f;
    const QString base = f.tmp.path() + "/chosen";
    const QString folder = base + "/" + name;
    QVERIFY(writeFile(folder + "/inside.txt", "kept unless the program made it"));
    // Any other value of proof, such as "none", leaves the folder without a marker.
    if (proof == "marked") {
        QVERIFY(TempFolderMark::mark(folder));
    } else if (proof == "copied") {
        // The marker of another program-made folder, copied beside this one.
        QVERIFY(QDir().mkpath(base + "/Preview1"));
        QVERIFY(TempFolderMark::mark(base + "/Preview1"));
        QVERIFY(QFile::copy(TempFolderMark::markerPath(base + "/Preview1"),
                            TempFolderMark::markerPath(folder)));
    }

    f.cfg->setTempExtractPreview(base);
    f.cfg->cleanTemporaryFolders();

    QCOMPARE(QFileInfo::exists(folder), !removed);
    if (!removed)
        QCOMPARE(readFile(folder + "/inside.txt"), QByteArray("kept unless the program made it"));
    else
        QVERIFY(!QFileInfo::exists(TempFolderMark::markerPath(folder)));
    // The base was chosen by the user and stays, even when the program's folder in it was removed.
    QVERIFY(QFileInfo::exists(base));
}

void TestHousekeeping::filesLeftAsideRemovedAtStart_data()
{
    // Names the folder under the temporary tree that holds the leftover. The rows cover the three
    // places searched at start: downloads, cache and preview base.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("kept");  // a file of a queued download there
    QTest::newRow("a finished download's volumes, in the download folder")
            << "downloads" << "bigset-0/bigset.part02.rar";
    QTest::newRow("a decoded file's raw articles, in the cache folder") << "cache" << "0-3/12.tmp";
    QTest::newRow("a stopped preview's video, in the preview base") << "previews" << "notes/user.txt";
}

// A process ended while it freed what a job no longer needed: what it had
// moved aside goes at the next start, nothing else.
void TestHousekeeping::filesLeftAsideRemovedAtStart()
{
    QFETCH(QString, where);
    QFETCH(QString, kept);
    Fixture f;
    const QString downloads = f.tmp.path() + "/downloads";
    const QString cache = f.tmp.path() + "/cache";
    const QString folder = f.tmp.path() + "/" + where;
    // A leftover is recognised by its name, the prefix followed by 32 hexadecimal digits, so the
    // test builds the name by hand as if an earlier process had left it.
    const QString aside = folder + "/" + DeferredRemoval::kPrefix + "00112233445566778899aabbccddeeff";
    QVERIFY(writeFile(aside + "/bigset.part01.rar", "r"));
    QVERIFY(writeFile(folder + "/" + kept, "queued"));
    // All three folders are set in every row, although the row puts a leftover into just one. The
    // other two may be missing on disk, and the clean-up has to cope with that.
    f.cfg->setDownloadFolder(downloads);
    f.cfg->setCacheFolder(cache);
    f.cfg->setTempExtractPreview(f.tmp.path() + "/previews");
    f.cfg->cleanTemporaryFolders();
    // The removal can still be running when cleanTemporaryFolders() returns, so the checks below
    // would be a race without this wait.
    QVERIFY(DeferredRemoval::waitUntilDone(30000));
    QVERIFY(!QFileInfo::exists(aside));
    QCOMPARE(readFile(folder + "/" + kept), QByteArray("queued"));
}

void TestHousekeeping::logPurge_data()
{
    QTest::addColumn<int>("autoDelete");
    // The age is given in two parts because a month has no fixed length in seconds. logPurge()
    // subtracts the months by calendar first, then the seconds.
    QTest::addColumn<qint64>("ageSeconds");
    QTest::addColumn<int>("ageMonths");
    QTest::addColumn<bool>("deleted");

    // A qint64 so that the products below are qint64 too: QtTest requires the type of each value
    // to match its column exactly.
    const qint64 day = 24 * 3600;
    // The limit is 7 * 86400 = 604800 seconds, and this file is 604801 seconds old. Time passing
    // during the test only makes it older, so one second is margin enough.
    QTest::newRow("week: 7 days 1 s") << 1 << 7 * day + 1 << 0 << true;
    QTest::newRow("week: 7 days 2 min") << 1 << 7 * day + 120 << 0 << true;
    QTest::newRow("week: 6 days 23 h") << 1 << 6 * day + 23 * 3600 << 0 << false;
    QTest::newRow("month: 1 month 1 min") << 2 << qint64(60) << 1 << true;
    // 27 days is less than the shortest month, so the row holds on whatever date the test runs.
    QTest::newRow("month: 27 days") << 2 << 27 * day << 0 << false;
    QTest::newRow("month: 8 days") << 2 << 8 * day << 0 << false;
    QTest::newRow("never: a year") << 0 << qint64(0) << 12 << false;
}

void TestHousekeeping::logPurge()
{
    QFETCH(int, autoDelete);
    QFETCH(qint64, ageSeconds);
    QFETCH(int, ageMonths);
    QFETCH(bool, deleted);
    Fixture f(QString("<Logs><Log_Level>6</Log_Level><AutoDelete>%1</AutoDelete></Logs>")
                      .arg(autoDelete)
                      .toLatin1());
    f.cfg->loadConfiguration();
    QVERIFY(f.cfg->isLoaded());
    const QString logs = f.cfg->getLogsFolder();
    const QDateTime when = QDateTime::currentDateTime().addMonths(-ageMonths).addSecs(-ageSeconds);
    // Age decides and not the name: notes.txt shares the fate of the real log name.
    for (const QString& name : {QString("2020.01.01-00.00.00.log"), QString("notes.txt")}) {
        QVERIFY(writeFile(logs + "/" + name, "old"));
        // Must follow the write, which sets the modification time to now.
        QVERIFY(setModified(logs + "/" + name, when));
    }
    // Has the current time, so it survives under every setting and shows that the purge does not
    // simply empty the folder.
    QVERIFY(writeFile(logs + "/fresh.log", "new"));
    QVERIFY(f.cfg->initLogs());
    QCOMPARE(QFileInfo::exists(logs + "/2020.01.01-00.00.00.log"), !deleted);
    QCOMPARE(QFileInfo::exists(logs + "/notes.txt"), !deleted);
    QVERIFY(QFileInfo::exists(logs + "/fresh.log"));
}

void TestHousekeeping::logFileNameAndLevelOff()
{
    // One logger serves the whole process, so a level set here stays in force for later tests
    // until something changes it.
    QsLogging::Logger& logger = QsLogging::Logger::getInstance();
    {
        Fixture f("<Logs><Log_Level>6</Log_Level><AutoDelete>0</AutoDelete></Logs>");
        f.cfg->loadConfiguration();
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(f.cfg->initLogs());
        QCOMPARE(logger.level(), 6);
        const QString name = f.cfg->getCurrentLogFileName();
        QVERIFY2(QRegularExpression("^\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d\\.log$")
                         .match(name)
                         .hasMatch(),
                 qPrintable(name));
        // The first 19 characters are the time stamp, for example 2024.01.31-08.05.09, without the
        // ".log" ending.
        const QDateTime stamp = QDateTime::fromString(name.left(19), "yyyy.MM.dd-hh.mm.ss");
        // The name holds whole seconds and the clock moves on between the two readings, so a small
        // difference is allowed in either direction.
        QVERIFY(qAbs(stamp.secsTo(before)) <= 2);
        const QString path = f.cfg->getLogsFolder() + "/" + name;
        QVERIFY(!QFileInfo::exists(path));  // level 6: no file

        // Turning logging on during the run makes this run's file then.
        f.cfg->setLogLevel(2);
        QCOMPARE(f.cfg->getLogLevel(), 2);
        QCOMPARE(logger.level(), 2);
        QVERIFY(QFileInfo::exists(path));
        // Passed as a QString, which the debug stream writes in double quotes. That is why the
        // next check looks for the quotes, while plain literals further down appear without them.
        QLOG_INFO() << QStringLiteral("housekeeping line");
        QVERIFY(readFile(path).contains("\"housekeeping line\""));
        // Off again: the file stays, nothing more is written.
        f.cfg->setLogLevel(6);
        // Even the most severe level must be dropped at level 6, which makes 6 mean off.
        QLOG_FATAL() << "not written";
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(!readFile(path).contains("not written"));
    }
    {
        // At level 3 warnings pass and information lines do not, and the file exists right after
        // initLogs() because logging is on from the start.
        Fixture f("<Logs><Log_Level>3</Log_Level></Logs>");
        f.cfg->loadConfiguration();
        QVERIFY(f.cfg->initLogs());
        QCOMPARE(logger.level(), 3);
        const QString path = f.cfg->getLogsFolder() + "/" + f.cfg->getCurrentLogFileName();
        QVERIFY(QFileInfo::exists(path));
        QLOG_INFO() << "filtered";
        QLOG_WARN() << "kept";
        const QByteArray text = readFile(path);
        QVERIFY(!text.contains("filtered"));
        QVERIFY(text.contains("kept"));
        // Turns logging off while this Fixture still exists, since the logger outlives it and the
        // log folder is about to be deleted.
        logger.setLevel(6);
    }
}

void TestHousekeeping::logsFolderThatCannotBeMade()
{
    Fixture f;
    f.cfg->loadConfiguration();
    // A plain file at the folder's own path makes creating the folder fail for any user, including
    // root, where taking away permissions would not.
    QVERIFY(writeFile(f.cfg->getLogsFolder(), "a file in the way"));
    QVERIFY(!f.cfg->initLogs());
    QCOMPARE(f.cfg->getLastError(), QString("Failed to create directory %1").arg(f.cfg->getLogsFolder()));
    QsLogging::Logger::getInstance().setLevel(6);
}

void TestHousekeeping::diskSpace()
{
    QTemporaryDir tmp;
    const QString cwd = QDir::currentPath();
    // Impossible sizes, used to show that a failed call leaves both outputs as they were.
    double total = -1;
    double available = -1;
    QVERIFY(!AppConfiguration::getDiskSpace(tmp.path() + "/missing", total, available));
    QCOMPARE(total, -1.0);
    QCOMPARE(available, -1.0);
    // An existing path is not enough: a plain file must be refused as well.
    QVERIFY(writeFile(tmp.path() + "/plain", "x"));
    QVERIFY(!AppConfiguration::getDiskSpace(tmp.path() + "/plain", total, available));
    // The working directory is shared by the whole process, so asking about a folder must not
    // change it, whether the call fails or succeeds.
    QCOMPARE(QDir::currentPath(), cwd);

    QVERIFY(AppConfiguration::getDiskSpace(tmp.path(), total, available));
    QVERIFY(total > 0);
    QVERIFY(available >= 0 && available <= total);
    const QStorageInfo storage(tmp.path());
    // Sizes are in units of 1024 bytes: a volume of 1073741824 bytes is reported as 1048576.
    QCOMPARE(total, double(storage.bytesTotal()) / 1024.0);
    QCOMPARE(QDir::currentPath(), cwd);
}

void TestHousekeeping::drives()
{
    Fixture f;
    f.cfg->refreshDrives();
    const QList<QFileInfo> drives = f.cfg->getDriveList();
    QVERIFY(!drives.isEmpty());
    for (const QFileInfo& d : drives) {
        double total = 0;
        double available = 0;
        // Every listed drive has to be usable for the space query, so an entry that cannot be
        // measured fails the test.
        QVERIFY2(AppConfiguration::getDiskSpace(d.absoluteFilePath(), total, available),
                 qPrintable(d.absoluteFilePath()));
    }
    // The volume holding the temporary folder is among them.
    const QString root = QStorageInfo(f.tmp.path()).rootPath();
    bool found = false;
    for (const QFileInfo& d : drives)
        found = found || d.absoluteFilePath() == root;
    // A temporary folder on tmpfs is excused, because such a memory file system need not be listed
    // as a drive.
    QVERIFY2(found || QStorageInfo(f.tmp.path()).fileSystemType() == "tmpfs", qPrintable(root));
}

void TestHousekeeping::vlcPath()
{
    Fixture f;
    f.cfg->loadConfiguration();
    // PATH is changed for the whole process below and put back at the end for the tests that
    // follow.
    const QByteArray oldPath = qgetenv("PATH");
    const QString bin = f.tmp.path() + "/bin";
    QVERIFY(writeFile(bin + "/vlc", "#!/bin/sh\n"));
    // The execute permission is what lets the file count as a program in a PATH search.
    QVERIFY(QFile::setPermissions(bin + "/vlc", QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    qputenv("PATH", QFile::encodeName(f.tmp.path() + "/nothing-here"));
    // With no player on PATH the getter falls back to the bare name, and it also stores that
    // answer, as the saved file shows.
    QCOMPARE(f.cfg->getVlcPath(), QStringLiteral("vlc"));
    QVERIFY(f.cfg->waitForSaves(5000));
    QVERIFY(readFile(f.data() + "/Gravelwick_Plus.cfg").contains("<Vlc>vlc</Vlc>"));

    // The fallback is now a stored setting and would be returned as it is. Clearing it makes the
    // next call search PATH again.
    f.cfg->setVlcPath(QString());
    qputenv("PATH", QFile::encodeName(bin));
    QCOMPARE(f.cfg->getVlcPath(), bin + "/vlc");
    QVERIFY(f.cfg->waitForSaves(5000));
    QVERIFY(readFile(f.data() + "/Gravelwick_Plus.cfg")
                    .contains("<Vlc>" + QFile::encodeName(bin) + "/vlc</Vlc>"));

    // A path already set is handed back as it is.
    f.cfg->setVlcPath(QStringLiteral("/opt/player"));
    QCOMPARE(f.cfg->getVlcPath(), QStringLiteral("/opt/player"));
    qputenv("PATH", oldPath);
}

void TestHousekeeping::runAtLogOn()
{
    Fixture f;
    // Lies under the XDG_CONFIG_HOME that Fixture set, so the user's real autostart folder is not
    // touched.
    const QString entry = f.tmp.path() + "/config/autostart/Gravelwick_Plus.desktop";
    f.cfg->setRunAtSystemStartup(true);
    QVERIFY(f.cfg->getAutoRunAtSystemStartup());
    // Written on the store's writer thread.
    QVERIFY(f.cfg->waitForSaves(5000));
    const QByteArray text = readFile(entry);
    // The line breaks on both sides pin the whole line, and the quotes around the path keep a path
    // with spaces in one piece.
    QVERIFY2(text.contains("\nExec=\"" + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\"\n"),
             text.constData());
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QCOMPARE(modeOf(entry), 0600);

    f.cfg->setRunAtSystemStartup(false);
    QVERIFY(!f.cfg->getAutoRunAtSystemStartup());
    QVERIFY(f.cfg->waitForSaves(5000));
    // Switching off deletes the entry instead of leaving a disabled one behind.
    QVERIFY(!QFileInfo::exists(entry));
}

// Creates a QCoreApplication without a GUI, which applicationFilePath() in runAtLogOn() depends
// on.
QTEST_GUILESS_MAIN(TestHousekeeping)
#include "tst_housekeeping.moc"
