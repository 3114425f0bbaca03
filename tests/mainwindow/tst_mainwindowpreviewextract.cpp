// The window's video preview and hand-started extraction: the streaming
// button, the list's "Video Preview" and "Extract successful download"
// actions and the Tools menu's manual repair entry reach their commands.
#include <QtTest>
#include <QtWidgets>

#include "ModalAnswer.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "mainwindow/MainWindow.h"
#include "postprocess/ui/DialogManualRepairExtract.h"
#include "uicommon/MessageBoxSeam.h"

// One test walks through four entry points with a single finished download. It compares the boxes
// they raise, or notes that a dialog opened, so it covers the wiring and not a real playback or
// extraction.
class TestMainWindowPreviewExtract : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;  // "<kind>:<text>"

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        // Reports success without opening anything, so the test starts no outside program.
        o.openUrl = [](const QUrl&) { return true; };
        return o;
    }

    // Makes a finished download, puts it in the window's list and registers it with the manager.
    // Its folders are only named, not created: "Wired" gets Download/Wired and Destination/Wired
    // below the temporary folder. The extraction check relies on that missing destination. The
    // returned pointer lets the caller change the entry's state afterwards.
    NzbFiles* add(MainWindow& w, const QString& title)
    {
        auto* nzb = new NzbFiles();
        nzb->title = title;
        nzb->tempFolder = programDir.path() + "/Download/" + title;
        nzb->destinationFolder = programDir.path() + "/Destination/" + title;
        nzb->setFinished(true);
        w.addNzbToDownloadList(nzb);
        QString error;
        DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
        return nzb;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    // The number in front makes the comparisons cover the kind of box as well as
                    // its text, as in "0:..." and "2:..." below.
                    boxes << QStringLiteral("%1:%2").arg(int(kind)).arg(text);
                });
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
    }

    void cleanupTestCase()
    {
        // The box handler captures this object, so it is taken away before the object is
        // destroyed.
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setQuestionHandler(nullptr);
    }

    void commandsAreWired()
    {
        MainWindow w(nullptr, options());
        NzbFiles* nzb = add(w, "Wired");
        // No preview is available for this entry, so both ways to start one have to end in the
        // same refusal.
        nzb->previewAvailable = false;
        nzb->cleaned = true;
        w.getDownloadList()->clearSelection();
        // The commands work on selected rows, so this download must be the only one selected.
        DownloadListRows::rowOf(nzb)->setSelected(true);

        auto* streaming = w.findChild<QPushButton*>("pushButtonStreaming");
        QVERIFY(streaming);
        // Enabled by hand, because click() does nothing on a disabled button.
        streaming->setEnabled(true);
        streaming->click();
        QCOMPARE(boxes, QStringList{"0:Gravelwick+ cannot start the Video at this time"});
        // The refused start has disabled the button again, which also shows that the command
        // reached the streaming code.
        QVERIFY(!streaming->isEnabled());

        boxes.clear();
        QAction* preview = w.getDownloadListMenu()->action(DownloadListMenu::VideoPreview);
        preview->setEnabled(true);
        preview->trigger();
        QCOMPARE(boxes, QStringList{"0:Gravelwick+ cannot start the Video at this time"});

        boxes.clear();
        QAction* extract = w.getDownloadListMenu()->action(DownloadListMenu::ExtractNow);
        // The same holds for an action: trigger() is without effect while it is disabled.
        extract->setEnabled(true);
        extract->trigger();
        QCOMPARE(boxes,
                 QStringList{QStringLiteral("2:Gravelwick+ cannot process the extraction of 'Wired': the "
                                            "directory %1 does not exist.")
                                     .arg(nzb->destinationFolder)});

        bool seen = false;
        // Arranged before the trigger, since a modal dialog holds up the call that opens it. The
        // empty callback needs nothing from the dialog; `seen` records that it appeared.
        answerModal<DialogManualRepairExtract>(
                this, [](DialogManualRepairExtract*) {}, &seen);
        w.findChild<QAction*>("actionManual_repair_extraction_unsplit")->trigger();
        QVERIFY(seen);
        // Parts the download from its row while the window, and with it the list, still exists.
        DownloadListRows::unbind(nzb);
    }
};

QTEST_MAIN(TestMainWindowPreviewExtract)
#include "tst_mainwindowpreviewextract.moc"
