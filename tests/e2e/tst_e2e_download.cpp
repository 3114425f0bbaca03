// Posts a few files as multi-part yEnc articles to the INN of the "inn"
// fixture, builds the NZB through the download manager and downloads it over
// several connections with the real decoders; every file must come back byte
// for byte, over plain TCP, over TLS and with a login, decoding in memory or
// from raw article files.

#include "E2eManager.h"
#include "InnTestbed.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ThreadNntp.h"
#include "postprocess/EngineWorkers.h"

#include "RowStandIn.h"
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestE2eDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void download_data();
    void download();
    void loginWantedCostsNoArticle();

private:
    InnTestbed inn;
    QTemporaryDir work{QStringLiteral("/tmp/gw-e2e-download-XXXXXX")};
    QString nzbPath;
    QHash<QString, QByteArray> payload;  // file name -> content
    DownloadNzbManager* manager = nullptr;
    std::unique_ptr<EngineWorkers> workers;
};

void TestE2eDownload::initTestCase()
{
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    QVERIFY(inn.trustCa());
    QVERIFY(work.isValid());
    QDir(work.path()).mkpath("program");
    qputenv("GRAVELWICK_PROGRAM_DIR", work.filePath("program").toUtf8());
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setAutoSmartDownload(false);
    config->setSocketTimeToReconnect(1);

    // Sizes around the article size: a single short article, an exact
    // multiple, and several parts with a short last one.
    const int articleSize = 64000;
    const QList<int> sizes{1000, 2 * articleSize, 5 * articleSize + 12345, 0x30000 + 1};
    QStringList files;
    QDir(work.path()).mkpath("payload");
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray data(sizes.at(i), Qt::Uninitialized);
        QRandomGenerator generator(quint32(1000 + i));
        for (int b = 0; b < data.size(); ++b)
            data[b] = char(generator.generate() & 0xff);
        // Bytes that yEnc escapes, and a run of dots and line ends.
        data.replace(0, qMin(8, data.size()), QByteArray("=\r\n.\0\t. ", 8).left(qMin(8, data.size())));
        const QString name = QStringLiteral("e2e-file%1.bin").arg(i);
        const QString path = work.filePath("payload/" + name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
        f.close();
        payload.insert(name, data);
        files.append(path);
    }
    nzbPath = work.filePath("e2e.nzb");
    QVERIFY2(inn.post(files, nzbPath, articleSize, 4), qPrintable(inn.errorText));

    manager = startE2eManager(work, &workers);
}

void TestE2eDownload::cleanupTestCase()
{
    // Shuts the manager down and deletes the workers that ended.
    workers.reset();
}

void TestE2eDownload::download_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<int>("connections");
    QTest::newRow("plain, in memory") << "plain" << true << 4;
    QTest::newRow("plain, raw files") << "plain" << false << 6;
    QTest::newRow("tls, in memory") << "tls" << true << 4;
    QTest::newRow("login, in memory") << "auth" << true << 4;
    QTest::newRow("login, raw files") << "auth" << false << 4;
}

void TestE2eDownload::download()
{
    QFETCH(QString, kind);
    QFETCH(bool, inMemory);
    QFETCH(int, connections);

    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(nzb->getNbFiles(), qint64(payload.size()));
    nzb->decodeInMemory = inMemory;
    QTreeWidgetItem row;
    nzb->treeItem = &row;

    NntpServer server;
    server.id = 1;
    server.nickname = QStringLiteral("inn-") + QString::fromLatin1(QTest::currentDataTag());
    server.serverAddress = QStringLiteral("127.0.0.1");
    server.serverNbConnections = quint32(connections);
    server.serverPort = kind == "tls" ? inn.tlsPort : kind == "auth" ? inn.authPort : inn.port;
    server.isSsl = kind == "tls";
    if (kind == "auth") {
        server.login = inn.user;
        server.password = inn.password;
    }

    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    manager->addNzbFiles(nzb, error);
    QVERIFY(error.isEmpty());
    const QList<quint32> ids = manager->startServer(&server, false);
    QCOMPARE(ids.size(), connections);

    QTRY_VERIFY2_WITH_TIMEOUT(decoded.count() == payload.size() || !connectErrors.isEmpty(),
                              "the files were not all decoded", 60000);
    QVERIFY2(connectErrors.isEmpty(), qPrintable(connectErrors.value(0).value(2).toString()));
    int segments = 0;
    for (NzbFile* file : nzb->getFilesList())
        segments += file->getNbSegments();
    QCOMPARE(ok.count(), segments);
    // No stage is switched on: the NZB ends once its last file is decoded.
    QTRY_COMPARE(finished.count(), 1);

    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        QFile f(QDir(nzb->tempFolder).filePath(it.key()));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        const QByteArray got = f.readAll();
        QCOMPARE(got.size(), it.value().size());
        QVERIFY2(got == it.value(), qPrintable(it.key()));
    }
    manager->slotStopThreads(ids, 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

// The login port reached without a login lets the connection in and
// refuses the articles: none of them is counted failed, and once the login
// is given every file comes whole.
void TestE2eDownload::loginWantedCostsNoArticle()
{
    ThreadNntp::setConnectRetryWaits(100, 400);
    const auto waits = qScopeGuard([] { ThreadNntp::setConnectRetryWaits(5000, 5 * 60 * 1000); });
    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    QVERIFY2(nzb, qPrintable(error));
    nzb->decodeInMemory = false;
    QTreeWidgetItem row;
    nzb->treeItem = &row;

    NntpServer server;
    server.id = 1;
    server.nickname = QStringLiteral("inn-nologin");
    server.serverAddress = QStringLiteral("127.0.0.1");
    server.serverNbConnections = 2;
    server.serverPort = inn.authPort;

    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    QSignalSpy connectErrors(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy exceptions(manager, &DownloadNzbManager::signalSegmentDownloadException);
    manager->addNzbFiles(nzb, error);
    QVERIFY(error.isEmpty());
    QList<quint32> ids = manager->startServer(&server, false);
    // Refused more often than an article has attempts.
    QTRY_VERIFY_WITH_TIMEOUT(connectErrors.count() >= 12, 30000);
    QCOMPARE(exceptions.count(), 0);
    QVERIFY2(connectErrors.last().at(2).toString().startsWith(QLatin1String("480")),
             qPrintable(connectErrors.last().at(2).toString()));
    for (NzbFile* file : nzb->getFilesList())
        for (NzbSegment* segment : file->getOrderedSegments()) {
            QVERIFY(!segment->isFailed() && !segment->isMissing() && !segment->isDownloaded());
            QCOMPARE(segment->retryCount, 0);
        }
    manager->slotStopThreads(ids, 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);

    server.login = inn.user;
    server.password = inn.password;
    ids = manager->startServer(&server, false);
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), payload.size(), 60000);
    for (auto it = payload.constBegin(); it != payload.constEnd(); ++it) {
        QFile f(QDir(nzb->tempFolder).filePath(it.key()));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        QVERIFY2(f.readAll() == it.value(), qPrintable(it.key()));
    }
    manager->slotStopThreads(ids, 0);
    QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
    manager->deleteNzbList({&row});
}

QTEST_GUILESS_MAIN(TestE2eDownload)
#include "tst_e2e_download.moc"
