// Download manager and connection threads against the fake NNTP server:
// dispatch, retry queues, missing articles, retries, drops, stop batches,
// pausing, bandwidth shares, speed and byte accounting, decode queue.

#include "FakeNntpEvents.h"
#include "FakeNntpServer.h"
#include "LineRecorder.h"
#include "RawArticle.h"
#include "SilentListener.h"
#include "ThreadWakeups.h"
#include "app/AppConfiguration.h"
#include "engine/ConnectGate.h"
#include "engine/DownloadNzbManager.h"
#include "engine/EngineWorkerFactory.h"
#include "engine/FileDecoderWorker.h"
#include "engine/JobJournal.h"
#include "engine/NntpConnection.h"
#include "engine/NntpServer.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/NzbSegment.h"
#include "engine/PipelineDepth.h"
#include "engine/PipelineSupport.h"
#include "engine/SafeNames.h"
#include "engine/SegmentQueue.h"
#include "engine/ThreadNntp.h"

#include "RowStandIn.h"
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray articleBody(int index, int lines)
{
    // Text lines, some beginning with a dot, so stuffing is exercised too.
    QByteArray body;
    quint32 seed = 2654435761u * quint32(index + 1);
    for (int l = 0; l < lines; ++l) {
        QByteArray line;
        if (l % 7 == 3)
            line.append('.');
        for (int c = 0; c < 120; ++c) {
            seed = seed * 1103515245u + 12345u;
            line.append(char('!' + (seed >> 16) % 90));
        }
        body.append(line).append("\r\n");
    }
    return body;
}

struct TestNzb
{
    NzbFiles* nzb = nullptr;
    std::unique_ptr<QTreeWidgetItem> row{new QTreeWidgetItem};
    QList<QTreeWidgetItem*> fileRows;
    QHash<NzbSegment*, QByteArray> bodies;
};

// How often each segment was reported done.
struct DoneReports
{
    explicit DoneReports(DownloadNzbManager* manager)
    {
        connection = QObject::connect(manager, &DownloadNzbManager::signalSegmentDownloadOK,
                                      [this](NzbSegment* segment) { ++counts[segment]; });
    }
    ~DoneReports() { QObject::disconnect(connection); }
    bool eachOnce(int expected) const
    {
        if (counts.size() != expected)
            return false;
        for (const int n : counts)
            if (n != 1)
                return false;
        return true;
    }
    QHash<NzbSegment*, int> counts;
    QMetaObject::Connection connection;
};

// Stops the connection threads before the fake servers they talk to go away.
struct ThreadsStopper
{
    ~ThreadsStopper() { DownloadNzbManager::getInstance()->stopAllThreads(); }
};

// A primary and a backup server; the manager's threads stop before either goes.
struct ServerPair
{
    FakeNntpServer primary;
    FakeNntpServer secondary;
    bool listen() { return primary.listen() && secondary.listen(); }
    ~ServerPair() { DownloadNzbManager::getInstance()->stopAllThreads(); }
};

}  // namespace

class TestManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void segmentQueueKeepsOrder();
    void segmentQueueSkipsPausedNzbsWhole();
    void segmentQueueRemovesSeveralNzbs();
    void deletedNzbsJournalsGoWhereTheyAreSent();
    void deletedNzbsLeaveTheQueueTogether_data();
    void deletedNzbsLeaveTheQueueTogether();
    void segmentQueueSpreadsOverFiles_data();
    void segmentQueueSpreadsOverFiles();
    void segmentQueueSpreadTakesFilesToTheEnd();
    void handOutStartsRarSetAtItsFirstVolume_data();
    void handOutStartsRarSetAtItsFirstVolume();

    void dispatchOverSeveralConnections();
    void lastThreadToStopGivesMemoryBackOnce();
    void missingOnPrimaryFoundOnSecondary();
    void missingStaysWithBackupWhoseConnectionDrops();
    void missingCascadeOrder();
    void missingEverywhereBecomesMissing();
    void fetchedAgainAsksEveryServerAgain();
    void sameNumberTwiceIsTriedInTurn_data();
    void sameNumberTwiceIsTriedInTurn();
    void missingArticlesNeedNoWait();
    void smartDownloadResumesPar2Volumes();
    void indexDecodedLaterAsksForTheSlicesMissed();
    void indexDecodedLastWaitsForTheVolumesItAsks();
    void retryCount_data();
    void retryCount();
    void dropAndReconnect();
    void droppedRepliesCountTowardRetryLimit_data();
    void droppedRepliesCountTowardRetryLimit();
    void failingOnEveryServerEnds_data();
    void failingOnEveryServerEnds();
    void stopBatches_data();
    void stopBatches();
    void stopBatchRequeuesOrphanedRetryQueue();
    void threadInTwoBatchesCompletesBoth();
    void stopEndsStalledTransferWithinBound();
    void stalledServerConnectsDelayNoOther();
    void stoppingMidDownloadLosesNoSegment_data();
    void stoppingMidDownloadLosesNoSegment();
    void lostConnectionReturnsRequestsInFlightOnce_data();
    void lostConnectionReturnsRequestsInFlightOnce();
    void serverRefusingPipeliningFallsBack_data();
    void serverRefusingPipeliningFallsBack();
    void handOutSharesWhatIsLeft_data();
    void handOutSharesWhatIsLeft();
    void handOutTakesBatchesInQueueOrder();
    void unsendableIdInBatchLeavesTheRestQueued();
    void pauseAndResumeThreads();
    void pausingConnectedThreadDisconnects();
    void idleConnectionsDropTogether();
    void idleDropWakesNoThreadAndWorkSupersedesItsReport();
    void idleDropAndItsReportFallOnWholeSeconds_data();
    void idleDropAndItsReportFallOnWholeSeconds();
    void pausedNzbSkippedButRetryQueueServed();
    void deletedNzbInRetryQueueHoldsUpNoOther();
    void newNzbWaitsForItsRecord_data();
    void newNzbWaitsForItsRecord();
    void pauseUnpauseNeverQueuesTwice();
    void queueLocksTakenInOneOrder();
    void bandwidthShares_data();
    void bandwidthShares();
    void bandwidthSharedAgainAfterStop();
    void speedAccounting();
    void byteAccountingPerServer();
    void decodeQueueOrder();
    void completeFileQueuedOnce();
    void rawFileGoesToDecodersAtItsFirstArticle_data();
    void rawFileGoesToDecodersAtItsFirstArticle();
    void allPausedNzbStaysListed();
    void addingNzbWithNothingLeft_data();
    void addingNzbWithNothingLeft();
    void fileWithoutArticlesGoesToDecoders_data();
    void fileWithoutArticlesGoesToDecoders();
    void removingLastUnfinishedFileQueuesPostProcessing();
    void deletedNzbFreedOnceUnused_data();
    void deletedNzbFreedOnceUnused();
    void releaseSeveralKeepsThoseInUse();
    void lastFilesDecodedTogetherEndNzbOnce_data();
    void lastFilesDecodedTogetherEndNzbOnce();
    void stageWaitsForEveryDecoderReport_data();
    void stageWaitsForEveryDecoderReport();
    void reorderRegroupsQueue();
    void reorderKeepsNzbsWithoutRowInPlace();
    void secondaryIdleWithFullMainQueue();
    void failedConnectRequeuesAtHead();
    void refusedSetUpCountsNoAttempt_data();
    void refusedSetUpCountsNoAttempt();
    void refusedConnectsWaitLongerEachTime();
    void refusedArticleRequestsCostNoAttempt_data();
    void refusedArticleRequestsCostNoAttempt();
    void missingGoesToBackupPastUnreachablePrimary_data();
    void missingGoesToBackupPastUnreachablePrimary();
    void missingWaitsForPrimaryWithALoggedInConnection();
    void connectingThreadHoldsNoSegment();
    void firstConnectionOpensAlone_data();
    void firstConnectionOpensAlone();
    void connectionsOpenInWaves_data();
    void connectionsOpenInWaves();
    void connectionsUpShareWhatGreetingOnesCannotTake();
    void decodersStartedOnceAndStopped();
    void builtNzbsNeverShareFolders();

private:
    TestNzb makeNzb(const QString& name, int files, int segments, int lines,
                    const QList<FakeNntpServer*>& servers);
    NntpServer* makeServer(const QString& nickname, FakeNntpServer& fake, quint32 connections,
                           bool secondary = false, quint32 id = 1);

    DownloadNzbManager* manager = nullptr;
    QTemporaryDir programDir;
    QTemporaryDir cacheDir;
    QList<NntpServer*> servers;
    int nickCounter = 0;
};

void TestManager::initTestCase()
{
    QVERIFY(programDir.isValid());
    QVERIFY(cacheDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setSocketTimeToReconnect(0);
    config->setAutoSmartDownload(false);
    config->setMaxRetriesDownloadSegment(5);
    manager = DownloadNzbManager::getInstance();
    manager->socketTimeout = 3000;
}

void TestManager::init()
{
    PipelineSupport::clear();
    NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
    AppConfiguration::getInstance()->setAutoSmartDownload(false);
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(5);
    manager->setBandwidthLimit(0);
}

void TestManager::cleanup()
{
    ThreadNntp::setConnectRetryWaits(5000, 5 * 60 * 1000);
    manager->stopAllThreads();
    // Retry queues of servers without threads go back to the main queue;
    // everything of the removed NZBs is dropped when met.
    manager->slotStopThreads(QList<quint32>(), -1);
    QList<QTreeWidgetItem*> rows;
    for (NzbFiles* nzb : manager->getNzbList())
        rows.append(nzb->treeItem);
    manager->deleteNzbList(rows);
    while (NzbFile* taken = manager->takeNextFileToDecode())
        manager->fileDecodeEnded(taken);
    qDeleteAll(servers);
    servers.clear();
}

namespace {
// A set-up to the fake server came up after a long greeting: the server is
// slow to greet, and its connections open in waves from now on.
void markSlowToGreet(const FakeNntpServer& fake)
{
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), fake.port());
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(key, noStop, 1000));
    ConnectGate::leave(key, ConnectGate::Up, ConnectGate::kSlowGreetingMs + 1);
    QVERIFY(ConnectGate::isSlowToGreet(key));
}
}  // namespace

NntpServer* TestManager::makeServer(const QString& nickname, FakeNntpServer& fake, quint32 connections,
                                    bool secondary, quint32 id)
{
    auto* server = new NntpServer;
    server->id = id;
    server->nickname = nickname;
    server->serverAddress = QStringLiteral("127.0.0.1");
    server->serverPort = fake.port();
    server->serverNbConnections = connections;
    server->isSupportServer = secondary;
    server->isActive = true;
    servers.append(server);
    return server;
}

TestNzb TestManager::makeNzb(const QString& name, int files, int segments, int lines,
                             const QList<FakeNntpServer*>& fakes)
{
    TestNzb t;
    t.nzb = new NzbFiles;
    t.nzb->title = name;
    t.nzb->treeItem = t.row.get();
    for (int f = 0; f < files; ++f) {
        auto* file = new NzbFile;
        file->setSubject(QStringLiteral("%1 \"%1.f%2.bin\" yEnc").arg(name).arg(f));
        for (int s = 1; s <= segments; ++s) {
            auto* segment = new NzbSegment;
            const QByteArray id = QStringLiteral("%1.f%2.s%3@test").arg(name).arg(f).arg(s).toLatin1();
            const QByteArray body = articleBody(f * 1000 + s + qHash(name), lines);
            segment->setMessageId(QString::fromLatin1(id));
            segment->setNumber(QString::number(s));
            segment->setBytes(QString::number(body.size()));
            file->addSegment(segment);
            for (FakeNntpServer* fake : fakes)
                fake->addArticle(id, body);
            t.bodies.insert(segment, body);
        }
        auto* row = new QTreeWidgetItem;
        file->treeItem = row;
        t.fileRows.append(row);
        t.nzb->addFile(file);
    }
    t.nzb->setTempPaths(cacheDir.path() + QLatin1Char('/') + name, 0);
    t.nzb->tempFolder = cacheDir.path() + QLatin1Char('/') + name + QStringLiteral("-work");
    t.nzb->computeSizes();
    return t;
}

// ----------------------------------------------------------------- queue

void TestManager::segmentQueueKeepsOrder()
{
    TestNzb a = makeNzb("qa", 1, 4, 1, {});
    TestNzb b = makeNzb("qb", 1, 3, 1, {});
    QList<NzbSegment*> sa = a.nzb->getFile(0)->getOrderedSegments();
    QList<NzbSegment*> sb = b.nzb->getFile(0)->getOrderedSegments();

    SegmentQueue queue;
    queue.append(sa[1]);
    queue.append(sb[0]);
    queue.append(sa[2]);
    queue.prepend(sa[0]);
    queue.prepend(sb[1]);
    queue.append(sb[2]);
    QCOMPARE(queue.toList(), (QList<NzbSegment*>{sb[1], sa[0], sa[1], sb[0], sa[2], sb[2]}));
    QCOMPARE(queue.size(), 6);

    queue.regroup({b.nzb, a.nzb});
    QCOMPARE(queue.toList(), (QList<NzbSegment*>{sb[1], sb[0], sb[2], sa[0], sa[1], sa[2]}));
    QCOMPARE(queue.size(), 6);
    // Taken segments stay taken; an NZB not named follows the others; a
    // regroup back gives each NZB one run again.
    {
        TestNzb c = makeNzb("qc", 2, 2, 1, {});
        QList<NzbSegment*> sc = c.nzb->getFile(0)->getOrderedSegments();
        sc << c.nzb->getFile(1)->getOrderedSegments();
        SegmentQueue other;
        other.append(sc[0]);
        other.append(sa[0]);
        other.append(sc[1]);
        other.append(sb[0]);
        other.append(sc[2]);
        other.append(sa[1]);
        other.append(sc[3]);
        QCOMPARE(other.takeNextUnpaused(), sc[0]);
        other.regroup({a.nzb, c.nzb});
        QCOMPARE(other.toList(), (QList<NzbSegment*>{sa[0], sa[1], sc[1], sc[2], sc[3], sb[0]}));
        QCOMPARE(other.size(), 6);
        other.regroup({c.nzb, b.nzb, a.nzb});
        QCOMPARE(other.toList(), (QList<NzbSegment*>{sc[1], sc[2], sc[3], sb[0], sa[0], sa[1]}));
        // One NZB is one run: removing it and taking go by run.
        QCOMPARE(other.removeNzb(c.nzb), 3);
        QCOMPARE(other.takeNextUnpaused(), sb[0]);
        QCOMPARE(other.takeNextUnpaused(), sa[0]);
        QCOMPARE(other.size(), 1);
        delete c.nzb;
    }

    QCOMPARE(queue.removeIf([&](NzbSegment* s) { return s == sb[0] || s == sa[2]; }), 2);
    QCOMPARE(queue.toList(), (QList<NzbSegment*>{sb[1], sb[2], sa[0], sa[1]}));
    QCOMPARE(queue.removeNzb(b.nzb), 2);
    QCOMPARE(queue.toList(), (QList<NzbSegment*>{sa[0], sa[1]}));
    QCOMPARE(queue.takeNextUnpaused(), sa[0]);
    QCOMPARE(queue.takeNextUnpaused(), sa[1]);
    QCOMPARE(queue.takeNextUnpaused(), static_cast<NzbSegment*>(nullptr));
    QVERIFY(queue.isEmpty());
    delete a.nzb;
    delete b.nzb;
}

// Several NZBs leave at once (a clear or a delete of many): the others keep
// their order, and the runs of an NZB that now touch take turns as one.
// The journals of deleted NZBs go where the window sends that work (the
// record writer's thread), all in one piece of work, not before it runs;
// with nowhere set they go at once. A journal of an NZB that stays is kept.
void TestManager::deletedNzbsJournalsGoWhereTheyAreSent()
{
    TestNzb a = makeNzb("ja", 1, 1, 1, {});
    TestNzb b = makeNzb("jb", 1, 1, 1, {});
    TestNzb c = makeNzb("jc", 1, 1, 1, {});
    QString error;
    for (const TestNzb* t : {&a, &b, &c}) {
        manager->addNzbFiles(t->nzb, error);
        QVERIFY(JobJournal::update(t->nzb->tempFolder, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Par2Done;
            return true;
        }));
    }
    const QString journalA = JobJournal::pathFor(a.nzb->tempFolder);
    const QString journalB = JobJournal::pathFor(b.nzb->tempFolder);
    const QString journalC = JobJournal::pathFor(c.nzb->tempFolder);
    QList<std::function<void()>> sent;
    manager->setJournalRemoval([&sent](std::function<void()> task) { sent.append(task); });
    // A failed check must not leave the manager sending work to this frame.
    const auto unset = qScopeGuard([this] { manager->setJournalRemoval(nullptr); });
    manager->deleteNzbList({a.row.get(), b.row.get()});
    QCOMPARE(sent.size(), 1);
    QVERIFY(QFile::exists(journalA) && QFile::exists(journalB));
    sent.takeFirst()();
    QVERIFY(!QFile::exists(journalA));
    QVERIFY(!QFile::exists(journalB));
    QVERIFY(QFile::exists(journalC));
    // Nothing deleted: nothing sent.
    manager->deleteNzbList({});
    QVERIFY(sent.isEmpty());
    manager->setJournalRemoval(nullptr);
    manager->deleteNzbList({c.row.get()});
    QVERIFY(!QFile::exists(journalC));
    QVERIFY(sent.isEmpty());
}

// Rows handed over to be deleted, wherever they stand ("D" deleted, "K"
// kept), named twice, with a null or a row no NZB has among them: those
// NZBs leave the queue and its segments, marked, once each; the others keep
// their order, their segments and are numbered by their new places.
void TestManager::deletedNzbsLeaveTheQueueTogether_data()
{
    QTest::addColumn<QString>("nzbs");
    QTest::newRow("first") << "DKKK";
    QTest::newRow("last") << "KKKD";
    QTest::newRow("alternating") << "DKDKDK";
    QTest::newRow("all") << "DDDD";
    QTest::newRow("none") << "KKK";
    QTest::newRow("inside") << "KDDK";
}

