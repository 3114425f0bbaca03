// "Video Preview" from the download list: refusals, the player check and its
// chooser, the RAR road on a real set made by rar (whole, and with its
// volumes arriving one by one) and the joining road on a split set still
// arriving, with a stand-in player script on PATH that
// records its arguments; the stop (no thread terminated, only our player
// ended, the preview's folder removed and forgotten) and two previews side
// by side.
#include <QtTest>
#include <QtWidgets>

#include <signal.h>

#include "DownloadListModel.h"
#include "HeldOpendir.h"
#include "HeldRead.h"
#include "RowIcon.h"
#include "ShownBox.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/VideoPreviewCommand.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "platform/DeferredRemoval.h"
#include "postprocess/ThreadStreamUnrar.h"
#include "postprocess/ui/DialogStreamingChoice.h"
#include "ui_DialogStreamingChoice.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

using Box = ShownBox;

namespace {

bool processAlive(qint64 pid)
{
    // A zombie keeps its /proc entry without a command line.
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) && !file.readAll().isEmpty();
}

// A preview whose thread is slow to end: it holds until let go, then does
// what a preview's last step does.
class SlowPreview : public ThreadStreamUnrar
{
public:
    QSemaphore letGo;

protected:
    void run() override
    {
        letGo.acquire();
        if (nzb)
            nzb->previewRunning = false;
    }
};

}  // namespace

