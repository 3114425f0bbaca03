// Post-processing chain of the download manager with fake workers: which
// stage follows which, the texts of every outcome, the flags an NZB ends
// with, and the fetching of more PAR2 volumes.

#include "AppConfiguration.h"
#include "DownloadNzbManager.h"
#include "NzbFile.h"
#include "NzbFiles.h"
#include "NzbSegment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include "RowStandIn.h"

#include <memory>

namespace {

struct ChainNzb
{
    NzbFiles* nzb = nullptr;
    std::unique_ptr<QTreeWidgetItem> row{new QTreeWidgetItem};
    QHash<QString, NzbFile*> byName;
};

} // namespace

class TestChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stageSwitches_data();
    void stageSwitches();
    void par2Codes_data();
    void par2Codes();
    void twoIndexFilesVerifiedInOrder();
    void repairImpossibleEnds_data();
    void repairImpossibleEnds();
    void unrarCodes_data();
    void unrarCodes();
    void unsplitCodes_data();
    void unsplitCodes();
    void moreVolumesFetchedFirst_data();
    void moreVolumesFetchedFirst();
    void removedNzbReportsDropped_data();
    void removedNzbReportsDropped();
    void jobFoldersAndPassword_data();
    void jobFoldersAndPassword();
    void progressRelays();

private:
    // Files named by the list are created in the NZB's working folder and
    // decoded; a name starting with "~" is a paused file, not on disk.
    ChainNzb makeNzb(const QString& name, const QStringList& files);
    // Runs the queue step until the head entry is handed to a worker.
    void step();
    QString lastStage() const;
    void finishNzb(ChainNzb& t);

    DownloadNzbManager* manager = nullptr;
    QTemporaryDir programDir;
    QTemporaryDir workDir;
    QList<ParityJob> parityJobs;
    QList<UnrarJob> unrarJobs;
    QList<UnsplitJob> unsplitJobs;
    QStringList stages;
    int counter = 0;
};

