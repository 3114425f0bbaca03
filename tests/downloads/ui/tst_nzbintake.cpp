// NZB intake: which road shows the dialog, what a cancelled or saved dialog
// leaves behind, the history copy, the feedback, drops of more than 32
// files, files handed over by the program's own roads, and bad NZBs.
#include <QtTest>

#include <QLineEdit>
#include <QRadioButton>

#include "HeldRead.h"
#include "HeldUnlink.h"
#include "LineRecorder.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "app/AppConfiguration.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "uicommon/MessageBoxSeam.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

// The subject is put into the XML as it stands, so callers pass it already escaped: quotes go in
// as &quot;. The result is the smallest NZB these tests queue: one file, one group and one segment
// of 10 bytes. No file can be given here that the tests expect to be refused; those texts are
// written out by hand.
QByteArray nzbText(const QByteArray& subject = "Re: x &quot;show.part1.rar&quot; yEnc (1/1)")
{
    return "<nzb><file poster=\"p\" date=\"1\" subject=\"" + subject +
           "\"><groups><group>g</group></groups><segments>"
           "<segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>";
}

}  // namespace

// One object runs all the tests, so its fields are shared and init() resets them before each test
// and each data row. The queue, the download manager and the configuration are singletons that
// init() does not empty. For that reason tests compare counts with a value taken beforehand, and a
// test that expects an exact title uses one that no other test queues.
class TestNzbIntake : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // The number is the box kind: in the checks below, success boxes start with "0:" and error
    // boxes with "2:". Tests match on the prefix where the rest of the text varies.
    QStringList boxes;  // "kind:text"
    // Filled by the addRows hook. Clearing the list drops the pointers without deleting the NZBs,
    // which stay in the queue for the rest of the run.
    QList<NzbFiles*> rows;
    int dialogs = 0;
    int pageSwitches = 0;
    int menuUpdates = 0;
    // What the dialog does: "cancel", "download:<folder>", "save:<path>".
    QString dialogAnswer;

    // Each intake starts without a remembered destination, so tests that need the memory keep one
    // intake for several calls. The hooks write into this object's fields and run no real dialog
    // loop: the dialog is built, filled in and answered inside the call.
    NzbIntake makeIntake()
    {
        NzbIntake::Hooks hooks;
        hooks.addRows = [this](NzbFiles* nzb) { rows << nzb; };
        hooks.showDownloadsPage = [this] { ++pageSwitches; };
        hooks.updateDestinationMenus = [this] { ++menuUpdates; };
        hooks.runDialog = [this](DialogDownloadNzb& d) {
            ++dialogs;
            // Read before any answer is typed in, so it holds what the dialog offered by itself,
            // for a cancelled dialog too.
            proposed = d.findChild<QLineEdit*>(QStringLiteral("lineEditDownloadNzbPath"))->text();
            if (dialogAnswer == QLatin1String("cancel"))
                return int(QDialog::Rejected);
            // The prefix is cut off by its length: "save:" is 5 characters and "download:" is 9,
            // so "save:/t/copy.nzb" gives "/t/copy.nzb". An answer that is neither "cancel" nor
            // "save:" is taken as a download. A new kind of answer needs its own branch before the
            // else.
            if (dialogAnswer.startsWith(QLatin1String("save:"))) {
                d.findChild<QRadioButton*>(QStringLiteral("radioButtonSaveNzb"))->click();
                d.findChild<QLineEdit*>(QStringLiteral("lineEditSaveNzbPath"))->setText(dialogAnswer.mid(5));
            } else {
                d.findChild<QLineEdit*>(QStringLiteral("lineEditDownloadNzbPath"))
                        ->setText(dialogAnswer.mid(9));
            }
            // The dialog's own OK slot is called instead of returning Accepted, so whatever the
            // dialog does with the entered paths happens as it would for a user, and its own
            // result decides the road.
            d.slotButtonOkClicked();
            return d.result();
        };
        return NzbIntake(hooks);
    }

    // Makes the parent folders, replaces an existing file and returns the path, or a null string
    // when opening or writing fails. Callers that depend on the file check for that. The file
    // object is destroyed on return, so the data is flushed and the file closed before the caller
    // hands the path to intake.
    QString writeFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return QString();
        return path;
    }
    QString nzbFile(const QString& name) { return writeFile(root.filePath(name), nzbText()); }

    // The NZB is read off the GUI thread: each waits until intake is done
    // with it (never done: an outcome no road gives).
    static NzbIntake::Outcome finish(const std::function<void(const NzbIntake::Finished&)>& call)
    {
        // The callback refers to these locals. It may run inside the call itself or later from the
        // event loop; both end the wait below, because the flag is tested and not the moment it
        // was set.
        bool done = false;
        auto outcome = static_cast<NzbIntake::Outcome>(-1);
        call([&](NzbIntake::Outcome given) {
            outcome = given;
            done = true;
        });
        // Waiting this way keeps the event loop turning, which the result needs to come back to
        // this thread. On a timeout there is only a warning here: the outcome keeps its -1, and a
        // caller that compares it then fails.
        if (!QTest::qWaitFor([&]() { return done; }, 10000))
            qWarning("intake did not finish within 10 s");
        return outcome;
    }
    // Turns the callback form into a plain call, so consecutive calls are strictly one after the
    // other. Tests about several NZBs under way at once call intake directly instead.
    static NzbIntake::Outcome add(NzbIntake& intake, const QString& path, bool front, const QString& title,
                                  const QString& destination, bool silent)
    {
        return finish([&](const NzbIntake::Finished& done) {
            intake.addNzbFile(path, front, title, destination, silent, done);
        });
    }
    // This road takes no title. The NZB is named after its file: "hand.nzb" gives a title that
    // starts with "hand".
    static NzbIntake::Outcome handOver(NzbIntake& intake, const QString& path, bool front,
                                       const QString& destination, bool silent)
    {
        return finish([&](const NzbIntake::Finished& done) {
            intake.addHandedOverFile(path, front, destination, silent, done);
        });
    }

    // Counts the NZBs of the whole run, since the queue outlives each test. The manager's count is
    // checked next to it because a refused NZB has to be gone from both.
    int queued() const { return NzbConfiguration::getInstance()->getQueuedNzbs().size(); }
    int managed() const { return DownloadNzbManager::getInstance()->getNzbCount(); }
    QString histo() const { return AppConfiguration::getInstance()->getHistoNzbFolder(); }
    int historyEntries() const { return UtilsNzbCompressUncompress::listNzbHistory().size(); }
    // The working and raw folders on disk (and what lies beside the working
    // folders, where an NZB without files would name its own).
    QStringList workFolders() const
    {
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QStringList all;
        const QStringList folders{manager->downloadFolder, manager->downloadFolder + "/..",
                                  manager->cacheFolder};
        for (const QString& folder : folders) {
            // Lists one level only. Because the parent of the download folder is listed too, a
            // file a test writes there shows up as well: with the download folder at
            // root/download, root/download/../road.nzb is cleaned to root/road.nzb. Tests
            // therefore write their NZB and make target folders before they take the first
            // snapshot.
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                all << QDir::cleanPath(folder + "/" + name);
        }
        // Two of the listed folders may be the same or give the same cleaned path. Without
        // duplicates and in sorted order, two snapshots compare equal exactly when the same
        // entries exist.
        all.removeDuplicates();
        all.sort();
        return all;
    }

