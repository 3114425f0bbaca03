// Post-processing chain of the download manager with fake workers: which
// stage follows which, the texts of every outcome, the flags an NZB ends
// with, and the fetching of more PAR2 volumes.

#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/EngineWorkerFactory.h"
#include "engine/JobJournal.h"
#include "engine/NzbFile.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ParityWorker.h"
#include "engine/RecordFile.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"

#include "RowStandIn.h"
#include "SmallFileSystem.h"
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

struct ChainNzb
{
    NzbFiles* nzb = nullptr;
    std::unique_ptr<QTreeWidgetItem> row{new QTreeWidgetItem};
    QHash<QString, NzbFile*> byName;
};

// Fake workers behind the same interfaces as the real ones: they record the
// jobs the chain hands them; the test plays their reports.
class RecordingParity : public ParityWorker
{
public:
    RecordingParity(QList<ParityJob>& jobs, QStringList& stages, QStringList& stagesOver)
        : jobs(jobs), stages(stages), stagesOver(stagesOver)
    {}
    void addJob(const ParityJob& job) override
    {
        jobs.append(job);
        stages << QStringLiteral("par2:") + QFileInfo(job.par2File).fileName();
    }
    void start(QThread::Priority) override {}
    void requestStop() override {}
    void par2StageOver(const QString& workFolder) override { stagesOver << workFolder; }

protected:
    void run() override {}

private:
    QList<ParityJob>& jobs;
    QStringList& stages;
    QStringList& stagesOver;
};

class RecordingUnrar : public UnrarWorker
{
public:
    RecordingUnrar(QList<UnrarJob>& jobs, QStringList& stages) : jobs(jobs), stages(stages) {}
    void addJob(const UnrarJob& job) override
    {
        jobs.append(job);
        stages << QStringLiteral("unrar");
    }
    void start(QThread::Priority) override {}
    void requestStop() override {}

protected:
    void run() override {}

private:
    QList<UnrarJob>& jobs;
    QStringList& stages;
};

class RecordingUnsplit : public UnsplitWorker
{
public:
    RecordingUnsplit(QList<UnsplitJob>& jobs, QStringList& stages) : jobs(jobs), stages(stages) {}
    void addJob(const UnsplitJob& job) override
    {
        jobs.append(job);
        stages << QStringLiteral("unsplit");
    }
    void start(QThread::Priority) override {}
    void requestStop() override {}

protected:
    void run() override {}

private:
    QList<UnsplitJob>& jobs;
    QStringList& stages;
};

class RecordingWorkers : public EngineWorkerFactory
{
public:
    RecordingWorkers(QList<ParityJob>& parityJobs, QList<UnrarJob>& unrarJobs, QList<UnsplitJob>& unsplitJobs,
                     QStringList& stages, QStringList& par2StagesOver)
        : parity(parityJobs, stages, par2StagesOver), unrar(unrarJobs, stages), unsplit(unsplitJobs, stages)
    {}
    FileDecoderWorker* createFileDecoder() override { return nullptr; }  // the test plays the decoder
    ParityWorker* parityWorker() override { return &parity; }
    UnrarWorker* unrarWorker() override { return &unrar; }
    UnsplitWorker* unsplitWorker() override { return &unsplit; }

private:
    RecordingParity parity;
    RecordingUnrar unrar;
    RecordingUnsplit unsplit;
};

// Holds the sync of one record in the thread that writes it until released
// (or a bound passes), and notes that thread. Gone with its scope, so a
// failed check never leaves the hook behind.
class HeldSync
{
public:
    explicit HeldSync(const QString& path)
    {
        RecordFile::setStepFault([this, path](const QString& written, RecordFile::Step step) {
            if (written != path || step != RecordFile::Step::Sync)
                return false;
            thread = QThread::currentThread();
            entered.release();
            // Bounded: code that syncs on the event loop's thread waits here.
            release.tryAcquire(1, 3000);
            return false;
        });
    }
    ~HeldSync()
    {
        release.release(16);
        RecordFile::setStepFault({});
    }
    HeldSync(const HeldSync&) = delete;
    HeldSync& operator=(const HeldSync&) = delete;
    bool waitEntered() { return entered.tryAcquire(1, 10000); }
    void let() { release.release(); }

    std::atomic<QThread*> thread{nullptr};

private:
    QSemaphore entered;
    QSemaphore release;
};

// True when the event loop of this thread runs a queued call.
bool eventLoopRuns()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    for (int i = 0; i < 100 && !ran; ++i)
        QTest::qWait(10);
    return ran;
}

}  // namespace

class TestChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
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
    void fullDiskStageWaitsForPlay_data();
    void fullDiskStageWaitsForPlay();
    void journalOnFullDiskWaitsForPlay_data();
    void journalOnFullDiskWaitsForPlay();
    void journalWrittenOffTheEventLoop_data();
    void journalWrittenOffTheEventLoop();
    void playGoesOnOnceHeldRecordLands();
    void unreadableJournalHoldsTheJob_data();
    void unreadableJournalHoldsTheJob();
    void killBetweenRecordAndReportLosesNothing_data();
    void killBetweenRecordAndReportLosesNothing();
    void removedNzbKeepsNoJournal();
    void moreVolumesFetchedFirst_data();
    void moreVolumesFetchedFirst();
    void removedNzbReportsDropped_data();
    void removedNzbReportsDropped();
    void jobFoldersAndPassword_data();
    void jobFoldersAndPassword();
    void progressRelays();
    void downloadFaultsDecideOutcome_data();
    void downloadFaultsDecideOutcome();
    void damageOutlivesRestart();
    void restoredWithStaleFinishedFlagGoesOn();
    void waitsUntilAllDownloadsFinished_data();
    void waitsUntilAllDownloadsFinished();
    void previewHoldsTheQueue();
    void resumedWhileWaitingStartsAfterItsDownload();
    void resumedWhileHeldForRoomStartsAfterItsDownload();
    void restartGoesOnFromJournal_data();
    void restartGoesOnFromJournal();
    void endedJobDownloadedAgainRunsAfresh();

private:
    // Files named by the list are created in the NZB's working folder and
    // decoded; a name starting with "~" is a paused file, not on disk.
    ChainNzb makeNzb(const QString& name, const QStringList& files, const QString& base = QString());
    // Runs the queue step until the head entry is handed to a worker.
    void step();
    // Lets the journal reads and writes asked for land and their replies
    // run: the chain goes on from a stage only once its record is on disk.
    void settle();
    // The workers' reports and the decoder's, each followed by settle().
    void par2DoneSlot(const ParityJob& job, int code, quint32 status);
    void unrarDoneSlot(const UnrarJob& job, int code, quint32 status);
    void unsplitDoneSlot(const UnsplitJob& job, int code, const QString& text);
    void processDecodedFile(NzbFile* file);
    void arrive(NzbFile* file);
    // Play.
    void resume();
    QString lastStage() const;
    void finishNzb(ChainNzb& t);
    // Plays the decoder for the next file of the decode queue: its warnings
    // first, then the decoded report.
    NzbFile* decodeNext(const QStringList& warnings = QStringList(), const QList<int>& badSegments = {});

    DownloadNzbManager* manager = nullptr;
    QTemporaryDir programDir;
    QTemporaryDir workDir;
    QList<ParityJob> parityJobs;
    QList<UnrarJob> unrarJobs;
    QList<UnsplitJob> unsplitJobs;
    QStringList stages;
    // The working folders whose PAR2 stage the chain told over, in order.
    QStringList par2StagesOver;
    RecordingWorkers workers{parityJobs, unrarJobs, unsplitJobs, stages, par2StagesOver};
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
    manager->setWorkerFactory(&workers);
}

void TestChain::cleanupTestCase()
{
    // The fakes go with the test; the manager lives on to the process's end.
    manager->setWorkerFactory(nullptr);
}