void TestManager::deletedNzbsLeaveTheQueueTogether()
{
    QFETCH(QString, nzbs);
    std::vector<TestNzb> made;
    made.reserve(std::size_t(nzbs.size()));
    QString error;
    for (int i = 0; i < nzbs.size(); ++i) {
        made.push_back(makeNzb(QStringLiteral("q%1%2").arg(nzbs.at(i)).arg(i), 1, 2, 1, {}));
        manager->addNzbFiles(made.back().nzb, error);
    }
    QTreeWidgetItem stranger;
    QList<QTreeWidgetItem*> rows{nullptr, &stranger};
    QStringList kept;
    QList<NzbSegment*> keptSegments;
    for (int i = nzbs.size() - 1; i >= 0; --i) {
        if (nzbs.at(i) == QLatin1Char('D'))
            rows << made[std::size_t(i)].row.get() << made[std::size_t(i)].row.get();
    }
    for (int i = 0; i < nzbs.size(); ++i) {
        if (nzbs.at(i) == QLatin1Char('K')) {
            kept << made[std::size_t(i)].nzb->title;
            keptSegments << made[std::size_t(i)].nzb->getFile(0)->getOrderedSegments();
        }
    }
    const QList<NzbFiles*> removedBefore = manager->getRemovedNzbs();
    manager->setJournalRemoval([](std::function<void()>) {});
    manager->deleteNzbList(rows);
    manager->setJournalRemoval(nullptr);

    QStringList left;
    const QList<NzbFiles*> queue = manager->getNzbList();
    for (int i = 0; i < queue.size(); ++i) {
        left << queue.at(i)->title;
        // Numbered again only when some left.
        if (nzbs.contains(QLatin1Char('D')))
            QCOMPARE(queue.at(i)->id, i);
    }
    QCOMPARE(left, kept);
    QCOMPARE(manager->queuedSegments(), keptSegments);
    const QList<NzbFiles*> removed = manager->getRemovedNzbs().mid(removedBefore.size());
    QCOMPARE(removed.size(), nzbs.count(QLatin1Char('D')));
    for (int i = 0; i < nzbs.size(); ++i) {
        const TestNzb& t = made[std::size_t(i)];
        const bool gone = nzbs.at(i) == QLatin1Char('D');
        QCOMPARE(t.nzb->deleted, gone);
        QCOMPARE(removed.contains(t.nzb), gone);
        QCOMPARE(t.nzb->treeItem == nullptr, gone);
    }
    // Asked again, an NZB already gone is not handled twice.
    manager->deleteNzbList(rows);
    QCOMPARE(manager->getRemovedNzbs().size(), removedBefore.size() + removed.size());

    // Let go together, named twice, with one the engine never held: those
    // deleted are freed, nothing stays wanted, the others stay queued.
    NzbFiles unheld;
    QCOMPARE(manager->releaseWhenUnused(removed + removed + QList<NzbFiles*>{&unheld}), 0);
    for (NzbFiles* nzb : removed)
        QVERIFY(!manager->getRemovedNzbs().contains(nzb));
    left.clear();
    for (NzbFiles* nzb : manager->getNzbList())
        left << nzb->title;
    QCOMPARE(left, kept);
    QCOMPARE(manager->queuedSegments(), keptSegments);
}

void TestManager::segmentQueueRemovesSeveralNzbs()
{
    TestNzb a = makeNzb("ra", 1, 4, 1, {});
    TestNzb b = makeNzb("rb", 1, 2, 1, {});
    TestNzb c = makeNzb("rc", 1, 1, 1, {});
    QList<NzbSegment*> sa = a.nzb->getFile(0)->getOrderedSegments();
    QList<NzbSegment*> sb = b.nzb->getFile(0)->getOrderedSegments();
    QList<NzbSegment*> sc = c.nzb->getFile(0)->getOrderedSegments();
    SegmentQueue queue;
    for (NzbSegment* s : {sa[0], sb[0], sa[1], sc[0], sa[2], sb[1], sa[3]})
        queue.append(s);
    QCOMPARE(queue.removeNzbs({}), 0);
    QCOMPARE(queue.removeNzbs({c.nzb, b.nzb}), 3);
    QCOMPARE(queue.size(), 4);
    QCOMPARE(queue.toList(), (QList<NzbSegment*>{sa[0], sa[1], sa[2], sa[3]}));
    QCOMPARE(queue.removeNzbs({b.nzb}), 0);
    for (NzbSegment* s : sa)
        QCOMPARE(queue.takeNextUnpaused(), s);
    QVERIFY(queue.isEmpty());
    delete a.nzb;
    delete b.nzb;
    delete c.nzb;
}

void TestManager::segmentQueueSkipsPausedNzbsWhole()
{
    TestNzb a = makeNzb("pa", 1, 3, 1, {});
    TestNzb b = makeNzb("pb", 1, 2, 1, {});
    QList<NzbSegment*> sa = a.nzb->getFile(0)->getOrderedSegments();
    QList<NzbSegment*> sb = b.nzb->getFile(0)->getOrderedSegments();
    SegmentQueue queue;
    for (NzbSegment* s : sa)
        queue.append(s);
    for (NzbSegment* s : sb)
        queue.append(s);
    a.nzb->paused = true;
    QCOMPARE(queue.takeNextUnpaused(), sb[0]);
    QCOMPARE(queue.takeNextUnpaused(), sb[1]);
    QCOMPARE(queue.takeNextUnpaused(), static_cast<NzbSegment*>(nullptr));
    QCOMPARE(queue.size(), 3);
    a.nzb->paused = false;
    QCOMPARE(queue.takeNextUnpaused(), sa[0]);
    // A segment put back at the head of a paused NZB's run stays in order.
    queue.prepend(sa[0]);
    QCOMPARE(queue.toList(), sa);
    delete a.nzb;
    delete b.nzb;
}

void TestManager::segmentQueueSpreadsOverFiles_data()
{
    // Ten files of two segments; out: segments of each file already out;
    // taken: (file, segment) of the segment handed out with two per file.
    QTest::addColumn<QList<int>>("out");
    QTest::addColumn<int>("takenFile");
    QTest::addColumn<int>("takenSegment");
    QTest::newRow("nothing out") << QList<int>{} << 0 << 0;
    QTest::newRow("first below the bound") << QList<int>{1, 0} << 0 << 0;
    QTest::newRow("first full, second free") << QList<int>{2, 0} << 1 << 0;
    QTest::newRow("first free file ahead") << QList<int>{2, 3, 2, 1} << 3 << 0;
    QTest::newRow("all full: fewest out, earliest") << QList<int>{3, 2, 4, 2, 2, 2, 2, 2, 2, 2} << 1 << 0;
    // Only a few files ahead are looked at: the free tenth is not seen.
    QTest::newRow("beyond the look-ahead") << QList<int>{2, 2, 2, 2, 2, 2, 2, 3, 2, 0} << 0 << 0;
}

void TestManager::segmentQueueSpreadsOverFiles()
{
    QFETCH(QList<int>, out);
    QFETCH(int, takenFile);
    QFETCH(int, takenSegment);
    TestNzb a = makeNzb("spread", 10, 2, 1, {});
    QList<NzbSegment*> all;
    QHash<const NzbFile*, int> outNow;
    for (int f = 0; f < 10; ++f) {
        NzbFile* file = a.nzb->getFile(f);
        all += file->getOrderedSegments();
        outNow.insert(file, out.value(f, 0));
    }
    SegmentQueue queue;
    for (NzbSegment* s : all)
        queue.append(s);
    const auto count = [&](const NzbFile* file) { return outNow.value(file); };

    NzbSegment* taken = queue.takeNextUnpaused(count, 2);
    QCOMPARE(taken, a.nzb->getFile(takenFile)->getOrderedSegments().at(takenSegment));
    // The rest keeps its order, and a segment put back goes first.
    QList<NzbSegment*> rest = all;
    rest.removeOne(taken);
    QCOMPARE(queue.toList(), rest);
    queue.prepend(taken);
    QCOMPARE(queue.toList().value(0), taken);
    QCOMPARE(queue.size(), all.size());
    // Without counts, the plain order.
    QCOMPARE(queue.takeNextUnpaused(), taken);
    delete a.nzb;
}

void TestManager::segmentQueueSpreadTakesFilesToTheEnd()
{
    // Two NZBs; the first one's files empty out of order, runs stay whole.
    TestNzb a = makeNzb("spreadA", 3, 2, 1, {});
    TestNzb b = makeNzb("spreadB", 1, 2, 1, {});
    SegmentQueue queue;
    QList<NzbSegment*> sa;
    for (int f = 0; f < 3; ++f)
        sa += a.nzb->getFile(f)->getOrderedSegments();
    const QList<NzbSegment*> sb = b.nzb->getFile(0)->getOrderedSegments();
    for (NzbSegment* s : sa)
        queue.append(s);
    for (NzbSegment* s : sb)
        queue.append(s);
    // Each taken segment stays out, so the takes go round the files.
    QHash<const NzbFile*, int> outNow;
    const auto count = [&](const NzbFile* file) { return outNow.value(file); };
    QList<NzbSegment*> order;
    while (NzbSegment* s = queue.takeNextUnpaused(count, 1)) {
        ++outNow[s->getNzbFile()];
        order.append(s);
    }
    QCOMPARE(order, (QList<NzbSegment*>{sa[0], sa[2], sa[4], sa[1], sa[3], sa[5], sb[0], sb[1]}));
    QVERIFY(queue.isEmpty());
    QCOMPARE(queue.size(), 0);
    delete a.nzb;
    delete b.nzb;
}

// A posted RAR set in the list's order ("[10/13]" before "[2/13]") is
// handed out from its first volume on; raw articles fill one file before
// the next, articles decoded in memory spread over files.
void TestManager::handOutStartsRarSetAtItsFirstVolume_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("raw articles on disk") << false;
    QTest::newRow("decoded in memory") << true;
}

void TestManager::handOutStartsRarSetAtItsFirstVolume()
{
    QFETCH(bool, inMemory);
    const int volumes = 11;
    TestNzb t = makeNzb(inMemory ? "orderMem" : "orderRaw", volumes + 2, 3, 1, {});
    QStringList names{"set.par2"};
    for (int v = 1; v <= volumes; ++v)
        names << QString("set.part%1.rar").arg(v, 2, 10, QLatin1Char('0'));
    names << "set.nfo";
    for (int f = 0; f < names.size(); ++f)
        t.nzb->getFile(f)->setSubject(
                QString("[%1/%2] - \"%3\" yEnc (1/3)").arg(f + 1).arg(names.size()).arg(names[f]));
    t.nzb->sortPar2Files(false);
    // The list keeps its own order: part09 and part10 ahead of part01.
    QCOMPARE(SafeNames::subjectName(t.nzb->getFile(1)->getSubject()), QString("set.part09.rar"));
    t.nzb->decodeInMemory = inMemory;

    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(error.isEmpty());
    QList<NzbSegment*> taken;
    while (manager->takeSegments("order", false, 4, 0, &taken) > 0) {
    }
    QCOMPARE(taken.size(), names.size() * 3);
    QStringList firstSeen;
    for (NzbSegment* s : taken) {
        const QString name = SafeNames::subjectName(s->getNzbFile()->getSubject());
        if (!firstSeen.contains(name))
            firstSeen << name;
    }
    QCOMPARE(firstSeen, names);
    // Raw articles: one file whole before the next; in memory, at most
    // two of a file out before the next file's first.
    int first = 0;
    while (SafeNames::subjectName(taken.at(first)->getNzbFile()->getSubject()) != names[1])
        ++first;
    QCOMPARE(taken.at(first + 1)->getNzbFile(), taken.at(first)->getNzbFile());
    QCOMPARE(taken.at(first + 2)->getNzbFile() == taken.at(first)->getNzbFile(), !inMemory);
    manager->returnSegments(taken);
}

// ----------------------------------------------------------------- dispatch

void TestManager::dispatchOverSeveralConnections()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setGreetingDelay(30);
    // The server check answers late, so the first connection greeted
    // cannot take every small article before the others have greeted.
    fake.setReply("HELP", "100 help\r\n.\r\n");
    fake.setReplyDelay("HELP", 300);
    TestNzb t = makeNzb("disp", 3, 12, 400, {&fake});
    QSignalSpy working(manager, &DownloadNzbManager::signalWorking);
    // Each report finds its segment already counted as downloaded.
    int reportedBeforeDone = 0;
    QMetaObject::Connection check =
            connect(manager, &DownloadNzbManager::signalSegmentDownloadOK, this,
                    [&](NzbSegment* s) { reportedBeforeDone += s->isDownloaded() ? 0 : 1; });
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);

    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(error.isEmpty());
    QCOMPARE(manager->queuedSegments().size(), 36);
    const QList<quint32> ids = manager->startServer(makeServer("disp", fake, 4), false);
    QCOMPARE(ids.size(), 4);

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 36, 20000);
    QSet<NzbSegment*> reported;
    for (const QList<QVariant>& args : ok)
        reported.insert(args.at(0).value<NzbSegment*>());
    QCOMPARE(reported.size(), 36);
    disconnect(check);
    QCOMPARE(reportedBeforeDone, 0);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it) {
        QVERIFY(it.key()->isDownloaded());
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    }
    QSet<quint32> threadsThatWorked;
    for (const QList<QVariant>& args : working)
        threadsThatWorked.insert(args.at(0).toUInt());
    QVERIFY2(threadsThatWorked.size() >= 2, "the work was not spread over connections");
    QVERIFY(fake.connectionCount() >= 2);
    QCOMPARE(manager->inProgressCount(), 0);
    QVERIFY(manager->queuedSegments().isEmpty());
    // Every file is complete and waits for a decoder, in completion order, once.
    QTRY_COMPARE(manager->queuedFilesToDecode().size(), 3);
    const QList<NzbFile*> toDecode = manager->queuedFilesToDecode();
    QCOMPARE(QSet<NzbFile*>(toDecode.begin(), toDecode.end()).size(), 3);
}

void TestManager::lastThreadToStopGivesMemoryBackOnce()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    // Articles that end at different times on four connections.
    TestNzb t = makeNzb("trim", 2, 8, 400, {&fake});
    for (int f = 0; f < 2; ++f)
        for (int s = 1; s <= 8; ++s)
            fake.setArticleDelay(QStringLiteral("trim.f%1.s%2@test").arg(f).arg(s).toLatin1(), 20 * s);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy idle(manager, &DownloadNzbManager::signalIdle);
    const int before = ThreadNntp::poolTrims();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(error.isEmpty());
    const QList<quint32> ids = manager->startServer(makeServer("trim", fake, 4), false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 16, 20000);
    // Every connection of this server has gone idle after its work.
    const auto idleOnes = [&] {
        QSet<quint32> seen;
        for (const QList<QVariant>& args : idle)
            if (ids.contains(args.at(0).toUInt()))
                seen.insert(args.at(0).toUInt());
        return seen.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(idleOnes(), ids.size(), 10000);
    QVERIFY(fake.connectionCount() >= 2);
    // One pass over the pools, by the last thread to stop, not one per thread.
    QTRY_COMPARE_WITH_TIMEOUT(ThreadNntp::poolTrims() - before, 1, 5000);
    QTest::qWait(200);
    QCOMPARE(ThreadNntp::poolTrims() - before, 1);
}

void TestManager::missingOnPrimaryFoundOnSecondary()
{
    ServerPair servers;
    QVERIFY(servers.listen());
    FakeNntpServer& primary = servers.primary;
    FakeNntpServer& secondary = servers.secondary;
    TestNzb t = makeNzb("sec", 1, 4, 20, {&secondary});
    // The primary has every article but the third.
    NzbSegment* gone = t.nzb->getFile(0)->getSegment(3);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        if (it.key() != gone)
            primary.addArticle(it.key()->getMessageId().toLatin1(), it.value());

    QSignalSpy info(manager, &DownloadNzbManager::signalInfoSegmentIsMissing);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("secP", primary, 2, false, 1), false);
    manager->startServer(makeServer("secS", secondary, 1, true, 2), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 4, 15000);
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.at(0).at(1).value<NzbSegment*>(), gone);
    QCOMPARE(missing.count(), 0);
    QVERIFY(gone->isDownloaded());
    QCOMPARE(gone->serversTried, QStringList{"secP"});
    QCOMPARE(readRawArticle(gone->getTempFilePath()), t.bodies.value(gone));
    // The secondary only ever served the one article it was asked for.
    int bodies = 0;
    for (const QByteArray& command : secondary.commands())
        if (command.startsWith("BODY"))
            ++bodies;
    QCOMPARE(bodies, 1);
}

// Articles the primary lacks wait for the backup: when the backup's
// connection drops mid-body, the one being read and those asked behind it
// go back to the backup, and the primary is not asked for them again.
void TestManager::missingStaysWithBackupWhoseConnectionDrops()
{
    ServerPair servers;
    QVERIFY(servers.listen());
    FakeNntpServer& primary = servers.primary;
    FakeNntpServer& secondary = servers.secondary;
    // Drops may repeat until the fault is cleared: none may give up.
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(0);
    NntpConnection::setPipelineDepthRange(3, 3);
    TestNzb t = makeNzb("dropS", 1, 5, 20, {&secondary});
    const QList<NzbSegment*> gone{t.nzb->getFile(0)->getSegment(3), t.nzb->getFile(0)->getSegment(4)};
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        if (!gone.contains(it.key()))
            primary.addArticle(it.key()->getMessageId().toLatin1(), it.value());
    // Both are waiting for the backup by the time it has greeted.
    secondary.setGreetingDelay(300);
    secondary.setBodyFault(FakeNntpServer::DropAfter, 40);
    QMetaObject::Connection heal =
            connect(manager, &DownloadNzbManager::signalSegmentErrorConnect, this,
                    [&secondary] { secondary.setBodyFault(FakeNntpServer::NoFault, 0); });
    const auto unhook = qScopeGuard([&heal] { QObject::disconnect(heal); });

    QSignalSpy dropped(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("dropP", primary, 1, false, 1), false);
    manager->startServer(makeServer("dropS", secondary, 1, true, 2), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 5, 15000);
    QVERIFY(!dropped.isEmpty());
    QCOMPARE(missing.count(), 0);
    for (NzbSegment* segment : gone) {
        QVERIFY(segment->isDownloaded());
        QCOMPARE(segment->serversTried, QStringList{"dropP"});
        QCOMPARE(readRawArticle(segment->getTempFilePath()), t.bodies.value(segment));
        int asked = 0;
        for (const QByteArray& command : primary.commands())
            asked += command == "BODY <" + segment->getMessageId().toLatin1() + ">" ? 1 : 0;
        QCOMPARE(asked, 1);
    }
    // The backup had both in flight when its connection dropped.
    int together = 0;
    for (const QByteArray& command : secondary.commands())
        together += command.startsWith("BODY") ? 1 : 0;
    QVERIFY(together >= 3);
}