public:
    QString proposed;

private slots:
    // A check that fails here makes Qt Test skip all the test functions, so nothing runs against
    // folders outside the temporary root. The program folder is loaded before the configuration is
    // touched.
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        AppConfiguration::getInstance()->setDestination(root.filePath(QStringLiteral("destination")));
        // Stays set for the whole run. Boxes are recorded and return at once, so no test waits for
        // a click.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes << QString::number(kind) + ":" + text;
                });
    }

    // The record writer still has queued writes: let them land before the
    // folder goes, or they recreate parts of it.
    void cleanupTestCase() { NzbConfiguration::getInstance()->flushWrites(); }

    // Runs after each test and data row, also when a check returned early. A hold left in place by
    // a failed test would otherwise stall the reads or removals of the next one.
    void cleanup()
    {
        HeldRead::instance().release();
        HeldUnlink::instance().release();
    }

    // Runs before each data row too, so a row cannot lean on the settings of the one before. The
    // defaults here are: ask with a dialog, show boxes, keep history copies, and use a destination
    // with a sub-folder. Tests change only what they are about and need not put these settings
    // back.
    void init()
    {
        boxes.clear();
        rows.clear();
        dialogs = pageSwitches = menuUpdates = 0;
        dialogAnswer.clear();
        proposed.clear();
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(false);
        config->setAutoNotificationsEnabled(true);
        config->setAutoSwitchDownloadTabNzbAdded(false);
        config->setAutoSaveHistoNzb(true);
        config->setDestinationEnabled(true);
        config->setAutoCreateSubFolderInDestination(true);
        // The history path can be a folder of copies or, after the history failure test, a plain
        // file. Each of the two calls removes one of these and does nothing to the other, so both
        // are needed for the history to start empty.
        QDir(histo()).removeRecursively();
        QFile::remove(histo());
    }

    // Which road a call takes, and what it leaves.
    void roads_data()
    {
        QTest::addColumn<bool>("autoDownload");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("dialogShown");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("folderUnder");  // the NZB's destination lies under it
        // One entry for each expected box, in order. An empty list demands that no box appears at
        // all.
        QTest::addColumn<QStringList>("boxStarts");
        const QString ok = QStringLiteral("0:NZB ");
        // Automatic download is off here, yet no dialog is expected: naming a destination is
        // enough to skip it. The next row differs only in the silent flag, which takes away the
        // success box.
        QTest::newRow("named destination: no dialog")
                << false << "named" << false << "" << false << true << "named" << QStringList{ok};
        QTest::newRow("watched folder: silent")
                << false << "named" << true << "" << false << true << "named" << QStringList();
        QTest::newRow("added at once")
                << true << "" << false << "" << false << true << "destination" << QStringList{ok};
        QTest::newRow("dialog: download")
                << false << "" << false << "download:chosen" << true << true << "chosen" << QStringList{ok};
        // Turning the dialog down is the user's own choice, so neither a success nor an error box
        // is expected.
        QTest::newRow("dialog: cancelled")
                << false << "" << false << "cancel" << true << false << "" << QStringList();
    }
    void roads()
    {
        QFETCH(bool, autoDownload);
        QFETCH(QString, destination);
        QFETCH(bool, silent);
        QFETCH(QString, answer);
        QFETCH(bool, dialogShown);
        QFETCH(bool, added);
        QFETCH(QString, folderUnder);
        QFETCH(QStringList, boxStarts);
        AppConfiguration::getInstance()->setAutoDownloadNzb(autoDownload);
        // Data rows hold names relative to the root. This makes "download:chosen" into "download:"
        // plus root/chosen, the form the dialog hook takes apart again.
        if (answer.startsWith(QLatin1String("download:")))
            answer = QStringLiteral("download:") + root.filePath(answer.mid(9));
        dialogAnswer = answer;
        NzbIntake intake = makeIntake();
        const int before = queued();
        const int managedBefore = managed();
        const QString path = nzbFile(QStringLiteral("road.nzb"));
        const QStringList foldersBefore = workFolders();
        const auto outcome = add(intake, path, true, QStringLiteral("Road Title"),
                                 destination.isEmpty() ? QString() : root.filePath(destination), silent);

        QCOMPARE(dialogs, dialogShown ? 1 : 0);
        // Queued follows from an added NZB whether or not a dialog came first; a dialog without an
        // added NZB means Cancelled.
        QCOMPARE(outcome, added         ? NzbIntake::Outcome::Queued
                          : dialogShown ? NzbIntake::Outcome::Cancelled
                                        : NzbIntake::Outcome::Rejected);
        QCOMPARE(queued(), before + (added ? 1 : 0));
        QCOMPARE(managed(), managedBefore + (added ? 1 : 0));
        QCOMPARE(rows.size(), added ? 1 : 0);
        // History copies are made on another thread. Without this wait the count below could be
        // taken before the copy is written, and a failure box could still be missing from the
        // list.
        intake.finishHistoryCopies();
        QCOMPARE(historyEntries(), added ? 1 : 0);
        // The sizes are compared first because a mismatch ends the test here, which keeps the
        // index into boxStarts within range in the loop.
        QCOMPARE(boxes.size(), boxStarts.size());
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY2(boxes.at(i).startsWith(boxStarts.at(i)), qPrintable(boxes.at(i)));
        if (!added) {
            // Turned down: no working or raw folder left behind.
            QCOMPARE(workFolders(), foldersBefore);
        } else {
            // New NZBs go to the end of the queue, and the row handed to the window has to be that
            // very object, not a second one with the same content.
            NzbFiles* nzb = NzbConfiguration::getInstance()->getQueuedNzbs().last();
            QCOMPARE(nzb, rows.first());
            // Queued: its working and first raw folders are made.
            QVERIFY(QFileInfo(nzb->tempFolder).isDir());
            QVERIFY(QFileInfo(nzb->files.first()->segmentsByNumber().first()->getTempFolder()).isDir());
            // The base folder plus a sub-folder named after the title.
            QCOMPARE(nzb->destinationFolder, root.filePath(folderUnder) + QStringLiteral("/") + nzb->title);
            // Only the start is compared: four rows of this test queue the same title, and the
            // earlier ones are still queued, so later ones may carry a number. The destination
            // above is built from the final title for the same reason.
            QVERIFY(nzb->title.startsWith(QStringLiteral("Road Title")));
        }
        // What is remembered is the base folder typed into the dialog, root/chosen, without the
        // sub-folder made for this NZB. The destination menus are refreshed once for such a choice
        // and not on roads without a dialog.
        if (dialogShown && added)
            QCOMPARE(intake.lastChosenDestination(), root.filePath(QStringLiteral("chosen")));
        QCOMPARE(menuUpdates, (dialogShown && added) ? 1 : 0);
    }

    // One intake serves all three calls, since the last choice lives in it. The NZBs are queued
    // each time; only the path the dialog opened with is of interest.
    void dialogProposesTheLastChoice()
    {
        NzbIntake intake = makeIntake();
        dialogAnswer = QStringLiteral("download:") + root.filePath(QStringLiteral("X"));
        add(intake, nzbFile("p1.nzb"), true, QStringLiteral("P"), QString(), false);
        // The first dialog keeps the default destination it shows by itself.
        QCOMPARE(proposed, AppConfiguration::getInstance()->getDestinationFolder());
        // The answer is still the download to X, but the proposal is recorded before the hook
        // types it in. X can therefore only come from the previous call.
        add(intake, nzbFile("p2.nzb"), true, QStringLiteral("P"), QString(), false);
        QCOMPARE(proposed, root.filePath(QStringLiteral("X")));
        // With destinations off, the NZB's own download folder.
        AppConfiguration::getInstance()->setDestinationEnabled(false);
        add(intake, nzbFile("p3.nzb"), true, QStringLiteral("P"), QString(), false);
        QVERIFY2(proposed.startsWith(root.filePath(QStringLiteral("download"))), qPrintable(proposed));
    }

    void saveToDisk()
    {
        AppConfiguration::getInstance()->setAutoNotificationsEnabled(false);
        NzbIntake intake = makeIntake();
        const QString target = root.filePath(QStringLiteral("saved/copy.nzb"));
        // Made before the snapshot below. The "saved" folder may lie beside the download folder
        // and would otherwise count as something intake left behind.
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        dialogAnswer = QStringLiteral("save:") + target;
        const int before = queued();
        const QString path = nzbFile(QStringLiteral("tosave.nzb"));
        const QStringList foldersBefore = workFolders();
        QCOMPARE(add(intake, path, true, QStringLiteral("Saved"), QString(), false),
                 NzbIntake::Outcome::SavedToDisk);
        QCOMPARE(queued(), before);
        QCOMPARE(workFolders(), foldersBefore);
        QCOMPARE(rows.size(), 0);
        // History saving is switched on by init(), so the zero shows that an NZB saved to disk
        // gets no history copy. The wait makes sure none is still on its way.
        intake.finishHistoryCopies();
        QCOMPARE(historyEntries(), 0);
        QFile copy(target);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The saved copy holds the same bytes as the source; it is not written anew from the
        // parsed NZB.
        QCOMPARE(copy.readAll(), nzbText());
        // The success box, notifications off or not.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("0:NZB Saved")), qPrintable(boxes.first()));
    }

    void saveToDiskFailureIsReported()
    {
        NzbIntake intake = makeIntake();
        // A folder that does not exist and cannot be made: under a file.
        const QString blocker = writeFile(root.filePath(QStringLiteral("blocker")), "x");
        dialogAnswer = QStringLiteral("save:") + blocker + QStringLiteral("/sub/copy.nzb");
        add(intake, nzbFile(QStringLiteral("tosave2.nzb")), true, QStringLiteral("S2"), QString(), false);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("2:")), qPrintable(boxes.first()));
    }

    void feedback_data()
    {
        QTest::addColumn<bool>("switchTab");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<int>("switches");
        QTest::addColumn<int>("successBoxes");
        // Switching to the downloads page is feedback enough: with both settings on, the page
        // changes once and the success box is left out. The box appears only when the page stays
        // where it is.
        QTest::newRow("both on: page, no box") << true << true << 1 << 0;
        QTest::newRow("notifications only") << false << true << 0 << 1;
        QTest::newRow("neither") << false << false << 0 << 0;
    }
    void feedback()
    {
        QFETCH(bool, switchTab);
        QFETCH(bool, notifications);
        QFETCH(int, switches);
        QFETCH(int, successBoxes);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoSwitchDownloadTabNzbAdded(switchTab);
        config->setAutoNotificationsEnabled(notifications);
        NzbIntake intake = makeIntake();
        add(intake, nzbFile("fb.nzb"), true, QStringLiteral("Feedback"), QString(), false);
        QCOMPARE(pageSwitches, switches);
        QCOMPARE(boxes.size(), successBoxes);
    }

    // The number is put straight after the title, and the first copy goes without one. Each call
    // is waited for, so the numbers follow the order of the calls. The title counts as taken
    // because the earlier NZBs are still queued.
    void sameFileTwiceGetsNumberedTitles()
    {
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        const QString path = nzbFile(QStringLiteral("twice.nzb"));
        for (int i = 0; i < 3; ++i)
            add(intake, path, true, QStringLiteral("Twice"), QString(), false);
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0)->title, QStringLiteral("Twice"));
        QCOMPARE(rows.at(1)->title, QStringLiteral("Twice1"));
        QCOMPARE(rows.at(2)->title, QStringLiteral("Twice2"));
    }

    // A title taken from the first subject is cut to 50 without halving a
    // letter outside the first plane: half of one is no letter.
    void subjectTitleKeepsWholeLetters()
    {
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        // Each of these letters takes two UTF-16 units, so "a" plus 30 of them is 61 units. The
        // single "a" shifts the pairs: a cut at 50 would keep "a" and 49 units, which is 24
        // letters and a half. The expected title is "a" plus 48 units, 49 in all.
        const QString emoji = QString::fromUcs4(QVector<uint>(30, 0x1F3AC).constData(), 30);
        const QString path =
                writeFile(root.filePath(QStringLiteral("subject.nzb")), nzbText(("a" + emoji).toUtf8()));
        // No title is passed, so it has to come from the subject. The subject has no quoted file
        // name, which leaves its plain text.
        QCOMPARE(add(intake, path, true, QString(), QString(), false), NzbIntake::Outcome::Queued);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->title, QString("a" + emoji.left(48)));
    }

    // An NZB turned down in the dialog gives its title and folders back:
    // opened again, it is not numbered as a second copy.
    void turnedDownGivesItsNamesBack()
    {
        NzbIntake intake = makeIntake();
        const QString path = nzbFile(QStringLiteral("again.nzb"));
        dialogAnswer = QStringLiteral("cancel");
        QCOMPARE(add(intake, path, true, QStringLiteral("Again"), QString(), false),
                 NzbIntake::Outcome::Cancelled);
        // Same intake, same file, same title. If the cancelled NZB still held its name, this one
        // would be called "Again1", as in the test of repeated files.
        dialogAnswer = QStringLiteral("download:") + root.filePath(QStringLiteral("again"));
        QCOMPARE(add(intake, path, true, QStringLiteral("Again"), QString(), false),
                 NzbIntake::Outcome::Queued);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->title, QStringLiteral("Again"));
    }

    void historyFailureStillAdds_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("box");
        // The two rows part at the silent flag: a failed history copy is told to a user who opened
        // the NZB, while a watched folder stays quiet. In both the NZB is queued all the same.
        QTest::newRow("at once: box") << "" << false << true;
        QTest::newRow("watched folder: silent") << "dest" << true << false;
    }
    void historyFailureStillAdds()
    {
        QFETCH(QString, destination);
        QFETCH(bool, silent);
        QFETCH(bool, box);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        // A file now sits at the history path, so the folder cannot be made there. It has to be
        // written after init(), which clears that path.
        QVERIFY(!writeFile(histo(), "a file where the folder goes").isEmpty());
        NzbIntake intake = makeIntake();
        const int before = queued();
        add(intake, nzbFile("h.nzb"), false, QStringLiteral("H"),
            destination.isEmpty() ? QString() : root.filePath(destination), silent);
        QCOMPARE(queued(), before + 1);
        // The copy fails on its own thread after the NZB is queued, so the box is there only once
        // the copies are finished. Notifications are off, which shows that an error box does not
        // depend on that setting.
        intake.finishHistoryCopies();
        QCOMPARE(boxes.size(), box ? 1 : 0);
        if (box)
            QCOMPARE(boxes.first(),
                     QStringLiteral("2:Error while saving NZB history file: Failed to create folder %1")
                             .arg(histo()));
        QFile::remove(histo());
    }

    void badNzbsAddNothing_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("box");
        QTest::newRow("not XML") << QByteArray("this is no nzb <<<") << false
                                 << "2:Error while importing file: ";
        QTest::newRow("no file listed")
                << QByteArray("<nzb></nzb>") << false << "2:Error while importing file: ";
        QTest::newRow("missing file") << QByteArray() << false << "2:Error while importing file: ";
        QTest::newRow("silent road: no box") << QByteArray("this is no nzb <<<") << true << "";
    }
    void badNzbsAddNothing()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, silent);
        QFETCH(QString, box);
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        const int before = queued();
        const int managedBefore = managed();
        // Handed over in the program's own NZB folder: kept all the same.
        const QString path = NzbIntake::handOverFolder() + QStringLiteral("/bad.nzb");
        // All rows use the same path, and a refused file is kept. Without this removal the
        // "missing file" row would find the one left by the row before it.
        QFile::remove(path);
        if (!content.isEmpty())
            QVERIFY(!writeFile(path, content).isEmpty());
        const QStringList foldersBefore = workFolders();
        QCOMPARE(handOver(intake, path, false, QString(), silent), NzbIntake::Outcome::Rejected);
        QCOMPARE(workFolders(), foldersBefore);
        QCOMPARE(queued(), before);
        QCOMPARE(managed(), managedBefore);
        QCOMPARE(rows.size(), 0);
        intake.finishHistoryCopies();
        QCOMPARE(historyEntries(), 0);
        QCOMPARE(dialogs, 0);
        if (box.isEmpty()) {
            QCOMPARE(boxes, QStringList());
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().startsWith(box), qPrintable(boxes.first()));
            // For text that is no XML and for a missing file, something must follow the fixed
            // prefix. A well-formed NZB that lists no file gives the reader no error to quote, so
            // for that row the prefix alone will do.
            if (content.isEmpty() || content.startsWith("this"))
                QVERIFY2(boxes.first().size() > box.size(), "the reader's error text is shown");
        }
        // The file is still there although it lies in the folder whose files are deleted once
        // queued. The addFetchedFile road differs: there an unreadable file is removed.
        QCOMPARE(QFileInfo::exists(path), !content.isEmpty());
    }

    // A configured folder that cannot take downloads: refused with the
    // reason before anything is queued or made.
    void impossibleFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("which");  // "download" or "cache"
        QTest::addColumn<QString>("kind");   // "file", "missing", "read-only"
        QTest::addColumn<QString>("reason");
        QTest::newRow("download folder is a file") << "download"
                                                   << "file"
                                                   << "is not a folder";
        QTest::newRow("download folder on a drive not mounted") << "download"
                                                                << "missing"
                                                                << "does not exist";
        QTest::newRow("download folder read-only") << "download"
                                                   << "read-only"
                                                   << "cannot be written";
        QTest::newRow("cache folder is a file") << "cache"
                                                << "file"
                                                << "is not a folder";
    }
    void impossibleFoldersAreRefused()
    {
        QFETCH(QString, which);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        // A reference to the manager's own field, so assigning to it changes the live setting at
        // once. It is set only after the folder is prepared, so a skip or a failed check before
        // that leaves the setting as it was.
        QString& setting = which == "download" ? manager->downloadFolder : manager->cacheFolder;
        const QString kept = setting;
        const QString folder = root.filePath("impossible/" + kind);
        if (kind == "file")
            QVERIFY(!writeFile(folder, "a file").isEmpty());
        else if (kind == "read-only") {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            // Permission bits do not bind root, so the real access is asked for instead of
            // trusting the call above. The bits are put back before the skip, because QSKIP leaves
            // the function.
            if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) {
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
                QSKIP("folders stay writable for this user (root)");
            }
        }
        setting = folder;
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        const int before = queued();
        const NzbIntake::Outcome outcome =
                add(intake, nzbFile("impossible.nzb"), false, QStringLiteral("impossible"), QString(), false);
        // Setting and permissions are restored before the first check. A failed check returns from
        // the function, and later tests would then run with an unusable folder.
        setting = kept;
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(outcome, NzbIntake::Outcome::Rejected);
        QCOMPARE(queued(), before);
        QCOMPARE(rows.size(), 0);
        QCOMPARE(boxes.size(), 1);
        // The box names the NZB, which of the two folders is at fault, the reason and the path.
        // For the last row it starts with "2:NZB impossible not added: the cache folder cannot be
        // used".
        QVERIFY2(boxes.first().startsWith("2:NZB impossible not added: the " + which +
                                          " folder cannot be used") &&
                         boxes.first().contains(reason) && boxes.first().contains(folder),
                 qPrintable(boxes.first()));
        // Nothing was made where the drive is not mounted.
        if (kind == "missing")
            QVERIFY(!QFileInfo::exists(folder));
        // The file in the way must survive: intake may not replace it with a folder of the same
        // name.
        if (kind == "file")
            QVERIFY(QFileInfo(folder).isFile());
    }

    // A malformed NZB: the box keeps its text and unfolds the reader's line,
    // column and message, which the log line (written before the box waits
    // for the user) carries too.
    void malformedNzbTellsWhere()
    {
        // The logger keeps its destinations: one for the whole run.
        static LineRecorder* const recorder = LineRecorder::attachedOnce();
        // The recorder is shared by the run, so lines from earlier imports are dropped. The later
        // check expects exactly one matching line.
        recorder->lines.clear();
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        const QString path = writeFile(root.filePath(QStringLiteral("broken/broken.nzb")),
                                       "<nzb>\n<file subject=\"s\">\n<groups></nzb>\n");
        QVERIFY(!path.isEmpty());
        QStringList shown;
        QStringList loggedBeforeBox;
        // While this handler is set, the error goes to it and not to the common box handler, which
        // is why boxes stays empty at the end. It refers to local lists, so it is valid only as
        // long as this function runs. The log is copied inside the handler to tell lines written
        // before the box from later ones.
        MessageBoxSeam::setDetailHandler(
                [&](QWidget*, const QString&, const QString& text, const QString& detail) {
                    shown << text << detail;
                    loggedBeforeBox = recorder->lines;
                });
        QCOMPARE(add(intake, path, false, QString(), QString(), false), NzbIntake::Outcome::Rejected);
        MessageBoxSeam::setDetailHandler(nullptr);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0), QStringLiteral("Error while importing file: NZB contains error(s)"));
        QVERIFY2(shown.at(1).startsWith(QStringLiteral("Line 3, column ")), qPrintable(shown.at(1)));
        QVERIFY2(shown.at(1).size() > QStringLiteral("Line 3, column 9: ").size(), qPrintable(shown.at(1)));
        const QStringList lines = loggedBeforeBox.filter(QStringLiteral("NZB contains error(s)"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(shown.at(1)), qPrintable(lines.first()));
        QVERIFY(boxes.isEmpty());
    }

    // The history copy is read, compressed and written off the window's
    // thread, in the order the NZBs came: the window goes on at once, a
    // handed-over file stays until its copy has read it, and each copy
    // holds its NZB's bytes.
    void historyCopiedWithoutWaiting()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        // A slow disk: each copy waits at its time stamp until let go.
        QSemaphore disk;
        // Atomic because the clock below runs on the copying thread while the test reads these on
        // the GUI thread.
        std::atomic<int> stamps{0};
        std::atomic<bool> stampedOnGuiThread{false};
        QThread* gui = QThread::currentThread();
        // On the GUI thread the clock only notes the fact and does not wait, so a copy made there
        // shows as a failed check and not as a frozen test. Elsewhere it waits for a permit, for
        // at most 10 seconds. The first stamp is 10:00:00 and the second 10:00:01, in the order in
        // which the copies ask.
        UtilsNzbCompressUncompress::setClock([&]() {
            if (QThread::currentThread() == gui)
                stampedOnGuiThread = true;
            else
                disk.tryAcquire(1, 10000);
            return QDateTime(QDate(2020, 1, 1), QTime(10, 0)).addSecs(stamps++);
        });
        NzbIntake intake = makeIntake();
        // Declared after the intake and so run before it is destroyed, while the semaphore and
        // counters still exist. The order inside matters: permits first, so that waiting copies
        // can end, then the wait for them, and last the removal of a clock that refers to locals.
        const auto cleanup = qScopeGuard([&disk, &intake]() {
            disk.release(1000);
            intake.finishHistoryCopies();
            UtilsNzbCompressUncompress::setClock(nullptr);
        });
        const QByteArray first = nzbText("Re: &quot;first.rar&quot; yEnc (1/1)");
        // The trailing comment makes this file longer than the first, so the two texts differ in
        // name and in length and a mixed-up or cut copy is noticed.
        const QByteArray second = nzbText("Re: &quot;second.rar&quot; yEnc (1/1)") + "\n<!-- longer -->";
        const QString firstPath = writeFile(NzbIntake::handOverFolder() + "/first.nzb", first);
        const QString secondPath = writeFile(NzbIntake::handOverFolder() + "/second.nzb", second);
        QVERIFY(!firstPath.isEmpty() && !secondPath.isEmpty());

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(handOver(intake, firstPath, false, QString(), true), NzbIntake::Outcome::Queued);
        QCOMPARE(handOver(intake, secondPath, false, QString(), true), NzbIntake::Outcome::Queued);
        // A copy waits up to 10 seconds for its permit, and none has been given yet. Two
        // hand-overs within 2 seconds therefore cannot have waited for their copies.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!stampedOnGuiThread);
        QCOMPARE(historyEntries(), 0);
        // Their records are on disk, the copies not made: the files stay.
        NzbConfiguration::getInstance()->flushWrites();
        QVERIFY(QFileInfo::exists(secondPath));

        // One permit for each of the two copies. From here the files may go, since queue record
        // and history copy are both done.
        disk.release(2);
        // What the copies give back comes through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(historyEntries(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(firstPath) && !QFileInfo::exists(secondPath), 10000);
        const QFileInfoList entries = UtilsNzbCompressUncompress::listNzbHistory();
        QCOMPARE(entries.size(), 2);
        QMap<QString, QByteArray> byName;  // in stamp order
        for (const QFileInfo& entry : entries) {
            QFile file(entry.absoluteFilePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString name = entry.fileName();
            // History files are named title, stamp, ending. Moving the title to the back turns
            // "first.20200101100000000.gwz" into "20200101100000000.gwzfirst", so the map sorts by
            // stamp. The expected keys then show that the NZB handed over first was also copied
            // first.
            byName.insert(name.mid(name.indexOf('.') + 1) + name.left(name.indexOf('.')),
                          qUncompress(file.readAll()));
        }
        QCOMPARE(byName.keys(), (QStringList{"20200101100000000.gwzfirst", "20200101100001000.gwzsecond"}));
        QCOMPARE(byName.first(), first);
        QCOMPARE(byName.last(), second);
    }

    // A large NZB is read on intake's own thread: the window goes on
    // painting while the disk holds the read, then the NZBs handed over
    // together come in the order given, whatever road, and a dialog's own
    // event loop lets none of the later ones overtake it.
    void readWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<QString>("road");  // "open", "handed over", "drop"
        QTest::addColumn<bool>("dialog");
        QTest::newRow("open, each with its dialog") << "open" << true;
        QTest::newRow("watched folder, silent") << "handed over" << false;
        QTest::newRow("drop, added at once") << "drop" << false;
    }
    void readWhileTheWindowGoesOn()
    {
        QFETCH(QString, road);
        QFETCH(bool, dialog);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(!dialog);
        config->setAutoNotificationsEnabled(false);
        // The hand-over road uses the program's own folder; the other two read from a folder a
        // user might have picked.
        const QString folder = road == "handed over" ? NzbIntake::handOverFolder() : root.filePath("held");
        QStringList paths;
        for (const char* name : {"first", "second", "third"})
            paths << writeFile(folder + "/held-" + name + ".nzb",
                               nzbText("Re: &quot;" + QByteArray(name) + ".rar&quot; yEnc (1/1)"));
        QVERIFY(!paths.contains(QString()));
        // Shown one after the other; each dialog lets the event loop run, as
        // exec does, while the later NZBs are read.
        QStringList shown;
        NzbIntake::Hooks hooks;
        hooks.addRows = [this](NzbFiles* nzb) { rows << nzb; };
        hooks.runDialog = [&shown](DialogDownloadNzb& d) {
            shown << d.findChild<QLineEdit*>(QStringLiteral("lineEditDownloadNzbPath"))->text();
            // Keeps the event loop running inside the dialog, as a real one would. If intake took
            // up the next NZB from there, a second dialog would open within the first and the
            // order of the rows would change.
            QTest::qWait(50);
            d.slotButtonOkClicked();
            return d.result();
        };
        NzbIntake intake(hooks);
        const int before = queued();
        QList<NzbIntake::Outcome> outcomes;
        // Only the first file is held. The other two could be read sooner, so rows in the given
        // order show that they waited their turn.
        HeldRead::instance().hold(QFile::encodeName(paths.first()));
        HeldReadTicks ticks(10);
        QElapsedTimer clock;
        clock.start();
        if (road == "drop") {
            QList<QUrl> urls;
            for (const QString& path : paths)
                urls << QUrl::fromLocalFile(path);
            intake.addDroppedUrls(urls);
        } else {
            for (const QString& path : paths) {
                const auto done = [&outcomes](NzbIntake::Outcome outcome) { outcomes << outcome; };
                if (road == "open")
                    intake.addNzbFile(path, true, QFileInfo(path).completeBaseName(), QString(), false, done);
                else
                    intake.addHandedOverFile(path, false, root.filePath("dest"), true, done);
            }
        }
        // Handed in without a wait for the disk.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        // Two waits, because a row is added before intake has finished with that NZB. Only with
        // nothing pending have the last callbacks been made.
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(intake.pendingCount(), 0, 10000);
        QVERIFY(HeldRead::instance().heldCount() > 0);
        QVERIFY(!HeldRead::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(queued(), before + 3);
        QCOMPARE(rows.size(), 3);
        // In the order given (the same titles of an earlier row get a number).
        QVERIFY2(rows.at(0)->title.startsWith(QStringLiteral("held-first")), qPrintable(rows.at(0)->title));
        QVERIFY2(rows.at(1)->title.startsWith(QStringLiteral("held-second")), qPrintable(rows.at(1)->title));
        QVERIFY2(rows.at(2)->title.startsWith(QStringLiteral("held-third")), qPrintable(rows.at(2)->title));
        QCOMPARE(shown.size(), dialog ? 3 : 0);
        // Dropped files come without a callback, so there are no outcomes to compare for that
        // road.
        if (road != "drop")
            QCOMPARE(outcomes,
                     QList<NzbIntake::Outcome>({NzbIntake::Outcome::Queued, NzbIntake::Outcome::Queued,
                                                NzbIntake::Outcome::Queued}));
        QVERIFY(boxes.isEmpty());
    }

    // The window closed while a handed-over NZB is read: nothing of it is
    // queued, and its file stays where it was for the next start.
    void closedWhileReadLosesNothing()
    {
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        const QString path = writeFile(NzbIntake::handOverFolder() + "/closing.nzb", nzbText());
        QVERIFY(!path.isEmpty());
        const int before = queued();
        const int managedBefore = managed();
        bool finished = false;
        // Declared outside the block, so it is joined after the intake is gone. The block's end is
        // the closing of the window: the intake is destroyed there while the read is still held.
        std::thread letGo;
        {
            NzbIntake intake = makeIntake();
            HeldRead::instance().hold(QFile::encodeName(path));
            intake.addHandedOverFile(path, false, QString(), true,
                                     [&finished](NzbIntake::Outcome) { finished = true; });
            // Without this wait the intake might be destroyed before the read has begun, and the
            // test would pass without trying the case it is about.
            QTRY_VERIFY_WITH_TIMEOUT(HeldRead::instance().waiting(), 5000);
            // The disk lets the read go while the window is going.
            letGo = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                HeldRead::instance().release();
            });
        }
        letGo.join();
        // Delivers whatever the reading thread may still have posted. A callback that arrives
        // after the intake's end would set the flag here and be caught.
        QCoreApplication::processEvents();
        QVERIFY(!finished);
        QCOMPARE(rows.size(), 0);
        QCOMPARE(queued(), before);
        QCOMPARE(managed(), managedBefore);
        QVERIFY(QFileInfo::exists(path));
        QFile::remove(path);
    }

    // A handed-over file whose NZB could get no queue record at all (the
    // records' folder cannot be made) is all there is of it; once Play
    // writes the record, it goes like any other.
    void handedOverFileGoesOnceARecordIsWritten()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        NzbConfiguration* store = NzbConfiguration::getInstance();
        const QString blocker = writeFile(root.filePath(QStringLiteral("records-blocker")), "x");
        QVERIFY(!blocker.isEmpty());
        store->setNzbFolder(blocker + QStringLiteral("/Nzb"));
        // The configuration store lives on after this test, so the folder setting is put back even
        // when a check returns early.
        auto restore = qScopeGuard([store] { store->setNzbFolder(QString()); });
        NzbIntake intake = makeIntake();
        const QString path = writeFile(NzbIntake::handOverFolder() + "/unrecorded.nzb", nzbText());
        QVERIFY(!path.isEmpty());
        QCOMPARE(handOver(intake, path, false, QString(), true), NzbIntake::Outcome::Queued);
        // Both waits come before the check that the file exists. Otherwise the file could still be
        // there merely because its copy or its record was not finished yet. A slot of -1 means
        // that the NZB has no record.
        intake.finishHistoryCopies();
        store->flushWrites();
        QVERIFY(QFileInfo::exists(path));
        NzbFiles* nzb = rows.first();
        QCOMPARE(store->recordSlot(nzb), -1);

        // Play: the folder can be made now, and the record is written.
        store->setNzbFolder(root.filePath(QStringLiteral("records-later")));
        // Saving only queues the write; the flush waits until it is on disk. The source file is
        // removed as a result of that write, with no further call to the intake.
        store->saveNzbLater(nzb);
        store->flushWrites();
        QVERIFY(store->recordSlot(nzb) >= 0);
        QVERIFY(QFileInfo::exists(store->recordPath(store->recordSlot(nzb))));
        QVERIFY(!QFileInfo::exists(path));
    }

    void handedOverFilesDeletedOnlyFromOwnFolder_data()
    {
        QTest::addColumn<bool>("inOwnFolder");
        QTest::newRow("own NZB folder: deleted") << true;
        QTest::newRow("elsewhere: kept") << false;
    }
    void handedOverFilesDeletedOnlyFromOwnFolder()
    {
        QFETCH(bool, inOwnFolder);
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        NzbIntake intake = makeIntake();
        // The same content and the same call; only the folder differs. A file from a user's own
        // folder is never the program's to delete, even after its NZB is queued.
        const QString path = inOwnFolder ? writeFile(NzbIntake::handOverFolder() + "/hand.nzb", nzbText())
                                         : writeFile(root.filePath("user/hand.nzb"), nzbText());
        QVERIFY(!path.isEmpty());
        QCOMPARE(handOver(intake, path, true, QString(), false), NzbIntake::Outcome::Queued);
        // It goes after its history copy and its queue record.
        intake.finishHistoryCopies();
        NzbConfiguration::getInstance()->flushWrites();
        QCOMPARE(QFileInfo::exists(path), !inOwnFolder);
        QVERIFY(rows.first()->title.startsWith(QStringLiteral("hand")));
    }

    // A fetched NZB that is not queued (unreadable, turned down, saved
    // elsewhere) goes without the window waiting for its removal: a disk
    // busy with a download's data can hold even that.
    void fetchedFileGoesWithoutHoldingTheWindow_data()
    {
        QTest::addColumn<QString>("answer");  // the dialog's, or "bad" for no NZB
        QTest::addColumn<int>("outcome");
        QTest::newRow("not an NZB") << "bad" << int(NzbIntake::Outcome::Rejected);
        QTest::newRow("dialog cancelled") << "cancel" << int(NzbIntake::Outcome::Cancelled);
        QTest::newRow("saved elsewhere") << "save:" << int(NzbIntake::Outcome::SavedToDisk);
    }
    void fetchedFileGoesWithoutHoldingTheWindow()
    {
        QFETCH(QString, answer);
        QFETCH(int, outcome);
        const QString path = writeFile(NzbIntake::handOverFolder() + "/fetched-held.nzb",
                                       answer == "bad" ? QByteArray("<html>no nzb</html>") : nzbText());
        QVERIFY(!path.isEmpty());
        const QString saved = root.filePath(QStringLiteral("saved/fetched-held-copy.nzb"));
        QDir().mkpath(QFileInfo(saved).absolutePath());
        QFile::remove(saved);
        // The "save:" row cannot know the temporary root, so the target path is added here. The
        // other two answers are used as they are; "bad" does not reach a dialog because the file
        // is no NZB.
        dialogAnswer = answer == "save:" ? answer + saved : answer;
        NzbIntake intake = makeIntake();
        // Set before the call, since the removal may start as soon as the outcome is known. The
        // hold goes by the bare file name.
        HeldUnlink::instance().hold(QByteArrayLiteral("fetched-held.nzb"));
        // Silent is set, yet the dialog still opens in the last two rows: no destination is named
        // and automatic download is off. The outcome arrives although the removal is being held,
        // which shows that nothing waits for it.
        const NzbIntake::Outcome given = finish([&](const NzbIntake::Finished& done) {
            intake.addFetchedFile(path, false, QStringLiteral("fetched"), QString(), true, done);
        });
        QCOMPARE(int(given), outcome);
        QTRY_VERIFY_WITH_TIMEOUT(HeldUnlink::instance().heldCount() > 0, 5000);
        QVERIFY(!HeldUnlink::instance().heldOnGuiThread());
        // Still there because the removal is stuck, not because it was left out: letting it go
        // makes the file vanish just below.
        QVERIFY(QFileInfo::exists(path));
        HeldUnlink::instance().release();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 5000);
        QVERIFY(rows.isEmpty());
        if (answer == "save:")
            QVERIFY(QFileInfo::exists(saved));
    }

    void dropTakesThe32First()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        NzbIntake intake = makeIntake();
        QList<QUrl> urls;
        // Names are padded to two digits, so number 7 is "d07". The files run from d00 to d32; the
        // first 32 end with d31, and d32 is the one left out.
        for (int i = 0; i < 33; ++i)
            urls << QUrl::fromLocalFile(
                    nzbFile(QStringLiteral("drop/d%1.nzb").arg(i, 2, 10, QLatin1Char('0'))));
        intake.addDroppedUrls(urls);
        QTRY_COMPARE_WITH_TIMEOUT(intake.pendingCount(), 0, 10000);
        QCOMPARE(rows.size(), 32);
        QCOMPARE(rows.first()->title, QStringLiteral("d00"));
        QCOMPARE(rows.last()->title, QStringLiteral("d31"));
        // A web link names no local file: the reader's error.
        intake.addDroppedUrls({QUrl(QStringLiteral("http://127.0.0.1/x.nzb"))});
        QTRY_COMPARE_WITH_TIMEOUT(intake.pendingCount(), 0, 10000);
        QCOMPARE(rows.size(), 32);
        // The only box of the whole test: it belongs to the web link. The 33rd file was passed
        // over without one.
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral("2:Error while importing file: ")));
    }

    void titleOfDotsStaysInTheBaseFolder()
    {
        NzbIntake intake = makeIntake();
        const QString base = root.filePath(QStringLiteral("base"));
        // A plain join would give base/.., which is the folder above the base. Naming a
        // destination skips the dialog although automatic download is off.
        add(intake, nzbFile("dots.nzb"), false, QStringLiteral(".."), base, true);
        QCOMPARE(rows.size(), 1);
        const QString folder = rows.first()->destinationFolder;
        // The slash matters, as a sibling such as base2 also starts with base. The check after it
        // is needed too: base/.. passes this one although it leads out of the base.
        QVERIFY2(folder == base || folder.startsWith(base + QStringLiteral("/")), qPrintable(folder));
        QVERIFY(!folder.endsWith(QStringLiteral("/..")));
    }
};

// Supplies main() with the application object that the dialogs and the event loop need. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestNzbIntake)
#include "tst_nzbintake.moc"
