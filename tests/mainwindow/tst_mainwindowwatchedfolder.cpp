// The watched folder as the window runs it (first show, the settings
// dialog's OK, closing) with short pauses, and the column dialog opened from
// the download list's header signal and applied to the list.
#include <QStatusBar>
#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "FakeControlsEngine.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "downloads/ThreadWatchedFolder.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/DialogHideShowDownloadsColumns.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "mainwindow/MainWindow.h"
#include "postprocess/NoReplaceMove.h"
#include "ui_DialogHideShowDownloadsColumns.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

class TestMainWindowWatchedFolder : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    FakeControlsEngine engine;
    QStringList boxes;
    int nzbDialogs = 0;
    QString watched;
    QString cache;

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.controlsEngine = &engine;
        o.runNzbDialog = [this](DialogDownloadNzb&) {
            ++nzbDialogs;
            return int(QDialog::Rejected);
        };
        return o;
    }

    bool writeNzb(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) &&
               f.write("<nzb><file poster=\"p\" date=\"1\" subject=\"x\"><groups><group>g</group></groups>"
                       "<segments><segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>") >
                       0;
    }

    // Runs `answer` on the modal dialog of type D once the running command
    // opened it; a dialog still open afterwards is rejected.
    template <typename D>
    void answerDialog(QObject* owner, std::function<void(D*)> answer, bool* opened)
    {
        auto* timer = new QTimer(owner);
        connect(timer, &QTimer::timeout, owner, [=]() {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            *opened = true;
            answer(dialog);
            // An OK that saves closes it once the file is written.
            QTimer::singleShot(5000, dialog, [dialog]() {
                if (dialog->isVisible())
                    dialog->reject();
            });
        });
        timer->start(10);
    }

    // The settings dialog from the tool bar with the watched folder switched
    // on or off, then OK.
    void runSettings(MainWindow& w, bool enable)
    {
        bool opened = false;
        answerDialog<DialogSettings>(
                &w,
                [enable](DialogSettings* d) {
                    d->ui->checkBoxEnableWatchedFolder->setChecked(enable);
                    d->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                },
                &opened);
        QAction action(QStringLiteral("Settings"), &w);
        action.setObjectName(QStringLiteral("actionSettings"));
        w.slotToolbarActionTriggered(&action);
        QVERIFY(opened);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("xdg"))));
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        cache = root.filePath(QStringLiteral("cache"));
        watched = root.filePath(QStringLiteral("watched"));
        QVERIFY(QDir().mkpath(watched));
        ProgramUnderTest::placeFolders(root.path());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDestination(root.filePath(QStringLiteral("destination")));
        config->setAutoDownloadNzb(false);
        config->setAutoNotificationsEnabled(false);
        config->setAutoMinimizeWhenLaunched(false);
        config->setLanguage(QStringLiteral("en"));  // else the settings' OK tells about a restart
        ProgramUnderTest::keepBoxTexts(&boxes);
    }

    void init()
    {
        boxes.clear();
        nzbDialogs = 0;
        AppConfiguration* config = AppConfiguration::getInstance();
        config->getWatchedFolders() = QStringList{watched};
        config->getWatchedFoldersDestinations() = QStringList{QString()};
        config->setWatchedFoldersEnabled(true);
    }

    // Files dropped into the watched folder end in the list one after the
    // other, without the NZB dialog; the cache copies are gone afterwards.
    void filesReachTheList()
    {
        MainWindow w(nullptr, options());
        w.setWatchedFolderIntervals(10, 30);
        QVERIFY(!w.getWatchedFolderThread());
        QVERIFY(writeNzb(watched + "/first.nzb"));
        QVERIFY(writeNzb(watched + "/second.nzb"));
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        w.show();
        QVERIFY(w.isWatchedFolderStarted());
        QVERIFY(w.getWatchedFolderThread() && w.getWatchedFolderThread()->isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 2, 10000);
        QCOMPARE(list->topLevelItem(before)->text(0), QStringLiteral("first"));
        QCOMPARE(list->topLevelItem(before + 1)->text(0), QStringLiteral("second"));
        QCOMPARE(nzbDialogs, 0);
        QTRY_VERIFY(QDir(watched).entryList(QDir::Files).isEmpty());
        QTRY_VERIFY(QDir(cache + "/NZB").entryList(QDir::Files).isEmpty());
        QTRY_VERIFY(!w.getWatchedFolderThread()->isWaitingForHandOver());
        QCOMPARE(boxes, QStringList());
    }

    // A file whose name is taken in the cache (one kept there after it could
    // not be read) keeps its own name: the NZB gets the title, and the
    // archive password, that its name carries.
    void nameTakenInTheCacheKeepsTitleAndPassword()
    {
        const QString name = QStringLiteral("Holiday{{secret}}.nzb");
        QDir(cache + "/NZB").removeRecursively();
        QVERIFY(QDir().mkpath(cache + "/NZB"));
        QFile kept(cache + "/NZB/" + name);
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("<nzb><file") > 0);
        kept.close();
        QVERIFY(writeNzb(watched + '/' + name));
        MainWindow w(nullptr, options());
        w.setWatchedFolderIntervals(10, 30);
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, 10000);
        QCOMPARE(list->topLevelItem(before)->text(0), QStringLiteral("Holiday"));
        const NzbFiles* nzb = DownloadNzbManager::getInstance()->getNzbList().last();
        QCOMPARE(nzb->title, QStringLiteral("Holiday"));
        QCOMPARE(nzb->password, QStringLiteral("secret"));
        QVERIFY(QFileInfo::exists(cache + "/NZB/" + name));
        QVERIFY(!QFileInfo::exists(watched + '/' + name));
        QCOMPARE(boxes, QStringList());
        QDir(cache + "/NZB").removeRecursively();
    }

    // A file that cannot reach the cache is told in the window (the status
    // line, not a box that waits for a user who may not be there).
    void failedMoveShowsInTheWindow()
    {
        // The cache's NZB folder is a file: nothing can be moved there.
        const QString blocked = cache + "/NZB";
        QDir(cache).removeRecursively();
        QVERIFY(QDir().mkpath(cache));
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(writeNzb(watched + "/stuck.nzb"));
        {
            MainWindow w(nullptr, options());
            w.setWatchedFolderIntervals(10, 30);
            w.show();
            auto* status = w.findChild<QStatusBar*>(QStringLiteral("statusBar"));
            QVERIFY(status);
            QTRY_VERIFY_WITH_TIMEOUT(status->currentMessage().contains(watched + "/stuck.nzb"), 10000);
            QCOMPARE(boxes, QStringList());
            QVERIFY(QFile::exists(watched + "/stuck.nzb"));
        }
        QVERIFY(QFile::remove(blocked));
        QVERIFY(QFile::remove(watched + "/stuck.nzb"));
    }

    // Off in the settings ends and deletes the thread; on again makes a new
    // one; changed folders reach a running thread without a restart.
    void settingsStartStopAndUpdate()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setWatchedFoldersEnabled(false);
        MainWindow w(nullptr, options());
        w.setWatchedFolderIntervals(10, 30);
        w.show();
        QVERIFY(!w.getWatchedFolderThread());
        QVERIFY(!w.isWatchedFolderStarted());

        runSettings(w, true);
        QVERIFY(w.isWatchedFolderStarted());
        QPointer<ThreadWatchedFolder> first = w.getWatchedFolderThread();
        QVERIFY(first && first->isRunning());
        QCOMPARE(first->getFolders(), QStringList{watched});

        const QString other = root.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        config->getWatchedFolders() = QStringList{other};
        const QString otherDestination = root.filePath(QStringLiteral("other-destination"));
        QVERIFY(QDir().mkpath(otherDestination));
        config->getWatchedFoldersDestinations() = QStringList{otherDestination};
        runSettings(w, true);
        QCOMPARE(w.getWatchedFolderThread(), first.data());
        QCOMPARE(first->getFolders(), QStringList{other});
        QCOMPARE(first->getDestinations(), QStringList{otherDestination});

        runSettings(w, false);
        QVERIFY(!w.isWatchedFolderStarted());
        QVERIFY(!w.getWatchedFolderThread());
        QTRY_VERIFY(first.isNull());  // ended and deleted, without the window waiting

        runSettings(w, true);
        QVERIFY(w.getWatchedFolderThread() && w.getWatchedFolderThread()->isRunning());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    // Closing ends the thread, even inside a long size wait.
    void closeStopsTheThread()
    {
        QVERIFY(writeNzb(watched + "/slow.nzb"));
        MainWindow w(nullptr, options());
        w.setWatchedFolderIntervals(10, 600000);
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        w.show();
        QPointer<ThreadWatchedFolder> thread = w.getWatchedFolderThread();
        QVERIFY(thread);
        QTest::qWait(100);
        w.closeBySignal(SIGTERM);
        QTRY_COMPARE(exits, QList<int>{0});
        QVERIFY(thread.isNull());
        QVERIFY(!w.getWatchedFolderThread());
        QVERIFY(QFileInfo::exists(watched + "/slow.nzb"));
        QFile::remove(watched + "/slow.nzb");
    }

    // A file whose move is under way as the watched folder stops has left
    // the watched folder: it is still handed over, whether the settings
    // switch the folder off or the window closes, and never stays behind in
    // the cache where nobody looks.
    void fileMovedWhileStoppingIsHandedOver_data()
    {
        QTest::addColumn<bool>("byClose");
        QTest::newRow("switched off") << false;
        QTest::newRow("closed") << true;
    }

    void fileMovedWhileStoppingIsHandedOver()
    {
        QFETCH(bool, byClose);
        const QByteArray name = byClose ? "closing" : "switching";
        QDir(cache + "/NZB").removeRecursively();
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        // The move is held once the file has its name in the cache and
        // before it leaves the watched folder.
        NoReplaceMove::setCopyAlwaysForTesting(true);
        NoReplaceMove::setCopyStepForTesting([&](const char* step, const QByteArray& moved) {
            if (qstrcmp(step, "named") != 0 || moved != name + ".nzb")
                return;
            std::unique_lock<std::mutex> guard(lock);
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
        });
        const auto unhook = qScopeGuard([] {
            NoReplaceMove::setCopyStepForTesting({});
            NoReplaceMove::setCopyAlwaysForTesting(false);
        });
        QVERIFY(writeNzb(watched + "/" + name + ".nzb"));
        std::atomic<bool> stopping{false};
        {
            MainWindow w(nullptr, options());
            w.setWatchedFolderIntervals(10, 30);
            QList<int> exits;
            w.setLoopExit([&exits](int code) { exits << code; });
            DownloadListTreeWidget* list = w.getDownloadList();
            const int before = list->topLevelItemCount();
            w.show();
            QTRY_VERIFY_WITH_TIMEOUT(
                    [&] {
                        std::lock_guard<std::mutex> guard(lock);
                        return held;
                    }(),
                    10000);
            // Let go once the window waits for the thread to end.
            std::thread releaser([&] {
                while (!stopping.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::lock_guard<std::mutex> guard(lock);
                released = true;
                changed.notify_all();
            });
            const auto joined = qScopeGuard([&] {
                stopping = true;
                releaser.join();
            });
            stopping = true;
            if (byClose) {
                w.closeBySignal(SIGTERM);
                QTRY_COMPARE(exits, QList<int>{0});
            } else {
                runSettings(w, false);
                QVERIFY(!w.getWatchedFolderThread());
            }
            // Switched off, the window did not wait for the move to end.
            if (byClose)
                QVERIFY(!QFileInfo::exists(watched + "/" + name + ".nzb"));
            else
                QTRY_VERIFY(!QFileInfo::exists(watched + "/" + name + ".nzb"));
            // Read off the window's thread: switched off, the window goes on;
            // closed, it was queued before the queue was saved.
            if (byClose)
                QCOMPARE(list->topLevelItemCount(), before + 1);
            else
                QTRY_COMPARE(list->topLevelItemCount(), before + 1);
            QCOMPARE(list->topLevelItem(before)->text(0), QString::fromLatin1(name));
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        }
    }

    // Switching the folder off does not wait for a copy into the cache that
    // is under way: the window goes on at once, the copy ends on its thread
    // and the file is handed over once. Switched on again meanwhile, the new
    // thread waits for the old one, so it never takes the same file again.
    void switchingOffDoesNotWait_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("off") << "nothing";
        QTest::newRow("off, then on again") << "on";
        QTest::newRow("off, then closed") << "close";
    }

    void switchingOffDoesNotWait()
    {
        QFETCH(QString, then);
        const QByteArray name = "then-" + then.toLatin1();
        QDir(cache + "/NZB").removeRecursively();
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        bool leftHold = false;
        NoReplaceMove::setCopyAlwaysForTesting(true);
        NoReplaceMove::setCopyStepForTesting([&](const char* step, const QByteArray& moved) {
            if (qstrcmp(step, "named") != 0 || moved != name + ".nzb")
                return;
            std::unique_lock<std::mutex> guard(lock);
            if (held)
                return;  // only the first copy is held
            held = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
            leftHold = true;
        });
        const auto release = [&] {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
            changed.notify_all();
        };
        const auto unhook = qScopeGuard([&] {
            release();
            NoReplaceMove::setCopyStepForTesting({});
            NoReplaceMove::setCopyAlwaysForTesting(false);
        });
        QVERIFY(writeNzb(watched + "/" + name + ".nzb"));
        MainWindow w(nullptr, options());
        w.setWatchedFolderIntervals(10, 30);
        QList<int> exits;
        w.setLoopExit([&exits](int code) { exits << code; });
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    std::lock_guard<std::mutex> guard(lock);
                    return held;
                }(),
                10000);
        QPointer<ThreadWatchedFolder> first = w.getWatchedFolderThread();
        runSettings(w, false);
        {
            // Back from OK while the copy is still held.
            std::lock_guard<std::mutex> guard(lock);
            QVERIFY(!leftHold);
        }
        QVERIFY(!w.isWatchedFolderStarted());
        QVERIFY(!w.getWatchedFolderThread());
        QVERIFY(first && first->isRunning());
        if (then == "on") {
            runSettings(w, true);
            QVERIFY(w.isWatchedFolderStarted());
            QVERIFY(w.getWatchedFolderThread() && w.getWatchedFolderThread() != first);
            // Not looking while the old one copies: the file is still in
            // the watched folder.
            QTest::qWait(200);
            QVERIFY(QFileInfo::exists(watched + "/" + name + ".nzb"));
            QVERIFY(!w.getWatchedFolderThread()->isRunning());
        }
        if (then == "close") {
            // The close waits for the copy, as before, and takes its file in
            // before the queue is saved.
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                release();
            });
            w.closeBySignal(SIGTERM);
            releaser.join();
            QTRY_COMPARE(exits, QList<int>{0});
            QVERIFY(first.isNull());
            QCOMPARE(list->topLevelItemCount(), before + 1);
        } else {
            release();
        }
        QTRY_VERIFY(first.isNull());
        QTRY_COMPARE(list->topLevelItemCount(), before + 1);
        QCOMPARE(list->topLevelItem(before)->text(0), QString::fromLatin1(name));
        QVERIFY(!QFileInfo::exists(watched + "/" + name + ".nzb"));
        if (then == "on")
            QTRY_VERIFY(w.getWatchedFolderThread()->isRunning());
        // Handed over once, also with a new thread looking at the folder.
        QTest::qWait(300);
        QCOMPARE(list->topLevelItemCount(), before + 1);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    // The header's "Show / Hide columns ..." runs the dialog; OK hides and
    // shows the list's columns, Cancel leaves them.
    void columnDialogAppliesToTheList_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void columnDialogAppliesToTheList()
    {
        QFETCH(bool, ok);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setWatchedFoldersEnabled(false);
        config->getDownloadListColumnsShown() = {true, true, true, true, true, true, false};
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        QVERIFY(list->isColumnHidden(6));
        QVERIFY(!list->isColumnHidden(2));
        bool opened = false;
        answerDialog<DialogHideShowDownloadsColumns>(
                &w,
                [ok, &w](DialogHideShowDownloadsColumns* d) {
                    QCOMPARE(d->parentWidget(), &w);
                    QVERIFY(d->windowFlags().testFlag(Qt::Sheet));
                    for (const QString& title : {QStringLiteral("Size"), QStringLiteral("Messages")})
                        d->ui->listWidgetShow->findItems(title, Qt::MatchExactly).first()->setSelected(true);
                    d->ui->pushButtonHide->click();
                    d->ui->listWidgetHide->findItems(QStringLiteral("Estimated time"), Qt::MatchExactly)
                            .first()
                            ->setSelected(true);
                    d->ui->listWidgetHide->findItems(QStringLiteral("Size"), Qt::MatchExactly)
                            .first()
                            ->setSelected(false);
                    d->ui->pushButtonShow->click();
                    d->ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
                },
                &opened);
        emit list->signalHideShowColumns();
        QVERIFY(opened);
        QList<bool> hidden;
        for (int i = 0; i < 7; ++i)
            hidden << list->isColumnHidden(i);
        const QList<bool> expected = ok ? QList<bool>{false, false, true, false, false, true, false}
                                        : QList<bool>{false, false, false, false, false, false, true};
        QCOMPARE(hidden, expected);
    }
};

QTEST_MAIN(TestMainWindowWatchedFolder)
#include "tst_mainwindowwatchedfolder.moc"
