// The tool bar's Settings action offscreen: the dialog opens modally, Cancel
// changes nothing, and OK reaches the engine, the internet watch and the
// destination search button without a restart.
#include <QtTest>
#include <QtWidgets>

#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "engine/DownloadNzbManager.h"
#include "mainwindow/MainWindow.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

class TestMainWindowSettings : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;

    MainWindowOptions options() { return fakeOptions(); }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.path() + "/xdg"));
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        ProgramUnderTest::keepBoxTexts(&boxes);
    }

    void okIsApplied_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("ok") << true;
        QTest::newRow("cancel") << false;
    }
    void okIsApplied()
    {
        QFETCH(bool, ok);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setSocketTimeout(30);
        config->setSoundTestInternetConnection(false);
        config->setDestinationEnabled(true);
        config->setAutoUnrar(true);
        config->setLanguage(QStringLiteral("en"));
        MainWindow w(nullptr, options());
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QCOMPARE(manager->socketTimeout, 30000);
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerTestInternet")));
        auto* search = w.findChild<QPushButton*>(QStringLiteral("pushButtonSearchDownloadNzbDestination"));
        QVERIFY(search && search->isEnabled());

        bool opened = false;
        auto* timer = new QTimer(&w);
        connect(timer, &QTimer::timeout, this, [&]() {
            auto* dialog = qobject_cast<DialogSettings*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            opened = true;
            QCOMPARE(dialog->parentWidget(), &w);
            dialog->ui->lineEditSocketTimeout->setText(QStringLiteral("12"));
            dialog->ui->checkBoxSoundInternetConnectionLost->setChecked(true);
            dialog->ui->checkBoxEnableDestinationFolder->setChecked(false);
            dialog->ui->checkBoxAutoUnrar->setChecked(false);
            dialog->ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            if (dialog->isVisible())
                dialog->reject();
        });
        timer->start(10);
        QAction action(QStringLiteral("Settings"), &w);
        action.setObjectName(QStringLiteral("actionSettings"));
        w.slotToolbarActionTriggered(&action);
        QVERIFY(opened);
        QVERIFY2(!ok || boxes.isEmpty(), qPrintable(boxes.join('\n')));

        QCOMPARE(manager->socketTimeout, ok ? 12000 : 30000);
        QCOMPARE(manager->autoUnrar, !ok);
        QCOMPARE(w.runningTimers().contains(QStringLiteral("timerTestInternet")), ok);
        QCOMPARE(search->isEnabled(), !ok);
        QCOMPARE(config->getSocketTimeout(), ok ? 12u : 30u);
    }
};

QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindowsettings.moc"
