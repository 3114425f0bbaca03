// The post-processing chain with the real PAR2, RAR and clean-up workers on
// sets made at test time by par2 and rar: an NZB whose files are all on
// disk is queued through the download manager and its chain is followed to
// the end. The last test takes the whole road: a RAR set with PAR2 recovery
// volumes is posted to the private INN, some of its articles are cancelled,
// and the engine downloads, fetches more volumes, repairs, extracts and
// cleans up.

#include "InnTestbed.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "postprocess/EngineWorkers.h"
#include "postprocess/ThreadClean.h"

#include "RowStandIn.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// An NZB 1.0 document naming the files of a folder, one article each; the
// articles exist nowhere: the files are put on disk as if decoded.
bool writeNzb(const QString& path, const QStringList& files, const QString& folder)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                     "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    int n = 0;
    for (const QString& name : files) {
        const qint64 size = QFileInfo(folder + QLatin1Char('/') + name).size();
        xml += "<file poster=\"t@t\" date=\"1700000000\" subject=\"&quot;" + name.toLatin1() +
               "&quot; yEnc (1/1)\"><groups><group>alt.test</group></groups><segments>" +
               "<segment bytes=\"" + QByteArray::number(size) + "\" number=\"1\">chain." +
               QByteArray::number(++n) + "." + name.toLatin1() + "@test</segment>" + "</segments></file>\n";
    }
    xml += "</nzb>\n";
    return TestFiles::writeFile(path, xml);
}

QString nameOf(const NzbFile* file)
{
    return file->getSubject().section(QLatin1Char('"'), 1, 1);
}

// Overwrites count bytes at offset with a pattern no set contains.
bool damage(const QString& path, qint64 offset, qint64 count)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset))
        return false;
    return f.write(QByteArray(int(count), '\xA5')) == count;
}

// The threads of this process that extract a set while it downloads.
int earlyExtractionThreads()
{
    int n = 0;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        n += TestFixtures::readFile(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() ==
                             "RarEarlyExtract"
                     ? 1
                     : 0;
    return n;
}

QStringList earlyFolders(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".gravelwick-early-*")},
                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

}  // namespace

class TestE2eChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void intactSetVerifiedThenExtracted();
    void missingBlocksFetchVolumesFirst();
    void unrepairableSetFails();
    void encryptedArchive_data();
    void encryptedArchive();
    void damagedFileLeavesTheRestExtracted();
    void wholeRoadThroughInn();
    void holeWithoutPar2EndsWithErrors();
    void holeInASplitSetKeepsItsParts();
    void earlyExtractionGoesWithAJobNotExtracted();
    void earlyExtractionGoesWithADeletedDownload();

private:
    // Payload, RAR volumes and PAR2 set in a fresh folder; returns its path.
    // An .nfo file goes into the archive beside the payload when asked.
    QString makeSet(const QString& name, qint64 payloadSize, int recoveryBlocks, int recoveryFiles,
                    QString* error, const QString& password = QString(), bool withNfo = false);
    // Builds the NZB through the manager from the set's folder, puts the
    // files that are not paused into its working folder as decoded, and
    // queues it. beforeQueued may change the working folder first, where no
    // stage can be looking yet.
    NzbFiles* queueSet(const QString& setFolder, const QString& nzbName,
                       const std::function<bool(const QString&)>& beforeQueued = {});
    bool waitFinished(NzbFiles* nzb, int ms);
    // Queues nzb, downloads it from server and waits for its end (two
    // minutes at most), then stops the connections; false with why when it
    // could not be queued or did not end.
    bool downloadToEnd(NzbFiles* nzb, NntpServer* server, QString* why);
    static NntpServer innServer(const InnTestbed& inn, quint32 id, const QString& nickname, int connections);
    // A RAR set with its PAR2 volumes posted to inn, read into an NZB on row
    // (null with why in error).
    NzbFiles* postSet(InnTestbed& inn, const QString& name, QTreeWidgetItem* row, QString* error);

    QTemporaryDir work{QStringLiteral("/tmp/gw-e2e-chain-XXXXXX")};
    DownloadNzbManager* manager = nullptr;
    std::unique_ptr<EngineWorkers> workers;
    QList<std::shared_ptr<QTreeWidgetItem>> rows;
    QHash<QString, QByteArray> payloads;  // set name -> payload
    std::unique_ptr<QSignalSpy> par2Spy;
    std::unique_ptr<QSignalSpy> finishedSpy;
    std::unique_ptr<QSignalSpy> unrarErrorSpy;
    std::unique_ptr<QSignalSpy> unrarDoneSpy;
    int sets = 0;
};

