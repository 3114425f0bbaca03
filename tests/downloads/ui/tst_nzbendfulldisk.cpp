// The end of an NZB whose destination fills up during the clean-up: the real
// clean-up worker moves into a small tmpfs. The NZB ends with error(s) naming
// the files and the reason; its working folder (PAR2 files included), queue
// record and journal stay; a clean-up run again once there is room places
// every file byte for byte and only then ends the NZB as a success.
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
    static LineRecorder* destination = [] {
        auto* d = new LineRecorder();
        QsLogging::Logger::getInstance().attachDestination(d);
        return d;
    }();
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

    void fullDestinationEndsWithErrorsAndRunsAgain()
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
        NzbEndOfDownload end(&list, nullptr, threads, &store, &owner, hooks);

        // Room for one volume, not both.
        end.nzbFinished(nzb.get());
        // The end is handled once the tray tells it (an ended worker is deleted).
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned || !trays.isEmpty(), 20000);
        QVERIFY(!nzb->cleaned);
        QVERIFY(!nzb->isFinished());  // still queued: the close keeps its record
        const QString row = Rows::rowOf(nzb.get())->text(5);
        QVERIFY2(row.startsWith("N has been downloaded with error(s)"), qPrintable(row));
        QVERIFY2(row.contains("movie.part2.rar") && row.contains("No space left on device"), qPrintable(row));
        QVERIFY(!row.contains("movie.part1.rar"));
        QCOMPARE(trays.size(), 1);
        QVERIFY(trays.first().startsWith("Error|N has been downloaded with error(s)"));
        QCOMPARE(recorder()->lines.filter("successfully").size(), 0);
        QCOMPARE(recorder()
                         ->lines.filter(QRegularExpression("ERROR.*NZB N has been downloaded with error"))
                         .size(),
                 1);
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
        trays.clear();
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
    }
};

QTEST_MAIN(TestNzbEndFullDisk)
#include "tst_nzbendfulldisk.moc"