void TestManager::missingCascadeOrder()
{
    // The untried primary comes before the secondary, whatever order the
    // servers were started in; servers without threads keep what they get.
    FakeNntpServer first;
    FakeNntpServer unused;
    QVERIFY(first.listen());
    const ThreadsStopper stopfirst;
    QVERIFY(unused.listen());
    const ThreadsStopper stopunused;
    TestNzb t = makeNzb("casc", 1, 1, 5, {});
    manager->startServer(makeServer("cascS", unused, 0, true, 3), false);
    manager->startServer(makeServer("cascP2", unused, 0, false, 2), false);
    QVERIFY(manager->hasRetryQueue("cascS"));
    QVERIFY(manager->hasRetryQueue("cascP2"));
    QSignalSpy info(manager, &DownloadNzbManager::signalInfoSegmentIsMissing);
    manager->startServer(makeServer("cascP1", first, 1, false, 1), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    NzbSegment* segment = t.nzb->getFile(0)->getSegment(1);

    QTRY_COMPARE_WITH_TIMEOUT(info.count(), 1, 10000);
    QCOMPARE(manager->retryQueue("cascP2"), QList<NzbSegment*>{segment});
    QVERIFY(manager->retryQueue("cascS").isEmpty());

    // Reported missing by the second primary too (its thread takes it from
    // its retry queue first), it moves on to the secondary.
    QCOMPARE(manager->takeNextSegment("cascP2"), segment);
    manager->processDownload_ErrorMissingSegment(9, segment, QString(), "cascP2");
    QCOMPARE(segment->serversTried, (QStringList{"cascP1", "cascP2"}));
    QVERIFY(!manager->retryQueue("cascP2").contains(segment));
    QCOMPARE(manager->retryQueue("cascS"), QList<NzbSegment*>{segment});
    QVERIFY(!segment->isMissing());
}

void TestManager::missingEverywhereBecomesMissing()
{
    ServerPair servers;
    QVERIFY(servers.listen());
    FakeNntpServer& primary = servers.primary;
    FakeNntpServer& secondary = servers.secondary;
    TestNzb t = makeNzb("miss", 1, 3, 10, {&primary, &secondary});
    NzbSegment* gone = t.nzb->getFile(0)->getSegment(2);
    // Neither server has the second article under this id.
    gone->setMessageId(QStringLiteral("never.posted@test"));

    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy info(manager, &DownloadNzbManager::signalInfoSegmentIsMissing);
    manager->startServer(makeServer("missP", primary, 2, false, 1), false);
    manager->startServer(makeServer("missS", secondary, 1, true, 2), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);

    QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 15000);
    QCOMPARE(missing.at(0).at(0).value<NzbSegment*>(), gone);
    QCOMPARE(info.count(), 2);
    QVERIFY(gone->isMissing());
    QCOMPARE(gone->serversTried, (QStringList{"missP", "missS"}));
    QCOMPARE(t.nzb->missingSegments, 1);
    // The file still completes and goes to the decoders.
    QTRY_VERIFY(t.nzb->getFile(0)->isDownloaded());
    QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{t.nzb->getFile(0)});
}

// A file fetched again after it ended with a missing article asks every
// server for it again, as the first time (the backup server may have it
// now), and the NZB counts only what is missing this time.
void TestManager::fetchedAgainAsksEveryServerAgain()
{
    ServerPair servers;
    QVERIFY(servers.listen());
    FakeNntpServer& primary = servers.primary;
    FakeNntpServer& secondary = servers.secondary;
    TestNzb t = makeNzb("again", 1, 3, 10, {&primary, &secondary});
    NzbFile* file = t.nzb->getFile(0);
    NzbSegment* late = file->getSegment(2);
    late->setMessageId(QStringLiteral("again.late@test"));

    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("againP", primary, 1, false, 1), false);
    manager->startServer(makeServer("againS", secondary, 1, true, 2), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 2, 15000);
    QCOMPARE(t.nzb->missingSegments, 1);
    QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{file});
    NzbFile* decoded = manager->takeNextFileToDecode();
    QCOMPARE(decoded, file);
    manager->fileDecodeEnded(decoded);
    file->setDecoded(true);

    // Only the backup server has it by now; the user fetches the file again.
    secondary.addArticle("again.late@test", t.bodies.value(late));
    file->resetDownload();
    manager->pauseUnpauseFiles();

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 5, 15000);
    QCOMPARE(missing.count(), 1);
    QVERIFY(!late->isMissing());
    QCOMPARE(readRawArticle(late->getTempFilePath()), t.bodies.value(late));
    QCOMPARE(t.nzb->missingSegments, 0);
    QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{file});
}

void TestManager::sameNumberTwiceIsTriedInTurn_data()
{
    // The NZB's two entries for article 2, in listed order; "real" is the
    // one the server holds.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("found");
    QTest::newRow("posted entry listed first") << QStringList{"real", "never.a@test"} << true;
    QTest::newRow("posted entry listed last") << QStringList{"never.a@test", "real"} << true;
    QTest::newRow("posted entry between two others")
            << QStringList{"never.a@test", "real", "never.b@test"} << true;
    QTest::newRow("no entry posted") << QStringList{"never.a@test", "never.b@test"} << false;
}

void TestManager::sameNumberTwiceIsTriedInTurn()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, found);
    FakeNntpServer primary;
    QVERIFY(primary.listen());
    const ThreadsStopper stopprimary;
    TestNzb t = makeNzb("dup", 1, 3, 10, {&primary});
    NzbFile* file = t.nzb->getFile(0);
    NzbSegment* listed = file->getSegment(2);
    const QString realId = listed->getMessageId();
    const QByteArray body = t.bodies.take(listed);
    const quint64 size = file->totalSize;
    listed->setMessageId(entries.first() == QLatin1String("real") ? realId : entries.first());
    for (int i = 1; i < entries.size(); ++i) {
        auto* other = new NzbSegment;
        other->setNumber(QStringLiteral("2"));
        other->setBytes(QString::number(body.size()));
        other->setMessageId(entries.at(i) == QLatin1String("real") ? realId : entries.at(i));
        file->addSegment(other);
    }
    QCOMPARE(file->getNbSegments(), 3);
    QCOMPARE(file->totalSize, size);
    NzbSegment* segment = file->getSegment(2);

    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("dupP", primary, 1, false, 1), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);

    if (found) {
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 3, 15000);
        QCOMPARE(missing.count(), 0);
        QVERIFY(segment->isDownloaded());
        QCOMPARE(segment->getMessageId(), realId);
        QCOMPARE(readRawArticle(segment->getTempFilePath()), body);
        QCOMPARE(t.nzb->missingSegments, 0);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 15000);
        QCOMPARE(missing.at(0).at(0).value<NzbSegment*>(), segment);
        QVERIFY(segment->isMissing());
        QCOMPARE(t.nzb->missingSegments, 1);
    }
    // Every listed id was asked for at most once, in the listed order.
    QStringList asked;
    for (const QByteArray& command : primary.commands())
        if (command.startsWith("BODY") && !command.contains(".s1@") && !command.contains(".s3@"))
            asked << QString::fromLatin1(command.mid(5).trimmed());
    QStringList expected;
    for (const QString& entry : entries) {
        expected << QLatin1Char('<') + (entry == QLatin1String("real") ? realId : entry) + QLatin1Char('>');
        if (entry == QLatin1String("real"))
            break;
    }
    QCOMPARE(asked, expected);
}

void TestManager::missingArticlesNeedNoWait()
{
    // A post taken down: the server answers 430 at once for each article,
    // and the one connection goes straight on to the next.
    FakeNntpServer primary;
    QVERIFY(primary.listen());
    const ThreadsStopper stopprimary;
    TestNzb t = makeNzb("gone", 1, 20, 5, {});
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    manager->startServer(makeServer("goneP", primary, 1, false, 1), false);
    QString error;
    QElapsedTimer clock;
    clock.start();
    manager->addNzbFiles(t.nzb, error);
    // With a wait of a second after each reply this took twenty.
    QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 20, 8000);
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(t.nzb->getFile(0)->isDownloaded());
}

void TestManager::smartDownloadResumesPar2Volumes()
{
    AppConfiguration::getInstance()->setAutoSmartDownload(true);
    FakeNntpServer unused;
    QVERIFY(unused.listen());
    const ThreadsStopper stopunused;
    TestNzb t = makeNzb("smart", 3, 2, 1, {});
    t.nzb->getFile(0)->setSubject(QStringLiteral("\"movie.part1.rar\" yEnc"));
    t.nzb->getFile(1)->setSubject(QStringLiteral("\"movie.vol00+01.par2\" yEnc"));
    t.nzb->getFile(2)->setSubject(QStringLiteral("\"movie.vol01+02.par2\" yEnc"));
    t.nzb->getFile(1)->paused = true;
    t.nzb->getFile(2)->paused = true;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QCOMPARE(manager->queuedSegments().size(), 2);
    // A server that is started has a retry queue; with it the only one
    // tried, the article becomes missing.
    manager->ensureRetryQueue("smartP");
    QSignalSpy resumed(manager, &DownloadNzbManager::signalFileResumed);
    NzbSegment* segment = manager->takeNextSegment("smartP");
    QVERIFY(segment);
    manager->processDownload_ErrorMissingSegment(0, segment, QString(), "smartP");
    QVERIFY(segment->isMissing());
    QCOMPARE(t.nzb->missingSegments, 1);
    // One missing article needs one block: the one-block volume alone.
    QCOMPARE(resumed.count(), 1);
    NzbFile* volume = resumed.at(0).at(0).value<NzbFile*>();
    QCOMPARE(volume, t.nzb->getFile(1));
    QVERIFY(!volume->paused);
    QVERIFY(t.nzb->getFile(2)->paused);
    // Its segments head the queue, in number order, before the rest.
    QCOMPARE(manager->queuedSegments(),
             volume->getOrderedSegments() + QList<NzbSegment*>{t.nzb->getFile(0)->getSegment(2)});
}

void TestManager::indexDecodedLaterAsksForTheSlicesMissed()
{
    AppConfiguration::getInstance()->setAutoSmartDownload(true);
    FakeNntpServer unused;
    QVERIFY(unused.listen());
    const ThreadsStopper stopunused;
    TestNzb t = makeNzb("later", 5, 2, 40, {});
    t.nzb->getFile(0)->setSubject(QStringLiteral("\"film.part1.rar\" yEnc"));
    t.nzb->getFile(1)->setSubject(QStringLiteral("\"film.par2\" yEnc"));
    t.nzb->getFile(2)->setSubject(QStringLiteral("\"film.vol00+01.par2\" yEnc"));
    t.nzb->getFile(3)->setSubject(QStringLiteral("\"film.vol01+02.par2\" yEnc"));
    t.nzb->getFile(4)->setSubject(QStringLiteral("\"film.vol03+04.par2\" yEnc"));
    for (int f = 2; f < 5; ++f)
        t.nzb->getFile(f)->paused = true;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->ensureRetryQueue("laterP");
    QSignalSpy resumed(manager, &DownloadNzbManager::signalFileResumed);
    // The archive's first article is lost before the index is decoded: it
    // counts as one slice, and the one-block volume comes.
    NzbSegment* lost = t.nzb->getFile(0)->getSegment(1);
    QList<NzbSegment*> taken;
    while (NzbSegment* segment = manager->takeNextSegment("laterP")) {
        taken.append(segment);
        if (segment == lost)
            break;
    }
    QCOMPARE(taken.last(), lost);
    manager->processDownload_ErrorMissingSegment(0, lost, QString(), "laterP");
    QCOMPARE(resumed.count(), 1);
    QCOMPARE(resumed.at(0).at(0).value<NzbFile*>(), t.nzb->getFile(2));

    // The index: slices of an eighth of the archive, so its lost half
    // damages five of them and four more blocks are wanted.
    const quint64 length = t.nzb->getFile(0)->totalSize;
    QVERIFY(length > 0);
    t.nzb->setPar2Layout(length / 8, {{"film.part1.rar", length}});
    manager->processDecodedFile(t.nzb->getFile(1));
    QCOMPARE(resumed.count(), 3);
    QCOMPARE(resumed.at(1).at(0).value<NzbFile*>(), t.nzb->getFile(3));
    QCOMPARE(resumed.at(2).at(0).value<NzbFile*>(), t.nzb->getFile(4));
    QVERIFY(!t.nzb->getFile(3)->paused);
    QVERIFY(!t.nzb->getFile(4)->paused);

    // Another file of the set decoded asks for nothing more.
    manager->processDecodedFile(t.nzb->getFile(2));
    QCOMPARE(resumed.count(), 3);
}

// The index is the last file to decode: every file that is not paused is
// in, so the job looked finished the moment it was. The volumes the index
// asks for must hold the stage back, or the repair starts short of blocks
// and a second round of volumes follows.
void TestManager::indexDecodedLastWaitsForTheVolumesItAsks()
{
    AppConfiguration::getInstance()->setAutoSmartDownload(true);
    FakeNntpServer unused;
    QVERIFY(unused.listen());
    const ThreadsStopper stopunused;
    TestNzb t = makeNzb("last", 4, 2, 40, {});
    t.nzb->getFile(0)->setSubject(QStringLiteral("\"film.part1.rar\" yEnc"));
    t.nzb->getFile(1)->setSubject(QStringLiteral("\"film.par2\" yEnc"));
    t.nzb->getFile(2)->setSubject(QStringLiteral("\"film.vol00+01.par2\" yEnc"));
    t.nzb->getFile(3)->setSubject(QStringLiteral("\"film.vol01+08.par2\" yEnc"));
    for (int f = 2; f < 4; ++f)
        t.nzb->getFile(f)->paused = true;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->ensureRetryQueue("lastP");
    QSignalSpy resumed(manager, &DownloadNzbManager::signalFileResumed);
    NzbSegment* lost = t.nzb->getFile(0)->getSegment(1);
    while (NzbSegment* segment = manager->takeNextSegment("lastP")) {
        if (segment == lost)
            break;
    }
    manager->processDownload_ErrorMissingSegment(0, lost, QString(), "lastP");
    QCOMPARE(resumed.count(), 1);
    QCOMPARE(resumed.at(0).at(0).value<NzbFile*>(), t.nzb->getFile(2));

    // The archive, the first volume and then the index are decoded.
    for (int f : {0, 2, 1})
        t.nzb->getFile(f)->setDecoded(true);
    QVERIFY(t.nzb->allFilesFinished);
    const quint64 length = t.nzb->getFile(0)->totalSize;
    t.nzb->setPar2Layout(length / 8, {{"film.part1.rar", length}});
    manager->processDecodedFile(t.nzb->getFile(1));
    QCOMPARE(resumed.count(), 2);
    QCOMPARE(resumed.at(1).at(0).value<NzbFile*>(), t.nzb->getFile(3));
    QVERIFY(!t.nzb->allFilesFinished);
    QCOMPARE(manager->postProcessCount(), 0);

    // Its last volume in, the job is whole again.
    t.nzb->getFile(3)->setDecoded(true);
    QVERIFY(t.nzb->allFilesFinished);
}

void TestManager::retryCount_data()
{
    QTest::addColumn<int>("maxRetries");
    QTest::addColumn<int>("attemptsToWatch");
    QTest::addColumn<bool>("givenUp");
    QTest::newRow("gives up at the third") << 3 << 3 << true;
    QTest::newRow("gives up at the first") << 1 << 1 << true;
    QTest::newRow("no limit keeps retrying") << 0 << 6 << false;
}

void TestManager::retryCount()
{
    QFETCH(int, maxRetries);
    QFETCH(int, attemptsToWatch);
    QFETCH(bool, givenUp);
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(quint32(maxRetries));
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setReply("BODY", "503 program fault - command not performed\r\n");
    TestNzb t = makeNzb(QStringLiteral("retry%1").arg(maxRetries), 1, 1, 5, {&fake});
    NzbSegment* segment = t.nzb->getFile(0)->getSegment(1);
    QSignalSpy exceptions(manager, &DownloadNzbManager::signalSegmentDownloadException);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer(t.nzb->title, fake, 1), false);

    QTRY_VERIFY_WITH_TIMEOUT(exceptions.count() >= attemptsToWatch, 15000);
    if (givenUp) {
        QTest::qWait(300);
        QCOMPARE(exceptions.count(), maxRetries);
        QVERIFY(segment->isFailed());
        QCOMPARE(segment->retryCount, maxRetries);
        for (int i = 0; i < maxRetries; ++i)
            QCOMPARE(exceptions.at(i).at(2).toBool(), i < maxRetries - 1);
        QCOMPARE(exceptions.at(0).at(1).toString(),
                 QStringLiteral("503 program fault - command not performed\r\n"));
        QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{t.nzb->getFile(0)});
    } else {
        for (const QList<QVariant>& args : exceptions)
            QVERIFY(args.at(2).toBool());
        QVERIFY(!segment->isFailed());
    }
}

void TestManager::dropAndReconnect()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("drop", 1, 4, 200, {&fake});
    // Reconnects come at once here: with a limit, a drop repeated before the
    // fault is cleared would use up every attempt; 0 is no limit.
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(0);
    fake.setBodyFault(FakeNntpServer::DropAfter, 3000);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer("drop", fake, 1), false);

    QTRY_VERIFY_WITH_TIMEOUT(connectErrors.count() >= 1, 10000);
    fake.setBodyFault(FakeNntpServer::NoFault, 0);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 4, 10000);
    QVERIFY(fake.connectionCount() >= 2);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    // Each reply cut short counted as one attempt of its segment.
    int attempts = 0;
    for (NzbSegment* segment : t.nzb->getFile(0)->getOrderedSegments())
        attempts += segment->retryCount;
    QCOMPARE(attempts, connectErrors.count());
}