void TestChain::init()
{
    parityJobs.clear();
    unrarJobs.clear();
    unsplitJobs.clear();
    stages.clear();
    par2StagesOver.clear();
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = true;
}

void TestChain::cleanup()
{
    // Whatever a test left in the post-processing list goes.
    QList<QTreeWidgetItem*> rows;
    for (NzbFiles* nzb : manager->getNzbList())
        rows.append(nzb->treeItem);
    settle();
    manager->deleteNzbList(rows);
    for (int i = 0; i < 50 && manager->postProcessCount() > 0; ++i) {
        settle();
        // Mark whatever runs as done through a report of a removed NZB.
        for (const UnrarJob& job : qAsConst(unrarJobs))
            manager->unrarDoneSlot(job, 0, 0);
        for (const UnsplitJob& job : qAsConst(unsplitJobs))
            manager->unsplitDoneSlot(job, 0, QString());
        for (const ParityJob& job : qAsConst(parityJobs))
            manager->par2DoneSlot(job, 0, 0);
        manager->slotNextNzbToProcess();
    }
    while (NzbFile* taken = manager->takeNextFileToDecode())
        manager->fileDecodeEnded(taken);
}

ChainNzb TestChain::makeNzb(const QString& name, const QStringList& files, const QString& base)
{
    ChainNzb t;
    t.nzb = new NzbFiles;
    t.nzb->title = name + QString::number(++counter);
    t.nzb->treeItem = t.row.get();
    t.nzb->tempFolder = (base.isEmpty() ? workDir.path() : base) + QLatin1Char('/') + t.nzb->title;
    QDir().mkpath(t.nzb->tempFolder);
    t.nzb->setDestinationFolder(workDir.path() + QStringLiteral("/dest-") + t.nzb->title, false);
    for (QString fileName : files) {
        const bool paused = fileName.startsWith(QLatin1Char('~'));
        if (paused)
            fileName.remove(0, 1);
        auto* file = new NzbFile;
        file->setSubject(QStringLiteral("\"%1\" yEnc (1/2)").arg(fileName));
        // A volume's size grows with its block count, as real ones do.
        const int blocks =
                fileName.contains(QLatin1Char('+'))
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

void TestChain::settle()
{
    // A reply may ask for the next read or write: a few rounds.
    for (int round = 0; round < 8; ++round) {
        NzbConfiguration::getInstance()->flushWrites();
        QCoreApplication::sendPostedEvents();
    }
}

void TestChain::par2DoneSlot(const ParityJob& job, int code, quint32 status)
{
    manager->par2DoneSlot(job, code, status);
    settle();
}

void TestChain::unrarDoneSlot(const UnrarJob& job, int code, quint32 status)
{
    manager->unrarDoneSlot(job, code, status);
    settle();
}

void TestChain::unsplitDoneSlot(const UnsplitJob& job, int code, const QString& text)
{
    manager->unsplitDoneSlot(job, code, text);
    settle();
}

void TestChain::processDecodedFile(NzbFile* file)
{
    manager->processDecodedFile(file);
    settle();
}

void TestChain::resume()
{
    manager->setAllThreadsPaused(false);
    settle();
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
    settle();
}

NzbFile* TestChain::decodeNext(const QStringList& warnings, const QList<int>& badSegments)
{
    NzbFile* file = manager->takeNextFileToDecode();
    if (!file)
        return nullptr;
    // The decoder keeps a segment that did not decode cleanly as failed.
    for (int number : badSegments)
        file->getSegment(number)->setDecodeFailed();
    for (const QString& warning : warnings)
        manager->processFileWarning(file, warning);
    const QString name = file->getSubject().section(QLatin1Char('"'), 1, 1);
    QFile out(file->getNzbFiles()->tempFolder + QLatin1Char('/') + name);
    if (out.open(QIODevice::WriteOnly))
        out.write("x");
    file->setDecoded(true);
    processDecodedFile(file);
    return file;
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
    QTest::newRow("all on") << true << true << true << -1 << true << ok << (par2 + QStringList{"unrar"})
                            << false;
    QTest::newRow("extraction off, joining on")
            << true << false << true << -1 << true << ok << (par2 + QStringList{"unsplit"}) << false;
    QTest::newRow("both off") << true << false << false << -1 << true << ok << par2 << false;
    QTest::newRow("chosen extract, both off")
            << true << false << false << 0 << true << ok << (par2 + QStringList{"unrar"}) << false;
    QTest::newRow("chosen not to extract, all on")
            << true << true << true << 1 << true << ok << par2 << false;
    QTest::newRow("par2 off, extraction on")
            << false << true << true << -1 << true << off << QStringList{"unrar"} << false;
    QTest::newRow("par2 off, joining only")
            << false << false << true << -1 << true << off << QStringList{"unsplit"} << false;
    QTest::newRow("par2 off, nothing on")
            << false << false << false << -1 << true << off << QStringList() << true;
    QTest::newRow("no index file") << true << true << true << -1 << false << none << QStringList{"unrar"}
                                   << false;
    QTest::newRow("no index file, not to extract")
            << true << true << true << 1 << false << none << QStringList() << true;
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
        par2DoneSlot(job, 0, 0);
    }
    QCOMPARE(stages, expectedStages);
    QVERIFY(par2Spy.count() >= 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(), firstMessage);
    QCOMPARE(par2Spy.at(0).at(1).toString(), QStringLiteral("0"));
    QCOMPARE(par2Spy.at(0).at(2).value<NzbFiles*>(), t.nzb);
    const bool endsAfterPar2 = !endsAtOnce && !expectedStages.isEmpty() &&
                               expectedStages.last().startsWith(QLatin1String("par2"));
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
    QTest::newRow("1")
            << 1 << "movie: Data files are damaged and there is enough recovery data available to repair them"
            << false;
    QTest::newRow("2 without volumes")
            << 2 << "Par2: repair is not possible (No more Par2 file(s) to download) - movie" << true;
    QTest::newRow("3") << 3 << "movie: There was something wrong with the command line arguments" << false;
    QTest::newRow("4") << 4
                       << "movie: The PAR2 files did not contain sufficient information about the data files "
                          "to be able to verify them"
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
    par2DoneSlot(job, code, 0);
    QCOMPARE(par2Spy.count(), 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(), message);
    QCOMPARE(par2Spy.at(0).at(1).toString(), job.resultText);
    // Whether it goes on or ends, no parity job of the folder is to come.
    QCOMPARE(par2StagesOver, QStringList{t.nzb->tempFolder});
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
    par2DoneSlot(parityJobs.at(0), 0, 0);
    QCOMPARE(stages, (QStringList{"par2:a.par2", "par2:b.par2"}));
    // The second set is checked with what was kept of the folder's files.
    QVERIFY(par2StagesOver.isEmpty());
    const ParityJob second = parityJobs.at(1);
    QVERIFY(second.jobId != parityJobs.at(0).jobId);
    QCOMPARE(second.par2FileCount, 1);
    QCOMPARE(second.dataFileCount, 4);
    QVERIFY(second.folderFiles.isEmpty());
    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    par2DoneSlot(second, 0, 0);
    QCOMPARE(par2Spy.at(0).at(0).toString(), QStringLiteral("Par2: success - b"));
    QCOMPARE(stages.last(), QStringLiteral("unrar"));
    QCOMPARE(par2StagesOver, QStringList{t.nzb->tempFolder});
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
    par2DoneSlot(job, 2, 0);
    if (unrarCode != -100) {
        QCOMPARE(unrarJobs.size(), 1);
        unrarDoneSlot(unrarJobs.first(), unrarCode, 0);
    }
    if (unsplitCode != -100) {
        QCOMPARE(unsplitJobs.size(), 1);
        unsplitDoneSlot(unsplitJobs.first(), unsplitCode, QStringLiteral("x"));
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
    par2DoneSlot(parityJobs.last(), 0, 0);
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

    QTest::newRow("0") << 0 << true << "finished"
                       << "" << true << false;
    QTest::newRow("-1") << -1 << true << "error"
                        << "Failed to create extract directory" << false << false;
    QTest::newRow("-2 joining on") << -2 << true << "nofile"
                                   << "" << true << true;
    QTest::newRow("-2 joining off") << -2 << false << "nofile"
                                    << "" << true << false;
    QTest::newRow("-4") << -4 << true << "error"
                        << "Failed to open file" << false << false;
    QTest::newRow("-5") << -5 << true << "error"
                        << "Failed to list archives" << false << false;
    QTest::newRow("-6") << -6 << true << "error"
                        << "Failed to parse RAR archive file" << false << false;
    QTest::newRow("-7") << -7 << true << "error"
                        << "Stop required by user" << false << false;
    QTest::newRow("-8") << -8 << true << "error"
                        << "Unrar error encountered while processing files" << false << false;
    QTest::newRow("-9") << -9 << true << "error"
                        << "Unrar error : password needed in order to extract" << false << false;
    QTest::newRow("3 joining on") << 3 << true << "error"
                                  << "Unrar error: exit code: 3, exit status: 7" << false << true;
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
    unrarDoneSlot(job, code, 7);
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

// A stage that found its disk full (an extraction, a PAR2 repair, a join
// whose journal could not be written) neither ends the NZB nor reports an
// error: downloads pause, said once, and Play runs that stage again.
void TestChain::fullDiskStageWaitsForPlay_data()
{
    QTest::addColumn<bool>("repair");
    QTest::addColumn<bool>("join");  // neither: the extraction
    QTest::newRow("extraction") << false << false;
    QTest::newRow("PAR2 repair") << true << false;
    QTest::newRow("join") << false << true;
}

void TestChain::fullDiskStageWaitsForPlay()
{
    QFETCH(bool, repair);
    QFETCH(bool, join);
    resume();
    manager->autoPar2 = repair;
    manager->autoUnrar = !join;
    manager->autoUnsplit = join;
    ChainNzb t = repair ? makeNzb("movie", {"movie.part1.rar", "movie.par2", "movie.vol00+01.par2"})
                 : join ? makeNzb("cut", {"cut.bin.001", "cut.bin.002"})
                        : makeNzb("arc", {"arc.rar"});
    finishNzb(t);
    step();
    const QString first = repair ? QStringLiteral("par2:movie.par2")
                          : join ? QStringLiteral("unsplit")
                                 : QStringLiteral("unrar");
    QCOMPARE(stages, QStringList{first});
    QString folder;
    QString shown;
    QSignalSpy error(manager, &DownloadNzbManager::signalUnrarError);
    QSignalSpy par2(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
    if (repair) {
        ParityJob job = parityJobs.first();
        folder = job.workFolder;
        job.resultText = QStringLiteral("cannot write movie.part1.rar (2 MB) in %1: No space left on device")
                                 .arg(folder);
        shown = QStringLiteral("Par2: not enough space to repair - movie: %1 - Downloads are paused")
                        .arg(job.resultText);
        par2DoneSlot(job, ParityWorker::StatusNoSpace, 0);
    } else if (join) {
        UnsplitJob job = unsplitJobs.first();
        job.noSpaceFolder = folder = QFileInfo(t.nzb->tempFolder).absolutePath();
        const QString text =
                QStringLiteral("Unsplit: not enough space in %1 for the job journal: No space left on device")
                        .arg(folder);
        shown = text + " - Downloads are paused";
        unsplitDoneSlot(job, UnsplitWorker::NoSpace, text);
    } else {
        UnrarJob job = unrarJobs.first();
        job.noSpaceFolder = folder = t.nzb->getDestinationFolder();
        job.errorText =
                QStringLiteral("Not enough space in %1 to extract arc.bin (2 MB needed): No space left "
                               "on device")
                        .arg(folder);
        shown = job.errorText + " - Downloads are paused";
        unrarDoneSlot(job, UnrarWorker::NoSpace, 0);
    }
    QCOMPARE(error.count() + par2.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(!t.nzb->isFinished());
    QCOMPARE(noSpace.count(), 1);
    QCOMPARE(noSpace.first().at(0).value<NzbFiles*>(), t.nzb);
    QCOMPARE(noSpace.first().at(1).toString(), folder);
    QCOMPARE(noSpace.first().at(2).toString(), shown);
    // Nothing runs again by itself.
    step();
    QCOMPARE(stages, QStringList{first});

    resume();
    step();
    QCOMPARE(stages, (QStringList{first, first}));
    if (repair) {
        par2DoneSlot(parityJobs.last(), 0, 0);  // success
        QCOMPARE(unrarJobs.size(), 1);
    }
    if (join) {
        QCOMPARE(unsplitJobs.size(), 2);
        QCOMPARE(unsplitJobs.last().targetFolder, t.nzb->getDestinationFolder());
        QSignalSpy joined(manager, &DownloadNzbManager::signalUnsplitDone);
        unsplitDoneSlot(unsplitJobs.last(), UnsplitWorker::Joined, QString());
        QCOMPARE(joined.count(), 1);
    } else {
        QCOMPARE(unrarJobs.last().extractFolder, t.nzb->getDestinationFolder());
        unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(t.nzb->isFinished());
    QVERIFY(t.nzb->postProcessOk);
    QCOMPARE(noSpace.count(), 1);
}

// The journal's stage records on a full disk: nothing goes on without them
// (a crash would run a stage again on files already moved or deleted); the
// NZB waits, told once, and goes on after Play once there is room.
void TestChain::journalOnFullDiskWaitsForPlay_data()
{
    QTest::addColumn<bool>("verdict");  // else the end of the job
    QTest::newRow("PAR2 verdict before the extraction") << true;
    QTest::newRow("outcome before the clean-up") << false;
}

void TestChain::journalOnFullDiskWaitsForPlay()
{
    QFETCH(bool, verdict);
    resume();
    manager->autoPar2 = verdict;
    manager->autoUnsplit = false;
    const QString base = workDir.path() + QStringLiteral("/small%1").arg(counter + 1);
    QVERIFY(QDir().mkpath(base));
    SmallFileSystem fs(256 * 1024, base);
    if (!fs.mounted())
        QSKIP(qPrintable(fs.skipReason()));
    ChainNzb t = verdict ? makeNzb("movie", {"movie.part1.rar", "movie.par2"}, base)
                         : makeNzb("arc", {"arc.rar"}, base);
    const QString journalPath = JobJournal::pathFor(t.nzb->tempFolder);
    QVERIFY(journalPath.startsWith(base + "/"));
    finishNzb(t);
    step();
    QCOMPARE(stages.size(), 1);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
    QVERIFY(fs.fill());
    if (verdict)
        par2DoneSlot(parityJobs.last(), 0, 0);  // verified
    else
        unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);

    QCOMPARE(noSpace.count(), 1);
    QCOMPARE(noSpace.first().at(0).value<NzbFiles*>(), t.nzb);
    QCOMPARE(noSpace.first().at(1).toString(), base);
    const QString shown = noSpace.first().at(2).toString();
    QVERIFY2(shown.contains(t.nzb->title) && shown.contains("journal") &&
                     shown.contains(QString::fromLocal8Bit(strerror(ENOSPC))),
             qPrintable(shown));
    QCOMPARE(finished.count(), 0);
    QVERIFY(!t.nzb->isFinished());
    QCOMPARE(unrarJobs.size(), verdict ? 0 : 1);
    step();
    QCOMPARE(stages.size(), 1);
    QCOMPARE(finished.count(), 0);

    QVERIFY(fs.grow(1024 * 1024));
    resume();
    step();
    JobJournal journal;
    QVERIFY(journal.load(t.nzb->tempFolder));
    if (verdict) {
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
        QVERIFY(journal.vouched);
        QCOMPARE(unrarJobs.size(), 1);
        QCOMPARE(finished.count(), 0);
        unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
        QVERIFY(journal.load(t.nzb->tempFolder));
    }
    QCOMPARE(int(journal.stage), int(JobJournal::Stage::Ended));
    QVERIFY(journal.success);
    QCOMPARE(finished.count(), 1);
    QVERIFY(t.nzb->isFinished());
    QVERIFY(t.nzb->postProcessOk);
    QCOMPARE(noSpace.count(), 1);
}

// The journal's stage records are written off the event loop's thread:
// while the sync of one hangs, the loop goes on, and the stage is told
// (the next stage started, the end reported) only once its record is on
// disk.
void TestChain::journalWrittenOffTheEventLoop_data()
{
    QTest::addColumn<bool>("verdict");  // else the end of the job
    QTest::newRow("PAR2 verdict before the extraction") << true;
    QTest::newRow("outcome before the clean-up") << false;
}

void TestChain::journalWrittenOffTheEventLoop()
{
    QFETCH(bool, verdict);
    manager->autoPar2 = verdict;
    manager->autoUnsplit = false;
    ChainNzb t = verdict ? makeNzb("movie", {"movie.part1.rar", "movie.par2"}) : makeNzb("arc", {"arc.rar"});
    finishNzb(t);
    step();
    QCOMPARE(stages.size(), 1);
    const int unrarBefore = unrarJobs.size();

    // The stage on disk when each report goes out.
    QList<int> stageAtReport;
    const auto note = [&] {
        JobJournal journal;
        journal.load(t.nzb->tempFolder);
        stageAtReport << int(journal.stage);
    };
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    // Both connections go with it, whatever check fails.
    auto listener = std::make_unique<QObject>();
    connect(manager, &DownloadNzbManager::signalStartUnrar, listener.get(), note);
    connect(manager, &DownloadNzbManager::signalNzbFinished, listener.get(), note);
    {
        HeldSync held(JobJournal::pathFor(t.nzb->tempFolder));
        if (verdict)
            manager->par2DoneSlot(parityJobs.last(), 0, 0);
        else
            manager->unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
        QVERIFY(held.waitEntered());
        QVERIFY(held.thread != QThread::currentThread());
        QVERIFY(eventLoopRuns());
        QVERIFY(stageAtReport.isEmpty());
        QCOMPARE(unrarJobs.size(), unrarBefore);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!t.nzb->isFinished());
        held.let();
        QTRY_COMPARE(stageAtReport.size(), 1);
    }
    listener.reset();
    if (verdict) {
        QCOMPARE(stageAtReport.first(), int(JobJournal::Stage::Par2Done));
        QCOMPARE(unrarJobs.size(), unrarBefore + 1);
        QCOMPARE(finished.count(), 0);
    } else {
        QCOMPARE(stageAtReport.first(), int(JobJournal::Stage::Ended));
        QCOMPARE(finished.count(), 1);
        QVERIFY(t.nzb->isFinished());
        QVERIFY(t.nzb->postProcessOk);
    }
}

// Play after a full disk writes the held record again off the event loop's
// thread; the NZB stays held until it is on disk, however often Play is
// pressed meanwhile, and then goes on once.
void TestChain::playGoesOnOnceHeldRecordLands()
{
    resume();
    manager->autoUnsplit = false;
    const QString base = workDir.path() + QStringLiteral("/small%1").arg(counter + 1);
    QVERIFY(QDir().mkpath(base));
    SmallFileSystem fs(256 * 1024, base);
    if (!fs.mounted())
        QSKIP(qPrintable(fs.skipReason()));
    ChainNzb t = makeNzb("movie", {"movie.part1.rar", "movie.par2"}, base);
    finishNzb(t);
    step();
    QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
    QVERIFY(fs.fill());
    par2DoneSlot(parityJobs.last(), 0, 0);
    QCOMPARE(noSpace.count(), 1);
    QVERIFY(unrarJobs.isEmpty());

    QVERIFY(fs.grow(1024 * 1024));
    {
        HeldSync held(JobJournal::pathFor(t.nzb->tempFolder));
        manager->setAllThreadsPaused(false);
        QVERIFY(held.waitEntered());
        QVERIFY(held.thread != QThread::currentThread());
        QVERIFY(eventLoopRuns());
        step();
        manager->setAllThreadsPaused(false);  // Play again
        QVERIFY(eventLoopRuns());
        step();
        QVERIFY(unrarJobs.isEmpty());
        held.let();
        settle();
    }
    step();
    step();
    QCOMPARE(unrarJobs.size(), 1);
    JobJournal journal;
    QVERIFY(journal.load(t.nzb->tempFolder));
    QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
    QVERIFY(journal.vouched);
    QCOMPARE(noSpace.count(), 1);
}

// A journal that is there but cannot be read is never taken for a fresh
// one: the job waits at its step, said as a journal write that failed, and
// goes on from what the journal holds once Play finds it readable.
void TestChain::unreadableJournalHoldsTheJob_data()
{
    // at: "start" (all files decoded; the journal says PAR2 is behind),
    // "verdict" (the PAR2 verdict is written), "end" (the outcome is),
    // "forget" (files downloaded again after the job ended; the journal is
    // readable again once they are all there).
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("step");  // JobJournal::ReadStep that fails
    QTest::addColumn<int>("error");
    QTest::newRow("start, open refused") << "start" << int(JobJournal::ReadStep::Open) << EACCES;
    QTest::newRow("start, read error") << "start" << int(JobJournal::ReadStep::Read) << EIO;
    QTest::newRow("verdict, open refused") << "verdict" << int(JobJournal::ReadStep::Open) << EACCES;
    QTest::newRow("verdict, open error") << "verdict" << int(JobJournal::ReadStep::Open) << EIO;
    QTest::newRow("verdict, read error") << "verdict" << int(JobJournal::ReadStep::Read) << EIO;
    QTest::newRow("end, read error") << "end" << int(JobJournal::ReadStep::Read) << EIO;
    QTest::newRow("forget, open refused") << "forget" << int(JobJournal::ReadStep::Open) << EACCES;
    QTest::newRow("forget, read error") << "forget" << int(JobJournal::ReadStep::Read) << EIO;
}

void TestChain::unreadableJournalHoldsTheJob()
{
    QFETCH(QString, at);
    QFETCH(int, step);
    QFETCH(int, error);
    resume();
    manager->autoPar2 = at != "end";
    manager->autoUnsplit = false;
    ChainNzb t =
            at == "end" ? makeNzb("arc", {"arc.rar"}) : makeNzb("movie", {"movie.part1.rar", "movie.par2"});
    const QString journalPath = JobJournal::pathFor(t.nzb->tempFolder);
    // What the journal already holds, and must keep.
    JobJournal before;
    before.load(t.nzb->tempFolder);
    before.originals << JobJournal::Entry(QStringLiteral("movie.part1.rar"));
    if (at == "start") {
        before.stage = JobJournal::Stage::Par2Done;
        before.vouched = true;
    } else if (at == "forget") {
        // Decided on the files as they were before they came down again.
        before.stage = JobJournal::Stage::Ended;
        before.vouched = before.success = true;
    }
    QVERIFY(before.save());
    std::atomic<bool> failing{false};
    JobJournal::setReadFault([&](const QString& path, JobJournal::ReadStep s) {
        return failing && path == journalPath && int(s) == step ? error : 0;
    });
    auto noFault = qScopeGuard([] { JobJournal::setReadFault({}); });
    QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    const bool first = at == "start" || at == "forget";
    if (at == "forget") {
        failing = true;
        manager->forgetPostProcessStages(t.nzb);
        settle();
        failing = false;
    }
    if (at == "start")
        failing = true;
    finishNzb(t);
    this->step();
    if (!first) {
        QCOMPARE(stages.size(), 1);
        failing = true;
        if (at == "verdict")
            par2DoneSlot(parityJobs.last(), 0, 0);  // verified
        else
            unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    }
    const auto checkHeld = [&](int told) {
        QCOMPARE(noSpace.count(), told);
        QCOMPARE(noSpace.last().at(0).value<NzbFiles*>(), t.nzb);
        QCOMPARE(noSpace.last().at(1).toString(), QFileInfo(journalPath).absolutePath());
        const QString shown = noSpace.last().at(2).toString();
        QVERIFY2(shown.contains(t.nzb->title) && shown.contains(journalPath) &&
                         shown.contains(QString::fromLocal8Bit(strerror(error))) &&
                         shown.contains("Downloads are paused"),
                 qPrintable(shown));
        QCOMPARE(stages.size(), first ? 0 : 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!t.nzb->isFinished());
    };
    checkHeld(1);
    this->step();
    QCOMPARE(stages.size(), first ? 0 : 1);
    // Play while it still cannot be read: held again, and said again.
    failing = true;
    resume();
    this->step();
    checkHeld(2);

    failing = false;
    resume();
    this->step();
    this->step();
    JobJournal journal;
    QVERIFY(journal.load(t.nzb->tempFolder));
    // Nothing it held was lost.
    QCOMPARE(journal.originals.size(), 1);
    QCOMPARE(journal.originals.first().path, QStringLiteral("movie.part1.rar"));
    if (at == "end") {
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Ended));
        QVERIFY(journal.success);
        QCOMPARE(finished.count(), 1);
        QVERIFY(t.nzb->isFinished());
    } else if (at == "forget") {
        // Checked afresh: the old verdict spoke for other bytes.
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Running));
        QVERIFY(!journal.vouched);
        QVERIFY(!journal.success);
        QCOMPARE(stages, QStringList{"par2:movie.par2"});
        QCOMPARE(finished.count(), 0);
    } else {
        // Extraction next; PAR2 is not run again.
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
        QVERIFY(journal.vouched);
        QCOMPARE(lastStage(), QStringLiteral("unrar"));
        QCOMPARE(stages.size(), at == "start" ? 1 : 2);
        QCOMPARE(finished.count(), 0);
    }
    QCOMPARE(noSpace.count(), 2);
    JobJournal::remove(t.nzb->tempFolder);
}