void TestE2eChain::initTestCase()
{
    QVERIFY(work.isValid());
    QVERIFY2(!TestFixtures::rarProgram().isEmpty(), "rar is not installed");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("par2")).isEmpty(), "par2 is not installed");
    QDir(work.path()).mkpath(QStringLiteral("program"));
    qputenv("GRAVELWICK_PROGRAM_DIR", work.filePath(QStringLiteral("program")).toUtf8());
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setAutoSmartDownload(true);
    config->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(false);
    config->setSocketTimeToReconnect(1);
    config->setAlwaysKeepUnrarFiles(false);

    manager = DownloadNzbManager::getInstance();
    workers.reset(new EngineWorkers(manager));
    manager->cacheFolder = work.filePath(QStringLiteral("cache"));
    manager->downloadFolder = work.filePath(QStringLiteral("download"));
    manager->destinationFolder = work.filePath(QStringLiteral("destination"));
    manager->socketTimeout = 5000;
    // Every step must come from the chain itself: the tick never fires here.
    manager->postProcessTickMs = 3600 * 1000;
    manager->start(QThread::InheritPriority);
}

void TestE2eChain::cleanupTestCase()
{
    // Shuts the manager down and deletes the workers that ended.
    workers.reset();
}

void TestE2eChain::init()
{
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = true;
    par2Spy.reset(new QSignalSpy(manager, &DownloadNzbManager::signalPar2Finished));
    finishedSpy.reset(new QSignalSpy(manager, &DownloadNzbManager::signalNzbFinished));
    unrarErrorSpy.reset(new QSignalSpy(manager, &DownloadNzbManager::signalUnrarError));
    unrarDoneSpy.reset(new QSignalSpy(manager, &DownloadNzbManager::signalUnrarFinished));
}

void TestE2eChain::cleanup()
{
    QList<QTreeWidgetItem*> list;
    for (NzbFiles* nzb : manager->getNzbList())
        list.append(nzb->treeItem);
    manager->deleteNzbList(list);
    // The queue step drops the removed NZB's entry.
    QTRY_COMPARE_WITH_TIMEOUT(manager->postProcessCount(), 0, 20000);
}

QString TestE2eChain::makeSet(const QString& name, qint64 payloadSize, int recoveryBlocks, int recoveryFiles,
                              QString* error, const QString& password, bool withNfo)
{
    ++sets;
    const QByteArray payload = TestFixtures::randomBytes(payloadSize, quint32(sets * 7919));
    payloads.insert(name, payload);
    const QString folder = work.filePath(QStringLiteral("set%1").arg(sets));
    const QString source = work.filePath(QStringLiteral("src%1").arg(sets));
    if (!TestFixtures::makeRarParSet(folder, source, name, payload, recoveryBlocks, recoveryFiles, error,
                                     password, withNfo))
        return QString();
    return folder;
}

NzbFiles* TestE2eChain::queueSet(const QString& setFolder, const QString& nzbName,
                                 const std::function<bool(const QString&)>& beforeQueued)
{
    const QStringList files = QDir(setFolder).entryList(QDir::Files, QDir::Name);
    const QString nzbPath = work.filePath(nzbName);
    if (!writeNzb(nzbPath, files, setFolder))
        return nullptr;
    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    if (!nzb) {
        qWarning() << error;
        return nullptr;
    }
    auto row = std::make_shared<QTreeWidgetItem>();
    rows.append(row);
    nzb->treeItem = row.get();
    QDir().mkpath(nzb->tempFolder);
    for (NzbFile* file : nzb->getFilesList()) {
        if (file->paused)
            continue;
        const QString name = nameOf(file);
        if (!QFile::copy(setFolder + QLatin1Char('/') + name, nzb->tempFolder + QLatin1Char('/') + name))
            return nullptr;
        for (NzbSegment* segment : file->getOrderedSegments())
            segment->setDownloaded();
        file->setDecoded(true);
    }
    nzb->computeSizes();
    if (beforeQueued && !beforeQueued(nzb->tempFolder))
        return nullptr;
    manager->addNzbFiles(nzb, error);
    if (!error.isEmpty())
        return nullptr;
    return nzb;
}