void TestManager::droppedRepliesCountTowardRetryLimit_data()
{
    QTest::addColumn<int>("fault");  // FakeNntpServer::BodyFault of the primary
    QTest::addColumn<bool>("withSecondary");
    QTest::newRow("dropped, no other server: missing") << int(FakeNntpServer::DropAfter) << false;
    QTest::newRow("stalled, no other server: missing") << int(FakeNntpServer::StallAfter) << false;
    QTest::newRow("dropped: the secondary server's turn") << int(FakeNntpServer::DropAfter) << true;
}

// A server that cuts every reply of an article short (or stalls in it) gets
// the retry limit's attempts, then the article goes on like a missing one.
void TestManager::droppedRepliesCountTowardRetryLimit()
{
    QFETCH(int, fault);
    QFETCH(bool, withSecondary);
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(3);
    ServerPair servers;
    QVERIFY(servers.listen());
    FakeNntpServer& primary = servers.primary;
    FakeNntpServer& secondary = servers.secondary;
    const QString name = QStringLiteral("cut%1%2").arg(fault).arg(withSecondary);
    TestNzb t = makeNzb(name, 1, 1, 200, {&primary, &secondary});
    NzbSegment* segment = t.nzb->getFile(0)->getSegment(1);
    primary.setBodyFault(FakeNntpServer::BodyFault(fault), 2000);
    const int socketTimeout = manager->socketTimeout;
    manager->socketTimeout = 1500;  // a stall ends in a time-out
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer(name + "P", primary, 1, false, 1), false);
    if (withSecondary)
        manager->startServer(makeServer(name + "S", secondary, 1, true, 2), false);

    if (withSecondary) {
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 20000);
        QCOMPARE(readRawArticle(segment->getTempFilePath()), t.bodies.value(segment));
        QVERIFY(!segment->isMissing());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(missing.count(), 1, 20000);
        QVERIFY(segment->isMissing());
        QCOMPARE(t.nzb->missingSegments, 1);
        QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{t.nzb->getFile(0)});
    }
    manager->socketTimeout = socketTimeout;
    QCOMPARE(segment->serversTried.value(0), name + "P");
    int bodies = 0;
    for (const QByteArray& command : primary.commands())
        bodies += command.startsWith("BODY") ? 1 : 0;
    QCOMPARE(bodies, 3);
    QCOMPARE(ok.count(), withSecondary ? 1 : 0);
}

void TestManager::failingOnEveryServerEnds_data()
{
    QTest::addColumn<int>("fault");       // the failing server's BodyFault, or -1: an error reply
    QTest::addColumn<bool>("secondary");  // the failing server is a secondary one
    QTest::addColumn<bool>("endsMissing");
    QTest::newRow("secondary answers with an error") << -1 << true << false;
    QTest::newRow("secondary cuts every reply") << int(FakeNntpServer::DropAfter) << true << true;
    QTest::newRow("other primary answers with an error") << -1 << false << false;
}

// An article that one server does not have and another fails to serve ends
// after the retry limit, instead of going back and forth between them.
void TestManager::failingOnEveryServerEnds()
{
    QFETCH(int, fault);
    QFETCH(bool, secondary);
    QFETCH(bool, endsMissing);
    const int maxRetries = 3;
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(quint32(maxRetries));
    FakeNntpServer without;
    FakeNntpServer failing;
    QVERIFY(without.listen());
    const ThreadsStopper stopwithout;
    QVERIFY(failing.listen());
    const ThreadsStopper stopfailing;
    const QString name = QStringLiteral("everywhere%1%2").arg(fault + 1).arg(secondary);
    TestNzb t = makeNzb(name, 1, 1, 200, {&failing});
    NzbSegment* segment = t.nzb->getFile(0)->getSegment(1);
    if (fault < 0)
        failing.setReply("BODY", "503 program fault - command not performed\r\n");
    else
        failing.setBodyFault(FakeNntpServer::BodyFault(fault), 2000);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy exceptions(manager, &DownloadNzbManager::signalSegmentDownloadException);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer(name + "W", without, 1, false, 1), false);
    manager->startServer(makeServer(name + "F", failing, 1, secondary, 2), false);

    QTRY_VERIFY_WITH_TIMEOUT(segment->isFailed() || segment->isMissing(), 20000);
    QCOMPARE(segment->isMissing(), endsMissing);
    QCOMPARE(segment->isFailed(), !endsMissing);
    QTRY_COMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{t.nzb->getFile(0)});
    QCOMPARE(missing.count(), endsMissing ? 1 : 0);
    if (!endsMissing)
        QVERIFY(!exceptions.isEmpty() && !exceptions.last().at(2).toBool());
    if (secondary) {
        // Each attempt on the failing server counts toward the limit.
        int bodies = 0;
        for (const QByteArray& command : failing.commands())
            bodies += command.startsWith("BODY") ? 1 : 0;
        QCOMPARE(bodies, maxRetries);
    }
}

void TestManager::stopBatches_data()
{
    QTest::addColumn<QList<int>>("request");  // indexes into the started ids; -1 = unknown id
    QTest::addColumn<int>("remaining");
    QTest::newRow("two of three") << QList<int>{0, 1} << 1;
    QTest::newRow("one twice") << QList<int>{2, 2} << 2;
    QTest::newRow("unknown id only") << QList<int>{-1} << 3;
    QTest::newRow("unknown and known") << QList<int>{-1, 0} << 2;
    QTest::newRow("empty") << QList<int>{} << 3;
}

void TestManager::stopBatches()
{
    QFETCH(QList<int>, request);
    QFETCH(int, remaining);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QList<quint32> ids = manager->startServer(makeServer("stop", fake, 3), false);
    QCOMPARE(ids.size(), 3);
    QList<quint32> asked;
    for (int index : request)
        asked.append(index < 0 ? 4242u : ids.at(index));

    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    manager->slotStopThreads(asked, 17);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    QTest::qWait(100);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).value<QList<quint32>>(), asked);
    QCOMPARE(stopped.at(0).at(1).toInt(), 17);
    QCOMPARE(manager->runningThreadIds().size(), remaining);
    for (quint32 id : asked)
        QVERIFY(!manager->runningThreadIds().contains(id));
}

void TestManager::stopBatchRequeuesOrphanedRetryQueue()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("orph", 1, 3, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    const QList<quint32> ids = manager->startServer(makeServer("orphS", fake, 1, true, 2), true);
    manager->ensureRetryQueue("orphP");
    NzbSegment* segment = manager->takeNextSegment("orphP");
    QCOMPARE(segment, t.nzb->getFile(0)->getSegment(1));
    manager->processDownload_ErrorMissingSegment(0, segment, QString(), "orphP");
    QCOMPARE(manager->retryQueue("orphS"), QList<NzbSegment*>{segment});

    // Stopping the secondary's only thread leaves its queue without a
    // server: the segment goes back to the head of the main queue.
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    manager->slotStopThreads(ids, 3);
    QVERIFY(!manager->hasRetryQueue("orphS"));
    QCOMPARE(manager->queuedSegments().value(0), segment);
    QCOMPARE(manager->queuedSegments().size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
}

void TestManager::threadInTwoBatchesCompletesBoth()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopFake;
    const QList<quint32> ids = manager->startServer(makeServer("twobatch", fake, 2), true);
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    manager->slotStopThreads({ids.at(0)}, 1);
    manager->slotStopThreads({ids.at(0), ids.at(1)}, 2);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 2, 5000);
    QSet<int> tags{stopped.at(0).at(1).toInt(), stopped.at(1).at(1).toInt()};
    QCOMPARE(tags, (QSet<int>{1, 2}));
    QVERIFY(manager->runningThreadIds().isEmpty());
}

void TestManager::stopEndsStalledTransferWithinBound()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("stall", 1, 1, 400, {&fake});
    fake.setBodyFault(FakeNntpServer::StallAfter, 5000);
    QSignalSpy body(manager, &DownloadNzbManager::signalBody);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer("stall", fake, 2), false);
    QTRY_VERIFY_WITH_TIMEOUT(body.count() >= 1, 5000);

    QElapsedTimer clock;
    clock.start();
    manager->stopAllThreads();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(manager->runningThreadIds().isEmpty());
    // The interrupted segment is back in the queue, not lost.
    QTRY_COMPARE(manager->queuedSegments().size(), 1);
    QCOMPARE(manager->inProgressCount(), 0);
}

void TestManager::stalledServerConnectsDelayNoOther()
{
    // A server that accepts TCP and never answers the TLS handshake.
    SilentListener silent;
    QVERIFY(silent.isListening());
    FakeNntpServer healthy;
    QVERIFY(healthy.listen());
    const ThreadsStopper stopfake;
    const int savedTimeout = manager->socketTimeout;
    manager->socketTimeout = 30000;  // far beyond the bounds below
    struct Restore
    {
        DownloadNzbManager* m;
        int timeout;
        ~Restore() { m->socketTimeout = timeout; }
    } restore{manager, savedTimeout};

    const int total = 12;
    TestNzb t = makeNzb("stalled", 1, total, 2, {&healthy});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);

    auto* stalledServer = new NntpServer;
    stalledServer->id = 2;
    stalledServer->nickname = QStringLiteral("stalled");
    stalledServer->serverAddress = QStringLiteral("127.0.0.1");
    stalledServer->serverPort = silent.port();
    stalledServer->serverNbConnections = 3;
    stalledServer->isSsl = true;
    stalledServer->isActive = true;
    servers.append(stalledServer);
    QList<quint32> ids = manager->startServer(stalledServer, false);
    QTest::qWait(300);  // its connections are in the handshake now
    ids += manager->startServer(makeServer("healthy", healthy, 2), false);

    // Everything the stalled connections did not take arrives meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(ok.count() >= total - 3, 10000);

    // A stop ends the stalled handshakes within the join bound.
    manager->slotStopThreads(ids, 5);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 3000);
    QVERIFY(manager->runningThreadIds().isEmpty());
    // The segments the stalled connections held are back in the queue.
    QCOMPARE(manager->inProgressCount(), 0);
    QCOMPARE(ok.count() + manager->queuedSegments().size(), total);
}

void TestManager::stoppingMidDownloadLosesNoSegment_data()
{
    QTest::addColumn<int>("inFlight");  // requests per connection; 0: learnt
    QTest::newRow("learnt") << 0;
    QTest::newRow("four in flight") << 4;
}

void TestManager::stoppingMidDownloadLosesNoSegment()
{
    QFETCH(int, inFlight);
    if (inFlight > 0)
        NntpConnection::setPipelineDepthRange(inFlight, inFlight);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setChunkSize(4096);  // slow the bodies down so transfers are cut
    TestNzb t = makeNzb("midstop", 2, 15, 300, {&fake});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    const DoneReports reports(manager);
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    const QList<quint32> ids = manager->startServer(makeServer("midstop", fake, 3), false);
    QTRY_VERIFY_WITH_TIMEOUT(ok.count() >= 2, 10000);
    manager->slotStopThreads(ids, 9);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);

    int done = 0;
    for (NzbFile* file : t.nzb->getFilesList())
        for (NzbSegment* segment : file->getOrderedSegments())
            done += segment->isDownloaded() ? 1 : 0;
    const QList<NzbSegment*> queued = manager->queuedSegments();
    QCOMPARE(done + queued.size(), 30);
    QCOMPARE(QSet<NzbSegment*>(queued.begin(), queued.end()).size(), queued.size());

    // Started again, the server fetches everything that was left.
    fake.setChunkSize(0);
    manager->startServer(makeServer("midstop", fake, 3), false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 30, 15000);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    if (inFlight > 1)
        QVERIFY(fake.mostCommandsTogether() > 1);
    // Each segment was reported done once.
    QVERIFY(reports.eachOnce(30));
}

// A connection lost with several requests in flight gives each of their
// segments back once: the one whose reply was cut counts an attempt, those
// behind it were never answered and count none.
// The connection ends with requests in flight: a body cut short, or the probe
// sent ahead of the first requests refused.
void TestManager::lostConnectionReturnsRequestsInFlightOnce_data()
{
    QTest::addColumn<bool>("probeRefused");
    // 0: four in flight, set for the run; more: the depth the server was
    // learnt to take, past what an untried server gets.
    QTest::addColumn<int>("learnt");
    QTest::newRow("body-dropped") << false << 0;
    QTest::newRow("probe-refused") << true << 0;
    QTest::newRow("body-dropped, 16 in flight") << false << 16;
    QTest::newRow("probe-refused, 16 in flight") << true << 16;
}

void TestManager::lostConnectionReturnsRequestsInFlightOnce()
{
    QFETCH(bool, probeRefused);
    QFETCH(int, learnt);
    const int depth = learnt > 0 ? learnt : 4;
    const int segments = depth * 2;
    if (learnt > 0)
        NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
    else
        NntpConnection::setPipelineDepthRange(4, 4);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb(QStringLiteral("inflight%1").arg(learnt), 1, segments, 200, {&fake});
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(0);
    // Answered together once, so the drops that follow are plain drops.
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), fake.port());
    PipelineSupport::markProven(key);
    if (learnt > 0)
        PipelineSupport::noteDepth(key, learnt);
    if (probeRefused) {
        fake.setReply("HELP", "480 authentication required\r\n");
        ThreadNntp::setConnectRetryWaits(50, 100);
    } else {
        fake.setBodyFault(FakeNntpServer::DropAfter, 3000);
    }
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    const DoneReports reports(manager);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer("inflight", fake, 1), false);

    QTRY_VERIFY_WITH_TIMEOUT(connectErrors.count() >= 2, 10000);
    QVERIFY2(fake.mostCommandsTogether() >= depth, qPrintable(QString::number(fake.mostCommandsTogether())));
    fake.setBodyFault(FakeNntpServer::NoFault, 0);
    fake.setReply("HELP", "100 help\r\n.\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), segments, 10000);
    QTest::qWait(200);
    QCOMPARE(ok.count(), segments);
    QVERIFY(reports.eachOnce(segments));
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    int attempts = 0;
    for (NzbSegment* segment : t.nzb->getFile(0)->getOrderedSegments())
        attempts += segment->retryCount;
    // A refused probe asked for no article: it costs none an attempt.
    QCOMPARE(attempts, probeRefused ? 0 : connectErrors.count());
    QVERIFY(manager->queuedSegments().isEmpty());
    QVERIFY(!PipelineSupport::isRefused(PipelineSupport::key(QStringLiteral("127.0.0.1"), fake.port())));
}

void TestManager::serverRefusingPipeliningFallsBack_data()
{
    QTest::addColumn<int>("mode");  // FakeNntpServer::Pipelining
    QTest::newRow("closes") << int(FakeNntpServer::PipelineClosed);
    QTest::newRow("answers last first") << int(FakeNntpServer::PipelineReversed);
}

// A server that cannot take several requests at once: the first batch
// finds it out, every segment is fetched once and whole, one at a time
// from then on, and the log says so once.
void TestManager::serverRefusingPipeliningFallsBack()
{
    QFETCH(int, mode);
    // The logger never lets a destination go: this one is attached once.
    static LineRecorder recorder;
    static const bool attached = [] {
        QsLogging::Logger& logger = QsLogging::Logger::getInstance();
        logger.attachDestination(&recorder);
        logger.setLevel(QsLogging::TraceLevel);
        return true;
    }();
    Q_UNUSED(attached)
    recorder.lines.clear();

    NntpConnection::setPipelineDepthRange(3, PipelineDepth::kMost);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setPipelining(FakeNntpServer::Pipelining(mode));
    const QString name = QStringLiteral("refuses%1").arg(mode);
    TestNzb t = makeNzb(name, 2, 6, 100, {&fake});
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    const DoneReports reports(manager);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer(name, fake, 2), false);

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 12, 15000);
    QTest::qWait(200);
    QCOMPARE(ok.count(), 12);
    QVERIFY(reports.eachOnce(12));
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), fake.port());
    QVERIFY(PipelineSupport::isRefused(key));
    const QStringList lines = recorder.lines.filter(QStringLiteral("cannot take several requests"));
    QVERIFY2(lines.size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(lines.first().contains(key));
    // A refusal costs no attempt of a segment.
    for (NzbFile* file : t.nzb->getFilesList())
        for (NzbSegment* segment : file->getOrderedSegments())
            QVERIFY(segment->retryCount <= 1);
}

void TestManager::handOutSharesWhatIsLeft_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("expected");  // the most one connection may hold, of 8
    QTest::newRow("long queue") << 1000 << 20 << 8;
    QTest::newRow("runs low") << 40 << 20 << 3;
    QTest::newRow("fewer than connections") << 5 << 20 << 2;
    QTest::newRow("empty") << 0 << 20 << 1;
    QTest::newRow("no connection counted") << 3 << 0 << 4;
    QTest::newRow("one connection") << 100 << 1 << 8;
}

// Near the end of the queue every connection keeps about the same number
// in flight, so none is left with a long line while the others are done.
void TestManager::handOutSharesWhatIsLeft()
{
    QFETCH(int, queued);
    QFETCH(int, connections);
    QFETCH(int, expected);
    QCOMPARE(DownloadNzbManager::fairShare(queued, connections, 8), expected);
}