void TestChain::initTestCase()
{
    QVERIFY(programDir.isValid());
    QVERIFY(workDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    AppConfiguration::getInstance()->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(false);
    AppConfiguration::getInstance()->setAutoSmartDownload(false);
    manager = DownloadNzbManager::getInstance();
    manager->connectPostProcessChain();
    manager->connectPostProcessChain();  // twice: still one start per signal
    DownloadNzbManager::WorkerHooks hooks;
    hooks.addParityJob = [this](const ParityJob& job) {
        parityJobs.append(job);
        stages << QStringLiteral("par2:") + QFileInfo(job.par2File).fileName();
    };
    hooks.addUnrarJob = [this](const UnrarJob& job) {
        unrarJobs.append(job);
        stages << QStringLiteral("unrar");
    };
    hooks.addUnsplitJob = [this](const UnsplitJob& job) {
        unsplitJobs.append(job);
        stages << QStringLiteral("unsplit");
    };
    manager->setWorkerHooks(hooks);
}

void TestChain::init()
{
    parityJobs.clear();
    unrarJobs.clear();
    unsplitJobs.clear();
    stages.clear();
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = true;
}

void TestChain::cleanup()
{
    // Whatever a test left in the post-processing list goes.
    QList<QTreeWidgetItem*> rows;
    for (NzbFiles* nzb : manager->getNzbList())
        rows.append(nzb->treeItem);
    manager->deleteNzbList(rows);
    for (int i = 0; i < 50 && manager->postProcessCount() > 0; ++i) {
        // Mark whatever runs as done through a report of a removed NZB.
        for (const UnrarJob& job : qAsConst(unrarJobs))
            manager->unrarDoneSlot(job, 0, 0);
        for (const UnsplitJob& job : qAsConst(unsplitJobs))
            manager->unsplitDoneSlot(job, 0, QString());
        for (const ParityJob& job : qAsConst(parityJobs))
            manager->par2DoneSlot(job, 0, 0);
        manager->slotNextNzbToProcess();
    }
    while (manager->takeNextFileToDecode()) {
    }
}

ChainNzb TestChain::makeNzb(const QString& name, const QStringList& files)
{
    ChainNzb t;
    t.nzb = new NzbFiles;
    t.nzb->title = name + QString::number(++counter);
    t.nzb->treeItem = t.row.get();
    t.nzb->tempFolder = workDir.path() + QLatin1Char('/') + t.nzb->title;
    QDir().mkpath(t.nzb->tempFolder);
    t.nzb->setDestinationFolder(workDir.path() + QStringLiteral("/dest-") + t.nzb->title, false);
    for (QString fileName : files) {
        const bool paused = fileName.startsWith(QLatin1Char('~'));
        if (paused)
            fileName.remove(0, 1);
        auto* file = new NzbFile;
        file->setSubject(QStringLiteral("\"%1\" yEnc (1/2)").arg(fileName));
        // A volume's size grows with its block count, as real ones do.
        const int blocks = fileName.contains(QLatin1Char('+'))
                               ? fileName.section(QLatin1Char('+'), -1).section(QLatin1Char('.'), 0, 0).toInt()
                               : 1;
        for (int s = 1; s <= 2; ++s) {
            auto* segment = new NzbSegment;
            segment->setMessageId(QStringLiteral("%1.%2.%3@chain").arg(t.nzb->title, fileName).arg(s));
            segment->setNumber(QString::number(s));
            segment->setBytes(QString::number(1000 * blocks));
            file->addSegment(segment);
        }
        file->paused = paused;
        t.nzb->addFile(file);
        t.byName.insert(fileName, file);
        if (!paused) {
            for (NzbSegment* segment : file->getOrderedSegments())
                segment->setDownloaded();
            QFile out(t.nzb->tempFolder + QLatin1Char('/') + fileName);
            if (out.open(QIODevice::WriteOnly))
                out.write("x");
            file->setDecoded(true);
        }
    }
    t.nzb->computeSizes();
    return t;
}

void TestChain::step()
{
    manager->slotNextNzbToProcess();
}

QString TestChain::lastStage() const
{
    return stages.isEmpty() ? QString() : stages.last();
}

void TestChain::finishNzb(ChainNzb& t)
{
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(error.isEmpty());
}

// ------------------------------------------------------------- stage switches

void TestChain::stageSwitches_data()
{
    QTest::addColumn<bool>("par2");
    QTest::addColumn<bool>("unrar");
    QTest::addColumn<bool>("unsplit");
    QTest::addColumn<int>("choice");  // -1 none, 0 extract, 1 do not extract
    QTest::addColumn<bool>("hasIndex");
    QTest::addColumn<QString>("firstMessage");
    QTest::addColumn<QStringList>("expectedStages");
    QTest::addColumn<bool>("endsAtOnce");

    const QString ok = QStringLiteral("Par2: success - movie");
    const QString off = QStringLiteral("Par2 parity test is disabled");
    const QString none = QStringLiteral("No par2 file found!");
    const QStringList par2 = {QStringLiteral("par2:movie.par2")};
    QTest::newRow("all on") << true << true << true << -1 << true << ok
                            << (par2 + QStringList{"unrar"}) << false;
    QTest::newRow("extraction off, joining on") << true << false << true << -1 << true << ok
                                                << (par2 + QStringList{"unsplit"}) << false;
    QTest::newRow("both off") << true << false << false << -1 << true << ok << par2 << false;
    QTest::newRow("chosen extract, both off") << true << false << false << 0 << true << ok
                                              << (par2 + QStringList{"unrar"}) << false;
    QTest::newRow("chosen not to extract, all on") << true << true << true << 1 << true << ok
                                                   << par2 << false;
    QTest::newRow("par2 off, extraction on") << false << true << true << -1 << true << off
                                             << QStringList{"unrar"} << false;
    QTest::newRow("par2 off, joining only") << false << false << true << -1 << true << off
                                            << QStringList{"unsplit"} << false;
    QTest::newRow("par2 off, nothing on") << false << false << false << -1 << true << off
                                          << QStringList() << true;
    QTest::newRow("no index file") << true << true << true << -1 << false << none
                                   << QStringList{"unrar"} << false;
    QTest::newRow("no index file, not to extract") << true << true << true << 1 << false << none
                                                   << QStringList() << true;
}

void TestChain::stageSwitches()
{
    QFETCH(bool, par2);
    QFETCH(bool, unrar);
    QFETCH(bool, unsplit);
    QFETCH(int, choice);
    QFETCH(bool, hasIndex);
    QFETCH(QString, firstMessage);
    QFETCH(QStringList, expectedStages);
    QFETCH(bool, endsAtOnce);

    manager->autoPar2 = par2;
    manager->autoUnrar = unrar;
    manager->autoUnsplit = unsplit;
    QStringList files = {"movie.part1.rar", "movie.part2.rar", "movie.vol00+01.par2"};
    if (hasIndex)
        files << "movie.par2";
    ChainNzb t = makeNzb("movie", files);
    t.nzb->unrarChosen = choice >= 0;
    t.nzb->unrarNotToDo = choice != 0;

    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    const int before = manager->postProcessCount();
    finishNzb(t);
    QCOMPARE(finished.count(), endsAtOnce ? 1 : 0);
    QCOMPARE(manager->postProcessCount(), before + (endsAtOnce ? 0 : 1));
    step();
    if (!parityJobs.isEmpty()) {
        const ParityJob job = parityJobs.last();
        QCOMPARE(job.workFolder, t.nzb->tempFolder);
        QCOMPARE(job.resultText, QStringLiteral("0"));
        QCOMPARE(job.par2FileCount, 1);
        QCOMPARE(job.dataFileCount, files.size() - 1);
        QCOMPARE(job.folderFiles.size(), files.size());
        QVERIFY(t.nzb->postProcessing);
        manager->par2DoneSlot(job, 0, 0);
    }
    QCOMPARE(stages, expectedStages);
    QVERIFY(par2Spy.count() >= 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(), firstMessage);
    QCOMPARE(par2Spy.at(0).at(1).toString(), QStringLiteral("0"));
    QCOMPARE(par2Spy.at(0).at(2).value<NzbFiles*>(), t.nzb);
    const bool endsAfterPar2 = !endsAtOnce && !expectedStages.isEmpty()
                               && expectedStages.last().startsWith(QLatin1String("par2"));
    QCOMPARE(finished.count(), (endsAtOnce || endsAfterPar2) ? 1 : 0);
    if (finished.count()) {
        QVERIFY(t.nzb->isFinished());
        QVERIFY(t.nzb->postProcessOk);
        QVERIFY(!t.nzb->extracted);
    }
}

// ----------------------------------------------------------------- PAR2 codes

void TestChain::par2Codes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("goesOn");

    QTest::newRow("0") << 0 << "Par2: success - movie" << true;
    QTest::newRow("1") << 1
                       << "movie: Data files are damaged and there is enough recovery data available to repair them"
                       << false;
    QTest::newRow("2 without volumes")
        << 2 << "Par2: repair is not possible (No more Par2 file(s) to download) - movie" << true;
    QTest::newRow("3") << 3 << "movie: There was something wrong with the command line arguments"
                       << false;
    QTest::newRow("4")
        << 4
        << "movie: The PAR2 files did not contain sufficient information about the data files to be able to verify them"
        << false;
    QTest::newRow("5") << 5 << "movie: Repair completed but the data files still appear to be damaged"
                       << false;
    QTest::newRow("6") << 6 << "movie: An error occured when accessing files" << false;
    QTest::newRow("7") << 7 << "movie: An internal error occurred" << false;
    QTest::newRow("8") << 8 << "movie: Out of memory" << false;
    QTest::newRow("9")
        << 9 << "movie: Failed to start PAR2: you may have insufficient permissions to invoke the program"
        << false;
    QTest::newRow("10 stopped") << 10 << "movie: Verification stopped by user" << false;
    QTest::newRow("12 unknown") << 12 << "movie: " << false;
}