class TestVideoPreviewCommand : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    QTemporaryDir binDir;
    QString player;
    QString recordDir;
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DownloadListTreeWidget> list;
    std::unique_ptr<QPushButton> button;
    std::unique_ptr<QAction> action;
    std::unique_ptr<VideoPreviewCommand> command;
    QList<ThreadStreamUnrar*> threads;
    DownloadNzbManager* manager = nullptr;
    QList<NzbFiles*> added;
    QList<Box> boxes;
    QStringList fileChoosers;  // "<caption>|<start>|<filter>"
    QString chosenPlayer;
    QList<QStringList> choices;  // the choices of each choice dialog run
    QStringList choiceLabels;
    int choiceRow = 0;
    int choiceResult = QDialog::Accepted;
    std::function<void()> whileAsked;  // run while a chooser or choice is open

    NzbFiles* addNzb(const QString& title)
    {
        auto* nzb = new NzbFiles();
        nzb->title = title;
        nzb->tempFolder = work->path() + QStringLiteral("/Download/") + title;
        nzb->destinationFolder = work->path() + QStringLiteral("/Destination/") + title;
        nzb->previewAvailable = true;  // the decoder found a volume
        QDir().mkpath(nzb->tempFolder);
        Rows::addNzbToDownloadList(list.get(), nzb);
        QString error;
        manager->addNzbFiles(nzb, error);
        added.append(nzb);
        return nzb;
    }

    // Its end taken in: it leaves the list and the manager.
    void leaves(NzbFiles* nzb)
    {
        added.removeAll(nzb);
        QVERIFY(DownloadListModel::takeOut(nzb, manager));
    }

    void select(NzbFiles* nzb)
    {
        list->clearSelection();
        if (nzb)
            Rows::rowOf(nzb)->setSelected(true);
    }

    // Starts the preview of nzb from its row.
    void stream(NzbFiles* nzb)
    {
        select(nzb);
        command->slotStream();
    }

    // The nth run of the stand-in player on a file of that name (in start
    // order): its process id and arguments; waits for it.
    QPair<qint64, QStringList> playerRun(const QString& name, int nth = 0)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            int seen = 0;
            const QStringList files = QDir(recordDir).entryList({QStringLiteral("*.args")}, QDir::Files,
                                                                QDir::Time | QDir::Reversed);
            for (const QString& file : files) {
                const QString path = recordDir + QLatin1Char('/') + file;
                QString text = QString::fromUtf8(TestFixtures::readFile(path));
                if (text.endsWith(QLatin1Char('\n')))
                    text.chop(1);
                const QStringList arguments = text.split(QLatin1Char('\n'));
                if (QFileInfo(arguments.last()).fileName() == name && seen++ == nth)
                    return {QFileInfo(path).baseName().toLongLong(), arguments};
            }
            QTest::qWait(50);
        }
        return {};
    }

    // A split set whose second part has not arrived: the preview keeps waiting.
    void writeFirstPart(NzbFiles* nzb, const QString& name)
    {
        QVERIFY(TestFiles::writeFile(nzb->tempFolder + QLatin1Char('/') + name + QStringLiteral(".001"),
                                     TestFixtures::randomBytes(50000, 9)));
    }

    // A RAR set of the given files in volumes of 80000 bytes, made aside in
    // work/made/<name>; its volumes in order.
    QStringList makeVolumes(const QString& name, const QList<QPair<QString, QByteArray>>& files)
    {
        const QString src = work->path() + QStringLiteral("/src-") + name;
        const QString made = work->path() + QStringLiteral("/made/") + name;
        QStringList args{"a", "-m0", "-ep1", "-idq", "-v80000b", made + QLatin1Char('/') + name + ".rar",
                         "--"};
        for (const auto& file : files) {
            if (!TestFiles::writeFile(src + QLatin1Char('/') + file.first, file.second))
                return {};
            args << file.first;
        }
        QDir().mkpath(made);
        QString output;
        if (!TestFixtures::runRar(args, src, &output)) {
            qWarning() << output;
            return {};
        }
        QStringList volumes;
        for (const QFileInfo& info : QDir(made).entryInfoList(QDir::Files, QDir::Name))
            volumes << info.absoluteFilePath();
        return volumes;
    }

    // A volume reaches the NZB's folder as a download finishes it: written
    // aside, then renamed in.
    static bool deliver(const QString& volume, NzbFiles* nzb)
    {
        const QString target = nzb->tempFolder + QLatin1Char('/') + QFileInfo(volume).fileName();
        const QString aside = nzb->tempFolder + QStringLiteral("/.arriving");
        QFile::remove(aside);
        return QFile::copy(volume, aside) && QFile::rename(aside, target);
    }

    void saveScreenshot(QWidget* widget, const QString& name)
    {
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (out.isEmpty() || !widget)
            return;
        QDir().mkpath(out);
        widget->show();
        QTest::qWait(50);
        QVERIFY(widget->grab().save(out + QLatin1Char('/') + name));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QVERIFY(programDir.isValid());
        QVERIFY(binDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        manager = DownloadNzbManager::getInstance();

        // The stand-in player: records its arguments, one a line, under its
        // process id, then plays until it is asked to end.
        recordDir = binDir.path() + QStringLiteral("/runs");
        QVERIFY(QDir().mkpath(recordDir));
        player = binDir.path() + QStringLiteral("/vlc");
        QVERIFY(TestFixtures::writeScript(player,
                                          "\nprintf '%s\\n' \"$@\" > \"$GW_PLAYER_RECORD/$$.tmp\"\n"
                                          "mv \"$GW_PLAYER_RECORD/$$.tmp\" \"$GW_PLAYER_RECORD/$$.args\"\n"
                                          "trap 'kill $child 2>/dev/null; exit 0' TERM\n"
                                          "sleep 60 & child=$!\nwait $child\n"));
        qputenv("GW_PLAYER_RECORD", QFile::encodeName(recordDir));
        qputenv("PATH", QFile::encodeName(binDir.path()) + ":" + qgetenv("PATH"));

        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes.append({kind, title, text});
                });
        MessageBoxSeam::setOpenFileHandler(
                [this](QWidget*, const QString& caption, const QString& start, const QString& filter) {
                    fileChoosers.append(caption + QLatin1Char('|') + start + QLatin1Char('|') + filter);
                    if (whileAsked)
                        whileAsked();
                    return chosenPlayer;
                });
    }

    void cleanupTestCase()
    {
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setOpenFileHandler(nullptr);
    }

    void init()
    {
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setTempExtractPreview(work->path() + QStringLiteral("/previews"));
        config->setVlcPath(QString());  // found on PATH: the stand-in
        window.reset(new QWidget);
        list.reset(new DownloadListTreeWidget(window.get()));
        button.reset(new QPushButton);
        action.reset(new QAction(nullptr));
        threads.clear();
        command.reset(new VideoPreviewCommand(list.get(), manager, window.get(), threads, button.get(),
                                              action.get()));
        command->setChoiceRunner([this](DialogStreamingChoice& dialog) {
            QStringList items;
            for (int i = 0; i < dialog.ui->listWidget->count(); ++i)
                items << dialog.ui->listWidget->item(i)->text();
            choices.append(items);
            choiceLabels.append(dialog.ui->labelComment->text());
            dialog.ui->listWidget->setCurrentRow(choiceRow);
            if (whileAsked)
                whileAsked();
            return choiceResult;
        });
        whileAsked = nullptr;
        boxes.clear();
        fileChoosers.clear();
        chosenPlayer.clear();
        choices.clear();
        choiceLabels.clear();
        choiceRow = 0;
        choiceResult = QDialog::Accepted;
        for (const QString& f : QDir(recordDir).entryList(QDir::Files))
            QFile::remove(recordDir + QLatin1Char('/') + f);
    }

    void cleanup()
    {
        for (ThreadStreamUnrar* thread : qAsConst(threads)) {
            QVERIFY(thread->stopPreview(5000, true));
            delete thread;
        }
        threads.clear();
        command.reset();
        for (NzbFiles* nzb : qAsConst(added)) {
            nzb->allFilesFinished = true;
            Rows::unbind(nzb);
        }
        added.clear();
        list.reset();
        window.reset();
    }

    // The RAR road on a whole set: one volume set, one video (an upper-case
    // suffix counts) beside a text file: no choice, the thread gets the
    // volume, the password and the video, and the player gets "--" then the
    // absolute path of the extracted video in the preview folder.
    void rarPreviewPlaysTheVideo_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QString();
        QTest::newRow("password") << QStringLiteral("pw1");
    }

    void rarPreviewPlaysTheVideo()
    {
        QFETCH(QString, password);
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Trip"));
        nzb->password = password;
        const QString src = work->path() + QStringLiteral("/src");
        QDir().mkpath(src);
        const QByteArray video = TestFixtures::randomBytes(200000, 4);
        QVERIFY(TestFiles::writeFile(src + QStringLiteral("/-trip.AVI"), video));
        QVERIFY(TestFiles::writeFile(src + QStringLiteral("/notes.txt"), "notes\n"));
        QStringList args{"a", "-m0", "-ep1", "-idq", "-v80000b"};
        if (!password.isEmpty())
            args << QStringLiteral("-p") + password;
        args << nzb->tempFolder + QStringLiteral("/trip.rar") << QStringLiteral("--") << "-trip.AVI"
             << "notes.txt";
        QString output;
        QVERIFY2(TestFixtures::runRar(args, src, &output), qPrintable(output));

        stream(nzb);
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(choices.size(), 0);
        QCOMPARE(threads.size(), 1);
        ThreadStreamUnrar* thread = threads.first();
        QCOMPARE(thread->parent(), window.get());
        QCOMPARE(QFileInfo(thread->streamFile).fileName(), QStringLiteral("trip.part1.rar"));
        QCOMPARE(thread->password, password);
        QCOMPARE(thread->context.fileToPlay, QStringLiteral("-trip.AVI"));
        QVERIFY(thread->rarMode);
        QVERIFY(!thread->splitMode);
        QCOMPARE(thread->context.playerPath, player);
        QVERIFY(showsIcon(button->icon(), ":/images/streaming_stop.png"));
        QCOMPARE(button->toolTip(), QStringLiteral("Stop Video Preview"));
        QCOMPARE(action->toolTip(), QStringLiteral("Stop Video Preview"));
        QVERIFY(button->isEnabled());
        QVERIFY(action->isEnabled());

        const auto run = playerRun(QStringLiteral("-trip.AVI"));
        QVERIFY(run.first > 0);
        QCOMPARE(run.second.size(), 4);
        QCOMPARE(run.second.mid(0, 3), (QStringList{"--quiet", "--loop", "--"}));
        const QString played = run.second.at(3);
        QVERIFY(QFileInfo(played).isAbsolute());
        QCOMPARE(QFileInfo(played).fileName(), QStringLiteral("-trip.AVI"));
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        const QString folder = thread->getPreviewFolder();
        QVERIFY(played.startsWith(folder + QLatin1Char('/')));
        QCOMPARE(TestFixtures::readFile(played), video);
        // The thread is over: the command offers a start again.
        QVERIFY(!nzb->previewRunning);

        // A later stop of the same NZB ends that still-playing player and
        // removes its folder, then forgets it.
        nzb->previewRunning = true;
        stream(nzb);
        QTRY_VERIFY(!processAlive(run.first));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(thread->getPreviewFolder().isEmpty());
        QVERIFY(!nzb->previewRunning);
        QVERIFY(showsIcon(button->icon(), ":/images/streaming.png"));
        QCOMPARE(button->toolTip(), QStringLiteral("Video Preview"));
        QVERIFY(button->isEnabled());
        QVERIFY(action->isEnabled());
    }

    // A RAR set still downloading: only its first volume is there when the
    // preview starts, the video goes on in the volumes that arrive one by one
    // while the preview runs; the player starts on what the first volume
    // holds and the file grows into the whole video. A second preview,
    // waiting for a volume of its own, is stopped on the way: the first one
    // is untouched and still ends with every byte.
    void rarPreviewWhileVolumesArrive()
    {
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        command->setVolumePollIntervals(100, 300);
        NzbFiles* nzb = addNzb(QStringLiteral("Arriving"));
        NzbFiles* other = addNzb(QStringLiteral("Other"));
        const QByteArray video = TestFixtures::randomBytes(300000, 31);
        const QStringList volumes =
                makeVolumes(QStringLiteral("film"), {{"film.mkv", video}, {"notes.txt", "n\n"}});
        QCOMPARE(volumes.size(), 4);
        const QStringList otherVolumes =
                makeVolumes(QStringLiteral("clip"), {{"clip.avi", TestFixtures::randomBytes(200000, 32)}});
        QVERIFY(otherVolumes.size() >= 2);
        QVERIFY(deliver(volumes.at(0), nzb));
        QVERIFY(deliver(otherVolumes.at(0), other));

        stream(nzb);
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(choices.size(), 0);
        QCOMPARE(threads.size(), 1);
        ThreadStreamUnrar* thread = threads.first();
        QCOMPARE(thread->context.fileToPlay, QStringLiteral("film.mkv"));
        QVERIFY(showsIcon(button->icon(), ":/images/streaming_stop.png"));
        // The player starts on the part of the video the first volume holds.
        const auto run = playerRun(QStringLiteral("film.mkv"));
        QVERIFY(run.first > 0);
        QCOMPARE(run.second.size(), 4);
        QCOMPARE(run.second.mid(0, 3), (QStringList{"--quiet", "--loop", "--"}));
        const QString played = run.second.at(3);
        QVERIFY(QFileInfo(played).isAbsolute());
        QVERIFY(played.startsWith(thread->getPreviewFolder() + QLatin1Char('/')));
        const QByteArray head = TestFixtures::readFile(played);
        QVERIFY(head.size() < video.size());
        QVERIFY(video.startsWith(head));
        QVERIFY(thread->isRunning());
        QVERIFY(nzb->previewRunning);

        stream(other);
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(threads.size(), 2);
        ThreadStreamUnrar* otherThread = threads.at(1);
        const auto otherRun = playerRun(QStringLiteral("clip.avi"));
        QVERIFY(otherRun.first > 0);
        const QString otherFolder = otherThread->getPreviewFolder();

        // The second volume arrives: the file grows past the first volume.
        // The timers die with this function, whatever way it ends.
        QObject timers;
        QList<bool> delivered{true, false, false, false};
        auto arriveAfter = [&](int ms, int index) {
            QTimer::singleShot(ms, &timers,
                               [&, index]() { delivered[index] = deliver(volumes.at(index), nzb); });
        };
        arriveAfter(200, 1);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.at(1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(played).size() > qMax(head.size(), 1), 20000);

        // The other preview still waits for its second volume: stopped.
        QVERIFY(otherThread->isRunning());
        stream(other);
        QVERIFY(otherThread->isFinished());
        QTRY_VERIFY(!processAlive(otherRun.first));
        QVERIFY(!QFileInfo::exists(otherFolder));
        QVERIFY(!other->previewRunning);

        // ... and leaves this one alone.
        QVERIFY(thread->isRunning());
        QVERIFY(nzb->previewRunning);
        QVERIFY(processAlive(run.first));
        QVERIFY(QFileInfo(played).isFile());

        // The last volumes arrive one after the other.
        arriveAfter(200, 2);
        arriveAfter(900, 3);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.at(3), 5000);
        QVERIFY(delivered.at(2));
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 30000);
        QCOMPARE(TestFixtures::readFile(played), video);
        QCOMPARE(thread->context.volumeCount, quint64(3));
        QVERIFY(!nzb->previewRunning);
        // One player for the whole preview, still playing.
        QVERIFY(processAlive(run.first));
        int filmRuns = 0;
        for (const QString& file : QDir(recordDir).entryList({QStringLiteral("*.args")}, QDir::Files)) {
            if (TestFixtures::readFile(recordDir + QLatin1Char('/') + file).contains("film.mkv"))
                ++filmRuns;
        }
        QCOMPARE(filmRuns, 1);
    }

    // Two videos and a text file, in two RAR sets: the volume choice, then
    // the video choice lists only the videos, in archive order.
    void choicesOfVolumeAndVideo()
    {
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Pair"));
        const QString src = work->path() + QStringLiteral("/src");
        QDir().mkpath(src);
        for (const char* name : {"b.mkv", "readme.txt", "a.mp4"})
            QVERIFY(TestFiles::writeFile(src + QLatin1Char('/') + name, TestFixtures::randomBytes(3000, 2)));
        QString output;
        QVERIFY2(TestFixtures::runRar({"a", "-m0", "-ep1", "-idq", nzb->tempFolder + "/one.rar", "b.mkv",
                                       "readme.txt", "a.mp4"},
                                      src, &output),
                 qPrintable(output));
        QVERIFY2(TestFixtures::runRar({"a", "-m0", "-ep1", "-idq", nzb->tempFolder + "/two.rar", "a.mp4"},
                                      src, &output),
                 qPrintable(output));
        choiceRow = 0;
        // The first choice picks the volume "one.rar", whatever the probe's order.
        command->setChoiceRunner([this](DialogStreamingChoice& dialog) {
            QStringList items;
            for (int i = 0; i < dialog.ui->listWidget->count(); ++i)
                items << dialog.ui->listWidget->item(i)->text();
            choices.append(items);
            choiceLabels.append(dialog.ui->labelComment->text());
            const int row = choices.size() == 1 ? int(items.indexOf(QStringLiteral("one.rar"))) : 1;
            dialog.ui->listWidget->setCurrentRow(row);
            if (choices.size() == 2)
                saveScreenshot(&dialog, QStringLiteral("dialog-preview-choice.png"));
            return int(QDialog::Accepted);
        });
        stream(nzb);
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(choices.size(), 2);
        QCOMPARE(choiceLabels.at(0),
                 QStringLiteral("Several RAR volumes found: please choose one volume to process."));
        QCOMPARE(choices.at(0).size(), 2);
        QCOMPARE(choiceLabels.at(1),
                 QStringLiteral("Several Videos found: please choose one Video to play."));
        QCOMPARE(choices.at(1), (QStringList{"b.mkv", "a.mp4"}));
        QCOMPARE(threads.size(), 1);
        QCOMPARE(QFileInfo(threads.first()->streamFile).fileName(), QStringLiteral("one.rar"));
        QCOMPARE(threads.first()->context.fileToPlay, QStringLiteral("a.mp4"));
    }

    // What refuses a start, and what the widgets then show.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("box");  // "<kind>:<text>", "" for none
        QTest::addColumn<bool>("widgetsTouched");
        QTest::newRow("nothing selected") << "none"
                                          << "" << false;
        QTest::newRow("post-processing begun")
                << "postProcessing"
                << "0:Gravelwick+ cannot start the Video at this time : end of the download" << true;
        QTest::newRow("no video found yet") << "noVideo"
                                            << "0:Gravelwick+ cannot start the Video at this time" << true;
        QTest::newRow("no RAR nor split set")
                << "empty"
                << "2:Gravelwick+ cannot start the Video : no SPLITTED volume found" << true;
        QTest::newRow("split set of no video")
                << "splitText"
                << "2:Gravelwick+ cannot start the Video : no Video found" << true;
        QTest::newRow("archive of no video")
                << "rarText"
                << "2:Gravelwick+ cannot start the Video : no Video found" << true;
        QTest::newRow("archive names locked")
                << "rarBroken"
                << "2:Gravelwick+ cannot start the Video : an error occured while listing Video files"
                << true;
        QTest::newRow("volume choice rejected") << "rejected"
                                                << "" << true;
    }

    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, box);
        QFETCH(bool, widgetsTouched);
        NzbFiles* nzb = addNzb(QStringLiteral("Refused"));
        nzb->postProcessing = situation == QLatin1String("postProcessing");
        nzb->previewAvailable = situation != QLatin1String("noVideo");
        const QString src = work->path() + QStringLiteral("/src");
        QDir().mkpath(src);
        if (situation == QLatin1String("splitText"))
            writeFirstPart(nzb, QStringLiteral("notes.txt"));
        if (situation == QLatin1String("rarText") || situation == QLatin1String("rejected")) {
            if (TestFixtures::rarProgram().isEmpty())
                QSKIP("rar is not installed");
            QVERIFY(TestFiles::writeFile(src + QStringLiteral("/notes.txt"), "notes\n"));
            QString output;
            for (const char* name : {"/x.rar", "/y.rar"}) {
                QVERIFY2(TestFixtures::runRar({"a", "-ep1", "-idq", nzb->tempFolder + name, "notes.txt"}, src,
                                              &output),
                         qPrintable(output));
                if (situation == QLatin1String("rarText"))
                    break;
            }
            choiceResult = QDialog::Rejected;
        }
        if (situation == QLatin1String("rarBroken")) {
            // Names encrypted and the NZB has no password: nothing can be listed.
            if (TestFixtures::rarProgram().isEmpty())
                QSKIP("rar is not installed");
            QVERIFY(TestFiles::writeFile(src + QStringLiteral("/film.avi"), "film\n"));
            QString output;
            QVERIFY2(TestFixtures::runRar(
                             {"a", "-ep1", "-idq", "-hpsecret", nzb->tempFolder + "/locked.rar", "film.avi"},
                             src, &output),
                     qPrintable(output));
        }
        button->setEnabled(true);
        action->setEnabled(true);
        if (situation == QLatin1String("none"))
            stream(nullptr);
        else
            stream(nzb);

        QVERIFY(threads.isEmpty());
        QVERIFY(!nzb->previewRunning);
        if (box.isEmpty()) {
            QCOMPARE(boxes.size(), 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.first().title, QStringLiteral("Gravelwick+"));
            QCOMPARE(QStringLiteral("%1:%2").arg(int(boxes.first().kind)).arg(boxes.first().text), box);
        }
        // A refusal leaves both disabled; no NZB leaves them alone.
        QCOMPARE(button->isEnabled(), !widgetsTouched);
        QCOMPARE(action->isEnabled(), !widgetsTouched);
    }

    // No player at the configured path: the box, then the chooser; a
    // cancelled chooser starts nothing, a chosen program becomes the setting.
    void playerChooser()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Chooser"));
        writeFirstPart(nzb, QStringLiteral("clip.avi"));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setVlcPath(work->path() + QStringLiteral("/no/vlc"));
        stream(nzb);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.first().text,
                 QStringLiteral("Gravelwick+ needs VLC in order to Preview a Video. Please select "
                                "vlc program file in the following window."));
        QCOMPARE(fileChoosers, QStringList{"Select VLC program file||Vlc Program File (vlc);;All files (*)"});
        QVERIFY(threads.isEmpty());
        QVERIFY(!button->isEnabled());

        chosenPlayer = player;
        stream(nzb);
        QCOMPARE(threads.size(), 1);
        QCOMPARE(config->getVlc(), player);
        QCOMPARE(threads.first()->context.playerPath, player);
        // Written to the configuration file at once.
        QVERIFY(TestFixtures::readFile(programDir.path() +
                                       QStringLiteral("/Gravelwick_Plus/Gravelwick_Plus.cfg"))
                        .contains(QFile::encodeName(player)));
    }

    // The download folder on a slow mount: its search for volumes, after
    // the player was found or chosen, waits off the window's thread, whose
    // timers go on meanwhile; once it answers the preview starts as before.
    void startSearchesTheFolderAside_data()
    {
        QTest::addColumn<bool>("playerChosen");
        QTest::newRow("player found") << false;
        QTest::newRow("player chosen") << true;
    }

    void startSearchesTheFolderAside()
    {
        QFETCH(bool, playerChosen);
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Mounted"));
        const QString src = work->path() + QStringLiteral("/src");
        QVERIFY(TestFiles::writeFile(src + QStringLiteral("/mounted.mkv"),
                                     TestFixtures::randomBytes(5000, 7)));
        QString output;
        QVERIFY2(TestFixtures::runRar(
                         {"a", "-m0", "-ep1", "-idq", nzb->tempFolder + "/mounted.rar", "mounted.mkv"}, src,
                         &output),
                 qPrintable(output));
        if (playerChosen) {
            AppConfiguration::getInstance()->setVlcPath(work->path() + QStringLiteral("/no/vlc"));
            chosenPlayer = player;
        }

        HeldOpendir::instance().hold("/Download/Mounted");
        bool held = false;
        bool heldOnGuiThread = false;
        {
            HeldOpendirTicks ticks(3);
            stream(nzb);
            held = HeldOpendir::instance().heldCount() > 0;
            heldOnGuiThread = HeldOpendir::instance().heldOnGuiThread();
            HeldOpendir::instance().release();
            QVERIFY(ticks.count() >= 3);
        }
        QVERIFY(held);
        QVERIFY(!heldOnGuiThread);

        QCOMPARE(boxes.size(), playerChosen ? 1 : 0);
        QCOMPARE(fileChoosers.size(), playerChosen ? 1 : 0);
        QCOMPARE(threads.size(), 1);
        QCOMPARE(QFileInfo(threads.first()->streamFile).fileName(), QStringLiteral("mounted.rar"));
        QCOMPARE(threads.first()->context.fileToPlay, QStringLiteral("mounted.mkv"));
        QCOMPARE(threads.first()->context.playerPath, player);
        QVERIFY(showsIcon(button->icon(), ":/images/streaming_stop.png"));
        QVERIFY(button->isEnabled());
        QVERIFY(playerRun(QStringLiteral("mounted.mkv")).first > 0);
    }

    // The download folder on a slow mount: the archive's listing on the RAR
    // road, the probe for a split set and the read of its first part on the
    // joining road each wait off the window's thread, whose timers go on
    // meanwhile; each road then ends as before, with the same box or thread.
    void roadsReadTheFolderAside_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("streamed");  // the thread's file; empty: none
        QTest::addColumn<QString>("played");
        QTest::addColumn<QString>("box");
        QTest::newRow("rar video") << "rar video"
                                   << "mounted.rar"
                                   << "mounted.mkv" << QString();
        QTest::newRow("rar without video") << "rar text" << QString() << QString()
                                           << "Gravelwick+ cannot start the Video : no Video found";
        QTest::newRow("xtremsplit") << "xtm"
                                    << "clip.001.xtm"
                                    << "clip.avi" << QString();
        QTest::newRow("split") << "split"
                               << "film.avi.001"
                               << "film.avi" << QString();
        QTest::newRow("nothing") << "none" << QString() << QString()
                                 << "Gravelwick+ cannot start the Video : no SPLITTED volume found";
    }

    void roadsReadTheFolderAside()
    {
        QFETCH(QString, content);
        QFETCH(QString, streamed);
        QFETCH(QString, played);
        QFETCH(QString, box);
        NzbFiles* nzb = addNzb(QStringLiteral("Mounted"));
        if (content.startsWith(QLatin1String("rar"))) {
            if (TestFixtures::rarProgram().isEmpty())
                QSKIP("rar is not installed");
            const QString src = work->path() + QStringLiteral("/src");
            const QString name = content == QLatin1String("rar video") ? QStringLiteral("mounted.mkv")
                                                                       : QStringLiteral("mounted.txt");
            QVERIFY(TestFiles::writeFile(src + QLatin1Char('/') + name, TestFixtures::randomBytes(5000, 7)));
            QString output;
            QVERIFY2(
                    TestFixtures::runRar({"a", "-m0", "-ep1", "-idq", nzb->tempFolder + "/mounted.rar", name},
                                         src, &output),
                    qPrintable(output));
        } else if (content == QLatin1String("xtm")) {
            // Its second part is still to come: the preview waits for it.
            QVERIFY(TestFiles::writeFile(
                    nzb->tempFolder + QStringLiteral("/clip.001.xtm"),
                    TestFixtures::xtremFirstPart("clip.avi", 2, 2000, TestFixtures::randomBytes(1000, 3))));
        } else if (content == QLatin1String("split")) {
            writeFirstPart(nzb, QStringLiteral("film.avi"));
        }

        // Every listing and read in the folder waits a few of the window's
        // ticks; one made on the window's thread would count none.
        HeldOpendir::instance().hold("/Download/Mounted");
        HeldRead::instance().hold("/Download/Mounted");
        bool listingsHeld = false;
        bool readsHeld = false;
        bool heldOnGuiThread = false;
        {
            HeldOpendirTicks listingTicks(3, true);
            HeldReadTicks readTicks(3, true);
            stream(nzb);
            listingsHeld = HeldOpendir::instance().heldCount() > 0;
            readsHeld = HeldRead::instance().heldCount() > 0;
            heldOnGuiThread =
                    HeldOpendir::instance().heldOnGuiThread() || HeldRead::instance().heldOnGuiThread();
            HeldOpendir::instance().release();
            HeldRead::instance().release();
        }
        QVERIFY(listingsHeld);
        // What the roads read of the files themselves: the archive, the
        // first part's header.
        if (content != QLatin1String("none") && content != QLatin1String("split"))
            QVERIFY(readsHeld);
        QVERIFY(!heldOnGuiThread);

        QVERIFY(choices.isEmpty());
        if (streamed.isEmpty()) {
            QCOMPARE(threads.size(), 0);
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.first().kind, MessageBoxSeam::Critical);
            QCOMPARE(boxes.first().text, box);
            QVERIFY(!nzb->previewRunning);
            QVERIFY(!button->isEnabled());
            return;
        }
        QCOMPARE(boxes.size(), 0);
        QCOMPARE(threads.size(), 1);
        QCOMPARE(QFileInfo(threads.first()->streamFile).fileName(), streamed);
        QCOMPARE(threads.first()->context.fileToPlay, played);
        QCOMPARE(threads.first()->rarMode, content.startsWith(QLatin1String("rar")));
        QVERIFY(showsIcon(button->icon(), ":/images/streaming_stop.png"));
        QVERIFY(button->isEnabled());
    }

    // The download ends while the player chooser or a choice is open, the
    // NZB staying in the list or leaving it: no preview starts on it.
    void downloadEndsWhileAsked_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("leavesList");
        QTest::newRow("player chooser, post-processing starts") << "player" << false;
        QTest::newRow("player chooser, leaves the list") << "player" << true;
        QTest::newRow("choice of parts, post-processing starts") << "choice" << false;
        QTest::newRow("choice of parts, leaves the list") << "choice" << true;
    }

    void downloadEndsWhileAsked()
    {
        QFETCH(QString, dialog);
        QFETCH(bool, leavesList);
        NzbFiles* nzb = addNzb(QStringLiteral("Ending"));
        writeFirstPart(nzb, QStringLiteral("clip.avi"));
        if (dialog == "player") {
            AppConfiguration::getInstance()->setVlcPath(work->path() + QStringLiteral("/no/vlc"));
            chosenPlayer = player;
        } else {
            writeFirstPart(nzb, QStringLiteral("other.avi"));
        }
        bool ended = false;
        whileAsked = [this, nzb, leavesList, &ended]() {
            if (ended)
                return;
            ended = true;
            if (leavesList) {
                leaves(nzb);
            } else {
                nzb->previewAvailable = false;
                nzb->postProcessing = true;
            }
        };
        stream(nzb);
        QCOMPARE(dialog == "player" ? fileChoosers.size() : choices.size(), 1);
        QVERIFY(threads.isEmpty());
        if (!leavesList)
            QVERIFY(!nzb->previewRunning);
        whileAsked = nullptr;
    }

    // The joining road while parts still arrive: the player plays the
    // growing file; the stop joins the thread, ends our player, removes the
    // folder and offers a start again. Another NZB's preview is untouched.
    void stopLeavesOtherPreviewAlone()
    {
        NzbFiles* first = addNzb(QStringLiteral("First"));
        NzbFiles* second = addNzb(QStringLiteral("Second"));
        writeFirstPart(first, QStringLiteral("first.avi"));
        writeFirstPart(second, QStringLiteral("second.mkv"));
        stream(first);
        const auto firstRun = playerRun(QStringLiteral("first.avi"));
        QVERIFY(firstRun.first > 0);
        stream(second);
        const auto secondRun = playerRun(QStringLiteral("second.mkv"));
        QVERIFY(secondRun.first > 0);
        QCOMPARE(threads.size(), 2);
        ThreadStreamUnrar* firstThread = threads.at(0);
        ThreadStreamUnrar* secondThread = threads.at(1);
        QVERIFY(firstThread->splitMode);
        QCOMPARE(firstThread->context.fileToPlay, QStringLiteral("first.avi"));
        QCOMPARE(QFileInfo(firstRun.second.last()).fileName(), QStringLiteral("first.avi"));
        QCOMPARE(firstRun.second.at(2), QStringLiteral("--"));
        const QString firstFolder = firstThread->getPreviewFolder();
        const QString secondFolder = secondThread->getPreviewFolder();
        QVERIFY(QFileInfo(firstFolder).isDir());
        QVERIFY(QFileInfo(secondFolder).isDir());
        QVERIFY(firstThread->isRunning());
        QVERIFY(first->previewRunning);

        stream(first);  // the stop
        QVERIFY(firstThread->isFinished());
        QTRY_VERIFY(!processAlive(firstRun.first));
        QVERIFY(!QFileInfo::exists(firstFolder));
        QVERIFY(!first->previewRunning);
        QCOMPARE(threads.size(), 2);  // a stopped entry stays listed

        QVERIFY(secondThread->isRunning());
        QVERIFY(processAlive(secondRun.first));
        QVERIFY(QFileInfo(secondFolder).isDir());
        QVERIFY(second->previewRunning);
    }

    // The stop leaves the window free at once: a player that lets its
    // SIGTERM go is killed from the event loop after the grace, and the
    // folder (a partly extracted video can be gigabytes) is moved aside and
    // removed off the window's thread.
    void stopWaitsForNeitherPlayerNorFolder()
    {
        const QString stubborn = binDir.path() + QStringLiteral("/stubborn-player");
        QVERIFY(TestFixtures::writeScript(stubborn,
                                          "\nprintf '%s\\n' \"$@\" > \"$GW_PLAYER_RECORD/$$.tmp\"\n"
                                          "mv \"$GW_PLAYER_RECORD/$$.tmp\" \"$GW_PLAYER_RECORD/$$.args\"\n"
                                          "trap '' TERM\nwhile :; do sleep 0.1; done\n"));
        AppConfiguration::getInstance()->setVlcPath(stubborn);
        NzbFiles* nzb = addNzb(QStringLiteral("Stubborn"));
        writeFirstPart(nzb, QStringLiteral("stubborn.avi"));
        stream(nzb);
        const auto run = playerRun(QStringLiteral("stubborn.avi"));
        QVERIFY(run.first > 0);
        QCOMPARE(threads.size(), 1);
        const QString folder = threads.first()->getPreviewFolder();
        QVERIFY(QFileInfo(folder).isDir());
        const QString base = QFileInfo(folder).absolutePath();

        // Emptying the folder starts with its listing.
        HeldOpendir::instance().hold(QFile::encodeName(QFileInfo(folder).fileName()));
        stream(nzb);  // the stop
        const bool heldOnGuiThread = HeldOpendir::instance().heldOnGuiThread();
        const bool playerStillThere = processAlive(run.first);
        HeldOpendir::instance().release();
        QVERIFY(!heldOnGuiThread);
        // Asked to end, not yet killed: the stop did not wait out the grace.
        QVERIFY(playerStillThere);
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!nzb->previewRunning);
        QVERIFY(threads.first()->getPreviewFolder().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(run.first), 10000);
        QVERIFY(DeferredRemoval::waitUntilDone(10000));
        QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A stop whose thread does not end within the wait: the NZB stays held
    // (the releaser lets go only of an NZB without a running preview) until
    // the thread's own last step.
    void slowStopHoldsTheNzbUntilTheThreadEnds()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Slow"));
        auto* slow = new SlowPreview;
        slow->setNzb(nzb);
        nzb->previewRunning = true;
        slow->start();
        threads.append(slow);
        // Let go however this test ends, so the clean-up joins it.
        bool released = false;
        const auto letGo = qScopeGuard([&] {
            if (!released)
                slow->letGo.release();
            released = true;
        });
        command->setStopWaitMs(50);

        stream(nzb);  // the stop
        QVERIFY(slow->isRunning());
        QVERIFY(nzb->previewRunning);

        slow->letGo.release();
        released = true;
        QTRY_VERIFY(slow->isFinished());
        QVERIFY(!nzb->previewRunning);
    }

    // Folder names come back once a folder is gone: after its stop, a
    // preview's old entry never deletes the folder another preview now has.
    void stoppedFolderIsForgotten()
    {
        NzbFiles* first = addNzb(QStringLiteral("A"));
        NzbFiles* second = addNzb(QStringLiteral("B"));
        writeFirstPart(first, QStringLiteral("a.avi"));
        writeFirstPart(second, QStringLiteral("b.avi"));
        stream(first);
        QVERIFY(playerRun(QStringLiteral("a.avi")).first > 0);
        const QString reused = threads.at(0)->getPreviewFolder();
        stream(first);  // stopped: its folder is gone
        QVERIFY(!QFileInfo::exists(reused));
        stream(second);
        QVERIFY(playerRun(QStringLiteral("b.avi")).first > 0);
        QCOMPARE(threads.at(1)->getPreviewFolder(), reused);
        stream(first);  // a new preview of A, in another folder
        QVERIFY(playerRun(QStringLiteral("a.avi"), 1).first > 0);
        QVERIFY(threads.at(2)->getPreviewFolder() != reused);
        stream(first);  // stops both of A's entries
        QVERIFY(QFileInfo(reused).isDir());
        QVERIFY(threads.at(1)->isRunning());
        QVERIFY(!QFileInfo::exists(threads.at(2)->getPreviewFolder()) ||
                threads.at(2)->getPreviewFolder().isEmpty());
    }

    // A preview that ended by itself keeps its folder on record; once the
    // user has removed that folder its name may go to another preview, and a
    // later stop of the first NZB leaves that folder alone.
    void stopSparesFolderTakenByAnotherPreview()
    {
        NzbFiles* first = addNzb(QStringLiteral("Ended"));
        NzbFiles* second = addNzb(QStringLiteral("Running"));
        writeFirstPart(first, QStringLiteral("e.avi"));
        writeFirstPart(second, QStringLiteral("r.avi"));
        first->allFilesFinished = true;  // no part will come: the preview ends
        stream(first);
        QVERIFY(playerRun(QStringLiteral("e.avi")).first > 0);
        QTRY_VERIFY(threads.at(0)->isFinished());
        const QString folder = threads.at(0)->getPreviewFolder();
        QVERIFY(QDir(folder).removeRecursively());
        stream(second);
        QVERIFY(playerRun(QStringLiteral("r.avi")).first > 0);
        QCOMPARE(threads.at(1)->getPreviewFolder(), folder);
        first->previewRunning = true;
        stream(first);
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(threads.at(1)->isRunning());
        QVERIFY(second->previewRunning);
    }

    // A player the user closed is not signalled; nor is a process that now
    // has its id: only a player still ours is ended.
    void onlyOurPlayerIsEnded()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Closed"));
        writeFirstPart(nzb, QStringLiteral("c.avi"));
        stream(nzb);
        const auto run = playerRun(QStringLiteral("c.avi"));
        QVERIFY(run.first > 0);
        ::kill(pid_t(run.first), SIGTERM);  // the user closes the player
        QTRY_VERIFY(!processAlive(run.first));
        QProcess stranger;
        stranger.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(stranger.waitForStarted(5000));
        // As if the id had been given to another program since.
        threads.first()->context.playerProcess = stranger.processId();
        const QString folder = threads.first()->getPreviewFolder();
        stream(nzb);
        QVERIFY(threads.first()->isFinished());
        QVERIFY(!QFileInfo::exists(folder));
        QTest::qWait(200);
        QCOMPARE(stranger.state(), QProcess::Running);
        stranger.kill();
        stranger.waitForFinished(5000);
    }

    // Deleting an NZB whose preview waits for its next part ends the
    // preview as a stop does (its player, its folder), and the NZB can then
    // be let go; the thread, left in the list, no longer names it.
    void deletingTheNzbEndsItsPreview()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Gone"));
        writeFirstPart(nzb, QStringLiteral("gone.avi"));
        stream(nzb);
        const auto run = playerRun(QStringLiteral("gone.avi"));
        QVERIFY(run.first > 0);
        QCOMPARE(threads.size(), 1);
        ThreadStreamUnrar* thread = threads.first();
        const QString folder = thread->getPreviewFolder();
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!thread->wait(300));  // the second part never comes

        QTreeWidgetItem* row = Rows::rowOf(nzb);
        manager->deleteNzbList({row});
        delete row;
        added.removeAll(nzb);
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 5000);
        QTRY_VERIFY(!processAlive(run.first));
        QTRY_VERIFY(!QFileInfo::exists(folder));
        QCOMPARE(manager->releaseWhenUnused({nzb}), 0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(thread->previewedNzb(), nullptr);
    }

    // An NZB whose post-processing has begun still gets its running preview stopped.
    void runningPreviewStopsAfterDownloadEnd()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Late"));
        writeFirstPart(nzb, QStringLiteral("late.avi"));
        stream(nzb);
        const auto run = playerRun(QStringLiteral("late.avi"));
        QVERIFY(run.first > 0);
        nzb->postProcessing = true;
        stream(nzb);
        QCOMPARE(boxes.size(), 0);
        QVERIFY(threads.first()->isFinished());
        QTRY_VERIFY(!processAlive(run.first));
        QVERIFY(!nzb->previewRunning);
    }
};

QTEST_MAIN(TestVideoPreviewCommand)
#include "tst_videopreviewcommand.moc"