// A connection's batch comes in queue order under one lock; once the queue
// is short, a connection holding segments gets only its share of the rest.
void TestManager::handOutTakesBatchesInQueueOrder()
{
    TestNzb t = makeNzb("batch", 1, 12, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    const QList<NzbSegment*> ordered = t.nzb->getFile(0)->getOrderedSegments();
    QList<NzbSegment*> first;
    QCOMPARE(manager->takeSegments(QStringLiteral("batch"), false, 8, 0, &first), 8);
    QCOMPARE(first, ordered.mid(0, 8));
    QCOMPARE(manager->inProgressCount(), 8);

    // Four connections and four segments left: one each, and a second for
    // a connection that has nothing.
    for (int i = 0; i < 4; ++i)
        manager->noteConnectionStarted();
    QList<NzbSegment*> more;
    QCOMPARE(manager->takeSegments(QStringLiteral("batch"), false, 8, 2, &more), 0);
    QCOMPARE(manager->takeSegments(QStringLiteral("batch"), false, 8, 1, &more), 1);
    QCOMPARE(manager->takeSegments(QStringLiteral("batch"), false, 8, 0, &more), 2);
    QCOMPARE(more, ordered.mid(8, 3));
    // A secondary server's connection takes nothing from the main queue.
    QCOMPARE(manager->takeSegments(QStringLiteral("batch"), true, 8, 0, &more), 0);
    for (int i = 0; i < 4; ++i)
        manager->noteConnectionEnded();

    manager->returnSegments(first + more);
    QCOMPARE(manager->inProgressCount(), 0);
    QCOMPARE(manager->queuedSegments(), ordered);
}

// A segment whose id cannot be sent fails alone at its turn; the segments
// handed out with it behind it go back and are fetched.
void TestManager::unsendableIdInBatchLeavesTheRestQueued()
{
    NntpConnection::setPipelineDepthRange(4, 4);
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(1);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("unsendable", 1, 6, 10, {&fake});
    NzbSegment* bad = t.nzb->getFile(0)->getOrderedSegments().at(1);
    bad->setMessageId(QStringLiteral("un\r\nsendable@test"));
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy failed(manager, &DownloadNzbManager::signalSegmentDownloadException);
    const DoneReports reports(manager);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer("unsendable", fake, 1), false);

    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 5, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    QTest::qWait(200);
    QCOMPARE(ok.count(), 5);
    QCOMPARE(failed.count(), 1);
    QVERIFY(bad->isFailed());
    QVERIFY(reports.eachOnce(5));
    QVERIFY(!reports.counts.contains(bad));
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        if (it.key() != bad)
            QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    QCOMPARE(manager->inProgressCount(), 0);
}

void TestManager::pauseAndResumeThreads()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("pause", 2, 3, 10, {&fake});
    QSignalSpy paused(manager, &DownloadNzbManager::signalPaused);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("pause", fake, 2), true);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QTRY_VERIFY_WITH_TIMEOUT(paused.count() >= 2, 3000);
    QTest::qWait(300);
    QCOMPARE(ok.count(), 0);
    QCOMPARE(manager->queuedSegments().size(), 6);

    manager->setAllThreadsPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 6, 10000);
}

// A download's connections go idle a little apart; they drop together on
// the grid every connection shares, each more than 9999 ms after its last
// work, so the window hears of them as one burst.
void TestManager::idleConnectionsDropTogether()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopFake;
    const auto monotonicMs = [] {
        QElapsedTimer now;
        now.start();
        return now.msecsSinceReference();
    };
    // Six articles ending up to 400 ms apart.
    TestNzb t = makeNzb("together", 1, 6, 5, {&fake});
    for (int s = 1; s <= 6; ++s)
        fake.setArticleDelay(QStringLiteral("together.f0.s%1@test").arg(s).toLatin1(), 80 * (s - 1));
    QList<qint64> done, drops;
    const QMetaObject::Connection doneWatch = connect(manager, &DownloadNzbManager::signalSegmentDownloadOK,
                                                      this, [&](NzbSegment*) { done << monotonicMs(); });
    // Only this server's idle drops: a connection also reports one as it
    // first connects, and earlier tests' connections may still be ending.
    QList<quint32> ids;
    const QMetaObject::Connection dropWatch =
            connect(manager, &DownloadNzbManager::signalDisconnect, this, [&](quint32 id) {
                if (ids.contains(id) && done.size() == 6)
                    drops << monotonicMs();
            });
    const qint64 started = monotonicMs();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    ids = manager->startServer(makeServer("together", fake, 6), false);
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 6, 10000);
    const int connections = fake.connectionCount();
    QVERIFY(connections >= 2);
    QTRY_COMPARE_WITH_TIMEOUT(drops.size(), connections, 15000);
    disconnect(doneWatch);
    disconnect(dropWatch);

    const qint64 grid = ThreadNntp::kIdleDisconnectGridMs;
    QStringList seen;
    for (qint64 at : qAsConst(drops))
        seen << QStringLiteral("%1 after the start, %2 past the grid").arg(at - started).arg(at % grid);
    for (qint64 at : qAsConst(drops)) {
        // Never early: no connection was idle before the start.
        QVERIFY2(at - started > 9999, qPrintable(seen.join(", ")));
        // Delivered soon after a grid line, whatever the article it ended with.
        QVERIFY2(at % grid < 200, qPrintable(seen.join(", ")));
    }
    const qint64 lastDone = *std::max_element(done.cbegin(), done.cend());
    QVERIFY2(*std::max_element(drops.cbegin(), drops.cend()) - lastDone < 9999 + grid + 200,
             qPrintable(seen.join(", ")));
}

// An idle connection drops with one wake-up of its thread; it is reported
// idle again half a second later, unless it took work meanwhile.
void TestManager::idleDropWakesNoThreadAndWorkSupersedesItsReport()
{
    ThreadNntp::setIdleDisconnectAfter(1500);
    const auto restore = qScopeGuard([] { ThreadNntp::setIdleDisconnectAfter(9999); });
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopFake;
    TestNzb first = makeNzb("dropfirst", 1, 1, 5, {&fake});
    TestNzb third = makeNzb("dropthird", 1, 1, 5, {&fake});
    // Still being fetched when the idle report of the drop it follows is due.
    TestNzb second = makeNzb("dropsecond", 1, 1, 5, {&fake});
    fake.setArticleDelay("dropsecond.f0.s1@test", 2500);
    QString error;
    manager->addNzbFiles(first.nzb, error);
    const QList<quint32> ids = manager->startServer(makeServer("drop", fake, 1), false);
    QCOMPARE(ids.size(), 1);
    const quint32 id = ids.first();
    QStringList seen;
    bool addOnDrop = false;
    const QMetaObject::Connection watch[] = {
            connect(manager, &DownloadNzbManager::signalIdle, this,
                    [&](quint32 t) {
                        if (t == id)
                            seen << QStringLiteral("idle");
                    }),
            connect(manager, &DownloadNzbManager::signalWorking, this,
                    [&](quint32 t) {
                        if (t == id)
                            seen << QStringLiteral("working");
                    }),
            connect(manager, &DownloadNzbManager::signalSegmentDownloadOK, this,
                    [&](NzbSegment*) { seen << QStringLiteral("ok"); }),
            connect(manager, &DownloadNzbManager::signalDisconnect, this,
                    [&](quint32 t) {
                        if (t != id || seen.isEmpty())
                            return;
                        seen << QStringLiteral("drop");
                        if (addOnDrop) {
                            addOnDrop = false;
                            QString e;
                            manager->addNzbFiles(second.nzb, e);
                        }
                    }),
    };
    const auto unwatch = qScopeGuard([&] {
        for (const QMetaObject::Connection& c : watch)
            disconnect(c);
    });

    QTRY_VERIFY_WITH_TIMEOUT(seen.endsWith(QStringLiteral("idle")), 10000);
    // Asleep until the drop is due.
    QTest::qWait(300);
    // The times it went to sleep: preemptions on a busy machine are not its own.
    const qint64 before = ThreadWakeups::ofThreadsNamed("ThreadNntp", true);
    QVERIFY(before >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(seen.endsWith(QStringLiteral("drop")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(seen.endsWith(QStringLiteral("idle")), 3000);
    QTest::qWait(200);
    const qint64 woken = ThreadWakeups::ofThreadsNamed("ThreadNntp", true) - before;
    // The main thread shut the socket: the connection thread slept through.
    QVERIFY2(woken == 0, qPrintable(QStringLiteral("%1 wake-ups: %2").arg(woken).arg(seen.join(", "))));
    QCOMPARE(seen, (QStringList{"working", "ok", "idle", "drop", "idle"}));
    // The server saw the connection end at the drop.
    QTRY_VERIFY_WITH_TIMEOUT(sawEvent(fake, "close"), 3000);
    QCOMPARE(fake.connectionCount(), 1);

    // Work comes at the next drop: the connection takes it at once and is
    // not reported idle while it fetches.
    seen.clear();
    addOnDrop = true;
    manager->addNzbFiles(third.nzb, error);
    QTRY_VERIFY_WITH_TIMEOUT(seen.count(QStringLiteral("ok")) == 2 && seen.endsWith(QStringLiteral("idle")),
                             15000);
    const int drop = seen.indexOf(QStringLiteral("drop"));
    QVERIFY2(drop > 0, qPrintable(seen.join(", ")));
    const int working = seen.indexOf(QStringLiteral("working"), drop);
    QVERIFY2(working > drop, qPrintable(seen.join(", ")));
    QVERIFY2(seen.mid(working) == (QStringList{"working", "ok", "idle"}), qPrintable(seen.join(", ")));
    // On a new connection: the shut one was let go, never read from again.
    QCOMPARE(fake.connectionCount(), 3);
}

void TestManager::idleDropAndItsReportFallOnWholeSeconds_data()
{
    QTest::addColumn<qint64>("at");
    for (qint64 at : {qint64(0), qint64(1), qint64(499), qint64(500), qint64(501), qint64(999), qint64(1000),
                      qint64(123456789)})
        QTest::newRow(qPrintable(QString::number(at))) << at;
}

// The window's once-a-second refreshes fire on whole seconds of the same
// clock: a drop and the idle report after it that fall there cost the idle
// program no wake-up of their own.
void TestManager::idleDropAndItsReportFallOnWholeSeconds()
{
    QFETCH(qint64, at);
    const qint64 drop = ThreadNntp::idleDisconnectDue(at);
    QCOMPARE(drop % 1000, qint64(0));
    QVERIFY2(drop - at > 9999 && drop - at <= 10999, qPrintable(QString::number(drop - at)));
    const qint64 report = ThreadNntp::idleReportDue(at);
    QCOMPARE(report % 1000, qint64(0));
    QVERIFY2(report - at >= 500 && report - at < 1500, qPrintable(QString::number(report - at)));
}

void TestManager::pausingConnectedThreadDisconnects()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopFake;
    TestNzb t = makeNzb("pauseconn", 1, 2, 5, {&fake});
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy disconnected(manager, &DownloadNzbManager::signalDisconnect);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    const QList<quint32> ids = manager->startServer(makeServer("pauseconn", fake, 1), false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 2, 5000);
    // One connection, kept open between the articles.
    QCOMPARE(fake.connectionCount(), 1);
    for (const FakeNntpServer::Event& e : fake.events())
        QVERIFY(e.kind != "close");

    QSignalSpy paused(manager, &DownloadNzbManager::signalPaused);
    disconnected.clear();
    manager->setAllThreadsPaused(true);
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.count() >= 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(sawEvent(fake, "close"), 3000);
    // The pass that disconnects reports the pause twice; then the thread
    // sleeps until play or a stop and reports nothing more.
    QTRY_COMPARE_WITH_TIMEOUT(paused.count(), 2, 3000);
    QCOMPARE(paused.at(0).at(0).toUInt(), ids.at(0));
    QCOMPARE(paused.at(1).at(0).toUInt(), ids.at(0));
    QTest::qWait(1200);
    QCOMPARE(paused.count(), 2);

    // A stop while paused ends the thread promptly.
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    QElapsedTimer clock;
    clock.start();
    manager->slotStopThreads(ids, 4);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 3000);
    QVERIFY(clock.elapsed() < 1500);
}

void TestManager::pausedNzbSkippedButRetryQueueServed()
{
    TestNzb a = makeNzb("skipA", 1, 2, 1, {});
    TestNzb b = makeNzb("skipB", 1, 2, 1, {});
    QString error;
    manager->addNzbFiles(a.nzb, error);
    manager->addNzbFiles(b.nzb, error);
    manager->ensureRetryQueue("skipP");
    manager->ensureRetryQueue("skipQ");
    NzbSegment* first = manager->takeNextSegment("skipP");
    QCOMPARE(first, a.nzb->getFile(0)->getSegment(1));
    manager->processDownload_ErrorMissingSegment(0, first, QString(), "skipQ");
    QCOMPARE(manager->retryQueue("skipP"), QList<NzbSegment*>{first});

    a.nzb->paused = true;
    // The retry queue is served even for a paused NZB; the main queue skips it.
    QCOMPARE(manager->takeNextSegment("skipP"), first);
    QCOMPARE(manager->takeNextSegment("skipP"), b.nzb->getFile(0)->getSegment(1));
    QCOMPARE(manager->takeNextSegment("skipP"), b.nzb->getFile(0)->getSegment(2));
    QCOMPARE(manager->takeNextSegment("skipP"), static_cast<NzbSegment*>(nullptr));
    a.nzb->paused = false;
    QCOMPARE(manager->takeNextSegment("skipP"), a.nzb->getFile(0)->getSegment(2));
    QCOMPARE(manager->inProgressCount(), 4);
}

// Articles of a deleted NZB that wait for another server are dropped when
// that server comes to them; the articles of other NZBs behind them are
// still fetched, not left waiting until some new work comes.
void TestManager::deletedNzbInRetryQueueHoldsUpNoOther()
{
    FakeNntpServer backup;
    QVERIFY(backup.listen());
    const ThreadsStopper stopbackup;
    TestNzb gone = makeNzb("retryGone", 1, 1, 5, {&backup});
    TestNzb kept = makeNzb("retryKept", 1, 1, 5, {&backup});
    QString error;
    manager->addNzbFiles(gone.nzb, error);
    manager->addNzbFiles(kept.nzb, error);
    manager->ensureRetryQueue("retryP");
    const QList<quint32> ids = manager->startServer(makeServer("retryS", backup, 1, true, 2), true);
    for (NzbSegment* expected : {gone.nzb->getFile(0)->getSegment(1), kept.nzb->getFile(0)->getSegment(1)}) {
        NzbSegment* taken = manager->takeNextSegment("retryP");
        QCOMPARE(taken, expected);
        manager->processDownload_ErrorMissingSegment(0, taken, QString(), "retryP");
    }
    QCOMPARE(manager->retryQueue("retryS").size(), 2);
    manager->deleteNzbList({gone.row.get()});

    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->setThreadsPaused(ids, false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 1, 10000);
    NzbSegment* segment = kept.nzb->getFile(0)->getSegment(1);
    QCOMPARE(ok.at(0).at(0).value<NzbSegment*>(), segment);
    QCOMPARE(readRawArticle(segment->getTempFilePath()), kept.bodies.value(segment));
}

void TestManager::newNzbWaitsForItsRecord_data()
{
    // Tickets of two NZBs added one after the other (0: not waiting), the
    // writes the store's writer then reports done, one report after the
    // other, and after each report which NZBs give segments.
    QTest::addColumn<quint64>("ticketA");
    QTest::addColumn<quint64>("ticketB");
    QTest::addColumn<QList<quint64>>("reports");
    QTest::addColumn<QStringList>("available");
    const quint64 base = quint64(1) << 40;  // far beyond what the store ever writes in a test
    QTest::newRow("neither waits") << quint64(0) << quint64(0) << QList<quint64>{} << QStringList{};
    QTest::newRow("released when its write is done")
            << base << quint64(0) << QList<quint64>{base - 1, base} << QStringList{"B", "AB"};
    QTest::newRow("each on its own ticket")
            << base + 2 << base + 1 << QList<quint64>{base, base + 1, base + 2} << QStringList{"", "B", "AB"};
    QTest::newRow("one report releases both")
            << base + 1 << base + 2 << QList<quint64>{base + 5} << QStringList{"AB"};
}

void TestManager::newNzbWaitsForItsRecord()
{
    QFETCH(quint64, ticketA);
    QFETCH(quint64, ticketB);
    QFETCH(QList<quint64>, reports);
    QFETCH(QStringList, available);
    TestNzb a = makeNzb("recA", 1, 2, 1, {});
    TestNzb b = makeNzb("recB", 1, 2, 1, {});
    a.nzb->recordTicket = ticketA;
    b.nzb->recordTicket = ticketB;
    QString error;
    manager->addNzbFiles(a.nzb, error);
    manager->addNzbFiles(b.nzb, error);
    manager->ensureRetryQueue("recP");

    // Which NZBs give a segment now; what was taken goes back to the front.
    auto giving = [&] {
        QString out;
        QList<NzbSegment*> taken;
        while (NzbSegment* segment = manager->takeNextSegment("recP")) {
            taken << segment;
            const QString name = segment->getNzbFile()->getNzbFiles() == a.nzb ? "A" : "B";
            if (!out.contains(name))
                out += name;
        }
        std::sort(out.begin(), out.end());
        manager->returnSegments(taken);
        return out;
    };
    const QString before = QString(ticketA ? "" : "A") + QString(ticketB ? "" : "B");
    QCOMPARE(giving(), before);
    QCOMPARE(manager->hasSegmentFor("recP", false), !before.isEmpty());
    for (int k = 0; k < reports.size(); ++k) {
        const quint64 seen = manager->currentWork();
        manager->recordsWritten(reports.at(k));
        QCOMPARE(giving(), available.at(k));
        // A release wakes the connections waiting for work.
        if (available.at(k) != (k ? available.at(k - 1) : before))
            QVERIFY(manager->currentWork() != seen);
    }
    const QString last = reports.isEmpty() ? before : available.last();
    QCOMPARE(a.nzb->recordTicket == 0, last.contains("A"));
    QCOMPARE(b.nzb->recordTicket == 0, last.contains("B"));
}

void TestManager::pauseUnpauseNeverQueuesTwice()
{
    TestNzb t = makeNzb("twice", 2, 3, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->ensureRetryQueue("twiceP");
    manager->ensureRetryQueue("twiceQ");
    NzbSegment* taken = manager->takeNextSegment("twiceP");  // in progress
    NzbSegment* moved = manager->takeNextSegment("twiceP");
    manager->processDownload_ErrorMissingSegment(0, moved, QString(), "twiceP");  // to twiceQ
    QCOMPARE(manager->retryQueue("twiceQ"), QList<NzbSegment*>{moved});

    t.nzb->getFile(1)->paused = true;
    manager->pauseUnpauseFiles();
    QList<NzbSegment*> queued = manager->queuedSegments();
    QCOMPARE(queued, QList<NzbSegment*>{t.nzb->getFile(0)->getSegment(3)});

    t.nzb->getFile(1)->paused = false;
    manager->pauseUnpauseFiles();
    queued = manager->queuedSegments();
    QCOMPARE(queued.size(), 4);
    QVERIFY(!queued.contains(taken));
    QVERIFY(!queued.contains(moved));
    QCOMPARE(QSet<NzbSegment*>(queued.begin(), queued.end()).size(), queued.size());
}

// Stopping threads moves orphaned retry queues to the main queue while a
// missing article and a pause rebuild move segments the other way; run side
// by side, they must take the queue locks in one order or they deadlock.
void TestManager::queueLocksTakenInOneOrder()
{
    TestNzb t = makeNzb("lockorder", 1, 2, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    NzbSegment* segment = t.nzb->getFile(0)->getSegment(1);
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> stopper(QThread::create([&] {
        while (!done) {
            manager->ensureRetryQueue("lockA");
            manager->slotStopThreads(QList<quint32>(), -5);
        }
    }));
    std::unique_ptr<QThread> reporter(QThread::create([&] {
        // The windows are short: run long enough for them to meet.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            manager->processDownload_ErrorMissingSegment(0, segment, QString(), "lockB");
            manager->pauseUnpauseFiles();
        }
        done = true;
    }));
    stopper->start();
    reporter->start();
    // A deadlock leaves both threads blocked for good: end the run at once.
    if (!reporter->wait(30000) || !stopper->wait(10000))
        qFatal("the queue locks deadlocked");
    QVERIFY(!manager->queuedSegments().isEmpty());
}

void TestManager::bandwidthShares_data()
{
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<quint64>("share");
    QTest::newRow("small limit floored") << quint64(30720) << quint64(15360);
    QTest::newRow("even split") << quint64(3000000) << quint64(1000000);
    QTest::newRow("integer division") << quint64(100000) << quint64(33333);
    QTest::newRow("above 4 GB/s") << quint64(15000000000ull) << quint64(5000000000ull);
    QTest::newRow("no limit") << quint64(0) << quint64(0);
}

void TestManager::bandwidthShares()
{
    QFETCH(quint64, limit);
    QFETCH(quint64, share);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QList<quint32> ids = manager->startServer(makeServer("bw", fake, 3), true);
    manager->setBandwidthLimit(limit);
    QCOMPARE(manager->getBandwidthLimit(), limit);
    for (quint32 id : ids)
        QCOMPARE(manager->threadSpeedLimit(id), share);
    // Threads started later get a share too, and the share is recomputed.
    const QList<quint32> more = manager->startServer(makeServer("bw2", fake, 1), true);
    const quint64 four = limit == 0 ? 0 : qMax<quint64>(limit / 4, 15360);
    for (quint32 id : ids + more)
        QCOMPARE(manager->threadSpeedLimit(id), four);
}

void TestManager::bandwidthSharedAgainAfterStop()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QList<quint32> ids = manager->startServer(makeServer("bws", fake, 3), true);
    manager->setBandwidthLimit(3000000);
    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    manager->slotStopThreads({ids.at(0)}, 1);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    QCOMPARE(manager->threadSpeedLimit(ids.at(1)), quint64(1500000));
    QCOMPARE(manager->threadSpeedLimit(ids.at(2)), quint64(1500000));
    manager->setBandwidthLimit(0);
    QCOMPARE(manager->threadSpeedLimit(ids.at(1)), quint64(0));
}

void TestManager::speedAccounting()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QList<quint32> ids = manager->startServer(makeServer("speed", fake, 3), true);
    QSignalSpy perThread(manager, &DownloadNzbManager::signalThreadCurrentSpeedBytesPerSec);
    manager->setThreadSpeed(1000, ids.at(0));
    manager->setThreadSpeed(2000, ids.at(1));
    manager->setThreadSpeed(0, ids.at(2));
    manager->setThreadSpeed(5000000000ull, 999);  // not a running thread
    QCOMPARE(perThread.count(), 4);
    manager->computeAverageSpeed();
    QCOMPARE(manager->getTotalSpeed(), quint64(3000));

    QSignalSpy stopped(manager, &DownloadNzbManager::signalThreadsStopped);
    manager->slotStopThreads({ids.at(1)}, 0);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 5000);
    manager->computeAverageSpeed();
    QCOMPARE(manager->getTotalSpeed(), quint64(1000));

    // Real samples: a download makes its thread report a speed above zero.
    TestNzb t = makeNzb("speedreal", 1, 30, 2000, {&fake});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->setAllThreadsPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QList<QVariant>& args : perThread)
                    if (args.at(0).toULongLong() > 0 && args.at(1).toUInt() != 999u &&
                        args.at(0).toULongLong() != 1000 && args.at(0).toULongLong() != 2000)
                        return true;
                return false;
            }(),
            5000);
}

