// A new destination chosen for an NZB whose post-processing has placed files
// (or is placing them) in its current one: a real RAR set made with Debian's
// rar, extracted by the real RAR worker into the old folder, the real
// clean-up, then the move. The files all end in the new folder and the list
// shows it; a move that cannot be made leaves every file where it was and
// the NZB with its old folder.
#include <QtTest>
#include <QtWidgets>

#include <memory>

#include "DownloadListModel.h"
#include "LineRecorder.h"
#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListCommands.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "postprocess/ThreadClean.h"
#include "postprocess/ThreadRelocate.h"
#include "postprocess/ThreadUnrar.h"
#include "uicommon/MessageBoxSeam.h"

Q_DECLARE_METATYPE(QTreeWidgetItem*)

using Rows = DownloadListRows;
namespace M = DownloadListModel;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

LineRecorder* logLines()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    QsLogging::Logger::getInstance().setLevel(QsLogging::InfoLevel);
    return destination;
}

// Every file below folder (links too, as links), by path relative to it.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.fileName() == QLatin1String(".filler"))
            continue;
        out.insert(QDir(folder).relativeFilePath(path),
                   info.isSymLink() ? "link:" + QFile::encodeName(info.symLinkTarget()) : readFile(path));
    }
    return out;
}

}  // namespace

