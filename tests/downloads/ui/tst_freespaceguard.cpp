// The free-space guard: the volume of a folder, the label colours, the
// first folder short of space, and in the status bar the pause with its
// message only while data flows.
#include <QPointer>
#include <QtTest>

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "FakeControlsEngine.h"
#include "LineRecorder.h"
#include "SmallFileSystem.h"
#include "app/AppConfiguration.h"
#include "downloads/FreeSpaceGuard.h"
#include "downloads/FreeSpaceQueries.h"
#include "downloads/ui/FreeSpaceStatus.h"
#include "engine/ReservationGuard.h"
#include "platform/DiskSpace.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

const double kMiB = 1024.0;           // in KiB
const double kGiB = 1024.0 * 1024.0;  // in KiB

// Free space per mount point, in KiB; a mount missing here cannot be read.
FreeSpaceGuard::SpaceQuery spaceOf(const QMap<QString, double>& free)
{
    return [free](const QString& path, double& total, double& available) {
        if (!free.contains(path))
            return false;
        total = 100 * kGiB;
        available = free.value(path);
        return true;
    };
}

const QStringList kMounts = {"/", "/home", "/home2"};

// Free space per path that the test changes while the guard's threads read
// it. A look at a path holding the held fragment waits until released (5 s
// at most, so a broken test cannot hang), as a hung network mount does.
class SharedSpace
{
public:
    void set(const QString& path, double freeKiB)
    {
        std::lock_guard<std::mutex> guard(lock);
        free[path] = freeKiB;
    }
    void hold(const QString& fragment)
    {
        std::lock_guard<std::mutex> guard(lock);
        held = fragment;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held.clear();
        }
        changed.notify_all();
    }
    bool waiting() const { return waitingNow.load() > 0; }
    int waitingCount() const { return waitingNow.load(); }
    int calls(const QString& path)
    {
        std::lock_guard<std::mutex> guard(lock);
        return asked.value(path);
    }
    FreeSpaceGuard::SpaceQuery query()
    {
        return [this](const QString& path, double& total, double& available) {
            std::unique_lock<std::mutex> guard(lock);
            ++asked[path];
            if (!held.isEmpty() && path.contains(held)) {
                ++waitingNow;
                changed.wait_for(guard, std::chrono::seconds(5), [this] { return held.isEmpty(); });
                --waitingNow;
            }
            if (!free.contains(path))
                return false;
            total = 100 * kGiB;
            available = free.value(path);
            return true;
        };
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    QMap<QString, double> free;
    QHash<QString, int> asked;
    QString held;
    std::atomic<int> waitingNow{0};
};

// One labels' tick, and its answers acted on.
#define SETTLE(status)                                                                                       \
    do {                                                                                                     \
        (status).slotRefreshDrivesFreeSpaceTick();                                                           \
        QTRY_VERIFY_WITH_TIMEOUT(!(status).isQuerying(), 5000);                                              \
    } while (0)

// Counts the events of one type that reach the objects it watches.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type t) : type(t) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == type)
            ++counts[watched];
        return false;
    }
    QEvent::Type type;
    QHash<QObject*, int> counts;
};

LineRecorder* recorder()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    return destination;
}

}  // namespace