void TestManager::byteAccountingPerServer()
{
    TestNzb t = makeNzb("bytes", 1, 3, 1, {});
    QList<NzbSegment*> segments = t.nzb->getFile(0)->getOrderedSegments();
    segments[0]->setBytes("1000");
    segments[1]->setBytes("2500");
    segments[2]->setBytes("4000000000");
    QSignalSpy bytes(manager, &DownloadNzbManager::signalNewBytesDownloaded);
    manager->computeServerNewBytes();
    bytes.clear();

    manager->processDownload_OK(segments[0], 7);
    manager->processDownload_OK(segments[1], 7);
    manager->processDownload_OK(segments[2], 9);
    manager->computeServerNewBytes();
    QCOMPARE(bytes.count(), 1);
    const QList<quint32> ids = bytes.at(0).at(0).value<QList<quint32>>();
    const QList<quint64> counts = bytes.at(0).at(1).value<QList<quint64>>();
    QCOMPARE(ids.size(), 2);
    QCOMPARE(counts.size(), 2);
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(counts.at(i), ids.at(i) == 7 ? quint64(3500) : quint64(4000000000ull));
    manager->computeServerNewBytes();
    QCOMPARE(bytes.count(), 1);
    // Its file went to the decode queue: taken out before it is freed.
    t.nzb->deleted = true;
    while (NzbFile* taken = manager->takeNextFileToDecode())
        manager->fileDecodeEnded(taken);
    delete t.nzb;
}

void TestManager::decodeQueueOrder()
{
    TestNzb t = makeNzb("dq", 4, 2, 1, {});
    QList<NzbFile*> files = t.nzb->getFilesList();
    for (NzbFile* file : files)
        for (NzbSegment* segment : file->getOrderedSegments())
            segment->setDownloaded();
    files[1]->paused = true;
    files[2]->setDecoded(true);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QCOMPARE(manager->queuedFilesToDecode(), (QList<NzbFile*>{files[0], files[3]}));
    QVERIFY(manager->queuedSegments().isEmpty());
    QCOMPARE(manager->takeNextFileToDecode(), files[0]);
    QCOMPARE(manager->takeNextFileToDecode(), files[3]);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(manager->takeNextFileToDecode(), static_cast<NzbFile*>(nullptr));
    QVERIFY(clock.elapsed() < 500);
}

void TestManager::completeFileQueuedOnce()
{
    // In-memory decoding marks segments done in the connection threads, so
    // the first late success report already finds the file complete; the
    // file goes to the decoders once, with the report of its last segment.
    TestNzb t = makeNzb("once", 1, 3, 1, {});
    t.nzb->decodeInMemory = true;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QList<NzbSegment*> taken;
    for (int i = 0; i < 3; ++i)
        taken.append(manager->takeNextSegment("onceP"));
    for (NzbSegment* segment : taken)
        segment->setDownloaded();
    QVERIFY(t.nzb->getFile(0)->isDownloaded());
    manager->processDownload_OK(taken.at(0), 1);
    manager->processDownload_OK(taken.at(2), 1);
    QVERIFY(manager->queuedFilesToDecode().isEmpty());
    manager->processDownload_OK(taken.at(1), 1);
    QCOMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{t.nzb->getFile(0)});
}

void TestManager::rawFileGoesToDecodersAtItsFirstArticle_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("raw articles on disk") << false;
    QTest::newRow("decoded in memory") << true;
}

// Raw articles are decoded as they land: the file goes to a decoder with
// its first article, once, and the decoder hears of each arrival; a file
// decoded in memory goes once it is complete, as before.
void TestManager::rawFileGoesToDecodersAtItsFirstArticle()
{
    QFETCH(bool, inMemory);
    TestNzb t = makeNzb(inMemory ? "earlymem" : "earlyraw", 1, 3, 1, {});
    t.nzb->decodeInMemory = inMemory;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    NzbFile* file = t.nzb->getFile(0);
    QList<NzbSegment*> taken;
    for (int i = 0; i < 3; ++i)
        taken.append(manager->takeNextSegment(inMemory ? "earlymemP" : "earlyrawP"));
    QVERIFY(!taken.contains(nullptr));
    if (inMemory)
        taken.at(0)->setDownloaded();
    manager->processDownload_OK(taken.at(0), 1);
    QCOMPARE(manager->queuedFilesToDecode(), inMemory ? QList<NzbFile*>() : QList<NzbFile*>{file});
    if (inMemory) {
        for (int i = 1; i < 3; ++i) {
            taken.at(i)->setDownloaded();
            manager->processDownload_OK(taken.at(i), 1);
        }
        QCOMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{file});
        return;
    }
    std::atomic<bool> stop{false};
    QCOMPARE(manager->takeNextFileToDecode(&stop), file);
    QCOMPARE(manager->awaitArticle(file, 0, stop), DecodeQueue::Arrival::Ready);
    // The second article is not in: the decoder waits for it.
    QElapsedTimer clock;
    clock.start();
    std::thread second([&] {
        QThread::msleep(200);
        manager->processDownload_OK(taken.at(1), 1);
    });
    QCOMPARE(manager->awaitArticle(file, 1, stop), DecodeQueue::Arrival::Ready);
    second.join();
    QVERIFY(clock.elapsed() >= 150);
    // The last one completes the file: it is not queued a second time.
    manager->processDownload_OK(taken.at(2), 1);
    QVERIFY(manager->queuedFilesToDecode().isEmpty());
    QCOMPARE(manager->awaitArticle(file, 2, stop), DecodeQueue::Arrival::Complete);
    QCOMPARE(manager->awaitArticle(file, -1, stop), DecodeQueue::Arrival::Complete);
    manager->fileDecodeEnded(file);
}

void TestManager::allPausedNzbStaysListed()
{
    TestNzb t = makeNzb("allpaused", 2, 2, 1, {});
    for (NzbFile* file : t.nzb->getFilesList())
        file->paused = true;
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(manager->getNzbList().contains(t.nzb));
    QVERIFY(manager->queuedSegments().isEmpty());
    t.nzb->getFile(0)->paused = false;
    manager->pauseUnpauseFiles();
    QCOMPARE(manager->queuedSegments().size(), 2);
}

void TestManager::addingNzbWithNothingLeft_data()
{
    QTest::addColumn<bool>("finishedBefore");
    QTest::newRow("post-processed in an earlier run") << true;
    QTest::newRow("every file decoded") << false;
}

void TestManager::addingNzbWithNothingLeft()
{
    QFETCH(bool, finishedBefore);
    TestNzb t = makeNzb(finishedBefore ? "nothing-f" : "nothing-d", 2, 1, 1, {});
    for (NzbFile* file : t.nzb->getFilesList()) {
        file->getSegment(1)->setDownloaded();
        file->setDecoded(true);
    }
    t.nzb->setFinished(finishedBefore);
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = false;
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy par2(manager, &DownloadNzbManager::signalPar2Finished);
    const int before = manager->postProcessCount();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QVERIFY(manager->getNzbList().contains(t.nzb));
    QVERIFY(manager->queuedSegments().isEmpty());
    QVERIFY(manager->queuedFilesToDecode().isEmpty());
    QCOMPARE(manager->postProcessCount(), before);
    QCOMPARE(finished.count(), finishedBefore ? 0 : 1);
    if (!finishedBefore) {
        QCOMPARE(par2.at(0).at(0).toString(), QStringLiteral("Par2 parity test is disabled"));
        QVERIFY(t.nzb->isFinished());
        QVERIFY(t.nzb->postProcessOk);
    }
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = true;
}

void TestManager::fileWithoutArticlesGoesToDecoders_data()
{
    QTest::addColumn<bool>("otherDecoded");
    QTest::addColumn<bool>("pausedAtAdd");
    QTest::newRow("beside a decoded file") << true << false;
    QTest::newRow("beside a file to fetch") << false << false;
    QTest::newRow("resumed after the add") << false << true;
}

void TestManager::fileWithoutArticlesGoesToDecoders()
{
    // An NZB may list a file whose segments element is empty: nothing is
    // to be fetched for it, but the NZB is only over once it was decoded.
    QFETCH(bool, otherDecoded);
    QFETCH(bool, pausedAtAdd);
    TestNzb t = makeNzb(QStringLiteral("noart-%1-%2").arg(otherDecoded).arg(pausedAtAdd), 1, 1, 1, {});
    NzbFile* full = t.nzb->getFile(0);
    if (otherDecoded) {
        full->getSegment(1)->setDownloaded();
        full->setDecoded(true);
    }
    auto* empty = new NzbFile;
    empty->setSubject(QStringLiteral("noart \"noart.nfo\" yEnc"));
    t.fileRows.append(new QTreeWidgetItem);
    empty->treeItem = t.fileRows.last();
    empty->paused = pausedAtAdd;
    t.nzb->addFile(empty);
    t.nzb->computeSizes();
    t.nzb->updateFinishedFlag();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QCOMPARE(manager->queuedSegments().size(), otherDecoded ? 0 : 1);
    if (pausedAtAdd) {
        QVERIFY(manager->queuedFilesToDecode().isEmpty());
        empty->paused = false;
        manager->pauseUnpauseFiles();
        // Asked again, it is not queued twice.
        manager->pauseUnpauseFiles();
    }
    QCOMPARE(manager->queuedFilesToDecode(), QList<NzbFile*>{empty});
    QVERIFY(!t.nzb->allFilesFinished);
}

void TestManager::removingLastUnfinishedFileQueuesPostProcessing()
{
    TestNzb t = makeNzb("rmlast", 2, 2, 1, {});
    QList<NzbFile*> files = t.nzb->getFilesList();
    for (NzbSegment* segment : files[0]->getOrderedSegments())
        segment->setDownloaded();
    files[0]->setDecoded(true);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QCOMPARE(manager->queuedSegments().size(), 2);

    QSignalSpy deleted(manager, &DownloadNzbManager::signalFilesDeleted);
    QSignalSpy par2(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    const int before = manager->postProcessCount();
    manager->autoUnrar = true;
    manager->deleteFilesList({t.fileRows.at(1), t.fileRows.at(1)});
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).value<QList<NzbFile*>>(), (QList<NzbFile*>{files[1], files[1]}));
    QVERIFY(manager->queuedSegments().isEmpty());
    QVERIFY(t.nzb->allFilesFinished);
    // No PAR2 file in the working folder: straight to the extraction stage,
    // queued once the journal holds that the check is behind.
    QCOMPARE(par2.count(), 1);
    QTRY_COMPARE(manager->postProcessCount(), before + 1);
    QCOMPARE(finished.count(), 0);
}

void TestManager::deletedNzbFreedOnceUnused_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("a decoder") << "decoder";
    QTest::newRow("a connection") << "connection";
}

void TestManager::deletedNzbFreedOnceUnused()
{
    // An NZB deleted while a decoder or a connection still works on one of
    // its files stays until that work is over, then goes.
    QFETCH(QString, user);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb(user == "decoder" ? "freed-d" : "freed-c", 2, 1, 400, {&fake});
    QList<NzbFile*> files = t.nzb->getFilesList();
    NzbFiles* nzb = t.nzb;
    QString error;
    if (user == "decoder") {
        for (NzbSegment* segment : files[0]->getOrderedSegments())
            segment->setDownloaded();
        manager->addNzbFiles(nzb, error);
        QCOMPARE(manager->takeNextFileToDecode(), files[0]);
    } else {
        fake.setBodyFault(FakeNntpServer::StallAfter, 5000);
        QSignalSpy body(manager, &DownloadNzbManager::signalBody);
        manager->addNzbFiles(nzb, error);
        manager->startServer(makeServer("freed", fake, 1), false);
        QTRY_VERIFY_WITH_TIMEOUT(body.count() >= 1 && manager->inProgressCount() >= 1, 5000);
    }
    manager->deleteNzbList({t.row.get()});
    QVERIFY(manager->getRemovedNzbs().contains(nzb));

    manager->removedRetryMs = 20;
    QCOMPARE(manager->releaseWhenUnused({nzb}), 1);
    QTest::qWait(200);
    QVERIFY(manager->getRemovedNzbs().contains(nzb));

    if (user == "decoder")
        manager->fileDecodeEnded(files[0]);
    else
        manager->stopAllThreads();
    QTRY_VERIFY_WITH_TIMEOUT(!manager->getRemovedNzbs().contains(nzb), 5000);
    QCOMPARE(manager->releaseWhenUnused({}), 0);
    manager->removedRetryMs = 1000;
}

