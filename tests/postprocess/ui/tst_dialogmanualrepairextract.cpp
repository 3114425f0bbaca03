// The manual repair, extraction and join dialog driven through its widgets,
// with Debian's par2 and rar; boxes and folder choices answered by the test.
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "postprocess/ui/DialogManualRepairExtract.h"
#include "uicommon/MessageBoxSeam.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

// Drives one dialog with three sections (PAR2 repair, extraction, join), each backed by its own
// worker thread, the way a user would. Replaced message box and folder handlers record what the
// dialog says in boxes and feed it paths from folderAnswers, so no modal window blocks a run. A
// typical test builds its input in a temporary folder, picks folders through the browse buttons,
// clicks Start, lets events run until a box arrives, then compares files with the original bytes.
// The stop and close tests also hook a worker's progress signal to hold it mid-job. The handlers
// stay installed for the whole run, so init() has to empty the shared lists before each row.
struct Box
{
    MessageBoxSeam::Kind kind;
    QString title;
    QString text;
};

// Passed to par2 as its block size. The unrepairable case in par2Failures() counts blocks with
// 4096 written out again, so the two have to change together.
const char* const kPar2Block = "4096";

// Writes name.bin and lets par2 create the index name.par2 plus recovery volumes beside it. File
// names are given relative to the working directory, so no path of the temporary folder goes into
// the command. False means the write failed, or par2 did not start, ran over a minute, crashed or
// returned a nonzero code.
bool makePar2Set(const QString& folder, const QString& name, const QByteArray& data, int recoveryBlocks)
{
    if (!writeFile(folder + "/" + name + ".bin", data))
        return false;
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("par2", {"create", "-q", "-q", QString("-s") + kPar2Block, "-c" + QString::number(recoveryBlocks),
                     name + ".par2", name + ".bin"});
    if (!p.waitForFinished(60000)) {
        // The second wait lets the killed process be reaped before the QProcess object goes out of
        // scope.
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The file to pack is written to a separate stage folder, so the folder that receives the archive
// holds only the volumes and the tests can compare its listing. With -m0 the data is stored
// uncompressed, which keeps the volume count predictable from the data size.
bool makeArchive(const QString& stage, const QString& archive, const QString& name, const QByteArray& data,
                 const QStringList& switches)
{
    if (!QDir().mkpath(QFileInfo(archive).absolutePath()) || !writeFile(stage + "/" + name, data))
        return false;
    return runRar(QStringList{"a", "-idq", "-m0"} + switches + QStringList{archive, name}, stage);
}

// The unsplit section's input: data cut into three numbered pieces of 1 MB.
bool writePieces(const QString& folder, const QByteArray& data)
{
    // Names run from v.avi.001 to v.avi.003, the number padded to three digits, and the cuts start
    // at 0, 1000000 and 2000000. Callers pass exactly 3000000 bytes; anything past that would not
    // be written and the joined file could not match.
    for (int i = 0; i < 3; ++i)
        if (!writeFile(folder + QString("/v.avi.%1").arg(i + 1, 3, 10, QChar('0')),
                       data.mid(i * 1000000, 1000000)))
            return false;
    return true;
}

// Runs hold inside the worker's thread at each progress report.
template <class Worker, class Hold>
QMetaObject::Connection holdOnProgress(Worker& worker, Hold hold)
{
    // The direct connection is essential. A QThread object belongs to the thread that created it,
    // so an automatic connection would queue the call to the window's thread and block that
    // instead of the worker. The returned handle lets a caller remove the hold later.
    return QObject::connect(&worker, &Worker::UpdateProgressSignal, &worker, hold, Qt::DirectConnection);
}

// Sorted and limited to plain, non-hidden files, so a listing taken before a job can be compared
// directly with one taken after it.
QStringList fileNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

// Qt Test runs the private slots: initTestCase() once, init() before each test row, and every
// function ending in _data to supply the rows of its namesake. The members are shared by all
// tests, while each dialog is local to its test function.
class TestDialogManualRepairExtract : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // One fresh folder per row. Replacing the pointer in init() deletes the previous folder with
    // all its files.
    std::unique_ptr<QTemporaryDir> dir;
    // Each message the dialog gave since init(), in order. Tests check the count as well as the
    // text, so a doubled message fails too.
    QList<Box> boxes;
    QStringList folderAnswers;  // answers of the next folder choices, in order
    // Titles of the folder choices asked for, one per call of the handler, cancelled choices
    // included.
    QStringList folderTitles;

    // findChild() gives null for an unknown name and callers use the result at once, so the names
    // passed here have to match the dialog's object names exactly.
    static QPushButton* button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
    static QLineEdit* field(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(name); }

    // Fills a path field through its browse button.
    void choose(QDialog& d, const char* browseButton, const QString& folder)
    {
        // Queued before the click, because the folder handler takes its answer while the click is
        // being handled. An answer added afterwards would go to the next choice instead.
        folderAnswers << folder;
        button(d, browseButton)->click();
    }

    // True once no section is marked running and Exit and the browse buttons looked at are usable
    // again. Start buttons are left out, since their state also depends on which folders were
    // chosen.
    bool idle(DialogManualRepairExtract& d)
    {
        return !d.par2Running && !d.unrarRunning && !d.unsplitRunning &&
               button(d, "pushButtonExit")->isEnabled() &&
               button(d, "pushButtonBrowsePar2Path")->isEnabled() &&
               button(d, "pushButtonBrowseUnrarPath")->isEnabled() &&
               button(d, "pushButtonBrowseUnsplitDestination")->isEnabled();
    }

    // Everything but the running section's stop button is locked.
    void verifyLocked(DialogManualRepairExtract& d, const char* runningStart, const QString& stopText)
    {
        // A failing check leaves only this helper, not the calling test function; the test is
        // still recorded as failed, but its remaining steps run.
        for (const char* name :
             {"pushButtonBrowsePar2Path", "pushButtonBrowseUnrarPath", "pushButtonBrowseUnrarDestination",
              "pushButtonBrowseUnsplitPath", "pushButtonBrowseUnsplitDestination", "pushButtonExit"})
            QVERIFY2(!button(d, name)->isEnabled(), name);
        // The running section's start button doubles as its stop button, so it is the one that has
        // to stay enabled. The names are compared by content, since equal string literals need not
        // share an address.
        for (const char* name : {"pushButtonStartPar2", "pushButtonStartUnrar", "pushButtonStartUnsplit"})
            QCOMPARE(button(d, name)->isEnabled(), qstrcmp(name, runningStart) == 0);
        QCOMPARE(button(d, runningStart)->text(), stopText);
        QVERIFY(field(d, "lineEditUnrarPassword")->isEnabled());
        // Neither the close button nor Escape ends the dialog now.
        d.show();
        // close() returns false when the dialog refuses its close event. The window was shown
        // first because isVisible() below would be false for a window that was not opened.
        QVERIFY(!d.close());
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase() ends the run before any test function, so a machine lacking
        // either tool reports a failure here and not a row of confusing ones later.
        QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed");
        QVERIFY2(!QStandardPaths::findExecutable("par2").isEmpty(), "par2 is needed");
        QVERIFY(programDir.isValid());
        // Set before the first dialog is built, so whatever it reads from these variables points
        // into the temporary folder. XDG_CACHE_HOME keeps cache files out of the user's own cache
        // directory.
        qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
        qputenv("XDG_CACHE_HOME", (programDir.path() + "/cache").toUtf8());
        // Records the message and returns at once, where a real box would wait for a click. The
        // list has no lock, so this relies on boxes being raised in the window's thread.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes.append(Box{kind, title, text});
                });
        MessageBoxSeam::setFolderHandler([this](QWidget*, const QString& title, const QString&) {
            // Noted before the answer is looked up, so that a cancelled choice leaves its title as
            // well.
            folderTitles << title;
            // With no answer queued the null string acts as a cancelled choice, so an unexpected
            // chooser changes no field.
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        });
    }

    void init()
    {
        // The dialog of the previous row was local to it and is gone by now, so no worker still
        // uses the folder deleted here.
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        boxes.clear();
        // An answer left over from an earlier row would otherwise be handed to this row's first
        // choice and shift all that follow.
        folderAnswers.clear();
        folderTitles.clear();
    }

    void form()
    {
        DialogManualRepairExtract d(nullptr);
        QCOMPARE(d.windowTitle(), QString("Manual repair / extraction / unsplit"));
        QCOMPARE(d.size(), QSize(626, 600));
        QCOMPARE(d.minimumSize(), QSize(618, 500));
        // 16777215 is Qt's largest widget size, so the width is unlimited while the height stops
        // at 649.
        QCOMPARE(d.maximumSize(), QSize(16777215, 649));
        QCOMPARE(d.findChild<QGroupBox*>("groupBox")->title(), QString("PAR2 repairing"));
        QCOMPARE(d.findChild<QGroupBox*>("groupBox_2")->title(), QString("Extraction"));
        QCOMPARE(d.findChild<QGroupBox*>("groupBox_3")->title(), QString("Unsplit"));
        for (const char* name :
             {"lineEditPar2Path", "lineEditPar2Progress", "lineEditUnrarPath", "lineEditUnrarDestinationPath",
              "lineEditUnrarProgress", "lineEditUnsplitPath", "lineEditUnsplitDestinationPath",
              "lineEditUnsplitProgress"}) {
            // These fields are disabled, so a user cannot type into them; paths come from the
            // browse buttons and progress from the dialog. The password field is the editable one
            // and is checked apart.
            QVERIFY2(!field(d, name)->isEnabled(), name);
            QVERIFY2(field(d, name)->text().isEmpty(), name);
            QCOMPARE(field(d, name)->height(), 20);
        }
        QLineEdit* password = field(d, "lineEditUnrarPassword");
        QVERIFY(password->isEnabled());
        // An archive password is never shown as typed, not even while edited.
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(button(d, "pushButtonStartPar2")->text(), QString("Start repairing"));
        QCOMPARE(button(d, "pushButtonStartUnrar")->text(), QString("Start Unrar"));
        QCOMPARE(button(d, "pushButtonStartUnsplit")->text(), QString("Start Unsplit"));
        for (const char* name : {"pushButtonStartPar2", "pushButtonStartUnrar", "pushButtonStartUnsplit"})
            QVERIFY2(!button(d, name)->isEnabled(), name);
        QCOMPARE(button(d, "pushButtonBrowseUnrarDestination")->toolTip(),
                 QString("Browse Rar destination directory"));
        QCOMPARE(button(d, "pushButtonBrowseUnsplitPath")->toolTip(), QString("Browse Split directory"));
        QCOMPARE(button(d, "pushButtonExit")->text(), QString("Exit"));
        // The three workers run from construction on and wait for work, so a click on Start hands
        // over a job and does not have to start a thread.
        QVERIFY(d.threadParity.isRunning() && d.threadUnrar.isRunning() && d.threadUnsplit.isRunning());
        // Extraction and join started from this dialog must leave the user's archives and pieces
        // in place. unrar() and unsplit() confirm it by listing the source folder before and
        // after.
        QVERIFY(!d.threadUnrar.deleteSourceFiles);
        QVERIFY(!d.threadUnsplit.deleteSourceFiles);
    }

    // Start buttons follow the chosen folders; a cancelled choice changes nothing.
    void readiness_data()
    {
        QTest::addColumn<QStringList>("browse");   // browse buttons clicked, in order
        QTest::addColumn<QStringList>("answers");  // folder answered to each ("" = cancelled)
        QTest::addColumn<QString>("enabled");      // start buttons enabled: p, r, s
        // Neither /x nor /y has to exist: choosing a folder is enough to enable Start. Whether it
        // exists is looked at when the job is started, as the missing-folder rows of
        // par2Failures() and unrar() show.
        QTest::newRow("par2 folder") << QStringList{"pushButtonBrowsePar2Path"} << QStringList{"/x"} << "p";
        QTest::newRow("par2 cancelled") << QStringList{"pushButtonBrowsePar2Path"} << QStringList{""} << "";
        QTest::newRow("rar source only")
                << QStringList{"pushButtonBrowseUnrarPath"} << QStringList{"/x"} << "";
        QTest::newRow("rar both") << QStringList{"pushButtonBrowseUnrarPath",
                                                 "pushButtonBrowseUnrarDestination"}
                                  << QStringList{"/x", "/y"} << "r";
        QTest::newRow("split destination only")
                << QStringList{"pushButtonBrowseUnsplitDestination"} << QStringList{"/y"} << "";
        // The third answer holds only spaces and has to count as cancelled, too. The earlier /x
        // stays in the field, so the join remains ready to start.
        QTest::newRow("split both, then a cancel")
                << QStringList{"pushButtonBrowseUnsplitPath", "pushButtonBrowseUnsplitDestination",
                               "pushButtonBrowseUnsplitPath"}
                << QStringList{"/x", "/y", "   "} << "s";
    }

    void readiness()
    {
        QFETCH(QStringList, browse);
        QFETCH(QStringList, answers);
        QFETCH(QString, enabled);
        DialogManualRepairExtract d(nullptr);
        // browse and answers run in parallel: the answer at an index belongs to the click at the
        // same index.
        for (int i = 0; i < browse.size(); ++i)
            choose(d, browse.at(i).toLatin1().constData(), answers.at(i));
        QCOMPARE(button(d, "pushButtonStartPar2")->isEnabled(), enabled.contains('p'));
        QCOMPARE(button(d, "pushButtonStartUnrar")->isEnabled(), enabled.contains('r'));
        QCOMPARE(button(d, "pushButtonStartUnsplit")->isEnabled(), enabled.contains('s'));
        // Holds for the row that ends with the cancelled choice, where the first answer has to
        // survive.
        if (browse.last() == "pushButtonBrowseUnsplitPath")
            QCOMPARE(field(d, "lineEditUnsplitPath")->text(), QString("/x"));
        const QMap<QString, QString> titles{
                {"pushButtonBrowsePar2Path", "Choose PAR2 directory"},
                {"pushButtonBrowseUnrarPath", "Choose Unrar directory"},
                {"pushButtonBrowseUnrarDestination", "Choose Unrar Destination directory"},
                {"pushButtonBrowseUnsplitPath", "Choose Unsplit directory"},
                {"pushButtonBrowseUnsplitDestination", "Choose Unsplit destination"}};
        // One chooser per click, no more and no fewer; the titles can then be matched to the
        // buttons by index.
        QCOMPARE(folderTitles.size(), browse.size());
        for (int i = 0; i < browse.size(); ++i)
            QCOMPARE(folderTitles.at(i), titles.value(browse.at(i)));
    }

    // Two sets with recovery volumes: index files only, in name order, one
    // success box after the second result.
    void par2TwoSets()
    {
        const QString folder = dir->path() + "/p";
        QVERIFY(QDir().mkpath(folder));
        // With 4096-byte blocks, 60000 bytes make 15 blocks and 30000 make 8. Set a gets 3
        // recovery blocks, more than the single damaged block below needs.
        QVERIFY(makePar2Set(folder, "a", randomBytes(60000, 1), 3));
        QVERIFY(makePar2Set(folder, "b", randomBytes(30000, 2), 2));
        QVERIFY(fileNames(folder).filter(".vol").size() >= 2);
        // A damaged block of a, repaired from its volumes.
        QByteArray a = readFile(folder + "/a.bin");
        // Flipping the lowest bit changes the byte whatever its value. Byte 100 lies in the first
        // block, so exactly one block is spoiled and the file size stays the same.
        a[100] = char(a[100] ^ 1);
        QVERIFY(writeFile(folder + "/a.bin", a));

        DialogManualRepairExtract d(nullptr);
        QList<ParityJob> jobs;
        // The test object lives in the window's thread, so this lambda runs there and the list
        // needs no lock. It holds the jobs in the order their results came back.
        connect(&d.threadParity, &ThreadParity::parityDoneSignal, this,
                [&](ParityJob job, int, quint32) { jobs << job; });
        choose(d, "pushButtonBrowsePar2Path", folder);
        button(d, "pushButtonStartPar2")->click();
        QVERIFY(d.par2Running);
        verifyLocked(d, "pushButtonStartPar2", "Stop PAR2");
        QTRY_VERIFY_WITH_TIMEOUT(!d.par2Running, 60000);
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs.at(0).par2File, folder + "/a.par2");
        // The count includes the job's own set: 2 while a is worked with b still to come, then 1
        // for b.
        QCOMPARE(jobs.at(0).par2FileCount, 2);
        QCOMPARE(jobs.at(0).workFolder, folder);
        QCOMPARE(jobs.at(0).appFolder, QCoreApplication::applicationDirPath());
        QCOMPARE(jobs.at(1).par2File, folder + "/b.par2");
        QCOMPARE(jobs.at(1).par2FileCount, 1);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.at(0).title, QString("Info"));
        QCOMPARE(boxes.at(0).text, QString("PAR2 successful !"));
        QVERIFY(idle(d));
        QVERIFY(button(d, "pushButtonStartPar2")->isEnabled());
        QVERIFY(field(d, "lineEditPar2Progress")->text().isEmpty());
        // randomBytes() gives the same bytes for the same size and seed, so the original does not
        // have to be kept for this comparison.
        QCOMPARE(readFile(folder + "/a.bin"), randomBytes(60000, 1));
    }

    void par2Failures_data()
    {
        QTest::addColumn<QString>("setup");
        // The box kind travels as a plain int, and the test casts the recorded kind to int before
        // comparing.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");  // %1: the folder
        // Results expected from the worker. It is 0 where the run ends without any set being
        // processed, and 1 for the unrepairable case although two sets lie there: a failed set
        // ends the run before b gets its turn.
        QTest::addColumn<int>("jobs");
        QTest::newRow("folder missing")
                << "missing" << int(MessageBoxSeam::Critical) << "Directory %1 does not exist." << 0;
        QTest::newRow("nothing") << "empty" << int(MessageBoxSeam::Information) << "No PAR2 file found in %1."
                                 << 0;
        QTest::newRow("only volumes")
                << "volumes" << int(MessageBoxSeam::Information) << "No PAR2 file found in %1." << 0;
        QTest::newRow("first set needs 12 more blocks") << "unrepairable" << int(MessageBoxSeam::Warning)
                                                        << "PAR2 : need 12 more block(s) to repair." << 1;
    }

    void par2Failures()
    {
        QFETCH(QString, setup);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, jobs);
        const QString folder = dir->path() + "/p";
        if (setup != "missing")
            QVERIFY(QDir().mkpath(folder));
        if (setup == "volumes") {
            QVERIFY(makePar2Set(folder, "a", randomBytes(20000, 3), 2));
            // Without the index only the .vol files remain, and these alone do not count as a set.
            QVERIFY(QFile::remove(folder + "/a.par2"));
        }
        if (setup == "unrepairable") {
            // 25 blocks, 5 recovery blocks, 17 blocks destroyed: 12 missing.
            QVERIFY(makePar2Set(folder, "a", randomBytes(25 * 4096, 4), 5));
            QVERIFY(makePar2Set(folder, "b", randomBytes(9000, 5), 1));
            QByteArray a = readFile(folder + "/a.bin");
            // 17 * 4096 = 69632 bytes laid over the start of the file end exactly on a block
            // boundary. That leaves 8 good blocks, which with the 5 recovery blocks make 13 of the
            // 25 needed, hence the 12 in the message. One byte more would spoil another block and
            // change the number.
            const QByteArray junk = randomBytes(17 * 4096, 6);
            a.replace(0, junk.size(), junk);
            QVERIFY(writeFile(folder + "/a.bin", a));
        }
        DialogManualRepairExtract d(nullptr);
        int done = 0;
        connect(&d.threadParity, &ThreadParity::parityDoneSignal, this,
                [&](ParityJob, int, quint32) { ++done; });
        choose(d, "pushButtonBrowsePar2Path", folder);
        button(d, "pushButtonStartPar2")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
        // Leaves time for a second box or a result from the next set to turn up before the counts
        // are checked.
        QTest::qWait(300);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(int(boxes.at(0).kind), kind);
        QCOMPARE(boxes.at(0).text, text.contains("%1") ? text.arg(folder) : text);
        QCOMPARE(done, jobs);
        QVERIFY(idle(d));
        // After the unrepairable set the list may still hold b, which was not worked. In the other
        // rows nothing was found to put in it.
        QVERIFY(d.listPar2Files.isEmpty() || setup == "unrepairable");
        if (setup == "unrepairable") {
            // The folder is listed again from the start.
            boxes.clear();
            button(d, "pushButtonStartPar2")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
            QCOMPARE(boxes.at(0).text, text);
            // One more result, again from a. Had the second start gone on with the leftover b,
            // that intact set would not have given the same message.
            QCOMPARE(done, 2);
        }
    }

    // A stop in the middle of a PAR2 run, of an extraction and of a join; in
    // the "outlasting" rows the worker's job keeps going 6 s past the stop.
    void stopInTheMiddle_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("outlast");
        QTest::newRow("par2") << "par2" << false;
        QTest::newRow("par2, job outlasts the wait") << "par2" << true;
        QTest::newRow("unrar") << "unrar" << false;
        QTest::newRow("unrar, job outlasts the wait") << "unrar" << true;
        QTest::newRow("unsplit") << "unsplit" << false;
        QTest::newRow("unsplit, job outlasts") << "unsplit" << true;
    }

    // Runs one section through start, stop, recovery and a second start on the same dialog. The
    // first progress report parks the worker, so the stop is sure to meet a job in progress. Then
    // the window must be free at once, the worker must return by itself, and the repeated job must
    // deliver the complete file.
    void stopInTheMiddle()
    {
        QFETCH(QString, section);
        QFETCH(bool, outlast);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(3000000, 7);
        DialogManualRepairExtract d(nullptr);
        // These three point at the chosen section's stop flag, start button and thread, so that
        // the steps after the setup are the same for all sections.
        std::atomic<bool>* stopFlag = nullptr;
        const char* startName = nullptr;
        QThread* worker = nullptr;
        if (section == "par2") {
            QVERIFY(makePar2Set(src, "a", data, 20));
            QByteArray damaged = readFile(src + "/a.bin");
            // Byte 5000 falls in the second 4096-byte block. One damaged block gives par2
            // something to repair, and the 20 recovery blocks are plenty for it.
            damaged[5000] = char(damaged[5000] ^ 1);
            QVERIFY(writeFile(src + "/a.bin", damaged));
            stopFlag = &d.threadParity.stopRequested;
            startName = "pushButtonStartPar2";
            worker = &d.threadParity;
            choose(d, "pushButtonBrowsePar2Path", src);
        } else if (section == "unrar") {
            // 3000000 stored bytes cut at 600k give several volumes, so the extraction is long
            // enough to be caught midway.
            QVERIFY(makeArchive(dir->path() + "/stage", src + "/long.rar", "long.bin", data, {"-v600k"}));
            stopFlag = &d.threadUnrar.stopRequested;
            startName = "pushButtonStartUnrar";
            worker = &d.threadUnrar;
            choose(d, "pushButtonBrowseUnrarPath", src);
            choose(d, "pushButtonBrowseUnrarDestination", dst);
        } else {
            QVERIFY(writePieces(src, data));
            stopFlag = &d.threadUnsplit.stopRequested;
            startName = "pushButtonStartUnsplit";
            worker = &d.threadUnsplit;
            choose(d, "pushButtonBrowseUnsplitPath", src);
            choose(d, "pushButtonBrowseUnsplitDestination", dst);
        }
        // Holds the worker inside its job until the stop is asked for (and,
        // for the outlasting rows, 6 s longer), so the stop lands mid-job.
        std::atomic<bool> held{false};
        // exchange() lets only the first progress report hold the worker; later ones, including
        // any of the same job after the stop, return at once. The flag is atomic because the
        // worker sets it and the window's thread reads it.
        auto hold = [&, stopFlag, outlast] {
            if (held.exchange(true))
                return;
            QElapsedTimer timer;
            timer.start();
            // The 20 s limit keeps the worker from hanging forever if no stop arrives.
            while (!*stopFlag && timer.elapsed() < 20000)
                QThread::msleep(5);
            // Sleeps on without looking at the flag, which stands in for a job that is slow to
            // notice the stop.
            if (outlast)
                QThread::msleep(6000);
        };
        QMetaObject::Connection holder;
        if (section == "par2")
            holder = holdOnProgress(d.threadParity, hold);
        else if (section == "unrar")
            holder = holdOnProgress(d.threadUnrar, hold);
        else
            holder = holdOnProgress(d.threadUnsplit, hold);

        button(d, startName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
        QElapsedTimer timer;
        timer.start();
        button(d, startName)->click();  // stop
        // Taken before any other check, so it measures the click alone. In the outlasting rows the
        // worker sleeps 6 s, so a click that waited for it would be far over the 500 ms limit.
        const qint64 stopTook = timer.elapsed();
        QVERIFY(idle(d));
        // Idle at once: the window never waits for the worker to wind down.
        QVERIFY2(stopTook < 500, qPrintable(QString::number(stopTook)));
        QVERIFY(!button(d, "pushButtonStartPar2")->text().startsWith("Stop"));
        // A stop also drops the sets still queued; otherwise a later start could go on with them.
        QVERIFY(d.listPar2Files.isEmpty());

        // The worker comes back by itself once its abandoned job is over.
        QTRY_VERIFY_WITH_TIMEOUT(!d.isWorkerRestarting(worker), 30000);
        // The same QThread object runs again, which Qt allows once the earlier run has ended. The
        // addresses held in worker and stopFlag therefore stay valid.
        QVERIFY(worker->isRunning());
        QVERIFY(button(d, startName)->isEnabled());
        QTest::qWait(300);
        if (section == "unrar") {
            // An extraction reports its stop in a single box and its half-written file is removed.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).text, QString("Stop required by user"));
            QVERIFY(!QFile::exists(dst + "/long.bin"));
        } else if (section == "unsplit") {
            // Unlike the other two sections, a stopped join ends without a message.
            QVERIFY(boxes.isEmpty());
        } else {
            // par2 was ended: told as the user's stop, not as a par2 error code.
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
            QCOMPARE(boxes.at(0).title, QString("Error"));
            QCOMPARE(boxes.at(0).text, QString("Stop required by user"));
        }
        QVERIFY(idle(d));

        // The next start runs to its end.
        disconnect(holder);
        boxes.clear();
        if (section == "unsplit")
            QVERIFY(!QFile::exists(dst + "/v.avi"));  // the stopped join left nothing behind
        // Shows that nothing of the stop lingers: a stop flag still raised from the first run
        // would cut this job short, and the file comparison below would fail.
        button(d, startName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        if (section == "unrar")
            QCOMPARE(readFile(dst + "/long.bin"), data);
        else if (section == "unsplit")
            QCOMPARE(readFile(dst + "/v.avi"), data);
        else
            QCOMPARE(readFile(src + "/a.bin"), data);
        QVERIFY(idle(d));
    }

    // A stop that comes once the worker has reported its job and waits for
    // the next (the result still on its way to the dialog) ends the worker
    // all the same: the section comes back and the job's outcome is told.
    void unrarStopAfterTheJobEnded()
    {
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(20000, 41);
        QVERIFY(makeArchive(dir->path() + "/stage", src + "/set.rar", "movie.mkv", data, {}));
        DialogManualRepairExtract d(nullptr);
        choose(d, "pushButtonBrowseUnrarPath", src);
        choose(d, "pushButtonBrowseUnrarDestination", dst);
        // Atomic, because the worker's thread counts up while the window's thread polls it.
        std::atomic<int> reported{0};
        // Called directly in the worker's thread. The loop below handles no events, so a queued
        // call would not arrive while it waits.
        connect(
                &d.threadUnrar, &ThreadUnrar::unrarDoneSignal, &d.threadUnrar,
                [&reported](UnrarJob, int, quint32) { ++reported; }, Qt::DirectConnection);
        button(d, "pushButtonStartUnrar")->click();
        // No event is handled meanwhile: the result waits in the dialog's queue.
        QElapsedTimer timer;
        timer.start();
        // Plain sleeping is deliberate here: the QTRY macros process events and would deliver the
        // result to the dialog, ending the very state this test needs.
        while (reported == 0 && timer.elapsed() < 60000)
            QThread::msleep(5);
        QCOMPARE(int(reported), 1);
        QThread::msleep(200);  // the worker is back waiting for a job
        // The job is over but the dialog has not handled its result, so it still counts as running
        // and the next click is taken as a stop.
        QVERIFY(d.unrarRunning);
        button(d, "pushButtonStartUnrar")->click();  // stop
        QVERIFY(idle(d));
        QTRY_VERIFY_WITH_TIMEOUT(!d.isWorkerRestarting(&d.threadUnrar), 30000);
        QVERIFY(d.threadUnrar.isRunning());
        QVERIFY(button(d, "pushButtonStartUnrar")->isEnabled());
        // The result queued before the stop is still told, so the box reports success and not a
        // stop.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QCOMPARE(boxes.at(0).text, QString("Unrar successful !"));
        QCOMPARE(readFile(dst + "/movie.mkv"), data);

        // The next start is worked.
        boxes.clear();
        // A second, empty destination makes sure the file found there was written by the second
        // run and not left by the first.
        const QString again = dir->path() + "/again";
        QVERIFY(QDir().mkpath(again));
        // The field is disabled for typing but can be set from code. The file turning up in this
        // folder shows that the start reads the path from the field.
        field(d, "lineEditUnrarDestinationPath")->setText(again);
        button(d, "pushButtonStartUnrar")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
        QCOMPARE(boxes.at(0).text, QString("Unrar successful !"));
        QCOMPARE(readFile(again + "/movie.mkv"), data);
        QVERIFY(idle(d));
    }

    // Closed right after a stop, while the stopped job still winds down: the
    // window keeps serving its events until the worker is back, and only then
    // closes, so its end never waits on the worker. The job here ends only
    // once a timer of the window's own thread has fired.
    void closedWhileStoppedJobWindsDown_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("par2, exit") << "par2"
                                    << "exit" << int(QDialog::Accepted);
        QTest::newRow("unrar, escape") << "unrar"
                                       << "escape" << int(QDialog::Rejected);
        // -1 is the value the test sets beforehand, so closing by the window's button must leave
        // the result untouched, while Exit accepts and Escape rejects.
        QTest::newRow("unsplit, close button") << "unsplit"
                                               << "close" << -1;
    }

    void closedWhileStoppedJobWindsDown()
    {
        QFETCH(QString, section);
        QFETCH(QString, how);
        QFETCH(int, result);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(3000000, 11);
        auto d = std::make_unique<DialogManualRepairExtract>(nullptr);
        // QDialog uses 0 for rejected and 1 for accepted, so -1 tells an untouched result from
        // both.
        d->setResult(-1);
        d->show();
        std::atomic<bool>* stopFlag = nullptr;
        const char* startName = nullptr;
        std::atomic<bool> held{false};
        std::atomic<bool> windowTimerFired{false};
        std::atomic<bool> releasedByWindow{false};
        // Holds the worker until the stop, then until the window's timer.
        auto hold = [&] {
            // Only the first progress report holds the worker. Both waits below share one timer,
            // so together they last 20 s at most.
            if (held.exchange(true))
                return;
            QElapsedTimer timer;
            timer.start();
            while (!*stopFlag && timer.elapsed() < 20000)
                QThread::msleep(5);
            while (!windowTimerFired && timer.elapsed() < 20000)
                QThread::msleep(5);
            // True only if the window's timer ended the wait. If the time limit ended it, this
            // stays false and the check at the end of the test fails.
            releasedByWindow = windowTimerFired.load();
        };
        if (section == "par2") {
            QVERIFY(makePar2Set(src, "a", data, 20));
            QByteArray damaged = readFile(src + "/a.bin");
            damaged[5000] = char(damaged[5000] ^ 1);
            QVERIFY(writeFile(src + "/a.bin", damaged));
            stopFlag = &d->threadParity.stopRequested;
            startName = "pushButtonStartPar2";
            holdOnProgress(d->threadParity, hold);
            choose(*d, "pushButtonBrowsePar2Path", src);
        } else if (section == "unrar") {
            QVERIFY(makeArchive(dir->path() + "/stage", src + "/long.rar", "long.bin", data, {"-v600k"}));
            stopFlag = &d->threadUnrar.stopRequested;
            startName = "pushButtonStartUnrar";
            holdOnProgress(d->threadUnrar, hold);
            choose(*d, "pushButtonBrowseUnrarPath", src);
            choose(*d, "pushButtonBrowseUnrarDestination", dst);
        } else {
            QVERIFY(writePieces(src, data));
            stopFlag = &d->threadUnsplit.stopRequested;
            startName = "pushButtonStartUnsplit";
            holdOnProgress(d->threadUnsplit, hold);
            choose(*d, "pushButtonBrowseUnsplitPath", src);
            choose(*d, "pushButtonBrowseUnsplitDestination", dst);
        }
        button(*d, startName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
        button(*d, startName)->click();  // stop
        // The stopped worker is still held, yet the window is already free to be closed; this is
        // the moment the test is about.
        QVERIFY(button(*d, "pushButtonExit")->isEnabled());

        // Owned by this row: it never fires into a later one.
        QTimer windowTimer;
        windowTimer.setSingleShot(true);
        connect(&windowTimer, &QTimer::timeout, [&] { windowTimerFired = true; });
        // The close is asked for before these 200 ms are up. If closing blocked the window's
        // thread, the timer could not fire, the worker would sit out its limit and
        // releasedByWindow would stay false.
        windowTimer.start(200);
        if (how == "exit")
            button(*d, "pushButtonExit")->click();
        else if (how == "escape")
            QTest::keyClick(d.get(), Qt::Key_Escape);
        else
            d->close();
        // Still open and locked while the worker winds down.
        if (d->isVisible()) {
            // Stricter than during a running job: here no start button stays enabled as a stop
            // button, and Exit is locked too.
            for (const char* name : {"pushButtonStartPar2", "pushButtonStartUnrar", "pushButtonStartUnsplit",
                                     "pushButtonBrowsePar2Path", "pushButtonExit"})
                QVERIFY2(!button(*d, name)->isEnabled(), name);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!d->isVisible(), 30000);
        QCOMPARE(d->result(), result);
        // Destroys the dialog while the flags captured by reference still exist. As locals
        // declared after it, they would otherwise be gone before the dialog and its worker.
        d.reset();
        QVERIFY(releasedByWindow);
        // A stopped extraction or join must leave no partial output, even when the window closes
        // right behind it.
        if (section == "unrar")
            QVERIFY(!QFile::exists(dst + "/long.bin"));
        else if (section == "unsplit")
            QVERIFY(!QFile::exists(dst + "/v.avi"));
    }

    // Closing the program's dialog mid-job: every worker is stopped and
    // joined, none is cut short, nothing is left running.
    void destroyedWhileRunning_data()
    {
        QTest::addColumn<QString>("section");
        QTest::newRow("unrar") << "unrar";
        QTest::newRow("unsplit") << "unsplit";
    }

    void destroyedWhileRunning()
    {
        QFETCH(QString, section);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(3000000, 31);
        // Held by pointer so that the destruction can be triggered and timed inside the test.
        auto d = std::make_unique<DialogManualRepairExtract>(nullptr);
        std::atomic<bool> held{false};
        std::atomic<bool> released{false};
        // Holds the worker until the dialog asks it to stop.
        auto holdUntilStopped = [&](std::atomic<bool>* flag) {
            // flag is copied because it is a parameter that ends with the outer call; the two
            // atomics are captured by reference and outlive the dialog. The wait has no limit of
            // its own, so it ends only when the dialog's destructor raises the stop flag.
            return [&, flag] {
                held = true;
                while (!*flag)
                    QThread::msleep(5);
                released = true;
            };
        };
        if (section == "unrar") {
            QVERIFY(makeArchive(dir->path() + "/stage", src + "/long.rar", "long.bin", data, {"-v600k"}));
            holdOnProgress(d->threadUnrar, holdUntilStopped(&d->threadUnrar.stopRequested));
            choose(*d, "pushButtonBrowseUnrarPath", src);
            choose(*d, "pushButtonBrowseUnrarDestination", dst);
            button(*d, "pushButtonStartUnrar")->click();
        } else {
            QVERIFY(writePieces(src, data));
            holdOnProgress(d->threadUnsplit, holdUntilStopped(&d->threadUnsplit.stopRequested));
            choose(*d, "pushButtonBrowseUnsplitPath", src);
            choose(*d, "pushButtonBrowseUnsplitDestination", dst);
            button(*d, "pushButtonStartUnsplit")->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
        QElapsedTimer timer;
        timer.start();
        // The destructor has to ask the held worker to stop and then wait for its thread to
        // finish.
        d.reset();
        // Set by the worker after it saw the stop flag. Finding it true right after the
        // destruction shows that the worker was asked to stop and got past the hold.
        QVERIFY(released);
        QVERIFY(timer.elapsed() < 16000);
        // Handles events still in the queue: a result posted by the stopped job must not raise a
        // box once the dialog is gone.
        QTest::qWait(200);
        QVERIFY(boxes.isEmpty());
        QVERIFY(!QFile::exists(dst + "/long.bin"));
    }

    void unrar_data()
    {
        QTest::addColumn<QString>("switches");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");  // %1: the folder named
        // With -hp rar encrypts the file names along with the data, while -p in the next row
        // leaves the names readable. The password has to work for both.
        QTest::newRow("names encrypted, right password")
                << "-hpsecret"
                << "secret"
                << "" << int(MessageBoxSeam::Information) << "Unrar successful !";
        QTest::newRow("data encrypted, right password")
                << "-psecret"
                << "secret"
                << "" << int(MessageBoxSeam::Information) << "Unrar successful !";
        QTest::newRow("password missing")
                << "-hpsecret"
                << ""
                << "" << int(MessageBoxSeam::Critical) << "Password needed to extract";
        // 50000 stored bytes cut at 20k need at least three volumes, which the dialog has to treat
        // as one archive.
        QTest::newRow("plain set") << "-v20k"
                                   << ""
                                   << "" << int(MessageBoxSeam::Information) << "Unrar successful !";
        QTest::newRow("no rar file") << ""
                                     << ""
                                     << "norar" << int(MessageBoxSeam::Warning)
                                     << "No rar file found in directory : %1";
        QTest::newRow("source missing")
                << ""
                << ""
                << "nosource" << int(MessageBoxSeam::Critical) << "Directory %1 does not exist.";
        QTest::newRow("destination missing")
                << ""
                << ""
                << "nodest" << int(MessageBoxSeam::Critical) << "Destination directory %1 does not exist.";
    }

    void unrar()
    {
        QFETCH(QString, switches);
        QFETCH(QString, password);
        QFETCH(QString, setup);
        QFETCH(int, kind);
        QFETCH(QString, text);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(50000, 8);
        // Rows with a setup text build no archive, and they are the only ones with blank switches,
        // so rar is not handed an empty switch.
        if (setup.isEmpty())
            QVERIFY(makeArchive(dir->path() + "/stage", src + "/set.rar", "movie.mkv", data,
                                QStringList{switches}));
        else
            QVERIFY(writeFile(src + "/readme.txt", "x"));
        const QStringList before = fileNames(src);

        DialogManualRepairExtract d(nullptr);
        choose(d, "pushButtonBrowseUnrarPath", src);
        choose(d, "pushButtonBrowseUnrarDestination", dst);
        QTest::keyClicks(field(d, "lineEditUnrarPassword"), password);
        // Removed only after it was chosen, so Start is enabled and the missing folder is met by
        // the start itself. The same goes for the destination below.
        if (setup == "nosource")
            QVERIFY(QDir(src).removeRecursively());
        if (setup == "nodest")
            QVERIFY(QDir(dst).removeRecursively());
        QList<UnrarJob> jobs;
        connect(&d.threadUnrar, &ThreadUnrar::unrarDoneSignal, this,
                [&](UnrarJob job, int, quint32) { jobs << job; });
        button(d, "pushButtonStartUnrar")->click();
        // A missing folder is refused without handing over a job. A source folder without any rar
        // file still sets the section running, so the locked state can be checked there as well.
        if (!setup.startsWith("no") || setup == "norar") {
            QVERIFY(d.unrarRunning);
            verifyLocked(d, "pushButtonStartUnrar", "Stop Unrar");
        }
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
        QTest::qWait(200);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(int(boxes.at(0).kind), kind);
        QCOMPARE(boxes.at(0).title, QString(kind == MessageBoxSeam::Information ? "Info"
                                            : kind == MessageBoxSeam::Warning   ? "Warning"
                                                                                : "Error"));
        // The message names the folder that is at fault: the destination in the nodest row, the
        // source in the others.
        QCOMPARE(boxes.at(0).text, text.contains("%1") ? text.arg(setup == "nodest" ? dst : src) : text);
        QVERIFY(idle(d));
        if (text == "Unrar successful !") {
            QCOMPARE(readFile(dst + "/movie.mkv"), data);
            QCOMPARE(fileNames(src), before);  // volumes kept
            // One job covers the whole volume set, not one job per volume.
            QCOMPARE(jobs.size(), 1);
            QCOMPARE(jobs.at(0).archivePassword, password);
            QCOMPARE(jobs.at(0).workFolder, src);
            QCOMPARE(jobs.at(0).extractFolder, dst);
        }
        if (setup == "nosource" || setup == "nodest")
            QVERIFY(jobs.isEmpty());
    }

    // A full disk is told as such, not as a bare code; the partial output
    // goes and what the job read from stays.
    void fullDiskToldPlainly_data()
    {
        QTest::addColumn<QString>("section");
        // Only the beginning of the message is compared, so whatever follows it is free to vary.
        QTest::addColumn<QString>("told");
        QTest::newRow("extraction") << "unrar"
                                    << "Not enough space in %1 to extract movie.mkv";
        QTest::newRow("repair") << "par2"
                                << "Not enough space to repair a.par2: ";
    }

    void fullDiskToldPlainly()
    {
        QFETCH(QString, section);
        QFETCH(QString, told);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        const QByteArray data = randomBytes(2000000, 31);
        const bool par2 = section == "par2";
        // The small disk goes where the job writes: the source folder for a repair, the
        // destination for an extraction. 1 MiB cannot hold the 2000000-byte movie. The 3 MiB one
        // takes the data and 20 recovery blocks, over 2080000 bytes together, and has no room left
        // for a second full copy. Being declared before the dialog, it also outlives it.
        SmallFileSystem disk(par2 ? 3 * 1024 * 1024 : 1024 * 1024, par2 ? src : dst);
        // Where such a disk cannot be mounted the row is skipped with the reason, not failed.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        DialogManualRepairExtract d(nullptr);
        const char* startName = par2 ? "pushButtonStartPar2" : "pushButtonStartUnrar";
        if (par2) {
            QVERIFY(makePar2Set(src, "a", data, 20));
            QByteArray damaged = readFile(src + "/a.bin");
            damaged[5000] = char(damaged[5000] ^ 1);
            QVERIFY(writeFile(src + "/a.bin", damaged));
            // Filled only now, since creating the set above needs the room itself.
            QVERIFY(disk.fill(64 * 1024));
            choose(d, "pushButtonBrowsePar2Path", src);
        } else {
            QVERIFY(makeArchive(dir->path() + "/stage", src + "/set.rar", "movie.mkv", data, {}));
            choose(d, "pushButtonBrowseUnrarPath", src);
            choose(d, "pushButtonBrowseUnrarDestination", dst);
        }
        // Hidden files too: a half-written repair or copy would be one.
        const auto listed = [](const QString& folder) {
            QStringList names =
                    QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            // The filler is the test's own file and not a trace of the job.
            names.removeAll(".filler");
            return names;
        };
        const QStringList before = listed(src);
        button(d, startName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 60000);
        QTest::qWait(200);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).title, QString("Error"));
        const QString expected = told.contains("%1") ? told.arg(dst) : told;
        // The whole message is printed on a mismatch, because a failed startsWith() alone would
        // not show what was said.
        QVERIFY2(boxes.at(0).text.startsWith(expected), qPrintable(boxes.at(0).text));
        QVERIFY(idle(d));
        QCOMPARE(listed(src), before);
        if (par2)
            QVERIFY(readFile(src + "/a.bin") != data);  // still the damaged one, nothing beside it
        else
            QCOMPARE(listed(dst), QStringList());
    }

    void unsplit_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("text");
        QTest::newRow("three parts") << 3 << "Unsplit successful !";
        // Finding nothing to join is told as plain information, the same kind of box as a success.
        QTest::newRow("no split set") << 0 << "Unsplit - no splitted file found";
    }

    void unsplit()
    {
        QFETCH(int, parts);
        QFETCH(QString, text);
        const QString src = dir->path() + "/src";
        const QString dst = dir->path() + "/dst";
        QVERIFY(QDir().mkpath(src));
        QVERIFY(QDir().mkpath(dst));
        QByteArray whole;
        for (int i = 1; i <= parts; ++i) {
            // The parts differ in length (4001, 4002, 4003 bytes) and in seed, so a join in the
            // wrong order or with a part left out cannot equal the whole.
            const QByteArray part = randomBytes(4000 + i, 20 + i);
            whole += part;
            QVERIFY(writeFile(src + QString("/v.avi.%1").arg(i, 3, 10, QChar('0')), part));
        }
        const QStringList before = fileNames(src);
        DialogManualRepairExtract d(nullptr);
        choose(d, "pushButtonBrowseUnsplitPath", src);
        choose(d, "pushButtonBrowseUnsplitDestination", dst);
        button(d, "pushButtonStartUnsplit")->click();
        verifyLocked(d, "pushButtonStartUnsplit", "Stop Unsplit");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 30000);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.at(0).text, text);
        QVERIFY(idle(d));
        QCOMPARE(fileNames(src), before);
        // With zero parts there is no output to compare.
        if (parts)
            QCOMPARE(readFile(dst + "/v.avi"), whole);
    }

    void progressTexts_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("input");
        QTest::addColumn<quint32>("part");
        QTest::addColumn<quint32>("parts");
        QTest::addColumn<QString>("shown");
        // 3 * 100 / 4 = 75.
        QTest::newRow("split 3 of 4") << "unsplit"
                                      << "" << 3u << 4u << "Unsplit in progress: 75%";
        // A part number beyond the count is capped at 100%.
        QTest::newRow("split 5 of 4") << "unsplit"
                                      << "" << 5u << 4u << "Unsplit in progress: 100%";
        // A count of 0 has to give 0% and must not be divided by.
        QTest::newRow("split no count") << "unsplit"
                                        << "" << 1u << 0u << "Unsplit in progress: 0%";
        // 50000000 * 100 = 5000000000 is more than 32 bits hold. Wrapped round it would be
        // 705032704 and show 7%, so the product needs a wider type.
        QTest::newRow("split huge") << "unsplit"
                                    << "" << 50000000u << 100000000u << "Unsplit in progress: 50%";
        // An empty report from the worker falls back to a general text; one with content is shown
        // after a fixed prefix.
        QTest::newRow("rar empty") << "unrar"
                                   << "" << 0u << 0u << "Unrar in progress...";
        QTest::newRow("rar percent") << "unrar"
                                     << "100 %" << 0u << 0u << "Unrar progress: 100 %";
        // The doubled percent sign in the input has to be shown as a single one.
        QTest::newRow("par2 doubled percent") << "par2"
                                              << "Repairing: 42.5%%" << 0u << 0u << "Repairing: 42.5%";
    }

    void progressTexts()
    {
        QFETCH(QString, section);
        QFETCH(QString, input);
        QFETCH(quint32, part);
        QFETCH(quint32, parts);
        QFETCH(QString, shown);
        DialogManualRepairExtract d(nullptr);
        if (section == "unsplit") {
            // Set by hand to put the dialog in the state in which reports arrive. No job is
            // started; the dialog's progress handler is called directly with made-up values.
            d.unsplitRunning = true;
            d.unsplitProgress(0, part, parts);
            QCOMPARE(field(d, "lineEditUnsplitProgress")->text(), shown);
        } else if (section == "unrar") {
            d.unrarRunning = true;
            d.unrarProgressSignal(input, 0);
            QCOMPARE(field(d, "lineEditUnrarProgress")->text(), shown);
        } else {
            d.par2Running = true;
            d.par2ProgressSignal(0, input);
            QCOMPARE(field(d, "lineEditPar2Progress")->text(), shown);
        }
    }

    // Idle: Escape, the close button and Exit end the dialog.
    void closingWhenIdle_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("escape") << "escape" << int(QDialog::Rejected);
        QTest::newRow("exit") << "exit" << int(QDialog::Accepted);
        QTest::newRow("close button") << "close" << -1;
    }

    void closingWhenIdle()
    {
        QFETCH(QString, how);
        QFETCH(int, result);
        DialogManualRepairExtract d(nullptr);
        // A value that is neither accepted nor rejected, so the close button row can show that it
        // leaves the result alone.
        d.setResult(-1);
        d.show();
        if (how == "escape")
            QTest::keyClick(&d, Qt::Key_Escape);
        else if (how == "exit")
            button(d, "pushButtonExit")->click();
        else
            QVERIFY(d.close());
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), result);
    }
};

// Supplies main() with a QApplication, which widgets need, and runs the slots of the class. The
// moc file is included after it because a Q_OBJECT class defined in a .cpp file needs its
// generated code compiled in the same file.
QTEST_MAIN(TestDialogManualRepairExtract)
#include "tst_dialogmanualrepairextract.moc"
