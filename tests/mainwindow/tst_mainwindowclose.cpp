#include <QtTest>

#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QSystemTrayIcon>

#include <atomic>
#include <csignal>
#include <thread>

#include "LineRecorder.h"
#include "QsLog/QsLog.h"
#include "ServerSample.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/RecordFile.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "platform/TerminationSignals.h"
#include "postprocess/ThreadClean.h"
#include "servers/ui/DialogWizard.h"
#include "uicommon/MessageBoxSeam.h"

// Counts the requests to end the program that reach the application.
class QuitRequests : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            ++count;
        return false;
    }
    int count = 0;
};

class TestMainWindowClose : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root;
    QString programDir;
    QStringList boxes;      // "kind:text" of every box shown
    QStringList questions;  // every question asked
    bool answer = false;
    LineRecorder* recorder = nullptr;

    QString configFile() const { return AppConfiguration::getInstance()->getConfigurationFilePath(); }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = root.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            return QString();
        return path;
    }

    QString writeNzb(const QString& name)
    {
        return writeFile(name,
                         "<nzb><file poster=\"p\" date=\"1\" subject=\"Re: x &quot;show.part1.rar&quot; "
                         "yEnc (1/1)\"><groups><group>g</group></groups><segments>"
                         "<segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
    }

    int queued() const { return NzbConfiguration::getInstance()->getQueuedNzbs().size(); }

    // Every record file of the queue folder (not the backups).
    QStringList records() const
    {
        return QDir(NzbConfiguration::getInstance()->getNzbFolder())
                .entryList({QStringLiteral("Nzb_*")}, QDir::Files)
                .filter(QRegularExpression(QStringLiteral("^Nzb_\\d+$")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        programDir = root.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(programDir));
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir));
        // "-launchnzb" writes the .nzb association: into folders of the test.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdg-data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdg-config"))));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->loadConfiguration();
        QVERIFY(config->isLoaded());
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        manager->cacheFolder = root.filePath(QStringLiteral("cache"));
        manager->downloadFolder = root.filePath(QStringLiteral("download"));
        manager->destinationFolder = root.filePath(QStringLiteral("destination"));

        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes << QString::number(kind) + QLatin1Char(':') + text;
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
        // The logger never lets a destination go: this one lives on.
        recorder = new LineRecorder;
        QsLogging::Logger::getInstance().attachDestination(recorder);
        QsLogging::Logger::getInstance().setLevel(QsLogging::TraceLevel);
    }

    void init()
    {
        boxes.clear();
        questions.clear();
        recorder->lines.clear();
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setMinimizeApplicationWhenCloseButtonClicked(false);
        config->setAutoPromptBeforeExiting(false);
        // NZBs from the command line go straight to the queue: no dialog,
        // no success box among the boxes counted here.
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("shownBoxes");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("visible");

        QTest::newRow("nzb") << "line" << QStringList{"%nzb"} << 1 << QStringList{}
                             << "added to download list" << true;
        QTest::newRow("text file, then nzb")
                << "line" << QStringList{"%txt", "%nzb"} << 1 << QStringList{"2:Cannot load %txt: bad suffix"}
                << "Cannot load %txt: bad suffix" << true;
        QTest::newRow("silent in capitals") << "line" << QStringList{"-SILENT", "%txt", "%nzb"} << 1
                                            << QStringList{} << "Cannot load %txt: bad suffix" << true;
        QTest::newRow("servers file stops the line")
                << "line" << QStringList{"%gwp", "%nzb"} << 0
                << QStringList{"2:An error occured while importing the Gravelwick+ Servers file"}
                << "No server could be read from" << false;
        QTest::newRow("unreadable nzb") << "line" << QStringList{"%missing"} << 0
                                        << QStringList{"2:Error while importing file: File does not exist"}
                                        << "Error while importing file: File does not exist" << true;
        QTest::newRow("no server: wizard asked for")
                << "line" << QStringList{} << 0 << QStringList{} << "the server wizard is shown" << false;
        QTest::newRow("association") << "line" << QStringList{"-launchnzb"} << 0 << QStringList{}
                                     << "NZB files are now opened with" << false;
        QTest::newRow("message nzb") << "message" << QStringList{"000%nzb"} << 1 << QStringList{}
                                     << "added to download list" << true;
        QTest::newRow("message text file: no box")
                << "message" << QStringList{"000%txt"} << 0 << QStringList{} << "Cannot load %txt: bad suffix"
                << false;
        QTest::newRow("message empty: to the front")
                << "message" << QStringList{""} << 0 << QStringList{} << "Message from a later start" << true;
        QTest::newRow("message malformed: ignored")
                << "message" << QStringList{"abc%nzb"} << 0 << QStringList{} << "Ignored a malformed message"
                << false;
    }
    void commandLine()
    {
        QFETCH(QString, road);
        QFETCH(QStringList, arguments);
        QFETCH(int, added);
        QFETCH(QStringList, shownBoxes);
        QFETCH(QString, logged);
        QFETCH(bool, visible);

        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').remove(':');
        QHash<QString, QString> paths;
        paths["%nzb"] = writeNzb(tag + ".nzb");
        paths["%txt"] = writeFile(tag + ".txt", "text");
        paths["%gwp"] = writeFile(tag + ".gwp", "servers");
        paths["%missing"] = root.filePath(tag + "-missing.nzb");
        auto fill = [&paths](QString s) {
            for (auto it = paths.cbegin(); it != paths.cend(); ++it)
                s.replace(it.key(), it.value());
            return s;
        };

        MainWindow w;
        const int before = queued();
        if (road == "line") {
            QStringList filled;
            for (const QString& a : arguments)
                filled << fill(a);
            w.processCommandLine(filled);
        } else {
            for (const QString& m : arguments)
                w.handleMessage(fill(m));
        }
        // The NZBs are read off the window's thread, then taken in.
        QTRY_COMPARE_WITH_TIMEOUT(w.getNzbIntake()->pendingCount(), 0, 10000);
        QCOMPARE(queued() - before, added);
        QStringList expectedBoxes;
        for (const QString& b : shownBoxes)
            expectedBoxes << fill(b);
        QCOMPARE(boxes, expectedBoxes);
        // The association's tools run without holding the window: its line
        // comes when they end.
        QTRY_VERIFY2_WITH_TIMEOUT(recorder->lines.join('\n').contains(fill(logged)),
                                  qPrintable(recorder->lines.join('\n')), 30000);
        QCOMPARE(w.isVisible(), visible);
        // No server is configured here: the wizard opens at the end of every
        // start-up command line that a servers file did not stop.
        const bool wizard = road == QLatin1String("line") && !arguments.contains(QStringLiteral("%gwp"));
        QCOMPARE(w.serverWizard()->isVisible(), wizard);
        QCOMPARE(
                recorder->lines.join(QLatin1Char('\n')).contains(QLatin1String("the server wizard is shown")),
                wizard);
    }

    void closeDecision_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("minimize");
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("cleaning");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("cleaningBox");

        QTest::newRow("button") << "button" << false << false << false << false << "closed" << false << false;
        QTest::newRow("button hides to tray")
                << "button" << true << true << true << false << "hidden" << false << false;
        QTest::newRow("button, asked, no")
                << "button" << false << true << false << false << "refused" << true << false;
        QTest::newRow("button, asked, yes")
                << "button" << false << true << true << false << "closed" << true << false;
        QTest::newRow("menu ignores the tray, asked, yes")
                << "menu" << true << true << true << false << "closed" << true << false;
        QTest::newRow("menu, asked, no")
                << "menu" << true << true << false << false << "refused" << true << false;
        QTest::newRow("button while cleaning")
                << "button" << false << false << false << true << "refused" << false << true;
        QTest::newRow("schedule asks nothing")
                << "schedule" << true << true << false << false << "closed" << false << false;
        QTest::newRow("schedule while cleaning")
                << "schedule" << false << true << false << true << "refused" << false << true;
        QTest::newRow("signal: no question, no tray, no wait")
                << "signal" << true << true << false << true << "closed" << false << false;
    }
    void closeDecision()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, minimize);
        QFETCH(bool, prompt);
        QFETCH(bool, yes);
        QFETCH(bool, cleaning);
        QFETCH(QString, outcome);
        QFETCH(bool, asked);
        QFETCH(bool, cleaningBox);

        AppConfiguration::getInstance()->setMinimizeApplicationWhenCloseButtonClicked(minimize);
        AppConfiguration::getInstance()->setAutoPromptBeforeExiting(prompt);
        answer = yes;
        QFile::remove(configFile());

        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        ThreadClean clean;  // never started: still running as far as the close knows
        if (cleaning)
            w.cleanThreads.append(&clean);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        if (trigger == "menu")
            w.closeRequestedFromMenu = true;
        if (trigger == "schedule")
            w.closeRequestedBySchedule = true;
        if (trigger == "signal")
            w.closeBySignal(SIGTERM);
        else
            w.close();

        QCOMPARE(!questions.isEmpty(), asked);
        const bool boxShown =
                boxes.contains(QStringLiteral("0:Please wait while the Cleaning Process is running."));
        QCOMPARE(boxShown, cleaningBox);
        if (outcome == "closed") {
            QCOMPARE(exits, QList<int>{0});
            QVERIFY(w.hasClosed());
            QVERIFY(!w.isVisible());
            QVERIFY(w.closing);
            QVERIFY(QFileInfo::exists(configFile()));
        } else {
            QVERIFY(exits.isEmpty());
            QVERIFY(!w.hasClosed());
            QVERIFY(!w.closing);
            // Without a tray, the window sent there is only minimized.
            QCOMPARE(w.isVisible(), outcome == "refused" || !QSystemTrayIcon::isSystemTrayAvailable());
            // Nothing is saved when the window stays or goes to the tray.
            QVERIFY(!QFileInfo::exists(configFile()));
            QVERIFY(!w.closeRequestedFromMenu);
            QCOMPARE(w.closeRequestedBySchedule, trigger == "schedule");
        }
        w.cleanThreads.clear();
    }

    // Without a tray there is no icon to bring a hidden window back: the
    // close button that should send it to the tray only minimizes it, and
    // the program goes on as it would in the tray.
    void closeButtonWithoutTrayMinimizes()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("a tray is available here");
        AppConfiguration::getInstance()->setMinimizeApplicationWhenCloseButtonClicked(true);
        AppConfiguration::getInstance()->setAutoPromptBeforeExiting(true);
        answer = true;
        QFile::remove(configFile());
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QTRY_VERIFY(w.isMinimized());
        QVERIFY(questions.isEmpty());
        QVERIFY(exits.isEmpty());
        QVERIFY(!w.hasClosed());
        QVERIFY(!QFileInfo::exists(configFile()));
    }

    // A close refused by the question is not the end: a signal that comes
    // while the question is open answers it and closes.
    void signalDuringQuestionCloses()
    {
        AppConfiguration::getInstance()->setAutoPromptBeforeExiting(true);
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        MessageBoxSeam::setQuestionHandler([&w, this](QWidget*, const QString&, const QString& text) {
            questions << text;
            w.closeBySignal(SIGHUP);
            return false;
        });
        w.show();
        w.close();
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
        QCOMPARE(questions.size(), 1);
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(w.hasClosed());
    }

    void saveSteps_data()
    {
        QTest::addColumn<QString>("bandwidthText");
        QTest::addColumn<quint64>("bandwidthValue");
        QTest::newRow("number") << " 1234 " << quint64(1234);
        // The mask keeps digits only: an emptied field is what is not a number.
        QTest::newRow("empty field") << "" << quint64(0);
    }
    void saveSteps()
    {
        QFETCH(QString, bandwidthText);
        QFETCH(quint64, bandwidthValue);
        AppConfiguration* config = AppConfiguration::getInstance();
        QFile::remove(configFile());
        QFile::remove(MainWindow::layoutFilePath());

        ServersConfiguration* servers = ServersConfiguration::getInstance();
        if (servers->getServers().isEmpty()) {
            std::unique_ptr<NntpServer> sample(makeServer(1, QStringLiteral("histo")));
            sample->isActive = false;
            servers->addServer(sample.get());
        }
        NntpServer* server = servers->getServers().first();
        server->histoNbBytes.nbBytes = 123456;
        const QString histo =
                servers->getHistoFolder() + QStringLiteral("/Server_") + QString::number(server->id);
        QFile::remove(histo);
        {
            QMutexLocker locker(config->getSchedulingMutex());
            config->getSchedulingBlocks().append(new SchedulingBlock);
        }

        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        const int before = queued();
        const QString nzb = writeNzb(QStringLiteral("save-%1.nzb").arg(QTest::currentDataTag()));
        w.handleMessage(QStringLiteral("000") + nzb);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), before + 1, 10000);
        NzbFiles* added = NzbConfiguration::getInstance()->getQueuedNzbs().last();
        const QString record = NzbConfiguration::getInstance()->recordPath(added->id);
        // The record writer writes it, off the window's thread.
        NzbConfiguration::getInstance()->flushWrites();
        QVERIFY(QFile::exists(record));
        // Only the close's save can bring it back.
        QVERIFY(QFile::remove(record));

        auto* edit = w.findChild<QLineEdit*>(QStringLiteral("lineEditManualLimitBandwidth"));
        auto* sliderWidget = w.findChild<QSlider*>(QStringLiteral("verticalSliderBandwidth"));
        QVERIFY(edit && sliderWidget);
        // The slider first: moving it empties the typed limit.
        sliderWidget->setValue(sliderWidget->minimum() + 1);
        edit->setText(bandwidthText);
        const int slider = sliderWidget->value();
        w.closeBySignal(SIGTERM);
        QCOMPARE(exits, QList<int>{0});

        // Queue records, configuration, layout, byte histories.
        QVERIFY(QFile::exists(record));
        QFile recordFile(record);
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        std::unique_ptr<NzbFiles> back(NzbConfiguration::decodeRecord(recordFile.readAll()));
        QVERIFY(back);
        QCOMPARE(back->title, added->title);

        AppConfiguration saved;
        saved.loadConfiguration();
        QVERIFY(saved.isLoaded());
        QCOMPARE(saved.getBandwidthLimitValue(), bandwidthValue);
        QCOMPARE(saved.getBandwidthLimitSlider(), slider);

        QSettings layout(MainWindow::layoutFilePath(), QSettings::IniFormat);
        QCOMPARE(layout.status(), QSettings::NoError);
        for (const char* key :
             {"mainWindowGeometry", "mainWindowState", "splitterRssVertical", "splitterRssHorizontal"})
            QVERIFY2(!layout.value(QLatin1String(key)).toByteArray().isEmpty(), key);

        QVERIFY(QFile::exists(histo));
        QMutexLocker locker(config->getSchedulingMutex());
        QVERIFY(config->getSchedulingBlocks().isEmpty());
    }

    // The window goes out of sight before the stop and save begin, which a
    // disk busy with a download can make last: the user never looks at a
    // window that does not answer. Everything is saved all the same, the
    // layout as it was shown.
    void windowGoesBeforeTheSave()
    {
        QFile::remove(MainWindow::layoutFilePath());
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        const int before = queued();
        const QString nzb = writeNzb(QStringLiteral("hidden-first.nzb"));
        w.handleMessage(QStringLiteral("000") + nzb);
        QTRY_COMPARE_WITH_TIMEOUT(queued(), before + 1, 10000);
        NzbFiles* added = NzbConfiguration::getInstance()->getQueuedNzbs().last();
        const QString record = NzbConfiguration::getInstance()->recordPath(added->id);
        NzbConfiguration::getInstance()->flushWrites();
        // Only the close's save can bring it back.
        QVERIFY(QFile::remove(record));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QByteArray shownGeometry = w.saveGeometry();

        std::atomic<int> writesWhileShown{0};
        std::atomic<int> writesWhileHidden{0};
        RecordFile::setWriteFault([&](const QString& path) {
            if (path.contains(QStringLiteral("/Nzb/")))
                ++(w.isVisible() ? writesWhileShown : writesWhileHidden);
            return false;
        });
        w.closeBySignal(SIGTERM);
        RecordFile::setWriteFault({});
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(writesWhileHidden.load() > 0);
        QCOMPARE(writesWhileShown.load(), 0);
        QVERIFY(!w.isVisible());
        QVERIFY(QFile::exists(record));
        QSettings layout(MainWindow::layoutFilePath(), QSettings::IniFormat);
        QCOMPARE(layout.value(QStringLiteral("mainWindowGeometry")).toByteArray(), shownGeometry);
    }

    // Sent to the tray maximized and ended there (the session's end, a
    // scheduled exit): the next start comes up maximized, as showing it
    // again from the tray would have; a window hidden in normal state comes
    // back normal.
    void hiddenWindowKeepsItsMaximizedState_data()
    {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("maximized") << true;
        QTest::newRow("normal") << false;
    }
    void hiddenWindowKeepsItsMaximizedState()
    {
        QFETCH(bool, maximized);
        QFile::remove(MainWindow::layoutFilePath());
        {
            MainWindow w;
            w.setLoopExit([](int) {});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            if (maximized) {
                w.showMaximized();
                QTRY_VERIFY(w.isMaximized());
            }
            // What the close button does with a tray.
            w.setVisible(false);
            QVERIFY(!w.isVisible());
            w.closeBySignal(SIGTERM);
            QVERIFY(w.hasClosed());
        }
        MainWindow next;
        QCOMPARE(next.isMaximized(), maximized);
    }

    // The close writes the servers' last byte figures after a history write
    // the disk still holds up, and waits for both: the last figures stay.
    void closeWritesTheLastServerFigures()
    {
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        if (servers->getServers().isEmpty()) {
            std::unique_ptr<NntpServer> sample(makeServer(1, QStringLiteral("histo")));
            sample->isActive = false;
            servers->addServer(sample.get());
        }
        NntpServer* server = servers->getServers().first();
        const QString histo =
                servers->getHistoFolder() + QStringLiteral("/Server_") + QString::number(server->id);
        QFile::remove(histo);
        QSemaphore go;
        RecordFile::setWriteFault([&go](const QString& path) {
            if (path.contains(QStringLiteral("/Histo/")))
                go.tryAcquire(1, 5000);  // bounded
            return false;
        });
        std::thread disk([&go] {
            QThread::msleep(300);
            go.release(10);
        });
        server->histoNbBytes.nbBytes = 100;
        servers->saveServerHisto(int(server->id));
        server->histoNbBytes.nbBytes = 654321;
        QList<int> exits;
        {
            MainWindow w;
            w.setLoopExit([&exits](int code) { exits << code; });
            w.closeBySignal(SIGTERM);
        }
        disk.join();
        RecordFile::setWriteFault({});
        QCOMPARE(exits, QList<int>{0});
        QFile file(histo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QDataStream in(&file);
        in.setVersion(QDataStream::Qt_4_8);
        NntpServerHistoNbBytes saved;
        in >> saved;
        QCOMPARE(saved.nbBytes, quint64(654321));
    }

    // A signal during a clean-up (a finished NZB moving to another disk)
    // closes without asking, waits for the clean-up with a bound, and the
    // window's end never deletes it while it runs.
    void signalDuringACleanUp()
    {
        struct SlowClean : ThreadClean
        {
            using ThreadClean::ThreadClean;
            void run() override
            {
                QThread::msleep(1500);
                cleaned = true;
            }
        };
        QPointer<ThreadClean> clean;
        {
            MainWindow w;
            QList<int> exits;
            w.setLoopExit([&exits](int code) { exits << code; });
            auto* slow = new SlowClean(&w);
            clean = slow;
            w.cleanThreads.append(slow);
            slow->start();
            QVERIFY(w.cleaningPending());
            w.closeBySignal(SIGTERM);
            QCOMPARE(exits, QList<int>{0});
            QVERIFY(slow->isFinished());
            QVERIFY(slow->cleaned);
        }
        QVERIFY(clean.isNull());
        QVERIFY(questions.isEmpty());
    }

    // Hidden in the tray, the window still shows its boxes (an import that
    // failed, the update offer). Dismissing one leaves the program running;
    // only the window's own close ends it, after its save.
    void boxOfHiddenWindowKeepsProgramRunning()
    {
        QFile::remove(configFile());
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) {
            exits << code;
            QCoreApplication::exit(code);
        });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QuitRequests quits;
        qApp->installEventFilter(&quits);
        QTimer::singleShot(0, &w, [&w]() {
            w.hide();
            QDialog box(&w);
            QTimer::singleShot(0, &box, &QDialog::accept);
            box.exec();
            QMetaObject::invokeMethod(
                    &w, [&w]() { w.close(); }, Qt::QueuedConnection);
        });
        // Bounds the loop whatever happens in it.
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, []() { QCoreApplication::exit(99); });
        bound.start(20000);
        const int code = QCoreApplication::exec();
        qApp->removeEventFilter(&quits);
        QCOMPARE(quits.count, 0);
        QCOMPARE(code, 0);
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(QFileInfo::exists(configFile()));
    }

    // The single-instance name goes once the close goes ahead (or the
    // unattended power-off saves), never when the close is refused: a later
    // start then runs on its own instead of handing its NZBs to a window that
    // no longer takes them.
    void closeGivesUpTheInstanceName_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("released");
        QTest::newRow("close refused") << "refused" << 0;
        QTest::newRow("close") << "close" << 1;
        QTest::newRow("power-off save") << "save" << 1;
    }
    void closeGivesUpTheInstanceName()
    {
        QFETCH(QString, road);
        QFETCH(int, released);
        MainWindow w;
        int releases = 0;
        w.setInstanceRelease([&releases]() { ++releases; });
        w.setLoopExit([](int) {});
        if (road == QLatin1String("refused")) {
            AppConfiguration::getInstance()->setAutoPromptBeforeExiting(true);
            answer = false;
            w.close();
            QCOMPARE(questions.size(), 1);
            answer = true;
        } else if (road == QLatin1String("close")) {
            w.close();
            QVERIFY(w.hasClosed());
        } else {
            QVERIFY(w.stopAndSave());
        }
        QCOMPARE(releases, released);
        // A close that then goes ahead gives it up, and only once.
        w.close();
        QVERIFY(w.hasClosed());
        QCOMPARE(releases, 1);
    }

    // The unattended power-off stops and saves but keeps the window; when
    // the power-off is refused, the window's close then ends the program,
    // once, without a second save.
    void closeAfterSaveExits()
    {
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        w.show();
        QVERIFY(w.stopAndSave());
        QFile::remove(configFile());
        w.close();
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!w.isVisible());
        w.close();
        QCOMPARE(exits, QList<int>{0});
        QVERIFY(!QFileInfo::exists(configFile()));
    }

    // After the unattended power-off has stopped and saved everything the
    // window stays; a signal then ends the program at once, without a
    // second save.
    void signalAfterSaveExits()
    {
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        QVERIFY(w.stopAndSave());
        QVERIFY(exits.isEmpty());
        w.closeBySignal(SIGTERM);
        QCOMPARE(exits, QList<int>{0});
        // Once only.
        w.closeBySignal(SIGTERM);
        QCOMPARE(exits, QList<int>{0});
    }

    // A real SIGTERM raised in the process reaches the window through the
    // pipe and closes it with the save.
    void raisedSignalCloses_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void raisedSignalCloses()
    {
        QFETCH(int, number);
        AppConfiguration::getInstance()->setMinimizeApplicationWhenCloseButtonClicked(true);
        AppConfiguration::getInstance()->setAutoPromptBeforeExiting(true);
        QFile::remove(configFile());
        TerminationSignals signalsHandler;
        QVERIFY(signalsHandler.isInstalled());
        MainWindow w;
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        connect(&signalsHandler, &TerminationSignals::terminationRequested, &w, &MainWindow::closeBySignal);
        w.show();
        QCOMPARE(::raise(number), 0);
        QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 10000);
        QVERIFY(questions.isEmpty());
        QVERIFY(QFileInfo::exists(configFile()));
        QVERIFY(recorder->lines.join('\n').contains(QStringLiteral("Signal %1 received").arg(number)));
    }
};

QTEST_MAIN(TestMainWindowClose)
#include "tst_mainwindowclose.moc"