void TestChain::par2Codes()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, goesOn);

    ChainNzb t = makeNzb("movie", {"movie.part1.rar", "movie.par2", "movie.vol00+01.par2"});
    finishNzb(t);
    step();
    QCOMPARE(parityJobs.size(), 1);
    ParityJob job = parityJobs.first();
    job.resultText = code == 0 ? QStringLiteral("0") : QStringLiteral("3");

    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    manager->par2DoneSlot(job, code, 0);
    QCOMPARE(par2Spy.count(), 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(), message);
    QCOMPARE(par2Spy.at(0).at(1).toString(), job.resultText);
    QCOMPARE(unrarJobs.size(), goesOn ? 1 : 0);
    QCOMPARE(unsplitJobs.size(), 0);
    QCOMPARE(finished.count(), goesOn ? 0 : 1);
    QCOMPARE(t.nzb->isFinished(), !goesOn);
    QCOMPARE(t.nzb->postProcessOk, goesOn);
    QVERIFY(!t.nzb->extracted);
    if (!goesOn) {
        // The done head goes on the next step; nothing else starts.
        const int before = manager->postProcessCount();
        step();
        QCOMPARE(manager->postProcessCount(), before - 1);
        QCOMPARE(unrarJobs.size(), 0);
    }
}

void TestChain::twoIndexFilesVerifiedInOrder()
{
    ChainNzb t = makeNzb("pair", {"a.par2", "b.par2", "a.vol0+1.par2", "a.rar", "b.rar"});
    finishNzb(t);
    step();
    QCOMPARE(stages, QStringList{"par2:a.par2"});
    QCOMPARE(parityJobs.at(0).par2FileCount, 2);
    QCOMPARE(parityJobs.at(0).dataFileCount, 3);
    manager->par2DoneSlot(parityJobs.at(0), 0, 0);
    QCOMPARE(stages, (QStringList{"par2:a.par2", "par2:b.par2"}));
    const ParityJob second = parityJobs.at(1);
    QVERIFY(second.jobId != parityJobs.at(0).jobId);
    QCOMPARE(second.par2FileCount, 1);
    QCOMPARE(second.dataFileCount, 4);
    QVERIFY(second.folderFiles.isEmpty());
    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    manager->par2DoneSlot(second, 0, 0);
    QCOMPARE(par2Spy.at(0).at(0).toString(), QStringLiteral("Par2: success - b"));
    QCOMPARE(stages.last(), QStringLiteral("unrar"));
}

