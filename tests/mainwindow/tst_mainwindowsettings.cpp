// The tool bar's Settings action offscreen: the dialog opens modally, Cancel
// changes nothing, and OK reaches the engine, the internet watch and the
// destination search button without a restart.
#include <QtTest>
#include <QtWidgets>

#include <QNetworkProxy>

#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "RowIcon.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "mainwindow/MainWindow.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

// Each test writes the settings it relies on into the shared AppConfiguration, builds a window
// from fakeOptions(), and then reads the result back from the window and from DownloadNzbManager.
// Both singletons outlive the window, so a value or list entry left behind by one test is still
// there for the next.
class TestMainWindowSettings : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Filled by the handler that initTestCase() installs and emptied by init(), so a test finds
    // only the boxes shown during its own run.
    QStringList boxes;

    MainWindowOptions options() { return fakeOptions(); }

    // One listed NZB of one article, in the list and the manager.
    static NzbFiles* listed(MainWindow& w, const QString& title)
    {
        // The manager outlives the window, so a caller has to take the NZB out again with
        // deleteNzbList() once it is done with the row.
        auto* nzb = new NzbFiles();
        nzb->title = title;
        auto* file = new NzbFile();
        // With the title "Auto" the subject reads: Auto "Auto.rar" yEnc. The quoted part is where
        // Usenet posts carry the file name.
        file->setSubject(title + " \"" + title + ".rar\" yEnc");
        auto* segment = new NzbSegment();
        segment->setNumber("1");
        segment->setBytes("10");
        segment->setMessageId(title + "@test");
        file->addSegment(segment);
        nzb->addFile(file);
        // Runs once the only segment is attached and before the window builds a row from the NZB.
        nzb->computeSizes();
        w.addNzbToDownloadList(nzb);
        QString error;
        DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
        return nzb;
    }

    // The dialog opened from the tool bar, changed by change, then OK.
    void runSettings(MainWindow& w, const std::function<void(DialogSettings*)>& change)
    {
        // The slot called at the end does not return until the dialog is closed. Whatever works
        // the dialog must therefore be scheduled beforehand, and it runs from the dialog's own
        // event loop.
        auto* timer = new QTimer(&w);
        connect(timer, &QTimer::timeout, this, [timer, change]() {
            auto* dialog = qobject_cast<DialogSettings*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before the dialog is touched: an event loop entered by the OK click could
            // otherwise fire the timer again and apply the change twice.
            timer->stop();
            change(dialog);
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            // OK closes it once the file is written; one refused stays open.
            QTimer::singleShot(5000, dialog, [dialog]() {
                // A dialog left open would keep the slot from returning and hang the test.
                // Rejecting it after five seconds lets the caller's checks fail instead. The
                // dialog is the timer's context, so a dialog destroyed earlier takes this call
                // with it.
                if (dialog->isVisible())
                    dialog->reject();
            });
        });
        // The dialog does not exist yet, so the timer looks for an active modal widget every 10 ms
        // until there is one.
        timer->start(10);
        QAction action(QStringLiteral("Settings"), &w);
        // The dispatcher goes by the object name, so this line and not the action's text selects
        // the command.
        action.setObjectName(QStringLiteral("actionSettings"));
        w.slotToolbarActionTriggered(&action);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set before the program folder is loaded, so that a lookup of the user's configuration
        // directory ends in the temporary folder and not in the real home.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.path() + "/xdg"));
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        ProgramUnderTest::keepBoxTexts(&boxes);
    }

    void init() { boxes.clear(); }

    // The stored proxy is the application's from the start: news and mail
    // connections follow it without a visit to the settings.
    void storedProxyAppliedAtStart_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("storedType");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("port");
        // The enabled switch outranks the stored type: type 3 is the HTTP proxy in the next row
        // but gives no proxy here. The port is not compared in this row.
        QTest::newRow("none") << false << 3 << 3128 << int(QNetworkProxy::NoProxy) << 0;
        QTest::newRow("manual http") << true << 3 << 3128 << int(QNetworkProxy::HttpProxy) << 3128;
        QTest::newRow("manual socks") << true << 1 << 1080 << int(QNetworkProxy::Socks5Proxy) << 1080;
        // Neither number is usable, and each falls back on its own: type 99 to SOCKS5, port 70000
        // to 8080. Cut down to 16 bits, 70000 would have become 4464 instead.
        QTest::newRow("stored numbers out of range")
                << true << 99 << 70000 << int(QNetworkProxy::Socks5Proxy) << 8080;
    }
    void storedProxyAppliedAtStart()
    {
        QFETCH(bool, enabled);
        QFETCH(int, storedType);
        QFETCH(int, storedPort);
        QFETCH(int, type);
        QFETCH(int, port);
        // A proxy that no row expects, so a window that leaves the application's proxy alone fails
        // in every row, including the one that ends with none.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "stale.invalid", 1));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setProxyEnabled(enabled);
        config->setProxyAutoDetect(false);
        config->setProxyName(QStringLiteral("127.0.0.1"));
        config->setProxyType(storedType);
        config->setProxyPort(storedPort);
        config->setProxyLogin(QStringLiteral("me"));
        config->setProxyPassword(QStringLiteral("secret"));
        // Construction alone has to apply the proxy, which is why all the values are stored before
        // this line and no slot is called after it.
        MainWindow w(nullptr, options());
        const QNetworkProxy applied = QNetworkProxy::applicationProxy();
        QCOMPARE(int(applied.type()), type);
        QCOMPARE(int(config->getCurrentProxy().type()), type);
        if (enabled) {
            QCOMPARE(applied.hostName(), QStringLiteral("127.0.0.1"));
            QCOMPARE(int(applied.port()), port);
            QCOMPARE(applied.user(), QStringLiteral("me"));
            QCOMPARE(applied.password(), QStringLiteral("secret"));
        }
        config->setProxyEnabled(false);
        // The tests after this one open the settings with the stored values.
        config->setProxyType(1);
        config->setProxyPort(8080);
        // The application proxy belongs to the process and not to the window, so it has to be
        // cleared by hand.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // The rows' extraction icons follow the automatic extraction and join
    // switches at once; a choice made by hand keeps its icon.
    void extractionIconsFollowTheSwitches()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoUnrar(true);
        config->setAutoUnsplit(false);
        config->setLanguage(QStringLiteral("en"));
        MainWindow w(nullptr, options());
        NzbFiles* automatic = listed(w, "Auto");
        NzbFiles* extract = listed(w, "Yes");
        NzbFiles* keep = listed(w, "No");
        // unrarChosen marks a choice made by hand, and unrarNotToDo says which one: false
        // extracts, true leaves the archive alone. The automatic row keeps unrarChosen as it was
        // created.
        extract->unrarChosen = true;
        extract->unrarNotToDo = false;
        keep->unrarChosen = true;
        keep->unrarNotToDo = true;
        // Reads the rows anew at each call, in the order automatic, extract, keep. An icon that is
        // neither of the two images comes back as "other" and so fails the comparison.
        const auto icons = [&]() {
            QStringList shown;
            for (NzbFiles* nzb : {automatic, extract, keep}) {
                const QIcon icon = DownloadListRows::rowOf(nzb)->icon(DownloadListRows::ColumnDestination);
                shown << (showsIcon(icon, ":/images/winrar.png")      ? "winrar"
                          : showsIcon(icon, ":/images/notwinrar.png") ? "notwinrar"
                                                                      : "other");
            }
            return shown;
        };
        // Only the automatic row is compared here. The flags of the other two were set as plain
        // fields after their rows were made, so their icons are first looked at once the settings
        // have been applied.
        QCOMPARE(icons().first(), QStringLiteral("winrar"));

        runSettings(w, [](DialogSettings* d) {
            d->ui->checkBoxAutoUnrar->setChecked(false);
            d->ui->checkBoxAutoUnsplit->setChecked(false);
        });
        QCOMPARE(icons(), (QStringList{"notwinrar", "winrar", "notwinrar"}));
        // Extraction is still off from the run before, so this shows that the join switch alone is
        // enough to bring the automatic row's icon back.
        runSettings(w, [](DialogSettings* d) { d->ui->checkBoxAutoUnsplit->setChecked(true); });
        QCOMPARE(icons(), (QStringList{"winrar", "winrar", "notwinrar"}));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));

        // The manager is shared with the tests that follow, so the three NZBs are removed while
        // the window and its rows still exist.
        DownloadNzbManager::getInstance()->deleteNzbList({DownloadListRows::rowOf(automatic),
                                                          DownloadListRows::rowOf(extract),
                                                          DownloadListRows::rowOf(keep)});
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
        // The configuration counts in seconds and the engine in milliseconds: 30 becomes 30000.
        QCOMPARE(manager->socketTimeout, 30000);
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerTestInternet")));
        auto* search = w.findChild<QPushButton*>(QStringLiteral("pushButtonSearchDownloadNzbDestination"));
        QVERIFY(search && search->isEnabled());

        // Needed above all by the cancel row: it expects every value to stay as it was, so it
        // would pass even if no dialog had ever opened.
        bool opened = false;
        auto* timer = new QTimer(&w);
        connect(timer, &QTimer::timeout, this, [&]() {
            auto* dialog = qobject_cast<DialogSettings*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            opened = true;
            QCOMPARE(dialog->parentWidget(), &w);
            // Each new value differs from the one stored at the start, and both rows make the same
            // edits. The button pressed below is then the only thing that can account for a
            // different outcome.
            dialog->ui->lineEditSocketTimeout->setText(QStringLiteral("12"));
            dialog->ui->checkBoxSoundInternetConnectionLost->setChecked(true);
            dialog->ui->checkBoxEnableDestinationFolder->setChecked(false);
            dialog->ui->checkBoxAutoUnrar->setChecked(false);
            dialog->ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            // OK closes it once the file is written.
            QTimer::singleShot(5000, dialog, [dialog]() {
                if (dialog->isVisible())
                    dialog->reject();
            });
        });
        timer->start(10);
        QAction action(QStringLiteral("Settings"), &w);
        action.setObjectName(QStringLiteral("actionSettings"));
        w.slotToolbarActionTriggered(&action);
        QVERIFY(opened);
        // Boxes are only ruled out for OK, where a refused value or a failed write would explain
        // the checks that follow.
        QVERIFY2(!ok || boxes.isEmpty(), qPrintable(boxes.join('\n')));

        // OK turns 12 seconds into 12000 ms in the running engine, while Cancel leaves the 30000
        // that the window's construction had set.
        QCOMPARE(manager->socketTimeout, ok ? 12000 : 30000);
        QCOMPARE(manager->autoUnrar, !ok);
        QCOMPARE(w.runningTimers().contains(QStringLiteral("timerTestInternet")), ok);
        QCOMPARE(search->isEnabled(), !ok);
        QCOMPARE(config->getSocketTimeout(), ok ? 12u : 30u);
    }
};

// The Q_OBJECT class is declared in a .cpp file, so the moc output has to be included here, after
// the full class definition.
QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindowsettings.moc"