// NZBs let go together (a clear of finished ones): those still in use stay
// (a segment out, a file being decoded, a preview), one named twice goes
// once, one the engine does not hold is left alone, the others leave the
// list and are freed; the ones kept go once nothing uses them.
void TestManager::releaseSeveralKeepsThoseInUse()
{
    TestNzb out = makeNzb("rel-out", 1, 2, 1, {});
    TestNzb decoding = makeNzb("rel-decode", 1, 1, 1, {});
    TestNzb preview = makeNzb("rel-preview", 1, 1, 1, {});
    TestNzb listed = makeNzb("rel-listed", 1, 1, 1, {});
    TestNzb removed = makeNzb("rel-removed", 1, 1, 1, {});
    TestNzb stranger = makeNzb("rel-stranger", 1, 1, 1, {});
    for (NzbSegment* segment : decoding.nzb->getFile(0)->getOrderedSegments())
        segment->setDownloaded();
    QString error;
    for (TestNzb* t : {&out, &decoding, &preview, &listed, &removed})
        manager->addNzbFiles(t->nzb, error);
    QList<NzbSegment*> taken;
    QCOMPARE(manager->takeSegments(QStringLiteral("rel"), false, 1, 0, &taken), 1);
    QCOMPARE(SegmentQueue::nzbOf(taken.first()), out.nzb);
    QCOMPARE(manager->takeNextFileToDecode(), decoding.nzb->getFile(0));
    preview.nzb->previewRunning = true;
    manager->deleteNzbList({removed.row.get()});
    QVERIFY(manager->getRemovedNzbs().contains(removed.nzb));
    const QPointer<NzbFiles> listedWatch(listed.nzb), removedWatch(removed.nzb), strangerWatch(stranger.nzb);

    const QList<NzbFiles*> released = manager->releaseNzbs(
            {out.nzb, decoding.nzb, listed.nzb, preview.nzb, listed.nzb, removed.nzb, stranger.nzb});
    QCOMPARE(released, (QList<NzbFiles*>{listed.nzb, removed.nzb}));
    QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{out.nzb, decoding.nzb, preview.nzb}));
    QVERIFY(!manager->getRemovedNzbs().contains(removed.nzb));
    QTRY_VERIFY_WITH_TIMEOUT(listedWatch.isNull() && removedWatch.isNull(), 5000);
    // What is still queued of those kept stays queued.
    QCOMPARE(manager->queuedSegments(), out.nzb->getFile(0)->getOrderedSegments().mid(1) +
                                                preview.nzb->getFile(0)->getOrderedSegments());

    manager->returnSegments(taken);
    manager->fileDecodeEnded(decoding.nzb->getFile(0));
    preview.nzb->previewRunning = false;
    QCOMPARE(manager->releaseNzbs({preview.nzb, out.nzb, decoding.nzb}),
             (QList<NzbFiles*>{preview.nzb, out.nzb, decoding.nzb}));
    QVERIFY(manager->getNzbList().isEmpty());
    QVERIFY(manager->queuedSegments().isEmpty());
    QVERIFY(!strangerWatch.isNull());
    delete stranger.nzb;
}

void TestManager::lastFilesDecodedTogetherEndNzbOnce_data()
{
    QTest::addColumn<bool>("unrar");
    QTest::newRow("no stage: ends at once") << false;
    QTest::newRow("extraction stage queued") << true;
}

void TestManager::lastFilesDecodedTogetherEndNzbOnce()
{
    // Two decoders finish the last two files before either report arrives:
    // both reports find every file decoded, yet the NZB is handled once.
    QFETCH(bool, unrar);
    TestNzb t = makeNzb(unrar ? "twoends-u" : "twoends", 2, 1, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->autoPar2 = true;
    manager->autoUnrar = unrar;
    manager->autoUnsplit = false;
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    const int before = manager->postProcessCount();
    for (NzbFile* file : t.nzb->getFilesList()) {
        file->getSegment(1)->setDownloaded();
        file->setDecoded(true);
    }
    QVERIFY(t.nzb->allFilesFinished);
    for (NzbFile* file : t.nzb->getFilesList())
        manager->processDecodedFile(file);
    QCOMPARE(decoded.count(), 2);
    QCOMPARE(finished.count(), unrar ? 0 : 1);
    // The stage is queued once its journal record has landed.
    QTRY_COMPARE(manager->postProcessCount(), before + (unrar ? 1 : 0));
    QCOMPARE(t.nzb->isFinished(), !unrar);
    manager->autoUnrar = manager->autoUnsplit = true;
}

void TestManager::stageWaitsForEveryDecoderReport_data()
{
    QTest::addColumn<bool>("unrar");
    QTest::newRow("nothing after the check") << false;
    QTest::newRow("extraction after the check") << true;
}

void TestManager::stageWaitsForEveryDecoderReport()
{
    // One decoder finished a file but its report is still on its way when
    // another reports the job's last file. What the first report brings (the
    // row's change, volumes its index asks for, the user turning extraction
    // off) must come before the stage, so the stage waits for it.
    QFETCH(bool, unrar);
    TestNzb t = makeNzb(unrar ? "unreported-u" : "unreported", 2, 1, 1, {});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->autoPar2 = true;
    manager->autoUnrar = unrar;
    manager->autoUnsplit = false;
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy par2(manager, &DownloadNzbManager::signalPar2Finished);
    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    const int before = manager->postProcessCount();
    NzbFile* slow = t.nzb->getFile(0);
    NzbFile* quick = t.nzb->getFile(1);
    for (NzbFile* file : {slow, quick}) {
        file->getSegment(1)->setDownloaded();
        // What a decoder does before it reports the file.
        file->decodeUnreported = true;
        file->setDecoded(true);
    }
    QVERIFY(t.nzb->allFilesFinished);
    manager->processDecodedFile(quick);
    QCOMPARE(decoded.count(), 1);
    QVERIFY(!quick->decodeUnreported);
    QCOMPARE(par2.count(), 0);
    QCOMPARE(finished.count(), 0);

    manager->processDecodedFile(slow);
    QCOMPARE(decoded.count(), 2);
    QCOMPARE(par2.count(), 1);
    QCOMPARE(par2.at(0).at(0).toString(), QStringLiteral("No par2 file found!"));
    QCOMPARE(finished.count(), unrar ? 0 : 1);
    QTRY_COMPARE(manager->postProcessCount(), before + (unrar ? 1 : 0));
    manager->autoUnrar = manager->autoUnsplit = true;
}

void TestManager::reorderRegroupsQueue()
{
    TestNzb a = makeNzb("ra", 1, 2, 1, {});
    TestNzb b = makeNzb("rb", 1, 2, 1, {});
    QString error;
    manager->addNzbFiles(a.nzb, error);
    manager->addNzbFiles(b.nzb, error);
    const QList<NzbSegment*> before = manager->queuedSegments();
    QVERIFY(!manager->reorderNzbList({a.row.get(), b.row.get()}));
    QCOMPARE(manager->queuedSegments(), before);
    QVERIFY(!manager->reorderNzbList({b.row.get()}));
    QVERIFY(!manager->reorderNzbList({b.row.get(), b.row.get()}));
    QVERIFY(manager->reorderNzbList({b.row.get(), a.row.get()}));
    QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{b.nzb, a.nzb}));
    QCOMPARE(b.nzb->id, 0);
    QCOMPARE(a.nzb->id, 1);
    QCOMPARE(manager->queuedSegments(),
             b.nzb->getFile(0)->getOrderedSegments() + a.nzb->getFile(0)->getOrderedSegments());
}

void TestManager::reorderKeepsNzbsWithoutRowInPlace()
{
    // The end of an NZB can take its row out while the NZB stays listed:
    // the others still follow the rows, and the rowless one keeps its slot.
    TestNzb a = makeNzb("wa", 1, 2, 1, {});
    TestNzb gone = makeNzb("wgone", 1, 2, 1, {});
    TestNzb b = makeNzb("wb", 1, 2, 1, {});
    TestNzb c = makeNzb("wc", 1, 2, 1, {});
    QString error;
    for (TestNzb* t : {&a, &gone, &b, &c})
        manager->addNzbFiles(t->nzb, error);
    gone.nzb->treeItem = nullptr;

    QVERIFY(!manager->reorderNzbList({c.row.get(), a.row.get()}));
    QVERIFY(!manager->reorderNzbList({c.row.get(), a.row.get(), b.row.get(), gone.row.get()}));
    QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{a.nzb, gone.nzb, b.nzb, c.nzb}));

    QVERIFY(manager->reorderNzbList({c.row.get(), a.row.get(), b.row.get()}));
    QCOMPARE(manager->getNzbList(), (QList<NzbFiles*>{c.nzb, gone.nzb, a.nzb, b.nzb}));
    QCOMPARE(c.nzb->id, 0);
    QCOMPARE(gone.nzb->id, 1);
    QCOMPARE(a.nzb->id, 2);
    QCOMPARE(b.nzb->id, 3);
    QCOMPARE(manager->queuedSegments(),
             c.nzb->getFile(0)->getOrderedSegments() + gone.nzb->getFile(0)->getOrderedSegments() +
                     a.nzb->getFile(0)->getOrderedSegments() + b.nzb->getFile(0)->getOrderedSegments());
    // The same order again changes nothing.
    QVERIFY(!manager->reorderNzbList({c.row.get(), a.row.get(), b.row.get()}));
    gone.nzb->treeItem = gone.row.get();  // so the clean-up finds it
}

void TestManager::secondaryIdleWithFullMainQueue()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    TestNzb t = makeNzb("idle2nd", 1, 5, 1, {&fake});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy idle(manager, &DownloadNzbManager::signalIdle);
    manager->startServer(makeServer("idle2ndS", fake, 2, true, 2), false);
    QTRY_VERIFY_WITH_TIMEOUT(idle.count() >= 2, 3000);
    QTest::qWait(200);
    QCOMPARE(fake.connectionCount(), 0);
    QCOMPARE(manager->queuedSegments().size(), 5);
}

void TestManager::failedConnectRequeuesAtHead()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setGreeting("502 no permission\r\n");
    TestNzb t = makeNzb("refused", 1, 3, 1, {&fake});
    const QList<NzbSegment*> order = t.nzb->getFile(0)->getOrderedSegments();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    const int inProgressBefore = manager->inProgressCount();
    manager->startServer(makeServer("refused", fake, 1), false);
    QTRY_COMPARE_WITH_TIMEOUT(connectErrors.count(), 1, 5000);
    QCOMPARE(connectErrors.at(0).at(1).value<NzbSegment*>(), order.at(0));
    QVERIFY(connectErrors.at(0).at(2).toString().contains(QLatin1String("502")));
    // The segment is back where it was, nothing counted against it.
    QCOMPARE(manager->queuedSegments(), order);
    QCOMPARE(order.at(0)->retryCount, 0);
    QCOMPARE(manager->inProgressCount(), inProgressBefore);
}

void TestManager::refusedSetUpCountsNoAttempt_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("greeting refused") << QStringLiteral("greeting");
    QTest::newRow("probe refused (login needed)") << QStringLiteral("probe");
    QTest::newRow("login let in, then hung up") << QStringLiteral("login");
}

// A server that refuses the connection before any article is asked for
// (its greeting, or the probe that stands for the login of a server given
// no credentials), or that lets the login in and hangs up before answering
// anything (over its connection limit), costs no article an attempt: past
// the retry limit nothing is missing, and once the server lets the
// connection in every article comes.
void TestManager::refusedSetUpCountsNoAttempt()
{
    QFETCH(QString, stage);
    ThreadNntp::setConnectRetryWaits(50, 100);
    AppConfiguration::getInstance()->setMaxRetriesDownloadSegment(2);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QString name = stage + QStringLiteral("refused");
    if (stage == QLatin1String("probe")) {
        fake.setReply("HELP", "480 authentication required\r\n");
    } else if (stage == QLatin1String("greeting")) {
        fake.setGreeting("502 no permission\r\n");
    } else {
        fake.setCredentials("user", "secret");
        fake.setCloseAfterReply("AUTHINFO PASS");
    }
    TestNzb t = makeNzb(name, 1, 3, 20, {&fake});
    const QList<NzbSegment*> order = t.nzb->getFile(0)->getOrderedSegments();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    NntpServer* server = makeServer(name, fake, 1);
    if (stage == QLatin1String("login")) {
        server->login = QStringLiteral("user");
        server->password = QStringLiteral("secret");
    }
    manager->startServer(server, false);

    QTRY_VERIFY_WITH_TIMEOUT(connectErrors.count() >= 4, 10000);
    const QString told = stage == QLatin1String("login")   ? QStringLiteral("disconnected")
                         : stage == QLatin1String("probe") ? QStringLiteral("480")
                                                           : QStringLiteral("502");
    QVERIFY(connectErrors.last().at(2).toString().contains(told));
    QCOMPARE(missing.count(), 0);
    for (NzbSegment* segment : order) {
        QVERIFY(!segment->isMissing());
        QCOMPARE(segment->retryCount, 0);
    }

    if (stage == QLatin1String("probe"))
        fake.setReply("HELP", "100 help\r\n.\r\n");
    else if (stage == QLatin1String("greeting"))
        fake.setGreeting("200 welcome\r\n");
    else
        fake.setCloseAfterReply("AUTHINFO PASS", false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), order.size(), 10000);
    QCOMPARE(missing.count(), 0);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
}

void TestManager::missingGoesToBackupPastUnreachablePrimary_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("wrong password") << QStringLiteral("login");
    QTest::newRow("login needed, none given") << QStringLiteral("probe");
}

// An article one primary lacks goes to the next primary; when that one
// cannot be logged in to, the backup server gets it, instead of the article
// going back and forth between the two primaries for good.
void TestManager::missingGoesToBackupPastUnreachablePrimary()
{
    QFETCH(QString, stage);
    ThreadNntp::setConnectRetryWaits(20, 40);
    FakeNntpServer without;
    FakeNntpServer locked;
    FakeNntpServer backup;
    QVERIFY(without.listen());
    const ThreadsStopper stopwithout;
    QVERIFY(locked.listen());
    const ThreadsStopper stoplocked;
    QVERIFY(backup.listen());
    const ThreadsStopper stopbackup;
    const QString name = stage + QStringLiteral("unreach");
    TestNzb t = makeNzb(name, 1, 3, 20, {&backup, &locked});
    NzbSegment* gone = t.nzb->getFile(0)->getSegment(2);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        if (it.key() != gone)
            without.addArticle(it.key()->getMessageId().toLatin1(), it.value());
    if (stage == QLatin1String("probe"))
        locked.setReply("HELP", "480 authentication required\r\n");
    else
        locked.setCredentials("user", "secret");

    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    manager->startServer(makeServer(name + "A", without, 1, false, 1), false);
    NntpServer* second = makeServer(name + "B", locked, 1, false, 2);
    if (stage == QLatin1String("login")) {
        second->login = QStringLiteral("user");
        second->password = QStringLiteral("wrong");
    }
    manager->startServer(second, false);
    manager->startServer(makeServer(name + "C", backup, 1, true, 3), false);
    QString error;
    manager->addNzbFiles(t.nzb, error);

    QTRY_VERIFY_WITH_TIMEOUT(gone->isDownloaded(), 15000);
    QTRY_COMPARE(ok.count(), 3);
    QCOMPARE(missing.count(), 0);
    QCOMPARE(gone->serversTried, (QStringList{name + "A", name + "B"}));
    QCOMPARE(readRawArticle(gone->getTempFilePath()), t.bodies.value(gone));
    // The primary without it was asked once, not again after each refusal.
    int asked = 0;
    for (const QByteArray& command : without.commands())
        asked += command == "BODY <" + gone->getMessageId().toLatin1() + ">" ? 1 : 0;
    QCOMPARE(asked, 1);
}

// One connection of the next primary over the provider's limit does not make
// the server count as tried: while another of its connections is logged in,
// the article waits for that server instead of going on to the backup.
void TestManager::missingWaitsForPrimaryWithALoggedInConnection()
{
    ThreadNntp::setConnectRetryWaits(20, 40);
    FakeNntpServer limited;
    FakeNntpServer unused;
    QVERIFY(limited.listen());
    const ThreadsStopper stoplimited;
    QVERIFY(unused.listen());
    const ThreadsStopper stopunused;
    limited.setConnectionLimit(1);
    TestNzb warm = makeNzb("limitWarm", 1, 4, 20, {&limited});
    // One request at a time, each slow: the second connection finds work
    // while the first holds the only place.
    NntpConnection::setPipelineDepthRange(1, 1);
    for (int s = 1; s <= 4; ++s)
        limited.setArticleDelay(QStringLiteral("limitWarm.f0.s%1@test").arg(s).toLatin1(), 150);
    TestNzb later = makeNzb("limitLater", 1, 1, 20, {&limited});
    NzbSegment* article = later.nzb->getFile(0)->getSegment(1);
    // Only its retry queue serves it: the main queue skips a paused NZB.
    later.nzb->paused = true;
    manager->startServer(makeServer("limitC", unused, 0, true, 3), false);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    const QList<quint32> ids = manager->startServer(makeServer("limitB", limited, 2, false, 2), false);
    QString error;
    manager->addNzbFiles(warm.nzb, error);
    manager->addNzbFiles(later.nzb, error);
    // One connection is in, the other refused.
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 4, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!connectErrors.isEmpty(), 15000);

    // Held still while the article is handed over by hand.
    QSignalSpy paused(manager, &DownloadNzbManager::signalPaused);
    manager->setAllThreadsPaused(true);
    const auto allPaused = [&] {
        QSet<quint32> seen;
        for (const QList<QVariant>& report : paused)
            seen.insert(report.at(0).toUInt());
        return seen.contains(ids.at(0)) && seen.contains(ids.at(1));
    };
    QTRY_VERIFY_WITH_TIMEOUT(allPaused(), 15000);
    later.nzb->paused = false;
    // Another primary lacked the article, and the refused connection of
    // this one reports it.
    QCOMPARE(manager->takeNextSegment("limitB"), article);
    article->serversTried = QStringList{"limitA"};
    manager->processDownload_ErrorFailedConnect(
            ids.at(1), article, QStringLiteral("502 too many connections"), QStringLiteral("limitB"));
    manager->setAllThreadsPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(article->isDownloaded(), 15000);
    QCOMPARE(article->serversTried, QStringList{"limitA"});
    QVERIFY(manager->retryQueue("limitC").isEmpty());
    QCOMPARE(readRawArticle(article->getTempFilePath()), later.bodies.value(article));
}

