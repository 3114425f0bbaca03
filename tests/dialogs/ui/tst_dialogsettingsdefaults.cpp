// "Restore default folders" for a program whose own folder cannot be
// written (installed system-wide): the defaults are those of the data
// folder the program really uses, not a place beside the program.
#include <QtTest>
#include <QtWidgets>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

class TestDialogSettingsDefaults : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    // Nobody, root included, writes in /proc/self.
    const QString program = QStringLiteral("/proc/self");

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        Q_INIT_RESOURCE(resources);
        if (QFileInfo(program).isWritable())
            QSKIP("no read-only folder available");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
        // Running at log-on is switched off by every OK: keep it away from the user's desktop.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
        MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString&) {});
        QVERIFY(ProgramFolder::loadInstance(program));
        QVERIFY(AppConfiguration::getInstance()->getDataFolder().startsWith(home.path()));
    }

    void restoredFoldersLieInTheDataFolder()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        const QString data = config->getDataFolder();
        DialogSettings d;
        d.ui->lineEditCacheFolder->setText("/elsewhere/c");
        d.ui->lineEditDownloadFolder->setText("/elsewhere/d");
        d.ui->lineEditDestinationFolder->setText("/elsewhere/e");
        d.ui->pushButtonRestoreDefaultFolders->click();
        const QString base = QDir::toNativeSeparators(data + "/");
        QCOMPARE(d.ui->lineEditCacheFolder->text(), QString(base + "Cache"));
        QCOMPARE(d.ui->lineEditDownloadFolder->text(), QString(base + "Download"));
        QCOMPARE(d.ui->lineEditDestinationFolder->text(), QString(base + "Destination"));
        // The same folders a fresh configuration starts with.
        QCOMPARE(QDir::fromNativeSeparators(d.ui->lineEditCacheFolder->text()),
                 QDir::fromNativeSeparators(config->getCacheFolder()));
        QCOMPARE(QDir::fromNativeSeparators(d.ui->lineEditDownloadFolder->text()),
                 QDir::fromNativeSeparators(config->getDownloadFolder()));
        QCOMPARE(QDir::fromNativeSeparators(d.ui->lineEditDestinationFolder->text()),
                 QDir::fromNativeSeparators(config->getDestinationFolder()));
        QVERIFY(!d.ui->lineEditCacheFolder->text().startsWith(program));
    }
};

QTEST_MAIN(TestDialogSettingsDefaults)
#include "tst_dialogsettingsdefaults.moc"