// A repair needed and impossible leaves damage behind: the NZB ends as a
// success only when an extraction checked the files afterwards.
void TestChain::repairImpossibleEnds_data()
{
    QTest::addColumn<bool>("unrar");
    QTest::addColumn<int>("unrarCode");
    QTest::addColumn<int>("unsplitCode");
    QTest::addColumn<bool>("success");

    QTest::newRow("extracted afterwards") << true << 0 << -100 << true;
    QTest::newRow("no RAR set, joined") << true << -2 << 0 << false;
    QTest::newRow("no RAR set, nothing to join") << true << -2 << 1 << false;
    QTest::newRow("no further stage") << false << -100 << -100 << false;
}

void TestChain::repairImpossibleEnds()
{
    QFETCH(bool, unrar);
    QFETCH(int, unrarCode);
    QFETCH(int, unsplitCode);
    QFETCH(bool, success);
    manager->autoUnrar = unrar;
    manager->autoUnsplit = unrar;
    ChainNzb t = makeNzb("broken", {"broken.bin", "broken.par2", "broken.vol0+1.par2"});
    finishNzb(t);
    step();
    ParityJob job = parityJobs.first();
    job.resultText = QStringLiteral("4");
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    manager->par2DoneSlot(job, 2, 0);
    if (unrarCode != -100) {
        QCOMPARE(unrarJobs.size(), 1);
        manager->unrarDoneSlot(unrarJobs.first(), unrarCode, 0);
    }
    if (unsplitCode != -100) {
        QCOMPARE(unsplitJobs.size(), 1);
        manager->unsplitDoneSlot(unsplitJobs.first(), unsplitCode, QStringLiteral("x"));
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.nzb->postProcessOk, success);
    QVERIFY(t.nzb->isFinished());

    // The mark does not stay with the NZB: a later, intact run succeeds.
    manager->autoUnrar = manager->autoUnsplit = false;
    ChainNzb again = makeNzb("intact", {"intact.bin", "intact.par2"});
    finishNzb(again);
    step();
    step();
    manager->par2DoneSlot(parityJobs.last(), 0, 0);
    QVERIFY(again.nzb->isFinished());
    QVERIFY(again.nzb->postProcessOk);
}

