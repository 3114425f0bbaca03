/*
 * Checks that the logs action of the main window shows one non-modal log viewer, which is hidden
 * by its OK button and reused by the next trigger. The set-up loads the configuration singleton,
 * starts its logs and routes message boxes into a list. The test then counts the viewers among the
 * window's children after each trigger and reads their state. Set-up has to come first, because
 * the expected log path is read from that same singleton.
 */
#include <QtTest>
#include <QtWidgets>

#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogLogs.h"
#include "mainwindow/MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

class TestMainWindowMail : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set before the first getInstance() call, so that the configuration finds the temporary
        // folder however early it looks for it.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setSecretStore(nullptr);
        config->loadConfiguration();
        QVERIFY(config->initLogs());
        // The lambda appends to the member list, so the final check can print the text of an
        // unexpected box.
        MessageBoxSeam::setBoxHandler([this](QWidget*, MessageBoxSeam::Kind, const QString&,
                                             const QString& text) { boxes << text; });
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return false; });
    }

    // The viewer is made once, kept by the window and shown again after it
    // was closed, following this run's log again.
    void logsActionKeepsOneViewer()
    {
        MainWindowOptions o = fakeOptions();
        MainWindow w(nullptr, o);
        auto* action = w.findChild<QAction*>(QStringLiteral("actionLogs"));
        QVERIFY(action);
        action->trigger();
        QList<DialogLogs*> viewers = w.findChildren<DialogLogs*>();
        QCOMPARE(viewers.size(), 1);
        DialogLogs* viewer = viewers.first();
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->windowFlags().testFlag(Qt::Window));
        QVERIFY(!viewer->isModal());
        QCOMPARE(viewer->getCurrentFile(), AppConfiguration::getInstance()->getLogsFolder() +
                                                   QDir::separator() +
                                                   AppConfiguration::getInstance()->getCurrentLogFileName());

        action->trigger();
        // Counting the children shows that the second trigger added no viewer; a visible window
        // alone would not prove that.
        QCOMPARE(w.findChildren<DialogLogs*>().size(), 1);

        // The slot is called directly, without a click. The viewer survives it, hidden and no
        // longer following, so the same pointer can be used after the next trigger.
        viewer->buttonOkClicked();
        QVERIFY(!viewer->isVisible());
        QVERIFY(!viewer->isFollowing());
        action->trigger();
        QCOMPARE(w.findChildren<DialogLogs*>().size(), 1);
        QVERIFY(viewer->isVisible());
        QVERIFY(viewer->isFollowing());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('|'))));
    }
};

QTEST_MAIN(TestMainWindowMail)
#include "tst_mainwindowmail.moc"