class TestDestinationMove : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    QString chosenFolder;

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        Q_INIT_RESOURCE(resources);
        qRegisterMetaType<QTreeWidgetItem*>();
        qRegisterMetaType<QList<QTreeWidgetItem*>>();
        logLines();
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoNotificationsEnabled(false);
        config->setRemoveNzbSuccessfullyDownloaded(false);
        config->setSoundDownloadEnds(false);
        config->setMailEnabled(false);
        config->setAutoKeepPar2Files(false);
        config->setAutoDeleteFilesExtension(QString());
        config->setAutoCreateSubFolderInDestination(true);
        config->setAutoSaveHistoNzb(false);
        MessageBoxSeam::setFolderHandler(
                [this](QWidget*, const QString&, const QString&) { return chosenFolder; });
        MessageBoxSeam::setTextHandler([](QWidget*, const QString&, const QString&, bool, QString* text) {
            *text = QStringLiteral("Renamed");
            return true;
        });
    }

    void cleanupTestCase()
    {
        MessageBoxSeam::setFolderHandler(nullptr);
        MessageBoxSeam::setTextHandler(nullptr);
    }

    void changeAfterFilesPlaced_data()
    {
        QTest::addColumn<QString>("when");    // none, extracted, extracting, cleaning
        QTest::addColumn<QString>("target");  // folder, underFile, full; title: renamed
        QTest::addColumn<bool>("nameTaken");  // the new folder holds a file of ours' name
        QTest::addColumn<QString>("why");     // the failure said, when the move fails

        // clang-format off
        QTest::newRow("nothing placed yet") << "none" << "folder" << false << "";
        QTest::newRow("after the extraction") << "extracted" << "folder" << false << "";
        QTest::newRow("after the extraction, a name taken there") << "extracted" << "folder" << true << "";
        QTest::newRow("renamed after the extraction") << "extracted" << "title" << false << "";
        // The very folder the files are in, by another name.
        QTest::newRow("through a link to the same folder") << "extracted" << "link" << false << "";
        QTest::newRow("during the extraction") << "extracting" << "folder" << false << "";
        QTest::newRow("during the clean-up") << "cleaning" << "folder" << false << "";
        // Chosen once after the extraction, again while the files move.
        QTest::newRow("again while they move") << "moving" << "folder" << false << "";
        // Sent to another folder, then renamed while the files move there.
        QTest::newRow("renamed while they move") << "moving" << "title" << false << "";
        QTest::newRow("target under a file") << "extracted" << "underFile" << false
                                             << "cannot create .*: Not a directory";
        // Two files are in before the third meets the full disk: they go back.
        QTest::newRow("target fills up") << "cleaning" << "full" << false
                                         << "cannot move .*/movie.bin into .*: No space left on device";
        // clang-format on
    }

    void changeAfterFilesPlaced()
    {
        QFETCH(QString, when);
        QFETCH(QString, target);
        QFETCH(bool, nameTaken);
        QFETCH(QString, why);
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        std::unique_ptr<SmallFileSystem> disk;
        if (target == QLatin1String("full")) {
            disk.reset(new SmallFileSystem(256 * 1024));
            if (!disk->mounted())
                QSKIP(qPrintable(disk->skipReason()));
        }
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString temp = root.filePath("Download/N");
        const QString oldBase = root.filePath("Old");
        const QString oldFolder = oldBase + "/N";

        // The release: a RAR set holding a file and a folder, and a loose
        // file the clean-up moves in beside what it extracts.
        const QString source = root.filePath("source");
        // Larger than the small file system's room.
        QByteArray payload;
        for (int i = 0; i < 400 * 1024; ++i)
            payload.append(char(i * 31 + (i >> 11)));
        const QByteArray inner("inner notes\n");
        QVERIFY(writeFile(source + "/movie.bin", payload));
        QVERIFY(writeFile(source + "/extras/inner.txt", inner));
        QVERIFY(QDir().mkpath(temp));
        QString output;
        QVERIFY2(TestFixtures::runRar(
                         {"a", "-m0", "-idq", "-r", "-v150000b", temp + "/movie.rar", "movie.bin", "extras"},
                         source, &output),
                 qPrintable(output));
        QVERIFY(writeFile(temp + "/a.nfo", "release notes\n"));

        QString newBase = root.filePath("New");
        if (target == QLatin1String("underFile")) {
            QVERIFY(writeFile(root.filePath("plain"), "a file, no folder"));
            newBase = root.filePath("plain/New");
        } else if (target == QLatin1String("full")) {
            newBase = disk->path();
        } else if (target == QLatin1String("title")) {
            newBase = when == QLatin1String("moving") ? root.filePath("First") : oldBase;
        } else if (target == QLatin1String("link")) {
            newBase = root.filePath("Link");
            QVERIFY(QFile::link(oldBase, newBase));
        }
        const QString firstBase = root.filePath("First");
        const QString newFolder = newBase + (target == QLatin1String("title") ? "/Renamed" : "/N");
        if (nameTaken)
            QVERIFY(writeFile(newFolder + "/movie.bin", "the user's own movie"));

        // The NZB as the download leaves it, in the manager and the list.
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QWidget window;
        QTreeWidget list(&window);
        list.setColumnCount(Rows::ColumnCount);
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        auto* nzb = new NzbFiles();
        nzb->title = QStringLiteral("N");
        nzb->addFile(M::file(QStringLiteral("N \"movie.part1.rar\" yEnc"), 2));
        nzb->computeSizes();
        nzb->setDestinationFolder(oldBase, true);
        nzb->tempFolder = temp;
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        nzb->getFile(0)->setDecoded(true);
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(nzb));
        Rows::addNzbToDownloadList(&list, nzb);
        QString error;
        manager->addNzbFiles(nzb, error);
        QPointer<NzbFiles> alive(nzb);
        const auto leave = qScopeGuard([&] {
            if (alive && Rows::rowOf(alive))
                manager->deleteNzbList({Rows::rowOf(alive)});
        });

        QList<ThreadClean*> threads;
        QObject owner;
        QSemaphore cleanUpGoes;
        QStringList extracted;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [&](NzbFiles* n, QObject* parent) {
            auto* c = new ThreadClean(parent);
            c->nzb = n;
            c->extractedFiles = extracted;
            if (when == QLatin1String("cleaning"))
                c->endWorkOnFiles = [&cleanUpGoes] { cleanUpGoes.tryAcquire(1, 30000); };
            return c;
        };
        QSemaphore moveGoes;
        std::atomic<bool> moving{false};
        hooks.createMoveWorker = [&](QObject* parent) {
            auto* m = new ThreadRelocate(parent);
            // The first move waits for the second choice; the next goes on.
            if (when == QLatin1String("moving") && !moving)
                m->endWorkOnFiles = [&] {
                    moving = true;
                    moveGoes.tryAcquire(1, 30000);
                };
            return m;
        };
        NzbEndOfDownload end(&list, nullptr, threads, &store, &owner, hooks);
        DownloadListCommands commands(&list, manager, &store, &window);
        commands.setDestinationMover(
                [&end](NzbFiles* n, const DownloadListCommands::DestinationChange& change) {
                    return end.changeDestination(n, change);
                });
        const auto choose = [&] {
            list.clearSelection();
            Rows::rowOf(nzb)->setSelected(true);
            if (target == QLatin1String("title") && (when != QLatin1String("moving") || moving)) {
                commands.slotModifyNzbTitle();
            } else {
                chosenFolder = when == QLatin1String("moving") && !moving ? firstBase : newBase;
                commands.slotModifyDestinationDirectory();
            }
        };
        logLines()->lines.clear();

        if (when == QLatin1String("none")) {
            // Nothing of it is in the old folder yet: the change is at once.
            choose();
            QCOMPARE(nzb->getDestinationFolder(), newFolder);
            QCOMPARE(Rows::rowOf(nzb)->text(Rows::ColumnDestination), newFolder);
        }

        // The extraction, as the chain starts it, into the folder it has.
        nzb->destinationPinned = when != QLatin1String("none");
        ThreadUnrar unrar;
        unrar.deleteSourceFiles = true;
        QSignalSpy unrarDone(&unrar, &ThreadUnrar::unrarDoneSignal);
        bool changedWhileExtracting = false;
        if (when == QLatin1String("extracting")) {
            // The worker waits while the list takes the change: it is in
            // the middle of the set then.
            connect(
                    &unrar, &ThreadUnrar::UpdateProgressSignal, this,
                    [&](const QString&, quint32) {
                        if (!changedWhileExtracting && unrarDone.isEmpty()) {
                            changedWhileExtracting = true;
                            choose();
                        }
                    },
                    Qt::BlockingQueuedConnection);
        }
        UnrarJob job;
        job.jobId = 1;
        job.workFolder = temp;
        job.extractFolder = nzb->getDestinationFolder();
        job.appFolder = programDir.path();
        job.journaled = true;
        job.removed = nzb->removedFlag;
        unrar.start();
        unrar.addJob(job);
        QVERIFY(unrarDone.wait(60000) || unrarDone.size() == 1);
        disconnect(&unrar, &ThreadUnrar::UpdateProgressSignal, this, nullptr);
        unrar.requestStop();
        QVERIFY(unrar.wait(10000));
        QCOMPARE(unrarDone.at(0).at(1).toInt(), int(UnrarWorker::Extracted));
        extracted = unrarDone.at(0).at(0).value<UnrarJob>().archiveFiles;
        QCOMPARE(extracted.size(), 2);
        if (when == QLatin1String("extracting"))
            QVERIFY(changedWhileExtracting);

        if (when == QLatin1String("extracted") || when == QLatin1String("moving"))
            choose();
        // Until the files can follow, it shows the folder they are in.
        if (when != QLatin1String("none")) {
            QCOMPARE(nzb->getDestinationFolder(), oldFolder);
            QCOMPARE(Rows::rowOf(nzb)->text(Rows::ColumnDestination), oldFolder);
        }

        // What the job brings: what it extracted and its loose file.
        const QMap<QString, QByteArray> ours{
                {"movie.bin", payload}, {"extras/inner.txt", inner}, {"a.nfo", "release notes\n"}};

        nzb->setFinished(true);
        end.nzbFinished(nzb);
        QCOMPARE(threads.size(), 1);
        if (when == QLatin1String("cleaning")) {
            choose();
            cleanUpGoes.release();
        }
        if (when == QLatin1String("moving")) {
            QTRY_VERIFY_WITH_TIMEOUT(moving, 30000);
            choose();
            moveGoes.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 10000);

        const bool moves = target == QLatin1String("folder") || target == QLatin1String("title") ||
                           target == QLatin1String("link");
        const QString endFolder = moves ? newFolder : oldFolder;
        QCOMPARE(nzb->getDestinationFolder(), endFolder);
        QCOMPARE(Rows::rowOf(nzb)->text(Rows::ColumnDestination), endFolder);
        QMap<QString, QByteArray> expected = ours;
        if (nameTaken) {
            // The user's file stays; ours takes the collision name.
            expected.remove("movie.bin");
            expected.insert("movie.bin", "the user's own movie");
            expected.insert("movie1.bin", payload);
        }
        QCOMPARE(filesBelow(endFolder), expected);
        if (target == QLatin1String("link")) {
            // Nothing had to move: every file is still there, once.
            QCOMPARE(filesBelow(oldFolder), expected);
        } else if (moves) {
            // Nothing doubled, and the folder made for it alone is gone.
            QVERIFY(!QFileInfo::exists(oldFolder));
            QVERIFY(!QFileInfo::exists(firstBase + "/N"));
            if (when != QLatin1String("none")) {
                QVERIFY(QFileInfo(oldBase).isDir());
                const QStringList steps = when == QLatin1String("moving")
                                                  ? QStringList{oldFolder + " to " + firstBase + "/N",
                                                                firstBase + "/N to " + newFolder}
                                                  : QStringList{oldFolder + " to " + newFolder};
                QCOMPARE(logLines()->lines.filter("have been moved from ").size(), steps.size());
                for (const QString& step : steps)
                    QCOMPARE(logLines()->lines.filter("have been moved from " + step).size(), 1);
            }
        } else {
            // Nothing of ours left behind in the new folder.
            QVERIFY(filesBelow(newBase).isEmpty());
            const QStringList said = logLines()->lines.filter(
                    QRegularExpression("ERROR.*The files of " + nzb->title + " could not be moved to " +
                                       QRegularExpression::escape(newFolder) + " \\(" + why +
                                       "\\); they stay in " + QRegularExpression::escape(oldFolder)));
            QCOMPARE(said.size(), 1);
        }
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(logLines()
                         ->lines
                         .filter("NZB " + nzb->title + " has been successfully downloaded in " + endFolder)
                         .size(),
                 1);
    }

    // After a restart, a move its journal holds as unfinished (some files
    // already in the new folder) goes on once the clean-up has ended: every
    // file ends in the new folder once and the list shows it; a folder
    // chosen again meanwhile is moved to after it.
    void unfinishedMoveGoesOn_data()
    {
        QTest::addColumn<bool>("chosenAgain");
        QTest::newRow("as noted") << false;
        QTest::newRow("another folder chosen meanwhile") << true;
    }

    void unfinishedMoveGoesOn()
    {
        QFETCH(bool, chosenAgain);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString temp = root.filePath("Download/N");
        const QString oldBase = root.filePath("Old");
        const QString oldFolder = oldBase + "/N";
        const QString newBase = root.filePath("New");
        const QString newFolder = newBase + "/N";
        const QString laterBase = root.filePath("Later");
        const QString laterFolder = laterBase + "/N";
        const QMap<QString, QByteArray> ours{{"a.bin", "first file"}, {"b.bin", "second file"}};
        JobJournal::Move move;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it)
            QVERIFY(writeFile(oldFolder + "/" + it.key(), it.value()));
        move.from = QFileInfo(oldFolder).canonicalFilePath();
        move.to = newFolder;
        move.base = newBase;
        move.removeEmptiedFrom = true;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            JobJournal::Entry entry;
            QVERIFY(JobJournal::identify(move.from + "/" + it.key(), &entry));
            move.files << entry;
        }
        // Stopped after its first file.
        QVERIFY(QDir().mkpath(newFolder));
        QVERIFY(QFile::rename(oldFolder + "/a.bin", newFolder + "/a.bin"));
        QVERIFY(QDir().mkpath(root.filePath("Download")));
        QVERIFY(JobJournal::update(temp, [&move](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            journal.success = true;
            journal.move = move;
            return true;
        }));

        // The NZB as its record and journal bring it back.
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QWidget window;
        QTreeWidget list(&window);
        list.setColumnCount(Rows::ColumnCount);
        auto* nzb = new NzbFiles();
        nzb->title = QStringLiteral("N");
        nzb->addFile(M::file(QStringLiteral("N \"a.bin\" yEnc"), 2));
        nzb->computeSizes();
        nzb->setDestinationFolder(oldBase, true);
        nzb->tempFolder = temp;
        nzb->useDestination = true;
        nzb->postProcessOk = true;
        nzb->getFile(0)->setDecoded(true);
        nzb->destinationPinned = true;
        nzb->unfinishedMoveBase = newBase;
        nzb->unfinishedMoveFolder = newFolder;
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(nzb));
        Rows::addNzbToDownloadList(&list, nzb);
        QString error;
        manager->addNzbFiles(nzb, error);
        QPointer<NzbFiles> alive(nzb);
        const auto leave = qScopeGuard([&] {
            if (alive && Rows::rowOf(alive))
                manager->deleteNzbList({Rows::rowOf(alive)});
        });

        QList<ThreadClean*> threads;
        QObject owner;
        QSemaphore cleanUpGoes;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [&](NzbFiles* n, QObject* parent) {
            auto* c = new ThreadClean(parent);
            c->nzb = n;
            c->endWorkOnFiles = [&cleanUpGoes] { cleanUpGoes.tryAcquire(1, 30000); };
            return c;
        };
        NzbEndOfDownload end(&list, nullptr, threads, &store, &owner, hooks);
        DownloadListCommands commands(&list, manager, &store, &window);
        commands.setDestinationMover(
                [&end](NzbFiles* n, const DownloadListCommands::DestinationChange& change) {
                    return end.changeDestination(n, change);
                });
        logLines()->lines.clear();
        nzb->setFinished(true);
        end.nzbFinished(nzb);
        if (chosenAgain) {
            list.clearSelection();
            Rows::rowOf(nzb)->setSelected(true);
            chosenFolder = laterBase;
            commands.slotModifyDestinationDirectory();
        }
        cleanUpGoes.release();
        QTRY_VERIFY_WITH_TIMEOUT(nzb->cleaned, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(threads.isEmpty(), 10000);

        const QString endFolder = chosenAgain ? laterFolder : newFolder;
        QCOMPARE(nzb->getDestinationFolder(), endFolder);
        QCOMPARE(Rows::rowOf(nzb)->text(Rows::ColumnDestination), endFolder);
        QCOMPARE(filesBelow(endFolder), ours);
        QVERIFY(!QFileInfo::exists(oldFolder));
        QCOMPARE(logLines()->lines.filter("when the program stopped; the move goes on").size(), 1);
        QCOMPARE(logLines()->lines.filter("have been moved from " + oldFolder + " to " + newFolder).size(),
                 1);
        if (chosenAgain) {
            QVERIFY(!QFileInfo::exists(newFolder));
            QCOMPARE(logLines()
                             ->lines.filter("have been moved from " + newFolder + " to " + laterFolder)
                             .size(),
                     1);
        }
        QCOMPARE(logLines()->lines.filter("NZB N has been successfully downloaded in " + endFolder).size(),
                 1);
        // The record, then the journal and its note, are gone.
        QVERIFY(!store.getQueuedNzbs().contains(nzb));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(JobJournal::pathFor(temp)), 10000);
    }
};

QTEST_MAIN(TestDestinationMove)
#include "tst_destinationmove.moc"
