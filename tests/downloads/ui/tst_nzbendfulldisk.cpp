// The end of an NZB whose destination fills up during the clean-up: the real
// clean-up worker moves into a small tmpfs. A full disk is no end: the
// downloads pause with one message naming the destination, the files and
// the error; the working folder (PAR2 files included), queue record and
// journal stay; Play runs the clean-up again once there is room, which
// places every file byte for byte and only then ends the NZB as a success.
// A clean-up that fails for another reason ends the NZB with error(s).
#include <QtTest>
#include <QtWidgets>

#include "DownloadListModel.h"
#include "LineRecorder.h"
#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "postprocess/ThreadClean.h"

using Rows = DownloadListRows;
namespace M = DownloadListModel;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

LineRecorder* recorder()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    return destination;
}

QMap<QString, QByteArray> filesIn(const QString& dir)
{
    QMap<QString, QByteArray> out;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (info.fileName() != QLatin1String(".filler"))
            out.insert(info.fileName(), readFile(info.absoluteFilePath()));
    }
    return out;
}

QByteArray bytes(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 9));
    return b;
}

}  // namespace

class TestNzbEndFullDisk : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        Q_INIT_RESOURCE(resources);
        recorder();
        QsLogging::Logger::getInstance().setLevel(QsLogging::InfoLevel);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoNotificationsEnabled(true);
        config->setRemoveNzbSuccessfullyDownloaded(false);
        config->setSoundDownloadEnds(false);
        config->setMailEnabled(false);
        config->setAutoKeepPar2Files(false);
        config->setAutoDeleteFilesExtension(QStringLiteral("*.nfo"));
    }

    void fullDestinationPausesAndRunsAgainOnPlay()
    {
        SmallFileSystem disk(1024 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QTemporaryDir work;
        const QString temp = work.filePath(QStringLiteral("Download/N"));
        const QMap<QString, QByteArray> brought{{QStringLiteral("movie.part1.rar"), bytes(600 * 1024, 'a')},
                                                {QStringLiteral("movie.part2.rar"), bytes(700 * 1024, 'b')},
                                                {QStringLiteral("movie.par2"), bytes(3000, 'p')},
                                                {QStringLiteral("movie.vol0+1.par2"), bytes(9000, 'q')},
                                                {QStringLiteral("movie.nfo"), QByteArray("notes")}};
        for (auto it = brought.cbegin(); it != brought.cend(); ++it)
            QVERIFY(writeFile(temp + "/" + it.key(), it.value()));
        QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            journal.success = true;
            return true;
        }));

        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        std::unique_ptr<NzbFiles> nzb(
                M::nzb(QStringLiteral("N"), {M::file(QStringLiteral("movie.part1.rar"), 2)}));
        nzb->tempFolder = temp;
        nzb->baseDestinationFolder = disk.path();
        nzb->destinationFolder = disk.filePath(QStringLiteral("N"));
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        // Every file in, as at the end of a download.
        nzb->getFile(0)->setDecoded(true);
        nzb->setFinished(true);
        Rows::addNzbToDownloadList(&list, nzb.get());
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(nzb.get()));
        const QString record = store.recordPath(nzb->id);

        QList<ThreadClean*> threads;
        QStringList trays;
        QObject owner;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [](NzbFiles* n, QObject* parent) {
            auto* c = new ThreadClean(parent);
            c->nzb = n;
            return c;
        };
        hooks.trayMessage = [&](const QString& t, const QString& text, QSystemTrayIcon::MessageIcon, int) {
            trays << t + "|" + text;
        };
        QStringList stops;
        hooks.stopForSpace = [&](NzbFiles* n, const QString& folder, const QString& text) {
            QCOMPARE(n, nzb.get());
            stops << folder << text;
        };
        NzbEndOfDownload end(&list, nullptr, threads, &store, &owner, hooks);

        // Room for one volume, not both.
        end.nzbFinished(nzb.get());
        // The end is handled once the pause comes (an ended worker is deleted).
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned || !stops.isEmpty() || !trays.isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 5000);
        QVERIFY(!nzb->cleaned);
        QVERIFY(!nzb->isFinished());  // still queued: the close keeps its record
        QCOMPARE(stops.size(), 2);
        QCOMPARE(stops.at(0), nzb->destinationFolder);
        const QString said = stops.at(1);
        QCOMPARE(said,
                 QStringLiteral("Not enough space in %1 to place movie.part2.rar: No space left on device - "
                                "Downloads are paused")
                         .arg(nzb->destinationFolder));
        QCOMPARE(Rows::rowOf(nzb.get())->text(5), said);
        // Neither a success nor an error: nothing ended.
        QCOMPARE(trays.size(), 0);
        QCOMPARE(recorder()->lines.filter("successfully").size(), 0);
        QCOMPARE(recorder()->lines.filter("with error").size(), 0);
        QCOMPARE(recorder()
                         ->lines
                         .filter(QRegularExpression("ERROR.*could not place movie.part2.rar into .*"
                                                    "No space left on device"))
                         .size(),
                 1);
        // What was not placed stays with the PAR2 files and the pattern's
        // file; the destination holds whole files only, nothing half-copied.
        QMap<QString, QByteArray> left = brought;
        left.remove(QStringLiteral("movie.part1.rar"));
        QCOMPARE(filesIn(temp).value(QStringLiteral("movie.par2")), brought.value("movie.par2"));
        QMap<QString, QByteArray> inTemp = filesIn(temp);
        inTemp.remove(QFileInfo(JobJournal::pathFor(temp)).fileName());
        QCOMPARE(inTemp, left);
        QCOMPARE(filesIn(nzb->destinationFolder),
                 (QMap<QString, QByteArray>{{"movie.part1.rar", brought.value("movie.part1.rar")}}));
        QVERIFY(QFileInfo::exists(record));
        QVERIFY(QFileInfo::exists(JobJournal::pathFor(temp)));
        QVERIFY(store.saveAllNzbs());
        QVERIFY(QFileInfo::exists(record));

        // Room again, then Play: the clean-up runs again and ends the NZB
        // for good; a second Play finds nothing more to do.
        QVERIFY(disk.grow(8 * 1024 * 1024));
        recorder()->lines.clear();
        end.retryUnplaced();
        QCOMPARE(threads.size(), 1);
        end.retryUnplaced();
        QCOMPARE(threads.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 5000);
        end.retryUnplaced();
        QVERIFY(threads.isEmpty());
        QCOMPARE(Rows::rowOf(nzb.get())->text(5), QStringLiteral("N has been successfully downloaded"));
        QCOMPARE(filesIn(nzb->destinationFolder),
                 (QMap<QString, QByteArray>{{"movie.part1.rar", brought.value("movie.part1.rar")},
                                            {"movie.part2.rar", brought.value("movie.part2.rar")}}));
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(!QFileInfo::exists(record));
        QCOMPARE(stops.size(), 2);
        QCOMPARE(trays.size(), 1);
        QVERIFY(trays.first().startsWith("Information|N has been successfully downloaded"));
    }

    // A destination that cannot be made (a file holds its name) is no full
    // disk: the NZB ends with error(s) and nothing pauses. A guard: the old
    // road, kept.
    void otherFailureEndsWithErrors()
    {
        QTemporaryDir work;
        const QString temp = work.filePath(QStringLiteral("Download/E"));
        QVERIFY(writeFile(temp + "/movie.rar", bytes(4000, 'e')));
        QVERIFY(writeFile(work.filePath("Blocked"), QByteArray("a file")));
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        std::unique_ptr<NzbFiles> nzb(M::nzb(QStringLiteral("E"), {M::file(QStringLiteral("movie.rar"), 1)}));
        nzb->tempFolder = temp;
        nzb->baseDestinationFolder = work.filePath("Blocked");
        nzb->destinationFolder = work.filePath("Blocked/E");
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        nzb->setFinished(true);
        Rows::addNzbToDownloadList(&list, nzb.get());
        QList<ThreadClean*> threads;
        QStringList trays;
        QStringList stops;
        QObject owner;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [](NzbFiles* n, QObject* parent) {
            auto* c = new ThreadClean(parent);
            c->nzb = n;
            return c;
        };
        hooks.trayMessage = [&](const QString& t, const QString& text, QSystemTrayIcon::MessageIcon, int) {
            trays << t + "|" + text;
        };
        hooks.stopForSpace = [&](NzbFiles*, const QString& folder, const QString&) { stops << folder; };
        NzbEndOfDownload end(&list, nullptr, threads, nullptr, &owner, hooks);
        recorder()->lines.clear();
        end.nzbFinished(nzb.get());
        QTRY_VERIFY_WITH_TIMEOUT(!trays.isEmpty(), 20000);
        QVERIFY(stops.isEmpty());
        QVERIFY2(trays.first().startsWith("Error|E has been downloaded with error(s)"),
                 qPrintable(trays.first()));
        QCOMPARE(recorder()
                         ->lines.filter(QRegularExpression("ERROR.*NZB E has been downloaded with error"))
                         .size(),
                 1);
        QCOMPARE(readFile(temp + "/movie.rar"), bytes(4000, 'e'));
    }

    // An NZB whose files could not be placed, one of which then downloads
    // again (resumed after a restart, or redownloaded): Play does not run
    // its clean-up under the download. The end of its new post-processing
    // places its files.
    void unplacedDownloadingAgainIsNotCleanedOnPlay()
    {
        QTemporaryDir work;
        const QString temp = work.filePath(QStringLiteral("Download/R"));
        QVERIFY(writeFile(temp + "/movie.rar", bytes(4000, 'r')));
        QVERIFY(writeFile(work.filePath("Blocked"), QByteArray("a file")));
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        std::unique_ptr<NzbFiles> nzb(M::nzb(QStringLiteral("R"), {M::file(QStringLiteral("movie.rar"), 1)}));
        nzb->tempFolder = temp;
        nzb->baseDestinationFolder = work.filePath("Blocked");
        nzb->destinationFolder = work.filePath("Blocked/R");
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        nzb->getFile(0)->setDecoded(true);
        nzb->setFinished(true);
        Rows::addNzbToDownloadList(&list, nzb.get());
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(nzb.get()));
        QList<ThreadClean*> threads;
        QObject owner;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [](NzbFiles* n, QObject* parent) {
            auto* c = new ThreadClean(parent);
            c->nzb = n;
            return c;
        };
        NzbEndOfDownload end(&list, nullptr, threads, &store, &owner, hooks);
        end.nzbFinished(nzb.get());
        QTRY_VERIFY_WITH_TIMEOUT(Rows::rowOf(nzb.get())->text(5).contains("not placed"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 5000);

        // The destination can be made now, and the file downloads again.
        QVERIFY(QFile::remove(work.filePath("Blocked")));
        nzb->getFile(0)->setDecoded(false);
        QVERIFY(!nzb->allFilesFinished);
        end.retryUnplaced();
        QVERIFY(threads.isEmpty());
        QTest::qWait(200);
        QVERIFY(!nzb->cleaned);
        QCOMPARE(readFile(temp + "/movie.rar"), bytes(4000, 'r'));
        QVERIFY(!QFileInfo::exists(nzb->destinationFolder));

        // Its post-processing ends again: that end places the files.
        nzb->getFile(0)->setDecoded(true);
        nzb->setFinished(true);
        end.nzbFinished(nzb.get());
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned, 20000);
        QCOMPARE(readFile(nzb->destinationFolder + "/movie.rar"), bytes(4000, 'r'));
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 5000);
    }
};

QTEST_MAIN(TestNzbEndFullDisk)
#include "tst_nzbendfulldisk.moc"
