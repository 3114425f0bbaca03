// A finished NZB whose clean-up finds the destination full, inside the
// window offscreen, with the real manager and clean-up worker and a small
// tmpfs as the destination: the downloads pause (the Play button offered),
// the reason is shown once and no end is announced; once there is room,
// Play runs the clean-up again and the NZB ends as a success, every file
// placed byte for byte.
#include <QtTest>
#include <QtWidgets>

#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "mainwindow/MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

namespace {

QByteArray bytes(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 13 + (i >> 10));
    return b;
}

}  // namespace

class TestMainWindowCleanupSpace : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->loadConfiguration();
        config->setRemoveNzbSuccessfullyDownloaded(false);
        config->setAutoKeepPar2Files(false);
        config->setMailEnabled(false);
        config->setSoundDownloadEnds(false);
        MessageBoxSeam::setBoxHandler([this](QWidget*, MessageBoxSeam::Kind, const QString&,
                                             const QString& text) { boxes << text; });
    }

    void cleanupTestCase() { MessageBoxSeam::setBoxHandler(nullptr); }

    void fullDestinationPausesUntilPlay()
    {
        SmallFileSystem disk(1024 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        MainWindowOptions options = fakeOptions();
        options.nzbFinishedAndCleanedMs = 20;
        MainWindow w(nullptr, options);
        auto* pausePlay = w.findChild<QPushButton*>("pushButtonPausePlay");
        QVERIFY(pausePlay);
        QCOMPARE(pausePlay->toolTip(), QStringLiteral("Pause connections"));

        // As the chain leaves a finished NZB: its files in the working folder.
        auto* nzb = new NzbFiles();
        nzb->title = QStringLiteral("Full");
        auto* file = new NzbFile();
        file->setSubject(QStringLiteral("Full \"movie.part1.rar\" yEnc"));
        auto* segment = new NzbSegment();
        segment->setNumber("1");
        segment->setBytes("1000");
        segment->setMessageId("full@test");
        file->addSegment(segment);
        nzb->addFile(file);
        segment->setDownloaded();
        file->setDecoded(true);
        nzb->computeSizes();
        nzb->tempFolder = programDir.path() + "/Download/Full";
        nzb->baseDestinationFolder = disk.path();
        nzb->destinationFolder = disk.filePath("Full");
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        const QMap<QString, QByteArray> placed{{"movie.part1.rar", bytes(600 * 1024, 'a')},
                                               {"movie.part2.rar", bytes(700 * 1024, 'b')}};
        for (auto it = placed.cbegin(); it != placed.cend(); ++it)
            QVERIFY(TestFiles::writeFile(nzb->tempFolder + "/" + it.key(), it.value()));
        QVERIFY(TestFiles::writeFile(nzb->tempFolder + "/movie.par2", bytes(3000, 'p')));
        NzbConfiguration* queue = NzbConfiguration::getInstance();
        QVERIFY(queue->addNzb(nzb));
        w.addNzbToDownloadList(nzb);
        QString error;
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        manager->addNzbFiles(nzb, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        nzb->setFinished(true);

        emit manager->signalNzbFinished(nzb);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.isEmpty(), 20000);
        const QString said =
                QStringLiteral("Not enough space in %1 to place movie.part2.rar: No space left on device - "
                               "Downloads are paused")
                        .arg(nzb->destinationFolder);
        QCOMPARE(boxes, QStringList{said});
        QCOMPARE(pausePlay->toolTip(), QStringLiteral("Start connections"));
        QCOMPARE(Rows::rowOf(nzb)->text(5), said);
        QVERIFY(!nzb->cleaned);
        QVERIFY(queue->getQueuedNzbs().contains(nzb));
        // The rest waits in the working folder with the PAR2 file.
        QVERIFY(QFileInfo::exists(nzb->tempFolder + "/movie.part2.rar"));
        QVERIFY(QFileInfo::exists(nzb->tempFolder + "/movie.par2"));
        QTest::qWait(300);
        QCOMPARE(boxes.size(), 1);

        // Room again, then Play: the clean-up runs again and the NZB ends.
        QVERIFY(disk.grow(8 * 1024 * 1024));
        pausePlay->click();
        QCOMPARE(pausePlay->toolTip(), QStringLiteral("Pause connections"));
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned, 20000);
        QCOMPARE(Rows::rowOf(nzb)->text(5), QStringLiteral("Full has been successfully downloaded"));
        for (auto it = placed.cbegin(); it != placed.cend(); ++it)
            QCOMPARE(TestFiles::readFile(nzb->destinationFolder + "/" + it.key()), it.value());
        QVERIFY(!QFileInfo::exists(nzb->destinationFolder + "/movie.par2"));
        QVERIFY(!queue->getQueuedNzbs().contains(nzb));
        QCOMPARE(boxes.size(), 1);
    }
};

QTEST_MAIN(TestMainWindowCleanupSpace)
#include "tst_mainwindowcleanupspace.moc"
