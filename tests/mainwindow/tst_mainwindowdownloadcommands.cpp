// The download list's commands inside the window, offscreen: the menu and
// the file buttons beside the list, the form's NZB buttons enabled by the
// selection and wired to the commands, the Delete key through the window's
// signal to the manager, and the folder handed to the file manager.
#include <QtTest>
#include <QtWidgets>

#include <memory>

#include "FakeSmtpServer.h"
#include "ModalAnswer.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogShutdown.h"
#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/DownloadListOrderCommands.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "mainwindow/MainWindow.h"
#include "postprocess/ThreadClean.h"
#include "ui_DialogShutdown.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

namespace {

// A clean-up with nothing to move: it ends at once.
class QuickClean : public ThreadClean
{
public:
    using ThreadClean::ThreadClean;

protected:
    void run() override { cleaned = true; }
};

// The window's clean-ups end at once, each placing every file.
void useQuickCleans(MainWindow& w)
{
    w.setCleanWorkerFactory([](NzbFiles* nzb, QObject* parent) -> ThreadClean* {
        auto* clean = new QuickClean(parent);
        clean->nzb = nzb;
        return clean;
    });
}

// A clean-up that goes on until the test lets it end.
class HeldClean : public ThreadClean
{
public:
    using ThreadClean::ThreadClean;
    QSemaphore* gate = nullptr;

protected:
    void run() override
    {
        gate->tryAcquire(1, 10000);
        cleaned = true;
    }
};

}  // namespace

