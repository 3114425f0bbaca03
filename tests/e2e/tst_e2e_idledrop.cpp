// A download from the INN of the "inn" fixture leaves its connections idle;
// the main thread drops them. A second NZB added afterwards must come down
// whole over new connections: each thread lets go of its shut socket before
// it connects again, with no lost connection and no retry along the way.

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
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

// Sockets of this process that are established to a port on the loopback,
// read from the kernel's tables: what the server still sees as open.
int establishedTo(quint16 port)
{
    QSet<QByteArray> ours;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // "socket:[inode]", relative: read as it is.
        char target[64];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof(target));
        const QByteArray link(target, n > 0 ? int(n) : 0);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            ours.insert(link.mid(8, link.size() - 9));
    }
    int count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();  // the heading
        while (!f.atEnd()) {
            const QList<QByteArray> fields = f.readLine().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            // rem_address is address:port in hex; state 01 is ESTABLISHED.
            const QByteArray remote = fields.at(2);
            const bool toPort = remote.mid(remote.lastIndexOf(':') + 1).toUInt(nullptr, 16) == port;
            if (toPort && fields.at(3) == "01" && ours.contains(fields.at(9)))
                ++count;
        }
    }
    return count;
}

}  // namespace

class TestE2eIdleDrop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void workAfterIdleDrop_data();
    void workAfterIdleDrop();

private:
    bool makePayload(const QString& name, int size, quint32 seed, QStringList* files);
    NzbFiles* queue(const QString& path, QTreeWidgetItem* row);

    InnTestbed inn;
    QTemporaryDir work{QStringLiteral("/tmp/gw-e2e-idledrop-XXXXXX")};
    QString firstNzb;
    QString secondNzb;
    QHash<QString, QByteArray> payload;  // file name -> content
    DownloadNzbManager* manager = nullptr;
    std::unique_ptr<EngineWorkers> workers;
    // What a case started, undone after it whatever its outcome.
    QList<quint32> ids;
    std::unique_ptr<NntpServer> server;  // read by its threads until they end
    QTreeWidgetItem firstRow;
    QTreeWidgetItem secondRow;
};

bool TestE2eIdleDrop::makePayload(const QString& name, int size, quint32 seed, QStringList* files)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (int b = 0; b < data.size(); ++b)
        data[b] = char(generator.generate() & 0xff);
    const QString path = work.filePath("payload/" + name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    payload.insert(name, data);
    files->append(path);
    return true;
}

void TestE2eIdleDrop::initTestCase()
{
    QVERIFY2(inn.load(), qPrintable(inn.errorText));
    QVERIFY(inn.trustCa());
    QVERIFY(work.isValid());
    QDir(work.path()).mkpath("program");
    QDir(work.path()).mkpath("payload");
    qputenv("GRAVELWICK_PROGRAM_DIR", work.filePath("program").toUtf8());
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setAutoSmartDownload(false);
    config->setSocketTimeToReconnect(1);

    // Enough articles that every connection takes some of each NZB.
    const int articleSize = 40000;
    QStringList first;
    QVERIFY(makePayload("idle-first.bin", 12 * articleSize + 777, 71, &first));
    QStringList second;
    QVERIFY(makePayload("idle-second-a.bin", 13 * articleSize + 3, 72, &second));
    QVERIFY(makePayload("idle-second-b.bin", 2 * articleSize, 73, &second));
    firstNzb = work.filePath("first.nzb");
    secondNzb = work.filePath("second.nzb");
    QVERIFY2(inn.post(first, firstNzb, articleSize, 2), qPrintable(inn.errorText));
    QVERIFY2(inn.post(second, secondNzb, articleSize, 2), qPrintable(inn.errorText));

    manager = startE2eManager(work, &workers);
}

void TestE2eIdleDrop::cleanupTestCase()
{
    // Shuts the manager down and deletes the workers that ended.
    workers.reset();
}

void TestE2eIdleDrop::cleanup()
{
    ThreadNntp::setIdleDisconnectAfter(9999);
    if (!ids.isEmpty()) {
        manager->slotStopThreads(ids, 0);
        QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
        ids.clear();
    }
    server.reset();
    manager->deleteNzbList({&firstRow, &secondRow});
}