// ---------------------------------------------------------------- RAR codes

void TestChain::unrarCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("joining");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("joins");

    QTest::newRow("0") << 0 << true << "finished" << "" << true << false;
    QTest::newRow("-1") << -1 << true << "error" << "Failed to create extract directory" << false << false;
    QTest::newRow("-2 joining on") << -2 << true << "nofile" << "" << true << true;
    QTest::newRow("-2 joining off") << -2 << false << "nofile" << "" << true << false;
    QTest::newRow("-4") << -4 << true << "error" << "Failed to open file" << false << false;
    QTest::newRow("-5") << -5 << true << "error" << "Failed to list archives" << false << false;
    QTest::newRow("-6") << -6 << true << "error" << "Failed to parse RAR archive file" << false << false;
    QTest::newRow("-7") << -7 << true << "error" << "Stop required by user" << false << false;
    QTest::newRow("-8") << -8 << true << "error" << "Unrar error encountered while processing files"
                        << false << false;
    QTest::newRow("-9") << -9 << true << "error" << "Unrar error : password needed in order to extract"
                        << false << false;
    QTest::newRow("3 joining on") << 3 << true << "error" << "Unrar error: exit code: 3, exit status: 7"
                                  << false << true;
    QTest::newRow("3 joining off") << 3 << false << "error"
                                   << "Unrar error: exit code: 3, exit status: 7" << false << false;
}