// Killed once a stage's record is on disk but before the stage was told: a
// new run, from the queue record and the journal as they were, goes on
// after that stage and does not run it again.
void TestChain::killBetweenRecordAndReportLosesNothing_data()
{
    QTest::addColumn<bool>("verdict");  // else the end of the job
    QTest::newRow("after the PAR2 verdict") << true;
    QTest::newRow("after the outcome") << false;
}

void TestChain::killBetweenRecordAndReportLosesNothing()
{
    QFETCH(bool, verdict);
    manager->autoPar2 = verdict;
    manager->autoUnsplit = false;
    ChainNzb t = verdict ? makeNzb("movie", {"movie.part1.rar", "movie.par2"}) : makeNzb("arc", {"arc.rar"});
    finishNzb(t);
    step();
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    if (verdict)
        manager->par2DoneSlot(parityJobs.last(), 0, 0);
    else
        manager->unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    // Written, not yet told.
    NzbConfiguration::getInstance()->flushWrites();
    QCOMPARE(unrarJobs.size(), verdict ? 0 : 1);
    QCOMPARE(finished.count(), 0);
    const QString journalPath = JobJournal::pathFor(t.nzb->tempFolder);
    QByteArray onDisk;
    QVERIFY(RecordFile::read(journalPath, &onDisk));
    JobJournal journal;
    QVERIFY(journal.load(t.nzb->tempFolder));
    QCOMPARE(int(journal.stage), int(verdict ? JobJournal::Stage::Par2Done : JobJournal::Stage::Ended));

    // The process dies here: the old run goes, what it left on disk stays.
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << *t.nzb;
    }
    manager->deleteNzbList({t.row.get()});
    settle();
    QCOMPARE(finished.count(), 0);
    {
        QFile file(journalPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(onDisk), qint64(onDisk.size()));
    }

    NzbFiles* restored = manager->nzbFromBytes(&record);
    QVERIFY(restored);
    QCOMPARE(restored->tempFolder, t.nzb->tempFolder);
    QTreeWidgetItem row;
    restored->treeItem = &row;
    const int parityBefore = parityJobs.size();
    const int unrarBefore = unrarJobs.size();
    QString error;
    manager->addNzbFiles(restored, error);
    QVERIFY(error.isEmpty());
    settle();
    step();  // the old run's ended entry goes
    step();
    QCOMPARE(parityJobs.size(), parityBefore);
    if (verdict) {
        QCOMPARE(unrarJobs.size(), unrarBefore + 1);
        QCOMPARE(unrarJobs.last().workFolder, restored->tempFolder);
        unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    } else {
        QCOMPARE(unrarJobs.size(), unrarBefore);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).value<NzbFiles*>(), restored);
    QVERIFY(restored->isFinished());
    QVERIFY(restored->postProcessOk);
    manager->deleteNzbList({&row});
    settle();
}