// A server that keeps refusing is tried ever less often, up to the longest
// wait, and the connection's row says when the next try comes.
void TestManager::refusedConnectsWaitLongerEachTime()
{
    ThreadNntp::setConnectRetryWaits(150, 1200);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setGreeting("502 no permission\r\n");
    TestNzb t = makeNzb("backoff", 1, 1, 1, {&fake});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    manager->startServer(makeServer("backoff", fake, 1), false);
    const auto accepts = [&fake] {
        QList<qint64> at;
        for (const FakeNntpServer::Event& e : fake.events())
            if (e.kind == "accept")
                at << e.atMs;
        return at;
    };
    QTRY_VERIFY_WITH_TIMEOUT(accepts().size() >= 6 && connectErrors.count() >= 6, 15000);
    manager->stopAllThreads();
    ThreadNntp::setConnectRetryWaits(5000, 5 * 60 * 1000);
    const QList<qint64> at = accepts();
    const QList<qint64> waits{150, 300, 600, 1200, 1200};
    for (int i = 0; i < waits.size(); ++i) {
        const qint64 gap = at.at(i + 1) - at.at(i);
        QVERIFY2(gap >= waits.at(i) - 20, qPrintable(QString("gap %1: %2 ms").arg(i).arg(gap)));
    }
    // The row tells the wait; the longest holds (1.2 s, not doubled to 2.4 s).
    QCOMPARE(connectErrors.at(0).at(2).toString(),
             QStringLiteral("Error: 502 no permission (next try in 1 s)"));
    for (int i = 3; i < 6; ++i)
        QCOMPARE(connectErrors.at(i).at(2).toString(),
                 QStringLiteral("Error: 502 no permission (next try in 2 s)"));
    QCOMPARE(t.nzb->getFile(0)->getSegment(1)->retryCount, 0);
}

void TestManager::refusedArticleRequestsCostNoAttempt_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("login wanted") << QByteArray("480 authentication required\r\n");
    QTest::newRow("access denied") << QByteArray("502 access denied\r\n");
}

// A server that lets the connection in and then refuses every article (it
// wants a login none was given, or the account may not read) says nothing
// about the articles: none runs out of attempts, the server is asked again
// ever less often, and once it serves them every article comes.
void TestManager::refusedArticleRequestsCostNoAttempt()
{
    QFETCH(QByteArray, reply);
    ThreadNntp::setConnectRetryWaits(100, 400);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    const QString name = QStringLiteral("refused") + QString::fromLatin1(reply.left(3));
    TestNzb t = makeNzb(name, 1, 3, 20, {&fake});
    fake.setReply("BODY", reply);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy exceptions(manager, &DownloadNzbManager::signalSegmentDownloadException);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    manager->startServer(makeServer(name, fake, 1), false);
    const auto accepts = [&fake] {
        QList<qint64> at;
        for (const FakeNntpServer::Event& e : fake.events())
            if (e.kind == "accept")
                at << e.atMs;
        return at;
    };
    // Refused more often than an article has attempts.
    QTRY_VERIFY_WITH_TIMEOUT(accepts().size() >= 7, 15000);
    QCOMPARE(exceptions.count(), 0);
    for (NzbSegment* segment : t.nzb->getFile(0)->getOrderedSegments()) {
        QVERIFY(!segment->isFailed() && !segment->isMissing() && !segment->isDownloaded());
        QCOMPARE(segment->retryCount, 0);
    }
    QVERIFY(!connectErrors.isEmpty());
    QVERIFY2(connectErrors.last().at(2).toString().startsWith(QString::fromLatin1(reply.trimmed())),
             qPrintable(connectErrors.last().at(2).toString()));
    const QList<qint64> at = accepts();
    const QList<qint64> waits{100, 200, 400, 400};
    for (int i = 0; i < waits.size(); ++i) {
        const qint64 gap = at.at(i + 1) - at.at(i);
        QVERIFY2(gap >= waits.at(i) - 20, qPrintable(QString("gap %1: %2 ms").arg(i).arg(gap)));
    }

    fake.clearReply("BODY");
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 3, 15000);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
}

void TestManager::connectingThreadHoldsNoSegment()
{
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    // Greeted only once the queue has been looked at, however long a loaded
    // machine takes to get there.
    fake.holdGreetings();
    TestNzb t = makeNzb("slowhello", 1, 3, 20, {&fake});
    const QList<NzbSegment*> order = t.nzb->getFile(0)->getOrderedSegments();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    const int inProgressBefore = manager->inProgressCount();
    manager->startServer(makeServer("slowhello", fake, 2), false);
    // Both connections are being set up: the segments all stay in the
    // queue, free for any connection that is ready.
    QTRY_COMPARE_WITH_TIMEOUT(fake.connectionCount(), 2, 5000);
    QTest::qWait(300);
    QCOMPARE(manager->queuedSegments(), order);
    QCOMPARE(manager->inProgressCount(), inProgressBefore);
    QCOMPARE(ok.count(), 0);
    fake.releaseGreetings();
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 3, 10000);
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
}

void TestManager::firstConnectionOpensAlone_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("slow");  // the server was found slow to greet before
    QTest::newRow("greets") << QByteArray("200 fake news server ready\r\n") << true;
    // The others are not held back for good by a first that failed.
    QTest::newRow("refuses") << QByteArray("502 no permission\r\n") << true;
    QTest::newRow("quick server") << QByteArray("200 fake news server ready\r\n") << false;
}

// On a server found slow to greet, the other connections open once the
// first one is greeted, so a server that starts a process per connection
// greets that one without starting the others at the same time. A server
// not known to be slow gets them all at once.
void TestManager::firstConnectionOpensAlone()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, slow);
    ThreadNntp::setConnectRetryWaits(60000, 60000);
    const auto restore = qScopeGuard([] { ThreadNntp::setConnectRetryWaits(5000, 5 * 60 * 1000); });
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setGreeting(greeting);
    fake.setGreetingDelay(400);
    if (slow)
        markSlowToGreet(fake);
    TestNzb t = makeNzb("alone", 1, 6, 20, {&fake});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("alone", fake, 3), false);
    QTRY_COMPARE_WITH_TIMEOUT(fake.connectionCount(), 3, 10000);
    if (greeting.startsWith("200"))
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 6, 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(fake.events().size() >= 6, 10000);
    QList<FakeNntpServer::Event> accepts;
    qint64 firstGreeting = -1;
    for (const FakeNntpServer::Event& e : fake.events()) {
        if (e.kind == "accept")
            accepts << e;
        else if (e.kind == "greeting" && firstGreeting < 0)
            firstGreeting = e.atMs;
    }
    QVERIFY(accepts.size() >= 3);
    QVERIFY(firstGreeting >= 0);
    QVERIFY(accepts.at(0).atMs <= firstGreeting);
    for (int i = 1; i < 3; ++i)
        QVERIFY2((accepts.at(i).atMs >= firstGreeting) == slow,
                 qPrintable(QStringLiteral("accept %1 at %2 ms, first greeting at %3 ms")
                                    .arg(i)
                                    .arg(accepts.at(i).atMs)
                                    .arg(firstGreeting)));
}

void TestManager::connectionsOpenInWaves_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::newRow("greets") << QByteArray("200 fake news server ready\r\n");
    QTest::newRow("refuses") << QByteArray("502 no permission\r\n");
}

// On a server slow to greet, each connection set up lets two more open
// (1, 2, 4): never more set-ups under way than one plus twice those greeted.
// A first that fails lets all the others go at once, and each failed one
// gives its segment back.
void TestManager::connectionsOpenInWaves()
{
    QFETCH(QByteArray, greeting);
    const bool greets = greeting.startsWith("200");
    const int conns = 7;
    const int greetingMs = 400;
    ThreadNntp::setConnectRetryWaits(60000, 60000);
    const auto restore = qScopeGuard([] { ThreadNntp::setConnectRetryWaits(5000, 5 * 60 * 1000); });
    NntpConnection::setPipelineDepthRange(1, 1);
    FakeNntpServer fake;
    QVERIFY(fake.listen());
    const ThreadsStopper stopfake;
    fake.setGreeting(greeting);
    fake.setGreetingDelay(greetingMs);
    // The server check answers late, so the connections up keep few
    // segments and the queue keeps work for every connection.
    fake.setReply("HELP", "100 help text follows\r\nbody <message-id>\r\n.\r\n");
    fake.setReplyDelay("HELP", 4 * greetingMs);
    markSlowToGreet(fake);
    TestNzb t = makeNzb(greets ? "waves" : "wavesrefused", 1, 20, 5, {&fake});
    const QList<NzbSegment*> order = t.nzb->getFile(0)->getOrderedSegments();
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    const int inProgressBefore = manager->inProgressCount();
    manager->startServer(makeServer(greets ? "waves" : "wavesrefused", fake, conns), false);
    QTRY_COMPARE_WITH_TIMEOUT(fake.connectionCount(), conns, 15000);
    if (greets)
        QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 20, 20000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(connectErrors.count(), conns, 10000);

    QList<qint64> accepts;
    QList<qint64> greetings;
    for (const FakeNntpServer::Event& e : fake.events()) {
        if (e.kind == "accept")
            accepts << e.atMs;
        else if (e.kind == "greeting")
            greetings << e.atMs;
    }
    QCOMPARE(accepts.size(), conns);
    QVERIFY(!greetings.isEmpty());
    if (greets) {
        for (int i = 0; i < accepts.size(); ++i) {
            int greeted = 0;
            for (qint64 g : greetings)
                greeted += g <= accepts.at(i) ? 1 : 0;
            QString seen;
            for (const FakeNntpServer::Event& e : fake.events())
                seen += QStringLiteral(" %1#%2@%3")
                                .arg(QString::fromLatin1(e.kind))
                                .arg(e.connection)
                                .arg(e.atMs);
            QVERIFY2(i + 1 <= 1 + 2 * greeted,
                     qPrintable(QStringLiteral("accept %1 at %2 ms with %3 greeted:%4")
                                        .arg(i + 1)
                                        .arg(accepts.at(i))
                                        .arg(greeted)
                                        .arg(seen)));
        }
        // Waves, not one at a time: the last opens within three greetings.
        QVERIFY2(accepts.last() - accepts.first() < 3 * greetingMs + 2 * greetingMs,
                 qPrintable(QStringLiteral("last accept %1 ms after the first")
                                    .arg(accepts.last() - accepts.first())));
        for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
            QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    } else {
        // No waves after a failure: the others open before a second greeting.
        for (int i = 1; i < accepts.size(); ++i)
            QVERIFY2(accepts.at(i) < greetings.first() + greetingMs,
                     qPrintable(QStringLiteral("accept %1 at %2 ms, first refusal at %3 ms")
                                        .arg(i + 1)
                                        .arg(accepts.at(i))
                                        .arg(greetings.first())));
        // Every connection reported the segment it kept, which is back in
        // the queue with nothing counted against it.
        QSet<NzbSegment*> reported;
        for (const QList<QVariant>& e : connectErrors)
            reported << e.at(1).value<NzbSegment*>();
        QVERIFY(!reported.isEmpty());
        for (NzbSegment* segment : reported)
            QVERIFY(order.contains(segment));
        // Each once (those taken together may come back in another order).
        const QList<NzbSegment*> queued = manager->queuedSegments();
        QCOMPARE(queued.size(), order.size());
        QCOMPARE(QSet<NzbSegment*>(queued.begin(), queued.end()),
                 QSet<NzbSegment*>(order.begin(), order.end()));
        for (NzbSegment* segment : order)
            QCOMPARE(segment->retryCount, 0);
        QCOMPARE(manager->inProgressCount(), inProgressBefore);
    }
}

// Connections still waiting for their greeting take nothing, so the one
// that is up gets the whole share of the last segments in one batch
// instead of a quarter of it.
void TestManager::connectionsUpShareWhatGreetingOnesCannotTake()
{
    NntpConnection::setPipelineDepthRange(4, 4);
    FakeNntpServer up;
    QVERIFY(up.listen());
    FakeNntpServer slow;
    QVERIFY(slow.listen());
    const ThreadsStopper stopfake;
    // Their greetings wait until the one up has taken its share, however
    // slowly a loaded machine brings it up.
    slow.holdGreetings();
    TestNzb t = makeNzb("greetshare", 1, 4, 20, {&up, &slow});
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    manager->startServer(makeServer("greetslow", slow, 3, false, 2), false);
    // All three wait for their greeting.
    QTRY_COMPARE_WITH_TIMEOUT(slow.connectionCount(), 3, 5000);
    manager->startServer(makeServer("greetup", up, 1, false, 1), false);
    QTRY_COMPARE_WITH_TIMEOUT(ok.count(), 4, 10000);
    // Four segments, one connection up: all four asked for together, behind
    // the probe that goes in the same write.
    QCOMPARE(up.mostCommandsTogether(), 5);
    QCOMPARE(up.commands().first(), QByteArray("HELP"));
    for (auto it = t.bodies.constBegin(); it != t.bodies.constEnd(); ++it)
        QCOMPARE(readRawArticle(it.key()->getTempFilePath()), it.value());
    slow.releaseGreetings();
}

namespace {
class WaitingDecoder : public FileDecoderWorker
{
    Q_OBJECT
public:
    std::atomic<bool> stop{false};
    std::atomic<int> pause{0};
    void requestStop() override { stop = true; }
    void setPause(int seconds) override { pause = seconds; }

protected:
    void run() override
    {
        while (!stop) {
            if (NzbFile* file = DownloadNzbManager::getInstance()->takeNextFileToDecode()) {
                emit signalDecoded(file);
                DownloadNzbManager::getInstance()->fileDecodeEnded(file);
            }
        }
    }
};
// Decoders only: the chain's workers are not part of these tests.
class WaitingDecoders : public EngineWorkerFactory
{
public:
    int created = 0;
    QList<WaitingDecoder*> made;
    FileDecoderWorker* createFileDecoder() override
    {
        ++created;
        made.append(new WaitingDecoder);
        return made.last();
    }
    ParityWorker* parityWorker() override { return nullptr; }
    UnrarWorker* unrarWorker() override { return nullptr; }
    UnsplitWorker* unsplitWorker() override { return nullptr; }
};

}  // namespace

void TestManager::decodersStartedOnceAndStopped()
{
    WaitingDecoders factory;
    const int& created = factory.created;
    const QList<WaitingDecoder*>& made = factory.made;
    manager->setWorkerFactory(&factory);
    manager->setDecoderPriority(3);
    manager->startDecoders();
    manager->startDecoders();
    QCOMPARE(created, 3);
    QCOMPARE(manager->decoderCount(), 3);
    for (WaitingDecoder* d : made)
        QCOMPARE(d->pause.load(), 3);
    manager->setDecoderPriority(1);
    for (WaitingDecoder* d : made)
        QCOMPARE(d->pause.load(), 1);

    // A complete file reaches a decoder and comes back as decoded.
    TestNzb t = makeNzb("decoders", 1, 1, 1, {});
    t.nzb->getFile(0)->getSegment(1)->setDownloaded();
    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    QString error;
    manager->addNzbFiles(t.nzb, error);
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), 1, 3000);

    QElapsedTimer clock;
    clock.start();
    manager->stopDecoders();
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(manager->decoderCount(), 0);
    manager->stopDecoders();
    manager->setDecoderPriority(0);
    manager->setWorkerFactory(nullptr);
}

void TestManager::builtNzbsNeverShareFolders()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("show.nzb");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<nzb><file poster=\"p\" date=\"1\" subject=\"Re: x &quot;show.part1.rar&quot; yEnc (1/1)\">"
            "<groups><group>g</group></groups>"
            "<segments><segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
    f.close();
    const QString oldCache = manager->cacheFolder;
    const QString oldDownload = manager->downloadFolder;
    const QString oldDestination = manager->destinationFolder;
    manager->cacheFolder = dir.filePath("cache");
    manager->downloadFolder = dir.filePath("dl");
    manager->destinationFolder = dir.filePath("dest");

    // Built back to back, neither in the list yet.
    QString error;
    std::unique_ptr<NzbFiles> a(manager->createNzbFiles(path, error, QString(), QString()));
    std::unique_ptr<NzbFiles> b(manager->createNzbFiles(path, error, QString(), QString()));
    QVERIFY2(a && b, qPrintable(error));
    QVERIFY(a->tempFolder != b->tempFolder);
    QVERIFY(a->getRawFolderNumber() != b->getRawFolderNumber());
    QVERIFY(a->title != b->title);
    // Nothing on disk until queued: one turned down leaves no folder.
    QVERIFY(!QFileInfo::exists(a->tempFolder));
    QVERIFY(!QFileInfo::exists(manager->cacheFolder));
    // Turned down, b gives its names back and the same NZB opened again
    // gets them; a keeps its own.
    const QString bTitle = b->title;
    const QString bFolder = b->tempFolder;
    const int bRaw = b->getRawFolderNumber();
    manager->discardNzbFiles(b.release());
    b.reset(manager->createNzbFiles(path, error, QString(), QString()));
    QVERIFY2(b, qPrintable(error));
    QCOMPARE(b->title, bTitle);
    QCOMPARE(b->tempFolder, bFolder);
    QCOMPARE(b->getRawFolderNumber(), bRaw);
    // Queued, its folders are made, so a build that remembers nothing of it
    // (another run) skips them too.
    NzbBuilder::reserveFolders(a.get());
    QVERIFY(QFileInfo(a->tempFolder).isDir());
    QVERIFY(QFileInfo(manager->cacheFolder + "/" + QString::number(a->getRawFolderNumber()) + "-0").isDir());

    // A queued NZB from an earlier run, not started (nothing of it on disk),
    // at the number the list's size gives the next build.
    manager->cacheFolder = dir.filePath("cache2");
    manager->downloadFolder = dir.filePath("dl2");
    std::unique_ptr<NzbFiles> queued(NzbParser::parseFile(path, error));
    QVERIFY(queued);
    QTreeWidgetItem row;
    queued->treeItem = &row;
    queued->title = a->title;
    queued->setTempFolder(manager->downloadFolder, 1);
    queued->setTempPaths(manager->cacheFolder, 1);
    QVERIFY(!QFileInfo::exists(queued->tempFolder));
    manager->addNzbFiles(queued.get(), error);
    QCOMPARE(manager->getNzbCount(), 1);
    std::unique_ptr<NzbFiles> c(manager->createNzbFiles(path, error, QString(), QString()));
    QVERIFY(c);
    QVERIFY(c->tempFolder != queued->tempFolder);
    QVERIFY(c->getRawFolderNumber() != queued->getRawFolderNumber());
    QVERIFY(c->title != queued->title);
    QVERIFY(c->title != b->title);

    manager->deleteNzbList({&row});
    queued.release();  // the manager keeps removed NZBs
    manager->cacheFolder = oldCache;
    manager->downloadFolder = oldDownload;
    manager->destinationFolder = oldDestination;
}

QTEST_GUILESS_MAIN(TestManager)
#include "tst_manager.moc"