void TestChain::unrarCodes()
{
    QFETCH(int, code);
    QFETCH(bool, joining);
    QFETCH(QString, signal);
    QFETCH(QString, text);
    QFETCH(bool, success);
    QFETCH(bool, joins);

    manager->autoPar2 = false;
    manager->autoUnsplit = joining;
    ChainNzb t = makeNzb("arc", {"arc.rar"});
    finishNzb(t);
    step();
    QCOMPARE(stages, QStringList{"unrar"});
    UnrarJob job = unrarJobs.first();
    job.archiveFiles = QStringList{t.nzb->getDestinationFolder() + QStringLiteral("/arc.bin")};

    QSignalSpy done(manager, &DownloadNzbManager::signalUnrarFinished);
    QSignalSpy error(manager, &DownloadNzbManager::signalUnrarError);
    QSignalSpy noFile(manager, &DownloadNzbManager::signalUnrarNoFileFound);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    // The flags the panel reads when the report arrives.
    bool okAtReport = !success;
    bool finishedAtReport = false;
    auto watch = [&] {
        okAtReport = t.nzb->postProcessOk;
        finishedAtReport = t.nzb->isFinished();
    };
    QMetaObject::Connection c1 = connect(manager, &DownloadNzbManager::signalUnrarError, watch);
    manager->unrarDoneSlot(job, code, 7);
    disconnect(c1);

    QCOMPARE(done.count(), signal == QLatin1String("finished") ? 1 : 0);
    if (done.count())
        QCOMPARE(done.at(0).at(1).toBool(), true);
    QCOMPARE(noFile.count(), signal == QLatin1String("nofile") ? 1 : 0);
    QCOMPARE(error.count(), signal == QLatin1String("error") ? 1 : 0);
    if (error.count()) {
        QCOMPARE(error.at(0).at(0).toString(), text);
        // Table codes end the NZB before the report goes out; an unknown
        // code is reported first, then the flags change.
        QCOMPARE(okAtReport, code == 3);
        QCOMPARE(finishedAtReport, code != 3);
    }
    QCOMPARE(stages.last(), joins ? QStringLiteral("unsplit") : QStringLiteral("unrar"));
    QCOMPARE(finished.count(), joins ? 0 : 1);
    QCOMPARE(t.nzb->postProcessOk, success);
    QCOMPARE(t.nzb->extracted, code == 0);
    QCOMPARE(t.nzb->isFinished(), !joins);
    // What the extraction wrote is kept for the NZB's clean-up.
    QCOMPARE(manager->getExtractedFiles(t.nzb), job.archiveFiles);
    if (joins) {
        QCOMPARE(unsplitJobs.last().workFolder, t.nzb->tempFolder);
        QCOMPARE(unsplitJobs.last().targetFolder, t.nzb->getDestinationFolder());
    }
}

void TestChain::unsplitCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("successBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("success");

    QTest::newRow("0") << 0 << false << "" << true;
    QTest::newRow("1 after a success") << 1 << true << "Unsplit: no split file found" << true;
    QTest::newRow("1 after a failure") << 1 << false << "Unsplit: no split file found" << false;
    QTest::newRow("2") << 2 << true << "a part is missing" << false;
}

void TestChain::unsplitCodes()
{
    QFETCH(int, code);
    QFETCH(bool, successBefore);
    QFETCH(QString, text);
    QFETCH(bool, success);

    manager->autoPar2 = false;
    manager->autoUnrar = false;
    ChainNzb t = makeNzb("split", {"split.avi.001", "split.avi.002"});
    finishNzb(t);
    step();
    QCOMPARE(stages, QStringList{"unsplit"});
    t.nzb->postProcessOk = successBefore;
    QSignalSpy done(manager, &DownloadNzbManager::signalUnsplitDone);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    const QString reported = code == 0 ? QStringLiteral("ignored") : text;
    manager->unsplitDoneSlot(unsplitJobs.first(), code, reported);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(1).toString(), text);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.nzb->postProcessOk, success);
    QCOMPARE(t.nzb->extracted, code == 0);
    QVERIFY(t.nzb->isFinished());
    const int before = manager->postProcessCount();
    step();
    QCOMPARE(manager->postProcessCount(), before - 1);
}

// ------------------------------------------------------- more PAR2 volumes

void TestChain::moreVolumesFetchedFirst_data()
{
    QTest::addColumn<QString>("needed");
    QTest::addColumn<QStringList>("resumed");

    const QString v1 = QStringLiteral("movie.vol00+01.par2");
    const QString v2 = QStringLiteral("movie.vol01+02.par2");
    const QString v4 = QStringLiteral("movie.vol03+04.par2");
    QTest::newRow("1 block") << "1" << QStringList{v1};
    QTest::newRow("3 blocks") << "3" << QStringList{v1, v2};
    QTest::newRow("5 blocks") << "5" << QStringList{v1, v2, v4};
    QTest::newRow("more than there is") << "9" << QStringList{v1, v2, v4};
}