class TestFreeSpaceGuard : public QObject
{
    Q_OBJECT

private slots:
    void driveOf_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("drive");
        QTest::newRow("under /home2, not /home") << "/home2/x" << 2;
        QTest::newRow("the mount itself") << "/home2" << 2;
        QTest::newRow("under /home") << "/home/user/dl" << 1;
        QTest::newRow("only the root holds it") << "/srv/cache" << 0;
        QTest::newRow("dots cleaned away") << "/home2/x/../../home/y" << 1;
        QTest::newRow("no folder set") << "" << -1;
    }
    void driveOf()
    {
        QFETCH(QString, folder);
        QFETCH(int, drive);
        QCOMPARE(FreeSpaceGuard::driveOf(folder, kMounts), drive);
    }

    void driveOfWithoutRoot()
    {
        // A folder on no listed volume is never found short.
        QCOMPARE(FreeSpaceGuard::driveOf(QStringLiteral("/home2/x"), {"/home"}), -1);
    }

    void colours_data()
    {
        QTest::addColumn<double>("freeKiB");
        QTest::addColumn<QString>("colour");
        QTest::newRow("1.5 GiB") << 1.5 * kGiB << "red";
        QTest::newRow("just under 2 GiB") << 2 * kGiB - 1 << "red";
        QTest::newRow("2 GiB") << 2 * kGiB << "orange";
        QTest::newRow("5 GiB") << 5 * kGiB << "orange";
        QTest::newRow("10 GiB") << 10 * kGiB << "green";
        QTest::newRow("full") << 0.0 << "red";
    }
    void colours()
    {
        QFETCH(double, freeKiB);
        QFETCH(QString, colour);
        QCOMPARE(FreeSpaceGuard::colourFor(freeKiB), colour);
    }

    void shortage_data()
    {
        QTest::addColumn<double>("rootFree");
        QTest::addColumn<double>("homeFree");
        QTest::addColumn<double>("home2Free");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("download");
        QTest::addColumn<QStringList>("destinations");
        QTest::addColumn<quint32>("minimum");
        QTest::addColumn<int>("shortage");  // 0 none, 1 cache, 2 download
        QTest::addColumn<QString>("drive");
        const double plenty = 50 * kGiB;
        QTest::newRow("all fine") << plenty << plenty << plenty << "/home/c"
                                  << "/home2/d" << QStringList{"/srv/e"} << 150u << 0 << "";
        QTest::newRow("/home2 short, /home fine: the longest mount counts")
                << plenty << plenty << 100 * kMiB << "/home/c"
                << "/home2/x" << QStringList{} << 150u << 2 << "/home2";
        QTest::newRow("/home short does not touch /home2/x")
                << plenty << 100 * kMiB << plenty << "/srv/c"
                << "/home2/x" << QStringList{} << 150u << 0 << "";
        QTest::newRow("cache and download short: the cache message")
                << plenty << 100 * kMiB << 10 * kMiB << "/home/c"
                << "/home2/d" << QStringList{} << 150u << 1 << "/home";
        QTest::newRow("a watched folder's destination")
                << plenty << plenty << 10 * kMiB << "/home/c"
                << "/home/d" << QStringList{"/srv/e", "/home2/w"} << 150u << 2 << "/home2";
        QTest::newRow("configured minimum") << plenty << 300 * kMiB << plenty << "/srv/c"
                                            << "/home/d" << QStringList{} << 500u << 2 << "/home";
        QTest::newRow("exactly the minimum is enough") << plenty << 150 * kMiB << plenty << "/srv/c"
                                                       << "/home/d" << QStringList{} << 150u << 0 << "";
        QTest::newRow("a full volume is tested") << plenty << 0.0 << plenty << "/srv/c"
                                                 << "/home/d" << QStringList{} << 150u << 2 << "/home";
        QTest::newRow("unset folders are skipped") << 1.0 << plenty << plenty << ""
                                                   << "" << QStringList{""} << 150u << 0 << "";
    }
    void shortage()
    {
        QFETCH(double, rootFree);
        QFETCH(double, homeFree);
        QFETCH(double, home2Free);
        QFETCH(QString, cache);
        QFETCH(QString, download);
        QFETCH(QStringList, destinations);
        QFETCH(quint32, minimum);
        QFETCH(int, shortage);
        QFETCH(QString, drive);
        const auto r = FreeSpaceGuard::check(
                kMounts, spaceOf({{"/", rootFree}, {"/home", homeFree}, {"/home2", home2Free}}), cache,
                download, destinations, minimum);
        QCOMPARE(int(r.shortage), shortage);
        QCOMPARE(r.drive, drive);
        QCOMPARE(r.labels.size(), 3);
        // The minimum the user configured, whatever it is.
        if (shortage == 1)
            QCOMPARE(r.message,
                     QStringLiteral("Cache Folder (%1) is running out of space (A minimum of %2 MiB is "
                                    "needed) - Downloads are paused")
                             .arg(drive)
                             .arg(minimum));
        if (shortage == 2)
            QCOMPARE(r.message,
                     QStringLiteral("Download Folder (%1) is running out of space (A minimum of %2 MiB "
                                    "is needed) - Downloads are paused")
                             .arg(drive)
                             .arg(minimum));
    }

    // The program folder holds the queue records: a full one cannot save the
    // queue, so it pauses like the others, with its own message.
    void programFolderIsWatched_data()
    {
        QTest::addColumn<double>("homeFree");   // the cache and download folders' drive
        QTest::addColumn<double>("home2Free");  // the program folder's drive
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("shortage");  // 0 none, 1 cache, 3 program
        QTest::addColumn<QString>("drive");
        const double plenty = 50 * kGiB;
        QTest::newRow("program folder short") << plenty << 10 * kMiB << "/home2/prog" << 3 << "/home2";
        QTest::newRow("program folder roomy") << plenty << plenty << "/home2/prog" << 0 << "";
        QTest::newRow("cache short too: the cache first")
                << 10 * kMiB << 10 * kMiB << "/home2/prog" << 1 << "/home";
        QTest::newRow("no program folder given") << plenty << 10 * kMiB << "" << 0 << "";
    }
    void programFolderIsWatched()
    {
        QFETCH(double, homeFree);
        QFETCH(double, home2Free);
        QFETCH(QString, program);
        QFETCH(int, shortage);
        QFETCH(QString, drive);
        const auto r = FreeSpaceGuard::check(
                kMounts, spaceOf({{"/", 50 * kGiB}, {"/home", homeFree}, {"/home2", home2Free}}), "/home/c",
                "/home/d", {"/home/e"}, 200, program);
        QCOMPARE(int(r.shortage), shortage);
        QCOMPARE(r.drive, drive);
        if (shortage == 3)
            QCOMPARE(r.message,
                     QStringLiteral("Program Folder (/home2) is running out of space (A minimum of "
                                    "200 MiB is needed) - Downloads are paused"));
    }

    // A folder that exists is measured on its own file system, whatever the
    // drive list says; one not made yet counts on the drive that holds it.
    void foldersMeasuredWhereTheyLie_data()
    {
        QTest::addColumn<double>("folderFree");  // -1: the folder cannot be measured
        QTest::addColumn<double>("driveFree");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("isShort");
        QTest::addColumn<bool>("namesFolder");
        QTest::newRow("folder short, its drive roomy") << 10 * kMiB << 50 * kGiB << true << true << true;
        QTest::newRow("folder roomy, the drive short") << 50 * kGiB << 10 * kMiB << true << false << false;
        QTest::newRow("folder at the minimum") << 150 * kMiB << 10 * kMiB << true << false << false;
        QTest::newRow("folder unreadable: the drive decides") << -1.0 << 10 * kMiB << true << true << false;
        QTest::newRow("folder not made yet: the drive decides")
                << 10 * kMiB << 10 * kMiB << false << true << false;
    }
    void foldersMeasuredWhereTheyLie()
    {
        QFETCH(double, folderFree);
        QFETCH(double, driveFree);
        QFETCH(bool, folderExists);
        QFETCH(bool, isShort);
        QFETCH(bool, namesFolder);
        QTemporaryDir base;
        const QString drive = QDir::cleanPath(QFileInfo(base.path()).canonicalFilePath());
        const QString folder = drive + "/download";
        if (folderExists)
            QVERIFY(QDir().mkpath(folder));
        QMap<QString, double> free{{drive, driveFree}};
        if (folderFree >= 0)
            free.insert(folder, folderFree);
        const auto r = FreeSpaceGuard::check({drive}, spaceOf(free), QString(), folder, {}, 150);
        QCOMPARE(r.shortage, isShort ? FreeSpaceGuard::Shortage::Download : FreeSpaceGuard::Shortage::None);
        if (isShort)
            QCOMPARE(r.drive, namesFolder ? folder : drive);
    }

    // A tmpfs the drive list leaves out: the folder on it is measured with
    // the real space query, not against the volume below the mount.
    // A file's reservation fits only with the configured minimum left over.
    void reservationFits_data()
    {
        QTest::addColumn<quint64>("freeBytes");
        QTest::addColumn<qint64>("needed");
        QTest::addColumn<quint32>("minimumMiB");
        QTest::addColumn<bool>("fits");
        const quint64 mib = 1024 * 1024;
        QTest::newRow("plenty") << 100 * mib << qint64(10 * mib) << 10u << true;
        QTest::newRow("exactly the minimum left") << 20 * mib << qint64(10 * mib) << 10u << true;
        QTest::newRow("one byte under the minimum") << 20 * mib << qint64(10 * mib + 1) << 10u << false;
        QTest::newRow("already under the minimum") << 5 * mib << qint64(1) << 10u << false;
        QTest::newRow("nothing to set aside on a full disk") << quint64(0) << qint64(0) << 10u << true;
        QTest::newRow("larger than the disk") << 20 * mib << qint64(30 * mib) << 1u << false;
        QTest::newRow("a huge minimum does not wrap") << 20 * mib << qint64(1) << 0xffffffffu << false;
    }
    void reservationFits()
    {
        QFETCH(quint64, freeBytes);
        QFETCH(qint64, needed);
        QFETCH(quint32, minimumMiB);
        QFETCH(bool, fits);
        QCOMPARE(ReservationGuard::fits(freeBytes, needed, minimumMiB), fits);
    }

    // The folder is shown as it is named, "%2" and all.
    void folderNamedWithPercentSigns()
    {
        QCOMPARE(
                ReservationGuard::shortageMessage(ReservationGuard::Folder::Download, "/mnt/100%2 %1", 37),
                QStringLiteral("Download Folder (/mnt/100%2 %1) is running out of space (A minimum of 37 MiB "
                               "is needed) - Downloads are paused"));
    }

    // The refusal travels inside an engine error text; the window shows the
    // guard's own message, found again whatever the folder and minimum.
    void refusalFoundInErrorText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("found");
        const QString message =
                ReservationGuard::shortageMessage(ReservationGuard::Folder::Download, "/mnt/a (b)/work", 37);
        QTest::newRow("alone") << message << message;
        QTest::newRow("inside a connection's error")
                << QStringLiteral("Failed to write output file (/mnt/a (b)/work: %1)").arg(message)
                << message;
        QTest::newRow("a write failure") << "Failed to write output file (/w: No space left on device)"
                                         << "";
        QTest::newRow("the cache's message is not a refusal")
                << ReservationGuard::shortageMessage(ReservationGuard::Folder::Cache, "/c", 5) << "";
    }
    void refusalFoundInErrorText()
    {
        QFETCH(QString, text);
        QFETCH(QString, found);
        QCOMPARE(ReservationGuard::refusalIn(text), found);
    }

    // On a real file system: refused with the folder and the configured
    // minimum once the room above it is too small.
    void reservationMeasuresTheFolder()
    {
        SmallFileSystem disk(4 * 1024 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        AppConfiguration* config = AppConfiguration::getInstance();
        const quint32 previous = config->getAutoMiniDiskSpaceAvailable();
        config->setAutoMiniDiskSpaceAvailable(1);
        auto restore = qScopeGuard([&] { config->setAutoMiniDiskSpaceAvailable(previous); });
        QString message;
        const qint64 room = disk.freeBytes() - 1024 * 1024;
        QVERIFY(ReservationGuard::roomFor(disk.path(), room, &message));
        QVERIFY(message.isEmpty());
        QVERIFY(!ReservationGuard::roomFor(disk.path(), room + 1, &message));
        QCOMPARE(message,
                 ReservationGuard::shortageMessage(ReservationGuard::Folder::Download, disk.path(), 1));
        QVERIFY(message.contains("A minimum of 1 MiB"));
        // A folder whose space cannot be read leaves it to the write.
        QVERIFY(ReservationGuard::roomFor(disk.filePath("missing"), room + 1, &message));
    }

    // From looks taken before: what has not answered yet shows nothing and
    // never makes a folder short, even where the answers at hand would.
    void unansweredLooksNeverShort_data()
    {
        QTest::addColumn<bool>("folderAnswered");
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("home2Answered");
        QTest::addColumn<int>("labels");
        QTest::addColumn<int>("shortage");  // 0 none, 2 download
        QTest::addColumn<QString>("drive");
        QTest::newRow("folder not answered, its drive short") << false << true << true << 3 << 0 << "";
        QTest::newRow("folder not made yet, its drive not answered, the root short")
                << true << false << false << 2 << 0 << "";
        QTest::newRow("folder not made yet, its drive short") << true << false << true << 3 << 2 << "/home2";
        QTest::newRow("folder short where it lies") << true << true << false << 2 << 2 << "/home2/x";
    }
    void unansweredLooksNeverShort()
    {
        QFETCH(bool, folderAnswered);
        QFETCH(bool, folderExists);
        QFETCH(bool, home2Answered);
        QFETCH(int, labels);
        QFETCH(int, shortage);
        QFETCH(QString, drive);
        const auto lookup = [=](const QString& path, bool folder) {
            FreeSpaceGuard::Measure m;
            if (folder) {
                m.known = folderAnswered;
                m.isDir = folderExists;
                m.resolved = path;
                m.readable = folderExists;
                m.freeKiB = 10 * kMiB;
            } else {
                m.known = path != QLatin1String("/home2") || home2Answered;
                m.readable = true;
                m.freeKiB = 10 * kMiB;
            }
            return m;
        };
        const auto r = FreeSpaceGuard::evaluate(kMounts, lookup, QString(), "/home2/x", {}, 150);
        QCOMPARE(r.labels.size(), labels);
        QCOMPARE(int(r.shortage), shortage);
        QCOMPARE(r.drive, drive);
    }

    void fullTmpfsFolderIsShort()
    {
        SmallFileSystem disk(1024 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString cache = disk.filePath("cache");
        QVERIFY(QDir().mkpath(cache));
        QVERIFY(!DiskSpace::volumeRoots().contains(disk.path()));
        const auto r = FreeSpaceGuard::check(DiskSpace::volumeRoots(), &AppConfiguration::getDiskSpace, cache,
                                             QString(), {}, 150);
        QCOMPARE(r.shortage, FreeSpaceGuard::Shortage::Cache);
        QCOMPARE(r.drive, QFileInfo(cache).canonicalFilePath());
        QVERIFY(r.message.contains("A minimum of 150 MiB"));
    }

    // While data flows the folders are checked every second, not only at the
    // labels' tick; the pause is logged.
    void pausedBetweenTheLabelsTicks()
    {
        QTemporaryDir base;
        const QString download = QFileInfo(base.path()).canonicalFilePath() + "/download";
        QVERIFY(QDir().mkpath(download));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(QString());
        config->setDownload(download);
        config->setDestination(QString());
        config->getWatchedFoldersDestinations().clear();
        config->setAutoMiniDiskSpaceAvailable(300);
        QStringList boxes;
        MessageBoxSeam::setBoxHandler([&boxes](QWidget*, MessageBoxSeam::Kind, const QString&,
                                               const QString& text) { boxes << text; });
        QMainWindow window;
        FakeControlsEngine engine;
        engine.speed = 5000;
        engine.connections = 2;
        bool paused = false;
        int pauseCalls = 0;
        SharedSpace free;
        free.set(download, 50 * kGiB);
        FreeSpaceStatus status(
                window.statusBar(), engine, [] { return QStringList(); }, free.query(),
                [&paused] { return paused; },
                [&] {
                    ++pauseCalls;
                    paused = !paused;
                },
                &window);
        status.setFlowCheckInterval(20);
        SETTLE(status);
        QTest::qWait(100);
        QCOMPARE(pauseCalls, 0);
        recorder()->lines.clear();
        free.set(download, 200 * kMiB);
        QTRY_COMPARE_WITH_TIMEOUT(pauseCalls, 1, 2000);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().contains("A minimum of 300 MiB"));
        QCOMPARE(
                recorder()->lines.filter("Download Folder (" + download + ") is running out of space").size(),
                1);
        // Paused: no second pause nor box, and the check sleeps.
        QTest::qWait(100);
        QCOMPARE(pauseCalls, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isFlowCheckRunning(), 2000);
        // Data flowing again wakes it: still short, paused again.
        paused = false;
        status.wakeFlowCheck();
        QTRY_COMPARE_WITH_TIMEOUT(pauseCalls, 2, 2000);
        MessageBoxSeam::setBoxHandler(nullptr);
    }

    // A folder on a hung mount holds its own look, never the window: the
    // window goes on, the held folder is not asked again while its look is
    // out nor taken as short before it answers, the other folders still
    // pause the downloads, and the held answer is acted on when it comes.
    void heldFolderLeavesTheWindowRunning_data()
    {
        QTest::addColumn<double>("heldFree");
        QTest::addColumn<double>("downloadFree");
        QTest::addColumn<QString>("heldLabel");
        QTest::addColumn<bool>("pausedWhileHeld");
        QTest::newRow("the held folder answers short") << 10 * kMiB << 50 * kGiB << "red'>%1 10 MiB" << false;
        QTest::newRow("another folder short meanwhile")
                << 50 * kGiB << 10 * kMiB << "green'>%1 50 GiB" << true;
    }
    void heldFolderLeavesTheWindowRunning()
    {
        QFETCH(double, heldFree);
        QFETCH(double, downloadFree);
        QFETCH(QString, heldLabel);
        QFETCH(bool, pausedWhileHeld);
        QTemporaryDir base;
        const QString root = QFileInfo(base.path()).canonicalFilePath();
        const QString held = root + "/held-mount";
        const QString download = root + "/download";
        QVERIFY(QDir().mkpath(held));
        QVERIFY(QDir().mkpath(download));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(held);
        config->setDownload(download);
        config->setDestination(QString());
        config->getWatchedFoldersDestinations().clear();
        config->setAutoMiniDiskSpaceAvailable(150);
        QStringList boxes;
        MessageBoxSeam::setBoxHandler([&boxes](QWidget*, MessageBoxSeam::Kind, const QString&,
                                               const QString& text) { boxes << text; });
        auto noBoxes = qScopeGuard([] { MessageBoxSeam::setBoxHandler(nullptr); });
        SharedSpace space;
        space.set(held, heldFree);
        space.set(root, 50 * kGiB);
        space.set(download, downloadFree);
        space.hold("held-mount");

        QMainWindow window;
        FakeControlsEngine engine;
        engine.speed = 5000;
        engine.connections = 2;
        bool paused = false;
        int pauseCalls = 0;
        // The window's own ticks, counted while the look waits.
        int ticks = 0;
        QTimer counter;
        counter.setInterval(5);
        connect(&counter, &QTimer::timeout, [&] {
            if (space.waiting())
                ++ticks;
        });
        counter.start();
        const QStringList mounts{held, root};
        FreeSpaceStatus status(
                window.statusBar(), engine, [mounts] { return mounts; }, space.query(),
                [&paused] { return paused; },
                [&] {
                    ++pauseCalls;
                    paused = !paused;
                },
                &window);
        // Let go before the guard goes, whatever failed.
        auto letGo = qScopeGuard([&space] { space.release(); });
        status.setFlowCheckInterval(20);
        status.slotRefreshDrivesFreeSpaceTick();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20, 4000);
        // The drive that answered has its label; the held one none yet.
        QTRY_COMPARE_WITH_TIMEOUT(status.labels().size(), 1, 4000);
        QCOMPARE(status.labels().at(0)->text(),
                 QStringLiteral("<b><font color='green'>%1 50 GiB</font></b>").arg(root));
        if (pausedWhileHeld) {
            QTRY_COMPARE_WITH_TIMEOUT(pauseCalls, 1, 4000);
            QCOMPARE(boxes, QStringList{ReservationGuard::shortageMessage(ReservationGuard::Folder::Download,
                                                                          download, 150)});
        } else {
            // The download folder is asked again and again meanwhile.
            QTRY_VERIFY_WITH_TIMEOUT(space.calls(download) >= 3, 4000);
            QCOMPARE(pauseCalls, 0);
        }
        // A second tick asks the drive that answered, not the held path.
        const int rootAsked = space.calls(root);
        status.slotRefreshDrivesFreeSpaceTick();
        QTRY_COMPARE_WITH_TIMEOUT(space.calls(root), rootAsked + 1, 4000);
        const int ticked = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticked + 20, 4000);
        QCOMPARE(space.calls(held), 2);  // its drive's look and its folder's
        QVERIFY(space.waiting());
        QCOMPARE(pauseCalls, pausedWhileHeld ? 1 : 0);

        space.release();
        QTRY_COMPARE_WITH_TIMEOUT(status.labels().size(), 2, 4000);
        QCOMPARE(status.labels().at(0)->text(),
                 QStringLiteral("<b><font color='%1</font></b>").arg(heldLabel.arg(held)));
        if (pausedWhileHeld) {
            // Already paused: no second pause nor box.
            QCOMPARE(pauseCalls, 1);
            QCOMPARE(boxes.size(), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(pauseCalls, 1, 4000);
            QCOMPARE(boxes, QStringList{ReservationGuard::shortageMessage(ReservationGuard::Folder::Cache,
                                                                          held, 150)});
        }
        QVERIFY(paused);
    }

    // The looks of one round that end together wake the window once: an
    // idle window's labels tick costs one pass for its answers, not one each.
    void answersOfOneRoundComeInOnePass()
    {
        QTemporaryDir base;
        const QString root = QFileInfo(base.path()).canonicalFilePath();
        SharedSpace space;
        QStringList paths;
        for (int i = 0; i < 5; ++i) {
            paths << root + QStringLiteral("/round-%1").arg(i);
            QVERIFY(QDir().mkpath(paths.last()));
            space.set(paths.last(), (i + 1) * kGiB);
        }
        space.hold("round-");
        FreeSpaceQueries queries(space.query());
        int passes = 0;
        connect(&queries, &FreeSpaceQueries::answered, this, [&] { ++passes; });
        for (const QString& path : qAsConst(paths))
            queries.ask(path, true);
        // One thread takes the round's looks in turn; each later ask gives
        // the looks held behind a hung one a thread of their own.
        QElapsedTimer clock;
        clock.start();
        while (space.waitingCount() < paths.size() && clock.elapsed() < 5000) {
            queries.ask(paths.first(), true);
            QThread::msleep(50);
        }
        QCOMPARE(space.waitingCount(), paths.size());
        space.release();
        // The window's thread takes nothing until every look has ended.
        while (space.waitingCount() > 0 && clock.elapsed() < 10000)
            QThread::msleep(5);
        QThread::msleep(300);
        QTRY_VERIFY_WITH_TIMEOUT(!queries.isAskingAny(), 5000);
        QCOMPARE(passes, 1);
        for (int i = 0; i < paths.size(); ++i)
            QCOMPARE(queries.latest(paths.at(i), true).freeKiB, (i + 1) * kGiB);
    }

    // Threads stay for the next round, and one takes a round's looks in
    // turn: an idle window's labels tick wakes one thread, and makes and
    // ends none.
    void roundsLookOnOneThread()
    {
        QTemporaryDir base;
        const QString root = QFileInfo(base.path()).canonicalFilePath();
        std::mutex lock;
        QList<pid_t> threads;
        FreeSpaceQueries queries([&](const QString&, double& total, double& available) {
            std::lock_guard<std::mutex> guard(lock);
            threads << gettid();
            total = available = kGiB;
            return true;
        });
        int passes = 0;
        connect(&queries, &FreeSpaceQueries::answered, this, [&] { ++passes; });
        for (int i = 0; i < 4; ++i)
            QVERIFY(QDir().mkpath(root + QStringLiteral("/folder-%1").arg(i)));
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 4; ++i)
                queries.ask(root + QStringLiteral("/folder-%1").arg(i), true);
            QTRY_VERIFY_WITH_TIMEOUT(!queries.isAskingAny(), 5000);
        }
        std::lock_guard<std::mutex> guard(lock);
        QCOMPARE(threads.size(), 12);
        QCOMPARE(QSet<pid_t>(threads.begin(), threads.end()).size(), 1);
        QVERIFY2(passes <= 2 * 3, qPrintable(QString::number(passes)));
    }

    void unreadableDriveHasNoLabelNorTest()
    {
        // /home2 cannot be read: its folder falls back to the root's space.
        const auto r = FreeSpaceGuard::check(kMounts, spaceOf({{"/", 50 * kGiB}, {"/home", 10 * kMiB}}),
                                             "/srv/c", "/home2/x", {}, 150);
        QCOMPARE(r.labels.size(), 2);
        QCOMPARE(r.labels.at(0).path, QStringLiteral("/"));
        QCOMPARE(r.labels.at(1).path, QStringLiteral("/home"));
        QCOMPARE(r.labels.at(1).colour, QStringLiteral("red"));
        QCOMPARE(int(r.shortage), 0);
    }

    // A volume is named by whoever formatted it: its label shows the name
    // as it is, never read as markup.
    void labelShowsTheVolumeNameAsItIs_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::newRow("angle brackets") << QStringLiteral("/media/me/Photos <2023>");
        QTest::newRow("tags") << QStringLiteral("/media/me/<i>USB</i>");
        QTest::newRow("entity") << QStringLiteral("/media/me/R&amp;D");
    }
    void labelShowsTheVolumeNameAsItIs()
    {
        QFETCH(QString, mount);
        QMainWindow window;
        FakeControlsEngine engine;
        FreeSpaceStatus status(
                window.statusBar(), engine, [mount] { return QStringList{mount}; },
                spaceOf({{mount, 50 * kGiB}}), [] { return true; }, [] {}, &window);
        SETTLE(status);
        QCOMPARE(status.labels().size(), 1);
        QTextDocument shown;
        shown.setHtml(status.labels().first()->text());
        QCOMPARE(shown.toPlainText(), mount + QStringLiteral(" 50 GiB"));
    }

    // A label whose figure changes repaints; the status bar and the window
    // are laid out again only when the label needs another size.
    void labelRelaidOutOnlyWhenItsSizeChanges_data()
    {
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("repaints");
        QTest::addColumn<bool>("laysOut");
        QTest::newRow("same figure") << 20 * kGiB << 20 * kGiB << false << false;
        QTest::newRow("other figure, as wide") << 20 * kGiB << 30 * kGiB << true << false;
        QTest::newRow("wider figure") << 20 * kGiB << 200 * kGiB << true << true;
        QTest::newRow("narrower figure") << 200 * kGiB << 20 * kGiB << true << true;
    }
    void labelRelaidOutOnlyWhenItsSizeChanges()
    {
        QFETCH(double, before);
        QFETCH(double, after);
        QFETCH(bool, repaints);
        QFETCH(bool, laysOut);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(QStringLiteral("/srv/cache"));
        config->setDownload(QStringLiteral("/srv/download"));
        config->setDestination(QStringLiteral("/srv/dest"));
        config->getWatchedFoldersDestinations().clear();
        config->setAutoMiniDiskSpaceAvailable(150);
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        window.resize(700, 300);
        FakeControlsEngine engine;
        SharedSpace free;
        free.set("/", 50 * kGiB);
        free.set("/home", 60 * kGiB);
        free.set("/home2", before);
        FreeSpaceStatus status(
                window.statusBar(), engine, [] { return kMounts; }, free.query(), [] { return false; }, [] {},
                &window);
        QSignalSpy labelsChanged(&status, &FreeSpaceStatus::signalLabelsChanged);
        SETTLE(status);
        QVERIFY(!labelsChanged.isEmpty());
        // The next tick tells of the labels the answers built.
        QVERIFY(status.slotRefreshDrivesFreeSpaceTick());
        QTRY_VERIFY_WITH_TIMEOUT(!status.isQuerying(), 5000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* label = status.labels().at(2);
        QTRY_VERIFY_WITH_TIMEOUT(label->isVisible() && label->width() > 0, 5000);
        QTest::qWait(50);
        const QString oldText = label->text();
        const int oldWidth = label->width();

        EventCounter layouts(QEvent::LayoutRequest);
        EventCounter paints(QEvent::Paint);
        window.statusBar()->installEventFilter(&layouts);
        window.installEventFilter(&layouts);
        for (QLabel* l : status.labels())
            l->installEventFilter(&paints);
        free.set("/home2", after);
        labelsChanged.clear();
        QVERIFY(!status.slotRefreshDrivesFreeSpaceTick());
        QTRY_VERIFY_WITH_TIMEOUT(!status.isQuerying(), 5000);
        QCOMPARE(labelsChanged.size(), repaints ? 1 : 0);
        // The next tick tells of what the answers changed, and keeps the pace up.
        QCOMPARE(status.slotRefreshDrivesFreeSpaceTick(), repaints);
        QTRY_VERIFY_WITH_TIMEOUT(!status.isQuerying(), 5000);
        if (repaints) {
            QVERIFY(label->text() != oldText);
            QTRY_VERIFY_WITH_TIMEOUT(paints.counts.value(label) > 0, 5000);
        }
        // What was posted with the new text has been handled by now.
        QTest::qWait(50);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(layouts.counts.value(window.statusBar()) > 0, laysOut);
        QCOMPARE(layouts.counts.value(&window) > 0, laysOut);
        if (laysOut) {
            QTRY_VERIFY_WITH_TIMEOUT(label->width() != oldWidth, 5000);
        } else {
            // Painted once (its text laid out before the paint, not in it,
            // where the layout asks for another), and the labels that kept
            // their figure not at all.
            QCOMPARE(paints.counts.value(label), repaints ? 1 : 0);
            QCOMPARE(paints.counts.value(status.labels().at(0)), 0);
            QCOMPARE(paints.counts.value(status.labels().at(1)), 0);
            QCOMPARE(label->width(), oldWidth);
        }
        // The label has the size its text needs, whatever the figure was.
        QLabel fresh(label->text());
        fresh.setFont(label->font());
        QCOMPARE(label->size(), fresh.sizeHint());
    }

    // Held at the size of its text, a label follows its font: the whole text
    // still shows in a larger font, and no space is left over in a smaller one.
    void labelFollowsItsFont_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("larger") << 2.0;
        QTest::newRow("smaller") << 0.6;
    }
    void labelFollowsItsFont()
    {
        QFETCH(double, scale);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(QStringLiteral("/srv/cache"));
        config->setDownload(QStringLiteral("/srv/download"));
        config->setDestination(QStringLiteral("/srv/dest"));
        config->getWatchedFoldersDestinations().clear();
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        FakeControlsEngine engine;
        FreeSpaceStatus status(
                window.statusBar(), engine, [] { return QStringList{"/"}; }, spaceOf({{"/", 50 * kGiB}}),
                [] { return false; }, [] {}, &window);
        SETTLE(status);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* label = status.labels().at(0);
        const QSize before = label->size();

        QFont font = window.statusBar()->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        window.statusBar()->setFont(font);
        QLabel fresh(label->text());
        fresh.setFont(font);
        QCOMPARE(label->font(), font);
        QTRY_COMPARE_WITH_TIMEOUT(label->size(), fresh.sizeHint(), 5000);
        QVERIFY(label->size() != before);
    }

    // The status bar, the pause and the box, by what the engine reports.
    void statusBarAndPause_data()
    {
        QTest::addColumn<quint64>("speed");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("pausedBefore");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("data flows: pause and box") << quint64(1000) << 4 << false << true;
        QTest::newRow("nothing downloading") << quint64(0) << 4 << false << false;
        QTest::newRow("no connection") << quint64(1000) << 0 << false << false;
        QTest::newRow("already paused") << quint64(1000) << 4 << true << false;
    }
    void statusBarAndPause()
    {
        QFETCH(quint64, speed);
        QFETCH(int, connections);
        QFETCH(bool, pausedBefore);
        QFETCH(bool, pauses);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(QStringLiteral("/srv/cache"));
        config->setDownload(QStringLiteral("/home2/x"));
        config->setDestination(QStringLiteral("/srv/dest"));
        config->getWatchedFoldersDestinations().clear();
        config->setAutoMiniDiskSpaceAvailable(150);
        QStringList boxes;
        MessageBoxSeam::setBoxHandler(
                [&boxes](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    QCOMPARE(kind, MessageBoxSeam::Critical);
                    QCOMPARE(title, QStringLiteral("Gravelwick+"));
                    boxes << text;
                });

        QMainWindow window;
        FakeControlsEngine engine;
        engine.speed = speed;
        engine.connections = connections;
        bool paused = pausedBefore;
        int pauseCalls = 0;
        SharedSpace free;
        free.set("/", 50 * kGiB);
        free.set("/home", 5 * kGiB);
        free.set("/home2", 100 * kMiB);
        FreeSpaceStatus status(
                window.statusBar(), engine, [] { return kMounts; }, free.query(),
                [&paused] { return paused; },
                [&] {
                    ++pauseCalls;
                    paused = !paused;
                },
                &window);
        SETTLE(status);
        QCOMPARE(status.labels().size(), 3);
        QCOMPARE(window.statusBar()->findChildren<QLabel*>().size(), 3);
        QCOMPARE(status.labels().at(2)->text(),
                 QStringLiteral("<b><font color='red'>/home2 100 MiB</font></b>"));
        QCOMPARE(status.labels().at(1)->text(),
                 QStringLiteral("<b><font color='orange'>/home 5 GiB</font></b>"));
        QCOMPARE(pauseCalls, pauses ? 1 : 0);
        QCOMPARE(boxes.size(), pauses ? 1 : 0);
        if (pauses)
            QVERIFY(boxes.first().startsWith(
                    QStringLiteral("Download Folder (/home2) is running out of space")));

        // Space comes back: the label changes, the connections stay as they are.
        // The same drives keep their labels (the status bar is not laid out
        // again every tick).
        QList<QPointer<QLabel>> before;
        for (QLabel* label : status.labels())
            before << label;
        free.set("/home2", 20 * kGiB);
        SETTLE(status);
        QCOMPARE(window.statusBar()->findChildren<QLabel*>().size(), 3);
        for (int i = 0; i < before.size(); ++i)
            QVERIFY(before.at(i) && before.at(i) == status.labels().at(i));
        QCOMPARE(status.labels().at(2)->text(),
                 QStringLiteral("<b><font color='green'>/home2 20 GiB</font></b>"));
        QCOMPARE(pauseCalls, pauses ? 1 : 0);
        QCOMPARE(paused, pausedBefore || pauses);
        MessageBoxSeam::setBoxHandler(nullptr);
    }
};

QTEST_MAIN(TestFreeSpaceGuard)
#include "tst_freespaceguard.moc"