NntpServer TestE2eChain::innServer(const InnTestbed& inn, quint32 id, const QString& nickname,
                                   int connections)
{
    NntpServer server;
    server.id = id;
    server.nickname = nickname;
    server.serverAddress = QStringLiteral("127.0.0.1");
    server.serverPort = inn.port;
    server.serverNbConnections = connections;
    return server;
}

bool TestE2eChain::waitFinished(NzbFiles* nzb, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        for (const QList<QVariant>& args : qAsConst(*finishedSpy))
            if (args.at(0).value<NzbFiles*>() == nzb)
                return true;
        QTest::qWait(50);
    }
    return false;
}

QStringList texts(const QSignalSpy& spy, int index)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(index).toString();
    return out;
}

bool TestE2eChain::downloadToEnd(NzbFiles* nzb, NntpServer* server, QString* why)
{
    QString error;
    manager->addNzbFiles(nzb, error);
    if (!error.isEmpty()) {
        *why = error;
        return false;
    }
    const QList<quint32> ids = manager->startServer(server, false);
    const bool ended = waitFinished(nzb, 120000);
    manager->slotStopThreads(ids, 0);
    if (!ended)
        *why = texts(*par2Spy, 0).join(" | ");
    return ended;
}

void TestE2eChain::intactSetVerifiedThenExtracted()
{
    QString error;
    const QString set = makeSet(QStringLiteral("intact"), 300000, 7, 3, &error);
    QVERIFY2(!set.isEmpty(), qPrintable(error));
    NzbFiles* nzb = queueSet(set, QStringLiteral("intact.nzb"));
    QVERIFY(nzb);
    QVERIFY2(waitFinished(nzb, 60000), qPrintable(texts(*par2Spy, 0).join(" | ")));
    QCOMPARE(texts(*par2Spy, 0), QStringList{"Par2: success - intact"});
    QCOMPARE(texts(*par2Spy, 1), QStringList{"0"});
    QCOMPARE(unrarDoneSpy->count(), 1);
    QVERIFY(nzb->postProcessOk);
    QVERIFY(nzb->extracted);
    const QString extracted = nzb->getDestinationFolder() + QStringLiteral("/intact.bin");
    QCOMPARE(TestFixtures::readFile(extracted), payloads.value("intact"));
    const QStringList written = manager->getExtractedFiles(nzb);
    QCOMPARE(written.size(), 1);
    QCOMPARE(QFileInfo(written.first()).canonicalFilePath(), QFileInfo(extracted).canonicalFilePath());
    // The extracted volumes are gone from the working folder.
    QVERIFY(QDir(nzb->tempFolder).entryList({"*.rar"}, QDir::Files).isEmpty());
}