NzbFiles* TestE2eIdleDrop::queue(const QString& path, QTreeWidgetItem* row)
{
    QString error;
    NzbFiles* nzb = manager->createNzbFiles(path, error, QString(), QString());
    if (!nzb)
        return nullptr;
    nzb->decodeInMemory = true;
    nzb->treeItem = row;
    manager->addNzbFiles(nzb, error);
    return error.isEmpty() ? nzb : nullptr;
}

void TestE2eIdleDrop::workAfterIdleDrop_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("tls") << true;
}

void TestE2eIdleDrop::workAfterIdleDrop()
{
    QFETCH(bool, tls);
    ThreadNntp::setIdleDisconnectAfter(1000);
    const int connections = 3;

    server.reset(new NntpServer);
    server->id = 1;
    server->nickname = QStringLiteral("inn-idle-") + QString::fromLatin1(QTest::currentDataTag());
    server->serverAddress = QStringLiteral("127.0.0.1");
    server->serverNbConnections = quint32(connections);
    server->serverPort = tls ? inn.tlsPort : inn.port;
    server->isSsl = tls;

    QSignalSpy decoded(manager, &DownloadNzbManager::signalFileDecoded);
    QSignalSpy ok(manager, &DownloadNzbManager::signalSegmentDownloadOK);
    QSignalSpy lost(manager, &DownloadNzbManager::signalSegmentErrorConnect);
    QSignalSpy failed(manager, &DownloadNzbManager::signalSegmentDownloadException);
    QSignalSpy missing(manager, &DownloadNzbManager::signalSegmentIsMissing);
    QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
    QSignalSpy drops(manager, &DownloadNzbManager::signalDisconnect);
    // While articles arrive the connections are open: the count below sees them.
    int mostOpen = 0;
    const QMetaObject::Connection sample =
            connect(manager, &DownloadNzbManager::signalSegmentDownloadOK, this,
                    [&] { mostOpen = qMax(mostOpen, establishedTo(server->serverPort)); });
    const auto unsample = qScopeGuard([&] { disconnect(sample); });

    NzbFiles* first = queue(firstNzb, &firstRow);
    QVERIFY(first);
    ids = manager->startServer(server.get(), false);
    QCOMPARE(ids.size(), connections);
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 1 || !lost.isEmpty() || !failed.isEmpty(),
                              "the first NZB did not finish", 60000);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.value(0).value(2).toString()));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
    QVERIFY(mostOpen > 0);

    // The connections are dropped while their threads sleep idle: the
    // server sees every one closed, and the drops came from the main thread.
    QTRY_VERIFY_WITH_TIMEOUT(establishedTo(server->serverPort) == 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!drops.isEmpty(), 10000);
    for (const QList<QVariant>& d : qAsConst(drops))
        QVERIFY(ids.contains(d.at(0).toUInt()));

    // Work again: the threads connect anew and fetch it all, nothing lost.
    ok.clear();
    decoded.clear();
    mostOpen = 0;
    NzbFiles* second = queue(secondNzb, &secondRow);
    QVERIFY(second);
    QTRY_VERIFY2_WITH_TIMEOUT(finished.count() == 2 || !lost.isEmpty() || !failed.isEmpty(),
                              "the second NZB did not finish", 60000);
    QVERIFY2(lost.isEmpty(), qPrintable(lost.value(0).value(2).toString()));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
    QVERIFY(missing.isEmpty());
    int segments = 0;
    for (NzbFile* file : second->getFilesList())
        segments += file->getNbSegments();
    QCOMPARE(ok.count(), segments);
    QCOMPARE(decoded.count(), second->getFilesList().size());
    // Every old connection was closed: these are new ones.
    QVERIFY(mostOpen > 0);

    for (const QString& name : {QStringLiteral("idle-second-a.bin"), QStringLiteral("idle-second-b.bin")}) {
        QFile f(QDir(second->tempFolder).filePath(name));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        const QByteArray got = f.readAll();
        QCOMPARE(got.size(), payload.value(name).size());
        QVERIFY2(got == payload.value(name), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestE2eIdleDrop)
#include "tst_e2e_idledrop.moc"