// An NZB removed while its record waits to be written leaves no journal
// behind: a later job of the same name would take it for its own.
void TestChain::removedNzbKeepsNoJournal()
{
    manager->autoPar2 = true;
    manager->autoUnsplit = false;
    ChainNzb t = makeNzb("gone", {"gone.rar", "gone.par2"});
    finishNzb(t);
    step();
    const int before = manager->postProcessCount();
    QSemaphore gate;
    NzbConfiguration::getInstance()->performAfterWrites([&gate] { gate.tryAcquire(1, 10000); });
    manager->par2DoneSlot(parityJobs.last(), 0, 0);
    manager->deleteNzbList({t.row.get()});
    gate.release();
    settle();
    QVERIFY(!QFileInfo::exists(JobJournal::pathFor(t.nzb->tempFolder)));
    QVERIFY(unrarJobs.isEmpty());
    step();
    QCOMPARE(manager->postProcessCount(), before - 1);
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
    QSignalSpy nothingToJoin(manager, &DownloadNzbManager::signalUnsplitNoFileFound);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    const QString reported = code == 0 ? QStringLiteral("ignored") : text;
    unsplitDoneSlot(unsplitJobs.first(), code, reported);
    // No split set is told apart from a join that failed: it is no error.
    if (code == 1) {
        QCOMPARE(done.count(), 0);
        QCOMPARE(nothingToJoin.count(), 1);
        QCOMPARE(nothingToJoin.at(0).at(0).value<NzbFiles*>(), t.nzb);
    } else {
        QCOMPARE(nothingToJoin.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(1).toString(), text);
    }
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

    ChainNzb t = makeNzb("movie", {"movie.rar", "movie.par2", "~movie.vol03+04.par2", "~movie.vol00+01.par2",
                                   "~movie.vol01+02.par2", "~other.vol00+08.par2"});
    finishNzb(t);
    step();
    QCOMPARE(parityJobs.size(), 1);
    ParityJob job = parityJobs.first();
    job.resultText = needed;

    QSignalSpy par2Spy(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy resumedSpy(manager, &DownloadNzbManager::signalFileResumed);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    par2DoneSlot(job, 2, 0);
    QCOMPARE(par2Spy.count(), 1);
    QCOMPARE(par2Spy.at(0).at(0).toString(),
             QStringLiteral("Par2: need more par2 volumes to repair - movie"));
    QCOMPARE(par2Spy.at(0).at(1).toString(), needed);
    QCOMPARE(finished.count(), 0);
    // Checked again once the volumes are in: what is known of its files stays.
    QVERIFY(par2StagesOver.isEmpty());
    QVERIFY(unrarJobs.isEmpty());
    QVERIFY(!t.nzb->allFilesFinished);
    QVERIFY(!t.nzb->postProcessing);
    QVERIFY(!t.nzb->isFinished());

    QStringList resumedNames;
    QList<NzbSegment*> expectedHead;
    for (int i = 0; i < resumedSpy.count(); ++i)
        resumedNames << QFileInfo(resumedSpy.at(i).at(0).value<NzbFile*>()->getSubject().section('"', 1, 1))
                                .fileName();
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
    processDecodedFile(t.byName.value(resumed.last()));
    step();
    QCOMPARE(parityJobs.size(), 2);
    QCOMPARE(QFileInfo(parityJobs.last().par2File).fileName(), QStringLiteral("movie.par2"));
    QCOMPARE(parityJobs.last().folderFiles.size(), 2 + resumed.size());
    par2DoneSlot(parityJobs.last(), 0, 0);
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
        par2DoneSlot(parityJobs.first(), 5, 0);
    else if (stage == QLatin1String("unrar"))
        unrarDoneSlot(unrarJobs.first(), -8, 0);
    else
        unsplitDoneSlot(unsplitJobs.first(), 2, QStringLiteral("x"));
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
    // Nothing placed yet: the destination may still change.
    QVERIFY(!t.nzb->destinationPinned);
    step();
    QCOMPARE(unrarJobs.size(), 1);
    // The extraction places files there from now on: the job keeps it.
    QVERIFY(t.nzb->destinationPinned);
    const UnrarJob job = unrarJobs.first();
    QCOMPARE(job.workFolder, t.nzb->tempFolder);
    QCOMPARE(job.extractFolder, useDestination ? t.nzb->getDestinationFolder() : t.nzb->tempFolder);
    QCOMPARE(job.archivePassword, QStringLiteral("p4ss"));
    QVERIFY(job.archiveFiles.isEmpty());
    unrarDoneSlot(job, -2, 0);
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
    par2DoneSlot(parityJobs.first(), 0, 0);
    manager->unrarProgressSignal(QStringLiteral("50"), unrarJobs.first().jobId);
    QCOMPARE(unrar.at(0).at(0).toString(), QStringLiteral("50"));
    QCOMPARE(unrar.at(0).at(1).value<NzbFiles*>(), t.nzb);
    unrarDoneSlot(unrarJobs.first(), -2, 0);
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

// ---------------------------------------------------- faults of the download

// What went wrong in the download or the decoding stays with the file; the
// NZB ends as a success only when every file is clean, or when a PAR2
// verification or repair afterwards vouched for the set.
void TestChain::downloadFaultsDecideOutcome_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("par2");  // none, verified, repaired, unrepairable
    QTest::addColumn<bool>("stages");   // extraction and joining on
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("problems");

    const QStringList none;
    const QStringList hole{"data.bin: Segment 2 is missing"};
    const QStringList crc{"data.bin: Segment 1 has a CRC error"};
    const QStringList undecodable{"data.bin: Segment 2: failed to create output file for assembly"};
    QTest::newRow("clean") << "none"
                           << "none" << true << true << none;
    QTest::newRow("clean, no stage") << "none"
                                     << "none" << false << true << none;
    QTest::newRow("clean, verified") << "none"
                                     << "verified" << true << true << none;
    QTest::newRow("430 hole") << "missing"
                              << "none" << true << false << hole;
    QTest::newRow("430 hole, no stage") << "missing"
                                        << "none" << false << false << hole;
    QTest::newRow("CRC error") << "crc"
                               << "none" << true << false << crc;
    QTest::newRow("undecodable segment") << "undecodable"
                                         << "none" << true << false << undecodable;
    QTest::newRow("CRC error decoded in memory") << "memorycrc"
                                                 << "none" << true << false << crc;
    QTest::newRow("retries exhausted")
            << "retries"
            << "none" << true << false
            << QStringList{"data.bin: Segment 2 could not be downloaded: 500 broken"};
    QTest::newRow("430 hole, verified") << "missing"
                                        << "verified" << true << true << hole;
    QTest::newRow("CRC error, verified") << "crc"
                                         << "verified" << true << true << crc;
    QTest::newRow("undecodable, verified, no stage") << "undecodable"
                                                     << "verified" << false << true << undecodable;
    QTest::newRow("430 hole, repaired") << "missing"
                                        << "repaired" << true << true << hole;
    QTest::newRow("430 hole, unrepairable") << "missing"
                                            << "unrepairable" << true << false << hole;
}

void TestChain::downloadFaultsDecideOutcome()
{
    QFETCH(QString, fault);
    QFETCH(QString, par2);
    QFETCH(bool, stages);
    QFETCH(bool, success);
    QFETCH(QStringList, problems);

    manager->autoUnrar = manager->autoUnsplit = stages;
    QStringList names{"data.bin"};
    if (par2 != QLatin1String("none"))
        names << "data.par2";
    if (par2 == QLatin1String("repaired"))
        names << "~data.vol0+1.par2";
    ChainNzb t = makeNzb("faults", names);
    NzbFile* data = t.byName.value("data.bin");
    // The data file is downloaded through the manager.
    data->resetDownload();
    t.nzb->decodeInMemory = fault == QLatin1String("memorycrc");
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    finishNzb(t);
    NzbSegment* first = manager->takeNextSegment(QStringLiteral("faultsrv"));
    NzbSegment* second = manager->takeNextSegment(QStringLiteral("faultsrv"));
    QCOMPARE(first, data->getSegment(1));
    QCOMPARE(second, data->getSegment(2));
    if (t.nzb->decodeInMemory) {
        // The connection decoded both and found a CRC error in the first.
        first->decodeStatus = 1;
        first->setDownloaded();
        second->setDownloaded();
    }
    manager->processDownload_OK(first, 0);
    if (fault == QLatin1String("missing")) {
        manager->processDownload_ErrorMissingSegment(0, second, QString(), QStringLiteral("faultsrv"));
    } else if (fault == QLatin1String("retries")) {
        AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(1);
        manager->processDownload_ErrorException(second, QStringLiteral("500 broken"));
        AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(5);
    } else {
        manager->processDownload_OK(second, 0);
    }
    QStringList warnings;
    QList<int> bad;
    if (fault == QLatin1String("crc")) {
        warnings << QStringLiteral("Segment 1 has a CRC error");
        bad << 1;
    } else if (fault == QLatin1String("undecodable")) {
        warnings << QStringLiteral("Segment 2: failed to create output file for assembly");
        bad << 2;
    }
    QCOMPARE(decodeNext(warnings, bad), data);

    if (stages || par2 != QLatin1String("none"))
        step();
    if (par2 != QLatin1String("none")) {
        QCOMPARE(parityJobs.size(), 1);
        ParityJob job = parityJobs.first();
        if (par2 == QLatin1String("verified")) {
            par2DoneSlot(job, 0, 0);
        } else {
            job.resultText = QStringLiteral("1");
            par2DoneSlot(job, 2, 0);
        }
        if (par2 == QLatin1String("repaired")) {
            // The volume is fetched and decoded, then the repair succeeds.
            NzbFile* volume = t.byName.value("data.vol0+1.par2");
            for (int i = 0; i < 2; ++i) {
                NzbSegment* segment = manager->takeNextSegment(QStringLiteral("faultsrv"));
                QCOMPARE(segment->getNzbFile(), volume);
                manager->processDownload_OK(segment, 0);
            }
            QCOMPARE(decodeNext(), volume);
            step();
            step();
            QCOMPARE(parityJobs.size(), 2);
            par2DoneSlot(parityJobs.last(), 0, 0);
        }
    }
    if (stages) {
        // No archive, then no split set.
        QCOMPARE(unrarJobs.size(), 1);
        unrarDoneSlot(unrarJobs.first(), -2, 0);
        QCOMPARE(unsplitJobs.size(), 1);
        unsplitDoneSlot(unsplitJobs.first(), 1, QStringLiteral("Unsplit: no split file found"));
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY(t.nzb->isFinished());
    QCOMPARE(t.nzb->postProcessOk, success);
    QCOMPARE(t.nzb->getProblems(), problems);
    QCOMPARE(data->isClean(), problems.isEmpty());
}

// A restored NZB has lost the texts, not the damage: the segment states of
// its queue record still end it with errors.
void TestChain::damageOutlivesRestart()
{
    manager->autoUnrar = manager->autoUnsplit = false;
    ChainNzb t = makeNzb("restart", {"restart.bin"});
    t.byName.value("restart.bin")->getSegment(2)->setDecodeFailed();
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << *t.nzb;
    }
    NzbFiles* restored = manager->nzbFromBytes(&record);
    QVERIFY(restored);
    QTreeWidgetItem row;
    restored->treeItem = &row;
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QString error;
    manager->addNzbFiles(restored, error);
    settle();
    QCOMPARE(finished.count(), 1);
    QVERIFY(restored->isFinished());
    QVERIFY(!restored->postProcessOk);
    QVERIFY(restored->getFile(0)->getSegment(2)->isFailed());
    QVERIFY(restored->getProblems().isEmpty());
    manager->deleteNzbList({&row});
    delete t.nzb;
}

// A kill between a recovery volume's resume and its record can leave a record
// whose files are all decoded or paused, but that says the NZB still has
// files to fetch: restored, it must go on to its check, not wait for nothing.
void TestChain::restoredWithStaleFinishedFlagGoesOn()
{
    manager->autoUnrar = manager->autoUnsplit = false;
    ChainNzb t = makeNzb("stale", {"stale.par2", "stale.bin", "~stale.vol00+04.par2"});
    t.nzb->updateFinishedFlag();
    QVERIFY(t.nzb->allFilesFinished);
    t.nzb->allFilesFinished = false;
    QByteArray record;
    {
        QDataStream out(&record, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << *t.nzb;
    }
    NzbFiles* restored = manager->nzbFromBytes(&record);
    QVERIFY(restored);
    QVERIFY(!restored->allFilesFinished);
    QTreeWidgetItem row;
    restored->treeItem = &row;
    QString error;
    manager->addNzbFiles(restored, error);
    QVERIFY(error.isEmpty());
    settle();
    step();
    QVERIFY(restored->allFilesFinished);
    QCOMPARE(parityJobs.size(), 1);
    QCOMPARE(QFileInfo(parityJobs.first().par2File).fileName(), QStringLiteral("stale.par2"));
    manager->deleteNzbList({&row});
    delete t.nzb;
}

// ------------------------------------------------ when post-processing starts

// With the setting on, no NZB is post-processed while another one still has
// files to fetch.
void TestChain::waitsUntilAllDownloadsFinished_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<QString>("other");  // state of the other NZB
    QTest::addColumn<bool>("held");

    QTest::newRow("setting off") << false << "downloading" << false;
    QTest::newRow("other downloading") << true << "downloading" << true;
    QTest::newRow("other paused as a whole") << true << "paused" << true;
    QTest::newRow("other's last file paused") << true << "file paused" << false;
    QTest::newRow("other's paused file resumed") << true << "file resumed" << true;
    QTest::newRow("other cleaned") << true << "cleaned" << false;
    QTest::newRow("other finished") << true << "finished" << false;
}

void TestChain::waitsUntilAllDownloadsFinished()
{
    QFETCH(bool, setting);
    QFETCH(QString, other);
    QFETCH(bool, held);

    AppConfiguration::getInstance()->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(setting);
    manager->autoPar2 = false;
    const bool resumed = other == QLatin1String("file resumed");
    // A resumed file belongs to an NZB whose files were all paused.
    ChainNzb busy = resumed ? makeNzb("busy", {"~busy.bin"}) : makeNzb("busy", {"busy.nfo", "~busy.bin"});
    NzbFile* left = busy.byName.value("busy.bin");
    left->paused = resumed;
    busy.nzb->updateFinishedFlag();
    busy.nzb->cleaned = other == QLatin1String("cleaned");
    busy.nzb->paused = other == QLatin1String("paused");
    finishNzb(busy);
    if (other == QLatin1String("file paused") || resumed) {
        // The user pauses what is left, or resumes what was paused.
        left->paused = !resumed;
        manager->pauseUnpauseFiles();
    }
    if (other == QLatin1String("finished")) {
        for (NzbSegment* segment : left->getOrderedSegments())
            segment->setDownloaded();
        left->setDecoded(true);
    }

    ChainNzb t = makeNzb("ready", {"ready.rar"});
    finishNzb(t);
    step();
    step();
    QCOMPARE(unrarJobs.isEmpty(), held);
    QCOMPARE(t.nzb->postProcessing, !held);
    if (held) {
        // The other NZB's last file arrives: the waiting one starts.
        busy.nzb->paused = false;
        for (NzbSegment* segment : left->getOrderedSegments())
            segment->setDownloaded();
        left->setDecoded(true);
        step();
        QCOMPARE(stages, QStringList{"unrar"});
        QCOMPARE(unrarJobs.first().workFolder, t.nzb->tempFolder);
        QVERIFY(t.nzb->postProcessing);
    }
    AppConfiguration::getInstance()->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(false);
}

// A resumed file comes down whole and is decoded.
void TestChain::arrive(NzbFile* file)
{
    for (NzbSegment* segment : file->getOrderedSegments())
        segment->setDownloaded();
    QFile out(file->getNzbFiles()->tempFolder + QLatin1Char('/') +
              file->getSubject().section(QLatin1Char('"'), 1, 1));
    if (out.open(QIODevice::WriteOnly))
        out.write("x");
    out.close();
    file->setDecoded(true);
    processDecodedFile(file);
}

// A file resumed while its NZB waits behind another NZB's stage: the stage
// does not start on files that download again (its end would clean up the
// working folder under the download); the NZB is queued anew, and
// post-processed with that file, once it is in.
void TestChain::resumedWhileWaitingStartsAfterItsDownload()
{
    manager->autoPar2 = false;
    ChainNzb first = makeNzb("first", {"first.rar"});
    finishNzb(first);
    step();
    QCOMPARE(unrarJobs.size(), 1);
    ChainNzb later = makeNzb("later", {"later.rar", "~later.nfo"});
    later.nzb->updateFinishedFlag();
    finishNzb(later);
    step();
    QCOMPARE(unrarJobs.size(), 1);

    NzbFile* left = later.byName.value("later.nfo");
    left->paused = false;
    manager->pauseUnpauseFiles();
    QVERIFY(!later.nzb->allFilesFinished);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    unrarDoneSlot(unrarJobs.first(), UnrarWorker::Extracted, 0);
    for (int i = 0; i < 3; ++i)
        step();
    QCOMPARE(unrarJobs.size(), 1);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!later.nzb->postProcessing);

    arrive(left);
    step();
    QCOMPARE(unrarJobs.size(), 2);
    QCOMPARE(unrarJobs.last().workFolder, later.nzb->tempFolder);
    unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.last().first().value<NzbFiles*>(), later.nzb);
}