void TestE2eChain::missingBlocksFetchVolumesFirst()
{
    QString error;
    const QString set = makeSet(QStringLiteral("holes"), 400000, 15, 4, &error);
    QVERIFY2(!set.isEmpty(), qPrintable(error));
    const QStringList volumeNames =
            QDir(set).entryList({QStringLiteral("holes.vol*.par2")}, QDir::Files, QDir::Name);
    QCOMPARE(volumeNames.size(), 4);  // 1, 2, 4 and 8 blocks
    // About three blocks of the first volume are overwritten before the
    // verification sees them: before the NZB is queued, since its check
    // starts at once.
    NzbFiles* nzb = queueSet(set, QStringLiteral("holes.nzb"), [](const QString& folder) {
        return damage(folder + QStringLiteral("/holes.part1.rar"), 20000, 40000);
    });
    QVERIFY(nzb);
    for (NzbFile* file : nzb->getFilesList())
        QCOMPARE(file->paused, nameOf(file).contains(QLatin1String(".vol")));

    QSignalSpy resumed(manager, &DownloadNzbManager::signalFileResumed);
    QTRY_VERIFY_WITH_TIMEOUT(!par2Spy->isEmpty(), 60000);
    QCOMPARE(par2Spy->at(0).at(0).toString(),
             QStringLiteral("Par2: need more par2 volumes to repair - holes"));
    const quint64 needed = par2Spy->at(0).at(1).toString().toULongLong();
    QVERIFY2(needed >= 3 && needed <= 4, qPrintable(par2Spy->at(0).at(1).toString()));
    // The volumes by size, with the block count of each name.
    QList<QPair<qint64, QString>> bySize;
    for (const QString& name : volumeNames)
        bySize.append({QFileInfo(set + QLatin1Char('/') + name).size(), name});
    std::sort(bySize.begin(), bySize.end());
    QCOMPARE(finishedSpy->count(), 0);

    // Smallest volumes first, until their blocks cover what is missing.
    QStringList expected;
    quint64 sum = 0;
    for (int i = 0; i < bySize.size() && sum < needed; ++i) {
        const QString& name = bySize.at(i).second;
        expected << name;
        sum += name.section(QLatin1Char('+'), 1).section(QLatin1Char('.'), 0, 0).toULongLong();
    }
    QVERIFY(sum >= needed);
    QStringList got;
    QList<NzbSegment*> head;
    for (const QList<QVariant>& args : qAsConst(resumed)) {
        NzbFile* file = args.at(0).value<NzbFile*>();
        got << nameOf(file);
        head += file->getOrderedSegments();
    }
    QCOMPARE(got, expected);
    QCOMPARE(manager->queuedSegments().mid(0, head.size()), head);
    QVERIFY(!nzb->allFilesFinished);

    // The volumes arrive: verification runs again, repairs and extraction
    // gives back the payload.
    for (const QList<QVariant>& args : qAsConst(resumed)) {
        NzbFile* file = args.at(0).value<NzbFile*>();
        QVERIFY(QFile::copy(set + QLatin1Char('/') + nameOf(file),
                            nzb->tempFolder + QLatin1Char('/') + nameOf(file)));
    }
    for (const QList<QVariant>& args : qAsConst(resumed)) {
        NzbFile* file = args.at(0).value<NzbFile*>();
        for (NzbSegment* segment : file->getOrderedSegments())
            segment->setDownloaded();
        file->setDecoded(true);
        manager->processDecodedFile(file);
    }
    QVERIFY2(waitFinished(nzb, 60000), qPrintable(texts(*par2Spy, 0).join(" | ")));
    QCOMPARE(par2Spy->last().at(0).toString(), QStringLiteral("Par2: success - holes"));
    QVERIFY(nzb->postProcessOk);
    QCOMPARE(TestFixtures::readFile(nzb->getDestinationFolder() + QStringLiteral("/holes.bin")),
             payloads.value("holes"));
}

void TestE2eChain::unrepairableSetFails()
{
    QString error;
    const QString set = makeSet(QStringLiteral("lost"), 400000, 3, 2, &error);
    QVERIFY2(!set.isEmpty(), qPrintable(error));
    // Every volume is on disk: nothing is left to fetch.
    AppConfiguration::getInstance()->setAutoSmartDownload(false);
    NzbFiles* nzb = queueSet(set, QStringLiteral("lost.nzb"), [](const QString& folder) {
        return damage(folder + QStringLiteral("/lost.part2.rar"), 1000, 120000);
    });
    AppConfiguration::getInstance()->setAutoSmartDownload(true);
    QVERIFY(nzb);
    QVERIFY2(waitFinished(nzb, 60000), qPrintable(texts(*par2Spy, 0).join(" | ")));
    QCOMPARE(texts(*par2Spy, 0),
             QStringList{"Par2: repair is not possible (No more Par2 file(s) to download) - lost"});
    QVERIFY(par2Spy->at(0).at(1).toString().toULongLong() > 0);
    QCOMPARE(unrarDoneSpy->count(), 0);
    QCOMPARE(texts(*unrarErrorSpy, 0), QStringList{"Unrar error encountered while processing files"});
    QVERIFY(!nzb->postProcessOk);
    QVERIFY(!nzb->extracted);
}

void TestE2eChain::encryptedArchive_data()
{
    QTest::addColumn<QString>("nzbName");
    QTest::addColumn<bool>("extracts");
    QTest::addColumn<QString>("told");
    QTest::newRow("no password") << "locked.nzb" << false
                                 << "Unrar error : password needed in order to extract";
    QTest::newRow("password in the NZB's name") << "locked{{s3cr3t pw}}.nzb" << true << "";
    QTest::newRow("wrong password in the NZB's name")
            << "locked{{not it}}.nzb" << false << "Unrar error encountered while processing files";
}