void TestChain::moreVolumesFetchedFirst()
{
    QFETCH(QString, needed);
    QFETCH(QStringList, resumed);

    // Another NZB is downloading: its segments were queued first.
    ChainNzb other = makeNzb("other", {"~other.bin"});
    other.byName.value("other.bin")->paused = false;
    finishNzb(other);
    const QList<NzbSegment*> before = manager->queuedSegments();
    QCOMPARE(before.size(), 2);

    ChainNzb t = makeNzb("movie", {"movie.rar", "movie.par2", "~movie.vol03+04.par2",
                                   "~movie.vol00+01.par2", "~movie.vol01+02.par2",
                                   "~other.vol00+08.par2"});
    finishNzb(t);
    step();
    QCOMPARE(parityJobs.size(), 1);
    ParityJob job = parityJobs.first();
    job.resultText = needed;

    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy resumedSpy(manager, &DownloadNzbManager::signalFileResumed);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    manager->par2DoneSlot(job, 2, 0);
    QCOMPARE(par2Spy.count(), 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(),
             QStringLiteral("Par2: need more par2 volumes to repair - movie"));
    QCOMPARE(par2Spy.at(0).at(1).toString(), needed);
    QCOMPARE(finished.count(), 0);
    QVERIFY(unrarJobs.isEmpty());
    QVERIFY(!t.nzb->allFilesFinished);
    QVERIFY(!t.nzb->postProcessing);
    QVERIFY(!t.nzb->isFinished());

    QStringList resumedNames;
    QList<NzbSegment*> expectedHead;
    for (int i = 0; i < resumedSpy.count(); ++i)
        resumedNames << QFileInfo(resumedSpy.at(i).at(0).value<NzbFile*>()->getSubject().section('"', 1, 1)).fileName();
    QCOMPARE(resumedNames, resumed);
    for (const QString& name : resumed) {
        NzbFile* volume = t.byName.value(name);
        QVERIFY(!volume->paused);
        expectedHead += volume->getOrderedSegments();
    }
    // The volumes head the queue, smallest first, ahead of the other NZB.
    const QList<NzbSegment*> queue = manager->queuedSegments();
    QCOMPARE(queue.size(), expectedHead.size() + before.size());
    QCOMPARE(queue.mid(0, expectedHead.size()), expectedHead);
    QCOMPARE(queue.mid(expectedHead.size()), before);
    QVERIFY(t.byName.value("other.vol00+08.par2")->paused);

    // The done head goes; once the volumes are decoded, verification starts
    // again with the first index file.
    step();
    for (NzbSegment* segment : expectedHead)
        segment->setDownloaded();
    for (const QString& name : resumed) {
        NzbFile* volume = t.byName.value(name);
        QFile out(t.nzb->tempFolder + QLatin1Char('/') + name);
        QVERIFY(out.open(QIODevice::WriteOnly));
        volume->setDecoded(true);
    }
    QVERIFY(t.nzb->allFilesFinished);
    manager->processDecodedFile(t.byName.value(resumed.last()));
    step();
    QCOMPARE(parityJobs.size(), 2);
    QCOMPARE(QFileInfo(parityJobs.last().par2File).fileName(), QStringLiteral("movie.par2"));
    QCOMPARE(parityJobs.last().folderFiles.size(), 2 + resumed.size());
    manager->par2DoneSlot(parityJobs.last(), 0, 0);
    QCOMPARE(stages.last(), QStringLiteral("unrar"));
}

// ------------------------------------------------------------- removed NZB

void TestChain::removedNzbReportsDropped_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("par2") << "par2";
    QTest::newRow("unrar") << "unrar";
    QTest::newRow("unsplit") << "unsplit";
}