// A file resumed while the NZB's extraction waits for room: Play does not
// run the held stage on files that download again; the NZB starts over
// once the file is in.
void TestChain::resumedWhileHeldForRoomStartsAfterItsDownload()
{
    resume();
    manager->autoPar2 = false;
    ChainNzb t = makeNzb("held", {"held.rar", "~held.nfo"});
    t.nzb->updateFinishedFlag();
    finishNzb(t);
    step();
    QCOMPARE(unrarJobs.size(), 1);
    UnrarJob job = unrarJobs.first();
    job.noSpaceFolder = t.nzb->getDestinationFolder();
    job.errorText = QStringLiteral("Not enough space in %1 to extract held.bin (2 MB needed): No space left "
                                   "on device")
                            .arg(job.noSpaceFolder);
    unrarDoneSlot(job, UnrarWorker::NoSpace, 0);
    QVERIFY(manager->allThreadsPaused());

    NzbFile* left = t.byName.value("held.nfo");
    left->paused = false;
    manager->pauseUnpauseFiles();
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    resume();
    for (int i = 0; i < 3; ++i)
        step();
    QCOMPARE(unrarJobs.size(), 1);
    QCOMPARE(finished.count(), 0);

    arrive(left);
    step();
    QCOMPARE(unrarJobs.size(), 2);
    unrarDoneSlot(unrarJobs.last(), UnrarWorker::Extracted, 0);
    QCOMPARE(finished.count(), 1);
}