void TestE2eChain::encryptedArchive()
{
    QFETCH(QString, nzbName);
    QFETCH(bool, extracts);
    QFETCH(QString, told);
    manager->autoPar2 = false;
    QString error;
    const QString set = makeSet(QStringLiteral("locked"), 200000, 0, 0, &error, QStringLiteral("s3cr3t pw"));
    QVERIFY2(!set.isEmpty(), qPrintable(error));
    NzbFiles* nzb = queueSet(set, nzbName);
    QVERIFY(nzb);
    // Rows share the destination: what an earlier row placed stays.
    const auto placed = [nzb] {
        return QDir(nzb->getDestinationFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    const QStringList before = placed();
    QVERIFY(waitFinished(nzb, 60000));
    QCOMPARE(texts(*par2Spy, 0), QStringList{"Par2 parity test is disabled"});
    const QString target = nzb->getDestinationFolder() + QStringLiteral("/locked.bin");
    if (extracts) {
        QCOMPARE(unrarDoneSpy->count(), 1);
        QCOMPARE(TestFixtures::readFile(target), payloads.value("locked"));
        QVERIFY(nzb->postProcessOk);
    } else {
        QCOMPARE(texts(*unrarErrorSpy, 0), QStringList{told});
        // Nothing made with a wrong key lands beside the user's files.
        QCOMPARE(placed(), before);
        QVERIFY(!nzb->postProcessOk);
        // Nothing is lost: the volumes stay.
        QCOMPARE(QDir(nzb->tempFolder).entryList({"*.rar"}, QDir::Files).size(), 3);
    }
}

void TestE2eChain::damagedFileLeavesTheRestExtracted()
{
    manager->autoPar2 = false;
    const QString folder = work.filePath(QStringLiteral("many"));
    const QString source = work.filePath(QStringLiteral("many-src"));
    QList<QByteArray> contents;
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        contents << TestFixtures::randomBytes(30000, quint32(500 + i));
        names << QStringLiteral("f%1.dat").arg(i);
        QVERIFY(TestFiles::writeFile(source + QLatin1Char('/') + names.last(), contents.last()));
    }
    QString error;
    QVERIFY(QDir().mkpath(folder));
    QVERIFY2(TestFixtures::runRar(QStringList{"a", "-m0", "-idq", "-v100000b", folder + "/many.rar"} + names,
                                  source, &error),
             qPrintable(error));
    // f4's bytes are stored as they are: find them in the volumes and spoil some.
    bool spoiled = false;
    const QByteArray marker = contents.at(4).mid(10000, 64);
    for (const QString& volume : QDir(folder).entryList({"*.rar"}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = TestFixtures::readFile(folder + QLatin1Char('/') + volume);
        const int at = bytes.indexOf(marker);
        if (at >= 0) {
            QVERIFY(damage(folder + QLatin1Char('/') + volume, at, 64));
            spoiled = true;
        }
    }
    QVERIFY(spoiled);
    NzbFiles* nzb = queueSet(folder, QStringLiteral("many.nzb"));
    QVERIFY(nzb);
    QVERIFY(waitFinished(nzb, 60000));
    QCOMPARE(texts(*unrarErrorSpy, 0), QStringList{"Unrar error encountered while processing files"});
    QVERIFY(!nzb->postProcessOk);
    for (int i = 0; i < 10; ++i) {
        if (i == 4)
            continue;
        QCOMPARE(TestFixtures::readFile(nzb->getDestinationFolder() + QLatin1Char('/') + names.at(i)),
                 contents.at(i));
    }
    // The volumes stay for a repair by hand.
    QVERIFY(!QDir(nzb->tempFolder).entryList({"*.rar"}, QDir::Files).isEmpty());
}

void TestE2eChain::wholeRoadThroughInn()
{
    InnTestbed inn;
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    QString error;
    const QString set = makeSet(QStringLiteral("road"), 1500000, 40, 4, &error, QString(), true);
    QVERIFY2(!set.isEmpty(), qPrintable(error));
    QStringList files;
    for (const QString& name : QDir(set).entryList(QDir::Files, QDir::Name))
        files << set + QLatin1Char('/') + name;
    const QString nzbPath = work.filePath(QStringLiteral("road.nzb"));
    const int articleSize = 100000;
    QVERIFY2(inn.post(files, nzbPath, articleSize, 4), qPrintable(inn.errorText));

    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    QVERIFY2(nzb, qPrintable(error));
    QTreeWidgetItem row;
    nzb->treeItem = &row;
    // Recovery volumes wait until a repair needs them.
    QStringList paused;
    QList<NzbSegment*> dataSegments;
    for (NzbFile* file : nzb->getFilesList()) {
        if (file->paused)
            paused << nameOf(file);
        if (nameOf(file).endsWith(QLatin1String(".rar")))
            dataSegments += file->getOrderedSegments();
    }
    std::sort(paused.begin(), paused.end());
    QCOMPARE(paused, QDir(set).entryList({"road.vol*.par2"}, QDir::Files, QDir::Name));

    // Two data articles disappear from the server.
    QVERIFY(dataSegments.size() > 8);
    for (NzbSegment* segment : {dataSegments.at(3), dataSegments.at(dataSegments.size() - 4)}) {
        QString output;
        QVERIFY2(inn.cancel(segment->getMessageId(), &output), qPrintable(output));
    }

    NntpServer server = innServer(inn, 7, QStringLiteral("inn-road"), 4);
    QSignalSpy resumed(manager, &DownloadNzbManager::signalFileResumed);
    QString why;
    const bool ended = downloadToEnd(nzb, &server, &why);
    QVERIFY2(ended, qPrintable(why));

    QVERIFY2(!resumed.isEmpty(), "no recovery volume was fetched");
    // The download asks at once for a block per slice the lost articles
    // damage, so the verification needs no second round of volumes.
    const QStringList par2Texts = texts(*par2Spy, 0);
    QVERIFY2(par2Texts == QStringList{"Par2: success - road"}, qPrintable(par2Texts.join(" | ")));
    QCOMPARE(unrarDoneSpy->count(), 1);
    QVERIFY(nzb->postProcessOk);

    // The clean-up, started as the owner of signalNzbFinished starts it. A
    // file of the same pattern that this NZB did not bring stays.
    const QString destination = nzb->getDestinationFolder();
    QVERIFY(TestFiles::writeFile(destination + QStringLiteral("/other.nfo"), "not ours\n"));
    QVERIFY(QFileInfo::exists(destination + QStringLiteral("/road.nfo")));
    AppConfiguration::getInstance()->setAutoDeleteFilesExtension(QStringLiteral("*.nfo"));
    std::unique_ptr<ThreadClean> clean(workers->createCleanWorker(nzb));
    QCOMPARE(clean->extractedFiles, manager->getExtractedFiles(nzb));
    clean->start();
    QVERIFY(clean->wait(60000));
    AppConfiguration::getInstance()->setAutoDeleteFilesExtension(QString());
    QVERIFY(clean->getMoveResult());
    QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/road.bin")), payloads.value("road"));
    // Extracted volumes and the PAR2 files of a success are gone, and the
    // extracted .nfo with them; so is the working folder.
    QVERIFY(QDir(destination).entryList({"*.rar", "*.par2"}, QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(destination + QStringLiteral("/road.nfo")));
    QVERIFY(QFileInfo::exists(destination + QStringLiteral("/other.nfo")));
    QVERIFY(!QFileInfo::exists(nzb->tempFolder));

    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

// A post without PAR2 set loses an article on the server: nothing can vouch
// for the file, so the NZB ends with errors and keeps what went wrong, even
// though there was no archive to extract and no split set to join.
void TestE2eChain::holeWithoutPar2EndsWithErrors()
{
    InnTestbed inn;
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    const QString source = work.filePath(QStringLiteral("hole-src"));
    const QByteArray payload = TestFixtures::randomBytes(250000, 4242);
    QVERIFY(TestFiles::writeFile(source + QStringLiteral("/hole.bin"), payload));
    const QString nzbPath = work.filePath(QStringLiteral("hole.nzb"));
    QVERIFY2(inn.post({source + QStringLiteral("/hole.bin")}, nzbPath, 100000, 2), qPrintable(inn.errorText));

    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    QVERIFY2(nzb, qPrintable(error));
    QTreeWidgetItem row;
    nzb->treeItem = &row;
    QCOMPARE(nzb->getFilesList().size(), 1);
    NzbFile* file = nzb->getFilesList().first();
    QCOMPARE(file->getNbSegments(), 3);
    QString output;
    QVERIFY2(inn.cancel(file->getSegment(2)->getMessageId(), &output), qPrintable(output));

    NntpServer server = innServer(inn, 8, QStringLiteral("inn-hole"), 2);
    QString why;
    const bool ended = downloadToEnd(nzb, &server, &why);
    QVERIFY2(ended, qPrintable(why));

    QCOMPARE(texts(*par2Spy, 0), QStringList{"No par2 file found!"});
    QVERIFY(unrarDoneSpy->isEmpty());
    QVERIFY(nzb->isFinished());
    QVERIFY(!nzb->postProcessOk);
    QVERIFY(file->getSegment(2)->isMissing());
    QVERIFY2(nzb->getProblems().contains(QStringLiteral("hole.bin: Segment 2 is missing")),
             qPrintable(nzb->getProblems().join(" | ")));
    // What did arrive is there.
    const QByteArray got = TestFixtures::readFile(nzb->tempFolder + QStringLiteral("/hole.bin"));
    QCOMPARE(got.left(100000 * 6 / 8), payload.left(100000 * 6 / 8));

    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

// A split set posted without PAR2 loses an article of its middle part on
// the server. The set is joined all the same, but its parts stay beside the
// joined file: they are all there is to repair the set from later.
void TestE2eChain::holeInASplitSetKeepsItsParts()
{
    InnTestbed inn;
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    const QString source = work.filePath(QStringLiteral("split-src"));
    QMap<QString, QByteArray> parts;
    QStringList files;
    for (int i = 1; i <= 3; ++i) {
        const QString name = QStringLiteral("movie.bin.00%1").arg(i);
        parts.insert(name, TestFixtures::randomBytes(150000, quint32(5150 + i)));
        QVERIFY(TestFiles::writeFile(source + QLatin1Char('/') + name, parts.value(name)));
        files << source + QLatin1Char('/') + name;
    }
    const QString nzbPath = work.filePath(QStringLiteral("split.nzb"));
    QVERIFY2(inn.post(files, nzbPath, 100000, 2), qPrintable(inn.errorText));

    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    QVERIFY2(nzb, qPrintable(error));
    QTreeWidgetItem row;
    nzb->treeItem = &row;
    NzbFile* middle = nullptr;
    for (NzbFile* file : nzb->getFilesList()) {
        if (file->getSubject().contains(QStringLiteral("movie.bin.002")))
            middle = file;
    }
    QVERIFY(middle);
    QCOMPARE(middle->getNbSegments(), 2);
    QString output;
    QVERIFY2(inn.cancel(middle->getSegment(2)->getMessageId(), &output), qPrintable(output));

    NntpServer server = innServer(inn, 9, QStringLiteral("inn-split-hole"), 2);
    QSignalSpy joinSpy(manager, &DownloadNzbManager::signalUnsplitDone);
    QString why;
    const bool ended = downloadToEnd(nzb, &server, &why);
    QVERIFY2(ended, qPrintable(why));

    QCOMPARE(joinSpy.size(), 1);
    QVERIFY(!nzb->postProcessOk);
    const QString joined = (nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder) +
                           QStringLiteral("/movie.bin");
    QVERIFY2(QFileInfo::exists(joined), qPrintable(joined));
    for (auto it = parts.constBegin(); it != parts.constEnd(); ++it) {
        const QString path = nzb->tempFolder + QLatin1Char('/') + it.key();
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        if (it.key() != QLatin1String("movie.bin.002"))
            QCOMPARE(TestFixtures::readFile(path), it.value());
    }

    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

NzbFiles* TestE2eChain::postSet(InnTestbed& inn, const QString& name, QTreeWidgetItem* row, QString* error)
{
    const QString set = makeSet(name, 1200000, 10, 2, error);
    if (set.isEmpty())
        return nullptr;
    QStringList files;
    for (const QString& file : QDir(set).entryList(QDir::Files, QDir::Name))
        files << set + QLatin1Char('/') + file;
    const QString nzbPath = work.filePath(name + QStringLiteral(".nzb"));
    if (!inn.post(files, nzbPath, 100000, 4)) {
        *error = inn.errorText;
        return nullptr;
    }
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, *error, QString(), QString());
    if (nzb)
        nzb->treeItem = row;
    return nzb;
}

// The set began extracting while it downloaded; then the user turned its
// extraction off, so the stage that takes that work never comes. The job's
// end takes it away: nothing is left reading, and the folder its files stay
// in (no destination) holds no hidden copy of the volumes or of the output.
void TestE2eChain::earlyExtractionGoesWithAJobNotExtracted()
{
    InnTestbed inn;
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    QString error;
    QTreeWidgetItem row;
    NzbFiles* nzb = postSet(inn, QStringLiteral("early"), &row, &error);
    QVERIFY2(nzb, qPrintable(error));
    nzb->useDestination = false;
    nzb->unrarChosen = true;
    nzb->unrarNotToDo = false;
    const int threadsBefore = earlyExtractionThreads();
    // Turned off once the first volume was handed to the early extraction.
    const QMetaObject::Connection turnOff = connect(
            manager, &DownloadNzbManager::signalFileDecoded, manager,
            [nzb](NzbFile* file) {
                if (file->getNzbFiles() == nzb && nameOf(file) == QLatin1String("early.part1.rar"))
                    nzb->unrarNotToDo = true;
            },
            Qt::DirectConnection);

    NntpServer server = innServer(inn, 9, QStringLiteral("inn-early"), 4);
    QString why;
    const bool ended = downloadToEnd(nzb, &server, &why);
    disconnect(turnOff);
    QVERIFY2(ended, qPrintable(why));
    QVERIFY(nzb->unrarNotToDo);
    QCOMPARE(texts(*par2Spy, 0), QStringList{"Par2: success - early"});
    QVERIFY(unrarDoneSpy->isEmpty());
    // The early extraction had begun: the road under test was taken.
    QVERIFY(!earlyFolders(nzb->tempFolder).isEmpty());

    std::unique_ptr<ThreadClean> clean(workers->createCleanWorker(nzb));
    clean->start();
    QVERIFY(clean->wait(60000));
    QVERIFY(clean->getMoveResult());
    // The downloaded files stay where they are, and nothing else does.
    QVERIFY2(earlyFolders(nzb->tempFolder).isEmpty(), qPrintable(earlyFolders(nzb->tempFolder).join(" ")));
    QVERIFY(QFileInfo::exists(nzb->tempFolder + QStringLiteral("/early.part1.rar")));
    QTRY_COMPARE_WITH_TIMEOUT(earlyExtractionThreads(), threadsBefore, 15000);

    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

// A download whose set began extracting while it arrived is deleted before
// its stages: its files stay in the working folder for the user, but the
// reader ends and its hidden copies of the volumes and of the output go.
void TestE2eChain::earlyExtractionGoesWithADeletedDownload()
{
    InnTestbed inn;
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    QString error;
    QTreeWidgetItem row;
    NzbFiles* nzb = postSet(inn, QStringLiteral("gone"), &row, &error);
    QVERIFY2(nzb, qPrintable(error));
    nzb->unrarChosen = true;
    nzb->unrarNotToDo = false;
    // Its stages wait, as behind a preview: it is deleted before they come.
    nzb->previewRunning = true;
    const QString folder = nzb->tempFolder;
    const int threadsBefore = earlyExtractionThreads();

    NntpServer server = innServer(inn, 10, QStringLiteral("inn-gone"), 4);
    error.clear();
    manager->addNzbFiles(nzb, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<quint32> ids = manager->startServer(&server, false);
    // Every file in, its first stage queued and waiting.
    QTRY_VERIFY_WITH_TIMEOUT(manager->postProcessCount() > 0, 120000);
    manager->slotStopThreads(ids, 0);
    QVERIFY(!earlyFolders(folder).isEmpty());
    QVERIFY(par2Spy->isEmpty());

    nzb->previewRunning = false;
    manager->deleteNzbList({&row});
    QTRY_VERIFY_WITH_TIMEOUT(earlyFolders(folder).isEmpty(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(earlyExtractionThreads(), threadsBefore, 15000);
    // What was downloaded stays.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/gone.part1.rar")));
    QVERIFY(unrarDoneSpy->isEmpty());
    // The waiting entry of the deleted NZB goes at the next queue step.
    manager->slotNextNzbToProcess();
    QTRY_COMPARE_WITH_TIMEOUT(manager->postProcessCount(), 0, 30000);
}

QTEST_GUILESS_MAIN(TestE2eChain)
#include "tst_e2e_chain.moc"