class TestMainWindowDownloadCommands : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    int questionsAsked = 0;

    MainWindowOptions options() { return fakeOptionsOpeningUrls(); }

    // As intake leaves an NZB: its record, its rows, then the manager.
    NzbFiles* add(MainWindow& w, const QString& title)
    {
        auto* nzb = new NzbFiles();
        nzb->title = title;
        auto* file = new NzbFile();
        file->setSubject(title + " \"" + title + ".rar\" yEnc");
        auto* segment = new NzbSegment();
        segment->setNumber("1");
        segment->setBytes("1000");
        segment->setMessageId(title + "@test");
        file->addSegment(segment);
        file->totalSize = 1000;
        nzb->addFile(file);
        nzb->computeSizes();
        nzb->tempFolder = programDir.path() + "/Download/" + title;
        nzb->setDestinationFolder(programDir.path() + "/Destination", true);
        NzbConfiguration::getInstance()->addNzb(nzb);
        w.addNzbToDownloadList(nzb);
        QString error;
        DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
        return nzb;
    }

    static QStringList rowTitles(MainWindow& w)
    {
        QStringList titles;
        for (int i = 0; i < w.getDownloadList()->topLevelItemCount(); ++i)
            titles << w.getDownloadList()->topLevelItem(i)->text(0);
        return titles;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString&) {});
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString&) {
            ++questionsAsked;
            return true;
        });
    }

    void cleanupTestCase()
    {
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setQuestionHandler(nullptr);
    }

    void init()
    {
        opened.clear();
        questionsAsked = 0;
    }

    void menuAndButtonsBesideTheList()
    {
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        QVERIFY(list);
        QCOMPARE(list->actions().size(), 16);
        QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
        auto* tab = w.findChild<QWidget*>("tabServersDownload");
        for (const char* name :
             {"pushButtonMoveNzbFilesToTop", "pushButtonMoveUpFiles", "pushButtonMoveDownFiles",
              "pushButtonMoveNzbFilesToBottom", "pushButtonPauseFile", "pushButtonPlayFile",
              "pushButtonRedownloadFiles", "pushButtonDeleteFiles"}) {
            auto* b = tab->findChild<QPushButton*>(name);
            QVERIFY2(b, name);
            QVERIFY(!b->isEnabled());
        }
        auto* row = tab->findChild<QHBoxLayout*>("horizontalLayout_TreeContainer");
        QVERIFY(row);
        QCOMPARE(row->indexOf(list), 0);
        // Looked up inside the downloads tab: other pages' forms have layouts of the same name.
        auto* grid = tab->findChild<QGridLayout*>("gridLayout_4");
        // Above the row of NZB controls (the form keeps a spacer in the same cell).
        const int index = grid->indexOf(row);
        QVERIFY(index >= 0);
        int r = -1, c = -1, rs = 0, cs = 0;
        grid->getItemPosition(index, &r, &c, &rs, &cs);
        QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({0, 0, 1, 1}));
    }

    void nzbButtonsFollowTheSelectionAndMove()
    {
        MainWindow w(nullptr, options());
        w.getDownloadOrderCommands()->setReorderPauseMs(0);
        NzbFiles* a = add(w, "A");
        NzbFiles* b = add(w, "B");
        auto* top = w.findChild<QPushButton*>("pushButtonMoveTopNzb");
        auto* open = w.findChild<QPushButton*>("pushButtonOpenDestinationFolder");
        w.getDownloadList()->clearSelection();
        QVERIFY(!top->isEnabled());
        Rows::rowOf(b)->setSelected(true);
        QVERIFY(top->isEnabled());
        QVERIFY(!open->isEnabled());
        QVERIFY(w.getDownloadListMenu()->action(DownloadListMenu::ModifyTitle)->isEnabled());

        top->click();
        QCOMPARE(rowTitles(w), (QStringList{"B", "A"}));
        QCOMPARE(DownloadNzbManager::getInstance()->getNzbList(), (QList<NzbFiles*>{b, a}));
        // Moved to the top, the row lost its selection: the buttons follow.
        QVERIFY(!top->isEnabled());

        // The Delete key: asked once, then gone from the list, the manager
        // and the records.
        Rows::rowOf(a)->setSelected(true);
        w.getDownloadList()->setFocus();
        QTest::keyClick(w.getDownloadList(), Qt::Key_Delete);
        QCOMPARE(questionsAsked, 1);
        QCOMPARE(rowTitles(w), QStringList{"B"});
        QVERIFY(a->deleted);
        QCOMPARE(DownloadNzbManager::getInstance()->getNzbList(), QList<NzbFiles*>{b});
        // Records are written off the GUI thread; a next start comes after them.
        NzbConfiguration::getInstance()->flushWrites();
        NzbConfiguration fresh;
        fresh.loadNzbs();
        QCOMPARE(fresh.getQueuedNzbs().size(), 1);
        QCOMPARE(fresh.getQueuedNzbs().first()->title, QStringLiteral("B"));
        qDeleteAll(fresh.getQueuedNzbs());

        // Its folder, with characters beyond Latin-1, as a local-file URL.
        b->tempFolder = programDir.path() + QString::fromUtf8("/Download/Ωμέγα #1");
        b->getFile(0)->decoded = true;
        w.getDownloadList()->clearSelection();
        Rows::rowOf(b)->setSelected(true);
        QVERIFY(open->isEnabled());
        open->click();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(b->tempFolder)});
        QCOMPARE(opened.first().toLocalFile(), b->tempFolder);

        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(DownloadNzbManager::getInstance()->getNzbCount(), 0);
    }
    // The real end of an NZB with automatic removal: the NZB leaves the
    // list, the engine and memory, and the NZBs left still move in the
    // engine as they move in the list.
    void finishedNzbTakenOutLeavesMovesWorking()
    {
        AppConfiguration::getInstance()->setRemoveNzbSuccessfullyDownloaded(true);
        MainWindow w(nullptr, options());
        w.getDownloadOrderCommands()->setReorderPauseMs(0);
        useQuickCleans(w);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        NzbFiles* a = add(w, "A");
        NzbFiles* b = add(w, "B");
        NzbFiles* c = add(w, "C");
        const QPointer<NzbFiles> watch(a);
        a->postProcessOk = true;
        a->setFinished(true);
        w.slotDownloadListNzbFinished(a);
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);
        QCOMPARE(rowTitles(w), (QStringList{"B", "C"}));
        QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{b, c}));

        w.getDownloadList()->clearSelection();
        Rows::rowOf(c)->setSelected(true);
        w.findChild<QPushButton*>("pushButtonMoveTopNzb")->click();
        QCOMPARE(rowTitles(w), (QStringList{"C", "B"}));
        QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{c, b}));

        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(manager->getNzbCount(), 0);
        AppConfiguration::getInstance()->setRemoveNzbSuccessfullyDownloaded(false);
    }

    // The end-of-downloads action waits for the last NZB; one that ended
    // well and was taken out of the list automatically counts as ended.
    void endOfDownloadsAfterAutomaticRemoval_data()
    {
        QTest::addColumn<bool>("removeSuccessful");
        QTest::addColumn<bool>("otherStillDownloading");
        QTest::addColumn<QStringList>("powerCalls");
        QTest::newRow("kept in the list") << false << false << QStringList{"suspend"};
        QTest::newRow("taken out of the list") << true << false << QStringList{"suspend"};
        QTest::newRow("taken out, another still downloading") << true << true << QStringList();
    }

    void endOfDownloadsAfterAutomaticRemoval()
    {
        QFETCH(bool, removeSuccessful);
        QFETCH(bool, otherStillDownloading);
        QFETCH(QStringList, powerCalls);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setRemoveNzbSuccessfullyDownloaded(removeSuccessful);
        power.calls.clear();
        MainWindow w(nullptr, options());
        useQuickCleans(w);
        NzbFiles* a = add(w, "A");
        if (otherStillDownloading)
            add(w, "B");
        config->setShutdownType(3);
        auto restore = qScopeGuard([config] {
            config->setShutdownType(0);
            config->setRemoveNzbSuccessfullyDownloaded(false);
        });
        const QPointer<NzbFiles> watch(a);
        a->postProcessOk = true;
        a->setFinished(true);
        w.slotDownloadListNzbFinished(a);
        if (removeSuccessful)
            QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(a->cleaned, 10000);

        QMetaObject::invokeMethod(&w, "slotShutdownTick");
        QCOMPARE(power.calls.filter("suspend"), powerCalls);
        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
    }

    // An end-of-downloads choice made while the list is empty waits for
    // downloads to come: NZBs that left the list before it do not count.
    void endOfDownloadsChosenAfterEarlierRemoval_data()
    {
        QTest::addColumn<bool>("nextNzbEnds");
        QTest::addColumn<QStringList>("powerCalls");
        QTest::newRow("nothing added since") << false << QStringList();
        QTest::newRow("the next one ends and leaves the list") << true << QStringList{"suspend"};
    }

    void endOfDownloadsChosenAfterEarlierRemoval()
    {
        QFETCH(bool, nextNzbEnds);
        QFETCH(QStringList, powerCalls);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setRemoveNzbSuccessfullyDownloaded(true);
        config->setShutdownType(0);
        auto restore = qScopeGuard([config] {
            config->setShutdownType(0);
            config->setRemoveNzbSuccessfullyDownloaded(false);
        });
        power.calls.clear();
        MainWindow w(nullptr, options());
        useQuickCleans(w);

        NzbFiles* earlier = add(w, "A");
        const QPointer<NzbFiles> earlierWatch(earlier);
        earlier->postProcessOk = true;
        earlier->setFinished(true);
        w.slotDownloadListNzbFinished(earlier);
        QTRY_VERIFY_WITH_TIMEOUT(earlierWatch.isNull(), 10000);
        QCOMPARE(w.getDownloadList()->topLevelItemCount(), 0);

        // Stand-by at the end of the downloads, chosen with the list empty.
        bool seen = false;
        answerModal<DialogShutdown>(
                this,
                [](DialogShutdown* dialog) {
                    dialog->ui->radioButtonSleepComputer->setChecked(true);
                    dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                },
                &seen);
        w.slotToolbarActionTriggered(w.findChild<QAction*>(QStringLiteral("actionShutdown")));
        QVERIFY(seen);
        QCOMPARE(config->getShutdownType(), 3);
        QMetaObject::invokeMethod(&w, "slotShutdownTick");
        QVERIFY2(power.calls.filter("suspend").isEmpty(),
                 "stand-by with nothing downloaded since the choice");

        if (nextNzbEnds) {
            NzbFiles* next = add(w, "B");
            const QPointer<NzbFiles> nextWatch(next);
            QMetaObject::invokeMethod(&w, "slotShutdownTick");
            QVERIFY(power.calls.filter("suspend").isEmpty());
            next->postProcessOk = true;
            next->setFinished(true);
            w.slotDownloadListNzbFinished(next);
            QTRY_VERIFY_WITH_TIMEOUT(nextWatch.isNull(), 10000);
        }
        QMetaObject::invokeMethod(&w, "slotShutdownTick");
        QCOMPARE(power.calls.filter("suspend"), powerCalls);
    }

    // The mail announcing the last NZB goes out before the end-of-downloads
    // action ends the program or the session.
    void endOfDownloadsWaitsForTheMail()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setRemoveNzbSuccessfullyDownloaded(false);
        auto server = std::make_unique<FakeSmtpServer>();
        server->silent = true;  // the mail stays on its way until the server goes
        config->setMailEnabled(true);
        config->setMailSsl(false);
        config->setMailServer(QStringLiteral("127.0.0.1"));
        config->setMailPort(server->port());
        config->setMailUser(QString());
        config->setMailPassword(QString());
        config->setMailRecipients({QStringLiteral("user@example.org")});
        power.calls.clear();
        MainWindow w(nullptr, options());
        useQuickCleans(w);
        NzbFiles* a = add(w, "A");
        config->setShutdownType(3);
        auto restore = qScopeGuard([config] {
            config->setShutdownType(0);
            config->setMailEnabled(false);
        });
        a->postProcessOk = true;
        a->setFinished(true);
        w.slotDownloadListNzbFinished(a);
        QTRY_VERIFY_WITH_TIMEOUT(a->cleaned, 10000);

        QMetaObject::invokeMethod(&w, "slotShutdownTick");
        QVERIFY2(power.calls.filter("suspend").isEmpty(), "suspended while the mail was being sent");

        // The server goes: the mail ends (failed), and the action follows.
        server.reset();
        const auto tickUntilActed = [&] {
            if (power.calls.filter("suspend").isEmpty())
                QMetaObject::invokeMethod(&w, "slotShutdownTick");
            return !power.calls.filter("suspend").isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(tickUntilActed(), 10000);
        QCOMPARE(power.calls.filter("suspend"), QStringList{"suspend"});
        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
    }

    // The user deletes an NZB while it is extracted: the post-processing
    // row, which hears nothing more of it, goes back to idle.
    void deletedWhileExtractingLeavesThePostProcessRowIdle()
    {
        MainWindow w(nullptr, options());
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServerThreads"));
        QVERIFY(table);
        NzbFiles* a = add(w, "A");
        NzbFiles* b = add(w, "B");
        w.slotUnrarProgress(QStringLiteral("45%"), a);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" Unrar progress: 45%"));

        // Another NZB leaves: the row still tells of A.
        w.getDownloadList()->clearSelection();
        Rows::rowOf(b)->setSelected(true);
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" Unrar progress: 45%"));

        Rows::rowOf(a)->setSelected(true);
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(DownloadNzbManager::getInstance()->getNzbCount(), 0);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" Idle"));
    }

    // The user deletes an NZB whose clean-up still moves its files: the
    // worker keeps using it, so it is freed only once the clean-up is over.
    void deletedWhileCleaningLivesUntilTheCleanUpEnds()
    {
        QSemaphore gate;
        MainWindow w(nullptr, options());
        // A failed check still lets the worker end before the window goes.
        auto letGo = qScopeGuard([&gate] { gate.release(); });
        w.setCleanWorkerFactory([&gate](NzbFiles* nzb, QObject* parent) -> ThreadClean* {
            auto* clean = new HeldClean(parent);
            clean->gate = &gate;
            clean->nzb = nzb;
            return clean;
        });
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        NzbFiles* a = add(w, "A");
        const QPointer<NzbFiles> watch(a);
        a->postProcessOk = true;
        a->setFinished(true);
        w.slotDownloadListNzbFinished(a);

        w.getDownloadList()->clearSelection();
        Rows::rowOf(a)->setSelected(true);
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(manager->getNzbCount(), 0);
        // Long enough for the engine's free and one retry of it.
        QTest::qWait(1500);
        QVERIFY2(!watch.isNull(), "freed while its clean-up still ran");
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);
    }

    // A clean-up that could not place the files waits for Play. The NZB is
    // deleted and freed meanwhile, and a new NZB may then sit at its
    // address: Play must not take that one for it and clean up its folder.
    void playAfterADeletedUnplacedNzbLeavesTheNextAlone()
    {
        MainWindow w(nullptr, options());
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        // A destination below a plain file cannot be made, and that is no
        // full disk: the clean-up ends unplaced.
        QFile blocker(programDir.path() + "/NotAFolder");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        NzbFiles* a = add(w, "A");
        a->setDestinationFolder(blocker.fileName() + "/Destination", false);
        QVERIFY(QDir().mkpath(a->tempFolder));
        a->postProcessOk = true;
        a->setFinished(true);
        const QPointer<NzbFiles> watch(a);
        const quintptr address = quintptr(a);
        w.slotDownloadListNzbFinished(a);
        QTRY_VERIFY_WITH_TIMEOUT(Rows::rowOf(a)->text(Rows::ColumnMessages).contains("not placed"), 10000);

        w.getDownloadList()->clearSelection();
        Rows::rowOf(a)->setSelected(true);
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), 10000);

        // The allocator hands a freed block of that size out again first.
        QList<NzbFiles*> others;
        NzbFiles* b = nullptr;
        for (int i = 0; i < 8 && !b; ++i) {
            NzbFiles* next = add(w, QStringLiteral("B%1").arg(i));
            others << next;
            if (quintptr(next) == address)
                b = next;
        }
        if (!b) {
            w.getDownloadList()->selectAll();
            w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
            QFile::remove(blocker.fileName());
            QSKIP("no new NZB took the deleted one's address");
        }
        QVERIFY(QDir().mkpath(b->tempFolder));
        QFile partial(b->tempFolder + "/partial.bin");
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write("still downloading");
        partial.close();

        manager->setAllThreadsPaused(true);
        manager->setAllThreadsPaused(false);
        QTest::qWait(300);
        QVERIFY(!b->cleaned);
        QVERIFY(QFileInfo::exists(partial.fileName()));
        QVERIFY(!Rows::rowOf(b)->text(Rows::ColumnMessages).startsWith("Cleaning"));

        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(manager->getNzbCount(), 0);
        QFile::remove(blocker.fileName());
    }

    // The menu follows a selected NZB that changes underneath: its end,
    // and a decoded video file.
    void menuFollowsTheSelectedNzb()
    {
        AppConfiguration::getInstance()->setRemoveNzbSuccessfullyDownloaded(false);
        MainWindow w(nullptr, options());
        useQuickCleans(w);
        NzbFiles* a = add(w, "A");
        w.getDownloadList()->clearSelection();
        Rows::rowOf(a)->setSelected(true);
        QAction* extract = w.getDownloadListMenu()->action(DownloadListMenu::ExtractNow);
        QAction* preview = w.getDownloadListMenu()->action(DownloadListMenu::VideoPreview);
        QVERIFY(!extract->isEnabled());

        preview->setEnabled(false);
        preview->setToolTip(QString());
        a->previewAvailable = true;
        a->getFile(0)->decoded = true;
        w.slotDownloadListFileDecoded(a->getFile(0));
        QVERIFY(preview->isEnabled());
        QCOMPARE(preview->toolTip(), QStringLiteral("Video Preview"));

        a->postProcessOk = true;
        a->setFinished(true);
        w.slotDownloadListNzbFinished(a);
        QTRY_VERIFY_WITH_TIMEOUT(a->cleaned, 10000);
        QVERIFY(extract->isEnabled());

        w.getDownloadList()->selectAll();
        w.getDownloadListMenu()->action(DownloadListMenu::DeleteNzb)->trigger();
        QCOMPARE(DownloadNzbManager::getInstance()->getNzbCount(), 0);
    }
};

QTEST_MAIN(TestMainWindowDownloadCommands)
#include "tst_mainwindowdownloadcommands.moc"