// A head entry whose NZB is being previewed waits, and everything behind it
// with it, until the preview ends.
void TestChain::previewHoldsTheQueue()
{
    manager->autoPar2 = false;
    ChainNzb shown = makeNzb("shown", {"shown.rar"});
    shown.nzb->previewRunning = true;
    finishNzb(shown);
    ChainNzb behind = makeNzb("behind", {"behind.rar"});
    finishNzb(behind);
    const int queued = manager->postProcessCount();
    for (int i = 0; i < 3; ++i)
        step();
    QVERIFY(unrarJobs.isEmpty());
    QVERIFY(!shown.nzb->postProcessing);
    QVERIFY(!behind.nzb->postProcessing);
    QCOMPARE(manager->postProcessCount(), queued);

    shown.nzb->previewRunning = false;
    step();
    QCOMPARE(unrarJobs.size(), 1);
    QCOMPARE(unrarJobs.first().workFolder, shown.nzb->tempFolder);
    unrarDoneSlot(unrarJobs.first(), 0, 0);
    // The next NZB waits in turn while its own preview runs.
    behind.nzb->previewRunning = true;
    step();
    step();
    QCOMPARE(unrarJobs.size(), 1);
    behind.nzb->previewRunning = false;
    step();
    QCOMPARE(unrarJobs.size(), 2);
    QCOMPARE(unrarJobs.last().workFolder, behind.nzb->tempFolder);
}