void TestChain::removedNzbReportsDropped()
{
    QFETCH(QString, stage);
    manager->autoPar2 = stage == QLatin1String("par2");
    manager->autoUnrar = stage == QLatin1String("unrar");
    ChainNzb t = makeNzb("gone", {"gone.rar", "gone.par2"});
    finishNzb(t);
    step();
    QCOMPARE(stages.size(), 1);
    const int before = manager->postProcessCount();
    manager->deleteNzbList({t.row.get()});
    QVERIFY(t.nzb->deleted);

    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy error(manager, &DownloadNzbManager::signalUnrarError);
    QSignalSpy done(manager, &DownloadNzbManager::signalUnsplitDone);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    if (stage == QLatin1String("par2"))
        manager->par2DoneSlot(parityJobs.first(), 5, 0);
    else if (stage == QLatin1String("unrar"))
        manager->unrarDoneSlot(unrarJobs.first(), -8, 0);
    else
        manager->unsplitDoneSlot(unsplitJobs.first(), 2, QStringLiteral("x"));
    QCOMPARE(par2Spy.count() + error.count() + done.count() + finished.count(), 0);
    QVERIFY(!t.nzb->isFinished());
    step();
    QCOMPARE(manager->postProcessCount(), before - 1);
}

void TestChain::jobFoldersAndPassword_data()
{
    QTest::addColumn<bool>("useDestination");
    QTest::newRow("to the destination") << true;
    QTest::newRow("in place") << false;
}

void TestChain::jobFoldersAndPassword()
{
    QFETCH(bool, useDestination);
    manager->autoPar2 = false;
    ChainNzb t = makeNzb("secret", {"secret.rar"});
    t.nzb->useDestination = useDestination;
    t.nzb->password = QStringLiteral("p4ss");
    finishNzb(t);
    step();
    QCOMPARE(unrarJobs.size(), 1);
    const UnrarJob job = unrarJobs.first();
    QCOMPARE(job.workFolder, t.nzb->tempFolder);
    QCOMPARE(job.extractFolder, useDestination ? t.nzb->getDestinationFolder() : t.nzb->tempFolder);
    QCOMPARE(job.archivePassword, QStringLiteral("p4ss"));
    QVERIFY(job.archiveFiles.isEmpty());
    manager->unrarDoneSlot(job, -2, 0);
    QCOMPARE(unsplitJobs.size(), 1);
    QCOMPARE(unsplitJobs.first().targetFolder, job.extractFolder);
}

void TestChain::progressRelays()
{
    manager->autoPar2 = true;
    ChainNzb t = makeNzb("prog", {"prog.rar", "prog.par2"});
    finishNzb(t);
    step();
    QSignalSpy par2(manager, &DownloadNzbManager::signalPar2Progress);
    QSignalSpy unrar(manager, &DownloadNzbManager::signalUnrarProgress);
    QSignalSpy unsplit(manager, &DownloadNzbManager::signalUnsplitProgress);
    manager->par2ProgressSignal(parityJobs.first().jobId, QStringLiteral("Verifying 40%"));
    QCOMPARE(par2.at(0).at(0).toString(), QStringLiteral("Verifying 40%"));
    QCOMPARE(par2.at(0).at(1).value<NzbFiles*>(), t.nzb);
    manager->par2DoneSlot(parityJobs.first(), 0, 0);
    manager->unrarProgressSignal(QStringLiteral("50"), unrarJobs.first().jobId);
    QCOMPARE(unrar.at(0).at(0).toString(), QStringLiteral("50"));
    QCOMPARE(unrar.at(0).at(1).value<NzbFiles*>(), t.nzb);
    manager->unrarDoneSlot(unrarJobs.first(), -2, 0);
    manager->unsplitProgress(unsplitJobs.first().jobId, 2, 0);
    QCOMPARE(unsplit.count(), 1);
    QCOMPARE(unsplit.at(0).at(0).value<NzbFiles*>(), t.nzb);
    QCOMPARE(unsplit.at(0).at(1).toUInt(), 2u);
    QCOMPARE(unsplit.at(0).at(2).toUInt(), 0u);
    // A removed NZB's join progress is not relayed.
    manager->deleteNzbList({t.row.get()});
    manager->unsplitProgress(unsplitJobs.first().jobId, 3, 4);
    QCOMPARE(unsplit.count(), 1);
}

QTEST_GUILESS_MAIN(TestChain)
#include "tst_chain.moc"