// ------------------------------------------------------- after a crash

// An NZB brought back by its queue record after a crash goes on from what
// its journal says: past the PAR2 check straight to the extraction, with the
// check's verdict; or, with the outcome settled, straight to its end. A
// journal whose stage is behind it after new downloads starts afresh.
void TestChain::restartGoesOnFromJournal_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("vouched");
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("queuedAgain");
    QTest::addColumn<QStringList>("expectedStages");
    QTest::addColumn<bool>("expectedOk");
    const QStringList unrar{"unrar"};
    QTest::newRow("checked and vouched: extraction")
            << int(JobJournal::Stage::Par2Done) << true << false << false << unrar << true;
    QTest::newRow("checked, not vouched: extraction, damage stays")
            << int(JobJournal::Stage::Par2Done) << false << false << false << unrar << false;
    QTest::newRow("ended well") << int(JobJournal::Stage::Ended) << false << true << false << QStringList()
                                << true;
    QTest::newRow("ended with errors")
            << int(JobJournal::Stage::Ended) << true << false << false << QStringList() << false;
    QTest::newRow("files downloaded again: from the start")
            << int(JobJournal::Stage::Ended) << true << true << true << QStringList{"par2:movie.par2"}
            << false;
}

void TestChain::restartGoesOnFromJournal()
{
    QFETCH(int, stage);
    QFETCH(bool, vouched);
    QFETCH(bool, success);
    QFETCH(bool, queuedAgain);
    QFETCH(QStringList, expectedStages);
    QFETCH(bool, expectedOk);

    ChainNzb t = makeNzb("movie", {"movie.par2", "movie.part1.rar"});
    // One article of the volume was lost: only a PAR2 verdict makes it good.
    t.byName.value("movie.part1.rar")->getSegment(1)->setDecodeFailed();
    JobJournal journal;
    journal.load(t.nzb->tempFolder);
    journal.stage = JobJournal::Stage(stage);
    journal.vouched = vouched;
    journal.success = success;
    journal.placed << t.nzb->getDestinationFolder() + QStringLiteral("/movie.bin");
    // Identities no file there has.
    FileIdentity gone;
    gone.device = 1;
    gone.inode = 2;
    journal.joinedParts << JobJournal::Entry(t.nzb->tempFolder + QStringLiteral("/movie.bin.001"), gone);
    gone.inode = 3;
    journal.extractedVolumes << JobJournal::Entry(t.nzb->tempFolder + QStringLiteral("/movie.part2.rar"),
                                                  gone);
    QVERIFY(journal.save());
    if (queuedAgain)
        manager->forgetPostProcessStages(t.nzb);

    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QVERIFY(!t.nzb->destinationPinned);
    finishNzb(t);
    step();
    QCOMPARE(stages, expectedStages);
    // Files placed before the kill keep the job on their folder, unless its
    // files download again and the run starts over.
    QCOMPARE(t.nzb->destinationPinned, !queuedAgain);
    if (!expectedStages.isEmpty() && expectedStages.first() == QLatin1String("unrar")) {
        UnrarJob job = unrarJobs.first();
        QVERIFY(job.journaled);
        unrarDoneSlot(job, UnrarWorker::Extracted, 0);
        // What the interrupted run placed is handed to the clean-up as well.
        QCOMPARE(manager->getExtractedFiles(t.nzb), journal.placed);
    }
    if (expectedStages.isEmpty() || expectedStages.first() == QLatin1String("unrar")) {
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(t.nzb->postProcessOk, expectedOk);
        QVERIFY(t.nzb->isFinished());
        QVERIFY(journal.load(t.nzb->tempFolder));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Ended));
        QCOMPARE(journal.success, expectedOk);
        QCOMPARE(journal.joinedParts.size(), 1);
        QCOMPARE(journal.extractedVolumes.size(), 1);
    } else {
        QCOMPARE(finished.count(), 0);
        QVERIFY(journal.load(t.nzb->tempFolder));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Running));
        // Parts and volumes that download again are for a join or an
        // extraction still to come.
        QVERIFY(journal.joinedParts.isEmpty());
        QVERIFY(journal.extractedVolumes.isEmpty());
    }
    JobJournal::remove(t.nzb->tempFolder);
}

// A job that ended (its clean-up done) gets a file downloaded again: its
// chain runs from the start as a fresh download's, and nothing of the
// last run (its failure, its extracted files, its destination kept for
// placing) speaks for the new files.
void TestChain::endedJobDownloadedAgainRunsAfresh()
{
    manager->autoPar2 = false;
    ChainNzb t = makeNzb("again", {"again.rar"});
    finishNzb(t);
    step();
    QCOMPARE(stages, QStringList{"unrar"});
    UnrarJob job = unrarJobs.first();
    const QString extracted = t.nzb->getDestinationFolder() + QStringLiteral("/again.mkv");
    job.archiveFiles << extracted;
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    unrarDoneSlot(job, UnrarWorker::FilesFailed, 0);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!t.nzb->postProcessOk);
    QCOMPARE(manager->getExtractedFiles(t.nzb), QStringList{extracted});
    QVERIFY(t.nzb->destinationPinned);
    // Its clean-up: the job's journal goes, the job is cleaned.
    JobJournal::remove(t.nzb->tempFolder);
    t.nzb->cleaned = true;
    step();

    manager->reopenEndedNzb(t.nzb);
    QVERIFY(!t.nzb->cleaned);
    QVERIFY(!t.nzb->isFinished());
    QVERIFY(t.nzb->postProcessOk);
    QVERIFY(!t.nzb->destinationPinned);
    QVERIFY(manager->getExtractedFiles(t.nzb).isEmpty());

    // The file came down again; only a join is on now.
    manager->autoUnrar = false;
    processDecodedFile(t.byName.value("again.rar"));
    step();
    QCOMPARE(stages, (QStringList{"unrar", "unsplit"}));
    unsplitDoneSlot(unsplitJobs.first(), UnsplitWorker::NoSplitSet, QStringLiteral("none"));
    QCOMPARE(finished.count(), 2);
    // Clean files and nothing to join: a success of its own.
    QVERIFY(t.nzb->postProcessOk);
    QVERIFY(t.nzb->isFinished());
    QVERIFY(manager->getExtractedFiles(t.nzb).isEmpty());
    JobJournal::remove(t.nzb->tempFolder);
}

QTEST_GUILESS_MAIN(TestChain)
#include "tst_chain.moc"
