// The download manager on a full disk. A raw article that cannot be written
// to a full cache pauses every connection and is fetched again after Play,
// said once, never retried in a loop nor marked failed. A file the decoders
// could not write waits, and no other file is decoded, until Play.
#include "FakeNntpServer.h"
#include "GatedWrite.h"
#include "RawArticle.h"
#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/ReservationGuard.h"
#include "engine/SafeNames.h"

#include "RowStandIn.h"
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// What a download on the manager says, and the loopback server it runs on.
struct WatchedDownload
{
    explicit WatchedDownload(DownloadNzbManager* manager)
        : noSpace(manager, &DownloadNzbManager::signalNoSpace),
          ok(manager, &DownloadNzbManager::signalSegmentDownloadOK),
          failed(manager, &DownloadNzbManager::signalSegmentDownloadException),
          missing(manager, &DownloadNzbManager::signalSegmentIsMissing)
    {}

    // Queues the NZB and starts two connections to the fake server; an
    // error text when either fails.
    QString start(DownloadNzbManager* manager, NzbFiles* nzb, int id, const char* nickname, quint16 port)
    {
        QString error;
        manager->addNzbFiles(nzb, error);
        if (!error.isEmpty())
            return error;
        server = std::make_unique<NntpServer>();
        server->id = id;
        server->nickname = QString::fromLatin1(nickname);
        server->serverAddress = QStringLiteral("127.0.0.1");
        server->serverPort = port;
        server->serverNbConnections = 2;
        server->isActive = true;
        const int started = manager->startServer(server.get(), false).size();
        return started == 2 ? QString() : QStringLiteral("%1 connection(s) started, not 2").arg(started);
    }

    QSignalSpy noSpace;
    QSignalSpy ok;
    QSignalSpy failed;
    QSignalSpy missing;
    std::unique_ptr<NntpServer> server;
};
}  // namespace

class TestManagerFullDisk : public QObject
{
    Q_OBJECT

    DownloadNzbManager* manager = nullptr;
    QTemporaryDir programDir;

    // An NZB of files * segments articles, each of about 2 KB, put on fake.
    NzbFiles* makeNzb(const QString& name, int files, int segments, FakeNntpServer* fake,
                      QHash<NzbSegment*, QByteArray>* bodies)
    {
        auto* nzb = new NzbFiles;
        nzb->title = name;
        for (int f = 0; f < files; ++f) {
            auto* file = new NzbFile;
            file->setSubject(QStringLiteral("%1 \"%1.f%2.bin\" yEnc").arg(name).arg(f));
            for (int s = 1; s <= segments; ++s) {
                auto* segment = new NzbSegment;
                const QByteArray id = QStringLiteral("%1.f%2.s%3@test").arg(name).arg(f).arg(s).toLatin1();
                QByteArray body;
                for (int l = 0; l < 16; ++l)
                    body += QByteArray(120, char('a' + (f + s + l) % 26)) + "\r\n";
                segment->setMessageId(QString::fromLatin1(id));
                segment->setNumber(QString::number(s));
                segment->setBytes(QString::number(body.size()));
                file->addSegment(segment);
                if (fake)
                    fake->addArticle(id, body);
                if (bodies)
                    bodies->insert(segment, body);
            }
            nzb->addFile(file);
        }
        nzb->computeSizes();
        return nzb;
    }

    void dropAll()
    {
        manager->stopAllThreads();
        manager->slotStopThreads(QList<quint32>(), -1);
        manager->setAllThreadsPaused(false);
        QList<QTreeWidgetItem*> rows;
        for (NzbFiles* nzb : manager->getNzbList())
            rows.append(nzb->treeItem);
        manager->deleteNzbList(rows);
        while (NzbFile* taken = manager->takeNextFileToDecode())
            manager->fileDecodeEnded(taken);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setSocketTimeToReconnect(0);
        config->setAutoSmartDownload(false);
        config->setMaxRetriesDownloadSegment(5);
        // The guard's least minimum: the small file systems here hold a few MiB.
        config->setAutoMiniDiskSpaceAvailable(1);
        manager = DownloadNzbManager::getInstance();
        manager->socketTimeout = 3000;
    }

    void cleanup() { dropAll(); }

    // A cache that cannot take the raw articles: full to the byte, or its
    // folder replaced by a file behind the program's back. Decoding in
    // memory keeps them there too when they must be decoded in order (here
    // articles without encoding, several to a file).
    void fullCacheIsAPause_data()
    {
        QTest::addColumn<bool>("folderIsAFile");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("full tmpfs") << false << "No space left on device" << false;
        QTest::newRow("cache folder replaced by a file") << true << "Not a directory" << false;
        QTest::newRow("full tmpfs, decoding in memory") << false << "No space left on device" << true;
        QTest::newRow("cache folder replaced by a file, decoding in memory")
                << true << "Not a directory" << true;
    }
    void fullCacheIsAPause()
    {
        QFETCH(bool, folderIsAFile);
        QFETCH(QString, reason);
        QFETCH(bool, inMemory);
        SmallFileSystem disk(256 * 1024);
        QTemporaryDir plainDir;
        if (!folderIsAFile && !disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString cache = folderIsAFile ? plainDir.filePath("cache") : disk.path();
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        QHash<NzbSegment*, QByteArray> bodies;
        NzbFiles* nzb = makeNzb("full", 2, 3, &fake, &bodies);
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(cache, 0);
        nzb->tempFolder = folderIsAFile ? plainDir.filePath("work") : disk.filePath("work");
        nzb->decodeInMemory = inMemory;
        if (folderIsAFile) {
            QFile blocker(cache);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        } else {
            // The raw article folder is there; the disk has not a byte left.
            for (NzbFile* file : nzb->files)
                QVERIFY(QDir().mkpath(file->getOrderedSegments().first()->getTempFolder()));
            QVERIFY(disk.fill());
        }

        WatchedDownload run(manager);
        QSignalSpy createFailed(manager, &DownloadNzbManager::signalSegmentFailedToCreateFile);
        const QString started = run.start(manager, nzb, 1, "full", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 10000);
        QCOMPARE(run.noSpace.first().at(0).value<NzbFiles*>(), nzb);
        const QString text = run.noSpace.first().at(2).toString();
        QVERIFY2(text.contains(cache) && text.contains(reason) && text.contains("Downloads are paused"),
                 qPrintable(text));
        QVERIFY2(text.startsWith(QStringLiteral("%1 %2").arg(
                         text.contains("Not enough") ? "Not enough space in" : "Cannot write in", cache)),
                 qPrintable(text));
        QVERIFY(run.noSpace.first().at(1).toString().startsWith(cache));
        // Only a full disk is said to lack space.
        QCOMPARE(text.contains("Not enough space"), !folderIsAFile);
        // Paused, not retrying: each request already sent when the pause
        // came fails once as its reply is read (a connection waits a moment
        // after each failure, so several in flight take a while), then
        // nothing is asked again and nothing more fails.
        QVERIFY(createFailed.count() >= 1);
        const auto asked = [&fake] {
            int n = 0;
            for (const QByteArray& command : fake.commands())
                n += command.startsWith("BODY ") ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(createFailed.count(), asked(), 30000);
        const int settled = createFailed.count();
        QVERIFY(settled <= bodies.size());
        QTest::qWait(1500);
        QCOMPARE(asked(), settled);
        QCOMPARE(createFailed.count(), settled);
        QVERIFY(!createFailed.first().at(1).toString().isEmpty());
        QCOMPARE(run.noSpace.count(), 1);
        QCOMPARE(run.ok.count(), 0);
        QCOMPARE(run.failed.count() + run.missing.count(), 0);
        QCOMPARE(manager->queuedSegments().size() + manager->inProgressCount(), 6);
        for (NzbSegment* s : bodies.keys())
            QVERIFY(!s->isFailed() && !s->isMissing());

        // Room again (or the folder back), then Play: every article arrives whole.
        if (folderIsAFile) {
            QVERIFY(QFile::remove(cache));
            for (NzbFile* file : nzb->files)
                QVERIFY(QDir().mkpath(file->getOrderedSegments().first()->getTempFolder()));
        } else {
            QVERIFY(disk.grow(4 * 1024 * 1024));
        }
        manager->setAllThreadsPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.ok.count(), 6, 20000);
        // Kept for the file decoder under their own name when decoding in memory.
        for (auto it = bodies.constBegin(); it != bodies.constEnd(); ++it)
            QCOMPARE(readRawArticle(it.key()->getTempFilePath() + (inMemory ? ".inorder" : "")), it.value());
        QCOMPARE(run.noSpace.count(), 1);
        manager->stopAllThreads();
    }

    void failedWriteGoesBackPaused_data()
    {
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("raw articles") << false;
        QTest::newRow("decoding in memory") << true;
    }
    // A segment whose article could not be written goes back to the queue
    // only once every connection is paused: a connection taking its next
    // batch in between would fetch it again, paused or not.
    void failedWriteGoesBackPaused()
    {
        QFETCH(bool, inMemory);
        QTemporaryDir plainDir;
        QVERIFY(plainDir.isValid());
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        NzbFiles* nzb = makeNzb("back", 2, 3, &fake, nullptr);
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        const QString cache = plainDir.filePath("cache");
        nzb->setTempPaths(cache, 0);
        nzb->tempFolder = plainDir.filePath("work");
        nzb->decodeInMemory = inMemory;
        QFile blocker(cache);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QList<bool> queuedWhileRunning;
        QList<NzbSegment*> reported;
        QMetaObject::Connection watch = connect(
                manager, &DownloadNzbManager::signalSegmentFailedToCreateFile, this,
                [&](NzbSegment* segment, QString) {
                    reported.append(segment);
                    queuedWhileRunning.append(manager->queuedSegments().contains(segment) &&
                                              !manager->allThreadsPaused());
                },
                Qt::DirectConnection);
        auto unwatch = qScopeGuard([&] { disconnect(watch); });
        WatchedDownload run(manager);
        const QString started = run.start(manager, nzb, 1, "back", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!reported.isEmpty(), 5000);
        QVERIFY(manager->allThreadsPaused());
        QTest::qWait(300);
        QVERIFY(!queuedWhileRunning.contains(true));
        // Each went back once, and every segment is there to be fetched again.
        QCOMPARE(QSet<NzbSegment*>(reported.begin(), reported.end()).size(), reported.size());
        QCOMPARE(manager->queuedSegments().size() + manager->inProgressCount(), 6);
        manager->stopAllThreads();
    }

    // Articles decoded in memory into a full working folder: given back and
    // fetched again after Play, never marked failed for lack of space (the
    // guard refuses their files' reservations before a write can fail).
    void fullWorkingFolderInMemoryIsAPause()
    {
        SmallFileSystem disk(256 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QTemporaryDir cache;
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        QHash<NzbSegment*, QByteArray> bodies;
        NzbFiles* nzb = makeNzb("mem", 3, 1, nullptr, &bodies);
        // Encoded as posts are, so the parts decode in memory.
        QHash<NzbSegment*, QString> names;
        for (auto it = bodies.constBegin(); it != bodies.constEnd(); ++it) {
            names.insert(it.key(), SafeNames::subjectName(it.key()->getNzbFile()->getSubject()));
            fake.addArticle(it.key()->getMessageId().toLatin1(),
                            YencEncoder::singlePart(it.value(), names.value(it.key())));
        }
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(cache.path(), 0);
        nzb->tempFolder = disk.filePath("work");
        nzb->decodeInMemory = true;
        QVERIFY(QDir().mkpath(nzb->tempFolder));
        QVERIFY(disk.fill());

        WatchedDownload run(manager);
        const QString started = run.start(manager, nzb, 2, "mem", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 10000);
        const QString text = run.noSpace.first().at(2).toString();
        QVERIFY2(text.contains(nzb->tempFolder) && text.contains("Downloads are paused"), qPrintable(text));
        QTest::qWait(1500);
        QCOMPARE(run.failed.count() + run.missing.count(), 0);
        for (NzbSegment* s : bodies.keys())
            QVERIFY(!s->isFailed() && !s->isMissing() && !s->isDownloaded());
        QCOMPARE(manager->queuedSegments().size() + manager->inProgressCount(), 3);

        QVERIFY(disk.grow(4 * 1024 * 1024));
        manager->setAllThreadsPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.ok.count(), 3, 20000);
        for (NzbSegment* s : bodies.keys()) {
            QVERIFY(s->isDownloaded() && !s->isFailed());
            QCOMPARE(TestFiles::readFile(nzb->tempFolder + "/" + names.value(s)), bodies.value(s));
        }
        QCOMPARE(run.noSpace.count(), 1);
        manager->stopAllThreads();
    }

    // A part decoded in memory whose write fails for another reason than
    // space (an I/O error) after some of it was written: the article is
    // given back and the downloads paused with the folder and the error,
    // never counted failed; after Play it is fetched again and the file is
    // whole. Pieces of a large part fail on their way, a small part's one
    // write fails at its end; an article without encoding is written in
    // one piece once it has all come.
    void failedWriteInMemoryIsAPause_data()
    {
        QTest::addColumn<int>("partBytes");
        QTest::addColumn<int>("files");
        QTest::addColumn<qint64>("failFrom");
        QTest::addColumn<bool>("plain");  // posted without encoding
        QTest::newRow("mid-part, after 300 KB were written") << 900000 << 1 << qint64(300000) << false;
        QTest::newRow("the part's last write") << 900000 << 1 << qint64(899000) << false;
        QTest::newRow("small parts written at their end") << 2000 << 3 << qint64(0) << false;
        QTest::newRow("plain articles written in one piece") << 3000 << 2 << qint64(0) << true;
    }
    void failedWriteInMemoryIsAPause()
    {
        QFETCH(int, partBytes);
        QFETCH(int, files);
        QFETCH(qint64, failFrom);
        QFETCH(bool, plain);
        QTemporaryDir cache;
        QTemporaryDir work;
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        auto* nzb = new NzbFiles;
        nzb->title = QStringLiteral("eio");
        QHash<NzbSegment*, QByteArray> bodies;
        QRandomGenerator rng(quint32(partBytes + files));
        for (int f = 0; f < files; ++f) {
            auto* file = new NzbFile;
            const QString name = QStringLiteral("eio.f%1.bin").arg(f);
            file->setSubject(QStringLiteral("eio \"%1\" yEnc").arg(name));
            auto* segment = new NzbSegment;
            const QByteArray id = QStringLiteral("eio.f%1@test").arg(f).toLatin1();
            QByteArray body(partBytes, Qt::Uninitialized);
            for (char& c : body)
                c = char(rng.bounded(256));
            if (plain) {
                // Text lines: the body as it comes is the file.
                body.clear();
                while (body.size() < partBytes)
                    body += QByteArray::number(rng.generate64(), 36) + " plain text line\r\n";
            }
            const QByteArray article = plain ? body : YencEncoder::singlePart(body, name);
            segment->setMessageId(QString::fromLatin1(id));
            segment->setNumber(QStringLiteral("1"));
            segment->setBytes(QString::number(article.size()));
            file->addSegment(segment);
            fake.addArticle(id, article);
            bodies.insert(segment, body);
            nzb->addFile(file);
        }
        nzb->computeSizes();
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(cache.path(), 0);
        nzb->tempFolder = work.filePath("eio");
        nzb->decodeInMemory = true;
        QVERIFY(QDir().mkpath(nzb->tempFolder));

        GatedWrite gate;
        gate.failRange(failFrom, qint64(1) << 40, EIO);
        OutputFileWriter::setWriteFunctionForTests(gate.function());
        auto restore = qScopeGuard([] { OutputFileWriter::setWriteFunctionForTests({}); });

        WatchedDownload run(manager);
        const QString started = run.start(manager, nzb, 3, "eio", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 10000);
        const QString text = run.noSpace.first().at(2).toString();
        QVERIFY2(text.contains(nzb->tempFolder) && text.contains("Input/output error") &&
                         text.contains("Downloads are paused") && !text.contains("Not enough space"),
                 qPrintable(text));
        QVERIFY(!gate.calls().isEmpty() || failFrom == 0);
        QTest::qWait(1000);
        QCOMPARE(run.failed.count() + run.missing.count(), 0);
        for (NzbSegment* s : bodies.keys())
            QVERIFY(!s->isFailed() && !s->isMissing() && !s->isDownloaded());
        QCOMPARE(manager->queuedSegments().size() + manager->inProgressCount(), files);

        // The disk works again: Play fetches them again, and the files are whole.
        gate.failRange(0, 0, 0);
        manager->setAllThreadsPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.ok.count(), files, 20000);
        for (NzbSegment* s : bodies.keys()) {
            // An article without encoding is told as having nothing to decode.
            QVERIFY(plain || (s->isDownloaded() && !s->isFailed()));
            const QString name = SafeNames::subjectName(s->getNzbFile()->getSubject());
            QVERIFY(TestFiles::readFile(nzb->tempFolder + "/" + name) == bodies.value(s));
        }
        QCOMPARE(run.noSpace.count(), 1);
        manager->stopAllThreads();
    }

    // A new output file sets its whole size aside at once: when that would
    // leave less than the configured minimum free on the working folder's
    // file system, the file is not created and the downloads pause with
    // the guard's message (its minimum, the folder) before the disk goes
    // under the minimum; after Play, with room again, it comes whole.
    void reservationBelowMinimumIsAPause_data()
    {
        QTest::addColumn<int>("diskMiB");
        QTest::addColumn<int>("minimumMiB");
        QTest::addColumn<QList<int>>("fileKiB");
        // 6 MiB free, 2 kept: the first file's 2.5 MiB fit, the second's no longer.
        QTest::newRow("two files opened together") << 6 << 2 << QList<int>{2560, 2560};
        QTest::newRow("one file larger than the room above the minimum") << 6 << 3 << QList<int>{4096};
    }
    void reservationBelowMinimumIsAPause()
    {
        QFETCH(int, diskMiB);
        QFETCH(int, minimumMiB);
        QFETCH(QList<int>, fileKiB);
        SmallFileSystem disk(qint64(diskMiB) * 1024 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        AppConfiguration* config = AppConfiguration::getInstance();
        const quint32 previousMinimum = config->getAutoMiniDiskSpaceAvailable();
        config->setAutoMiniDiskSpaceAvailable(quint32(minimumMiB));
        auto restore = qScopeGuard([&] { config->setAutoMiniDiskSpaceAvailable(previousMinimum); });
        QTemporaryDir cache;
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        auto* nzb = new NzbFiles;
        nzb->title = QStringLiteral("reserve");
        QHash<QString, QByteArray> contents;
        QRandomGenerator rng(quint32(minimumMiB * 100 + fileKiB.size()));
        for (int f = 0; f < fileKiB.size(); ++f) {
            const QString name = QStringLiteral("reserve.f%1.bin").arg(f);
            QByteArray body(fileKiB.at(f) * 1024, Qt::Uninitialized);
            for (char& c : body)
                c = char(rng.bounded(256));
            auto* file = new NzbFile;
            file->setSubject(QStringLiteral("reserve \"%1\" yEnc").arg(name));
            auto* segment = new NzbSegment;
            const QByteArray id = QStringLiteral("reserve.f%1@test").arg(f).toLatin1();
            const QByteArray article = YencEncoder::singlePart(body, name);
            segment->setMessageId(QString::fromLatin1(id));
            segment->setNumber(QStringLiteral("1"));
            segment->setBytes(QString::number(article.size()));
            file->addSegment(segment);
            fake.addArticle(id, article);
            contents.insert(name, body);
            nzb->addFile(file);
        }
        nzb->computeSizes();
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(cache.path(), 0);
        nzb->tempFolder = disk.filePath("work");
        nzb->decodeInMemory = true;
        QVERIFY(QDir().mkpath(nzb->tempFolder));

        WatchedDownload run(manager);
        const QString started = run.start(manager, nzb, 4, "reserve", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 10000);
        QCOMPARE(run.noSpace.first().at(0).value<NzbFiles*>(), nzb);
        QCOMPARE(run.noSpace.first().at(1).toString(), nzb->tempFolder);
        QCOMPARE(run.noSpace.first().at(2).toString(),
                 QStringLiteral(
                         "Download Folder (%1) is running out of space (A minimum of %2 MiB is needed) - "
                         "Downloads are paused")
                         .arg(nzb->tempFolder)
                         .arg(minimumMiB));
        // What was let in finishes; the refused file was never made, and the
        // disk kept its minimum.
        QTest::qWait(1000);
        const int done = run.ok.count();
        QCOMPARE(done, fileKiB.size() - 1);
        int absent = 0;
        for (const QString& name : contents.keys())
            absent += QFileInfo::exists(nzb->tempFolder + "/" + name) ? 0 : 1;
        QCOMPARE(absent, 1);
        QVERIFY2(disk.freeBytes() >= qint64(minimumMiB) * 1024 * 1024,
                 qPrintable(QString::number(disk.freeBytes())));
        QCOMPARE(run.failed.count() + run.missing.count(), 0);

        QVERIFY(disk.grow(qint64(diskMiB + 8) * 1024 * 1024));
        manager->setAllThreadsPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.ok.count(), fileKiB.size(), 20000);
        for (auto it = contents.constBegin(); it != contents.constEnd(); ++it)
            QVERIFY2(TestFiles::readFile(nzb->tempFolder + "/" + it.key()) == it.value(),
                     qPrintable(it.key()));
        QCOMPARE(run.noSpace.count(), 1);
        QCOMPARE(run.failed.count() + run.missing.count(), 0);
        manager->stopAllThreads();
    }

    // A new NZB whose first queue record the disk refused is not downloaded
    // (a kill would lose it): it waits, said as a full disk is, and is
    // downloaded once Play has its record written.
    void unwrittenRecordHoldsTheNzb()
    {
        SmallFileSystem disk(256 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QTemporaryDir work;
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        QHash<NzbSegment*, QByteArray> bodies;
        NzbFiles* nzb = makeNzb("unrecorded", 1, 3, &fake, &bodies);
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(work.filePath("cache"), 0);
        nzb->tempFolder = work.filePath("work");
        NzbConfiguration* store = NzbConfiguration::getInstance();
        store->setNzbFolder(disk.path());
        auto restore = qScopeGuard([store, nzb] {
            store->removeNzb(nzb);
            store->flushWrites();
            store->setNzbFolder(QString());
        });
        // Handed over (command line, second instance, watched folder): the
        // file goes once the record is on disk, and only then.
        const QString handed = work.filePath("handed.nzb");
        {
            QFile file(handed);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("<nzb/>"), qint64(6));
        }
        QVERIFY(disk.fill());
        QVERIFY(store->addNzbLater(nzb));
        store->removeAfterWrites({handed}, store->recordOwner(nzb));

        WatchedDownload run(manager);
        const QString started = run.start(manager, nzb, 7, "unrecorded", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const auto asked = [&fake] {
            int n = 0;
            for (const QByteArray& command : fake.commands())
                n += command.startsWith("BODY ") ? 1 : 0;
            return n;
        };
        const auto checkTold = [&](int times) {
            QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), times, 10000);
            QCOMPARE(run.noSpace.last().at(0).value<NzbFiles*>(), nzb);
            QCOMPARE(run.noSpace.last().at(1).toString(), disk.path());
            const QString text = run.noSpace.last().at(2).toString();
            QVERIFY2(text.contains("queue record") && text.contains(nzb->title) &&
                             text.contains(QString::fromLocal8Bit(strerror(ENOSPC))) &&
                             text.contains("Downloads are paused"),
                     qPrintable(text));
            // The connections had every chance to take an article.
            QTest::qWait(1000);
            QCOMPARE(asked(), 0);
            QCOMPARE(run.ok.count(), 0);
            QVERIFY(QDir(disk.path()).entryList({"Nzb_*"}, QDir::Files).isEmpty());
            QVERIFY(QFile::exists(handed));
        };
        checkTold(1);
        if (QTest::currentTestFailed())
            return;
        // Play while the disk is still full: written again, refused again, said again.
        manager->setAllThreadsPaused(false);
        checkTold(2);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(disk.grow(4 * 1024 * 1024));
        manager->setAllThreadsPaused(false);
        QTRY_COMPARE_WITH_TIMEOUT(run.ok.count(), 3, 20000);
        QVERIFY(QFile::exists(store->recordPath(store->recordSlot(nzb))));
        // Else the next start would queue the NZB a second time.
        store->flushWrites();
        QVERIFY(!QFile::exists(handed));
        QCOMPARE(run.noSpace.count(), 2);
        QCOMPARE(run.failed.count() + run.missing.count(), 0);
        manager->stopAllThreads();
    }

    // Extraction while downloading found no room in an NZB's working
    // folder: the downloads pause, said as for a file that did not fit,
    // once until Play.
    void earlyExtractionWithoutRoomIsAPause_data()
    {
        QTest::addColumn<bool>("refused");  // by the guard's minimum, or the disk full
        QTest::newRow("room below the minimum") << true;
        QTest::newRow("disk full") << false;
    }
    void earlyExtractionWithoutRoomIsAPause()
    {
        QFETCH(bool, refused);
        QTemporaryDir cache;
        QTemporaryDir work;
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        NzbFiles* nzb = makeNzb(QStringLiteral("early"), 1, 2, &fake, nullptr);
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        nzb->setTempPaths(cache.path(), 0);
        // The extractor names the folder cleaned.
        nzb->tempFolder = work.path() + QStringLiteral("/");
        WatchedDownload run(manager);
        // Slow: nothing finishes before the report.
        for (int s = 1; s <= 2; ++s)
            fake.setArticleDelay(QStringLiteral("early.f0.s%1@test").arg(s).toLatin1(), 3000);
        const QString started = run.start(manager, nzb, 5, "early", fake.port());
        QVERIFY2(started.isEmpty(), qPrintable(started));

        const QString folder = work.path();
        const QString error =
                refused ? ReservationGuard::shortageMessage(ReservationGuard::Folder::Download, folder, 7)
                        : QStringLiteral("No space left on device");
        manager->earlyExtractionNoSpace(folder, QStringLiteral("payload.bin"), 3 * 1024 * 1024, error);
        manager->earlyExtractionNoSpace(folder, QStringLiteral("notes.txt"), 20, error);
        QTRY_COMPARE_WITH_TIMEOUT(run.noSpace.count(), 1, 5000);
        QCOMPARE(run.noSpace.first().at(0).value<NzbFiles*>(), nzb);
        QCOMPARE(run.noSpace.first().at(1).toString(), folder);
        QCOMPARE(run.noSpace.first().at(2).toString(),
                 refused ? QStringLiteral(
                                   "Download Folder (%1) is running out of space (A minimum of 7 MiB is "
                                   "needed) - Downloads are paused")
                                   .arg(folder)
                         : QStringLiteral("Not enough space in %1 to write payload.bin (3.00 MiB needed): No "
                                          "space left on device - Downloads are paused")
                                   .arg(folder));
        QVERIFY(manager->allThreadsPaused());
        QTest::qWait(200);
        QCOMPARE(run.noSpace.count(), 1);
        manager->stopAllThreads();
    }

    // A handed-over NZB whose queue record the full disk refused, with a
    // listed NZB before it. What the user does next: deletes it (its file
    // goes with it, else the NZB the user deleted would still lie there);
    // deletes the NZB before it, and the store is written whole, the
    // refused record among the rest by the caller itself (its file goes
    // once that record is on disk, whatever id it took).
    void handedOverFileFollowsTheRefusedNzb_data()
    {
        QTest::addColumn<QString>("deleted");  // which NZB the user deletes
        QTest::addColumn<bool>("recordedAfter");
        QTest::newRow("the refused NZB deleted") << "refused" << false;
        QTest::newRow("the NZB before it deleted, the refused one written whole") << "before" << true;
    }
    void handedOverFileFollowsTheRefusedNzb()
    {
        QFETCH(QString, deleted);
        QFETCH(bool, recordedAfter);
        SmallFileSystem disk(256 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        QTemporaryDir work;
        std::unique_ptr<NzbFiles> before(makeNzb("before", 1, 1, nullptr, nullptr));
        std::unique_ptr<NzbFiles> refused(makeNzb("refused", 1, 1, nullptr, nullptr));
        NzbConfiguration* store = NzbConfiguration::getInstance();
        store->setNzbFolder(disk.path());
        auto restore = qScopeGuard([&] {
            store->removeNzb(before.get());
            store->removeNzb(refused.get());
            store->flushWrites();
            store->setNzbFolder(QString());
        });
        QVERIFY(store->addNzbLater(before.get()));
        store->flushWrites();
        QVERIFY(QFile::exists(store->recordPath(store->recordSlot(before.get()))));

        const QString handed = work.filePath("handed.nzb");
        {
            QFile file(handed);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("<nzb/>"), qint64(6));
        }
        QVERIFY(disk.fill());
        QVERIFY(store->addNzbLater(refused.get()));
        store->removeAfterWrites({handed}, store->recordOwner(refused.get()));
        store->flushWrites();
        QVERIFY(store->recordWriteFailed(refused->recordFile));
        // All there is of the refused NZB.
        QVERIFY(QFile::exists(handed));

        NzbFiles* leaving = deleted == "refused" ? refused.get() : before.get();
        leaving->deleted = true;
        QVERIFY(disk.grow(4 * 1024 * 1024));
        // The list's delete, then the store written whole (a setting's OK
        // or the close): the ids become the list's places again.
        store->saveQueueOrder({deleted == "refused" ? before.get() : refused.get()});
        store->saveAllNzbs();
        store->flushWrites();
        if (recordedAfter) {
            QVERIFY(store->recordSlot(refused.get()) >= 0);
            QVERIFY(QFile::exists(store->recordPath(store->recordSlot(refused.get()))));
        } else {
            QCOMPARE(store->recordSlot(refused.get()), -1);
        }
        QVERIFY(!QFile::exists(handed));
    }

    void heldFilesWaitForPlay()
    {
        NzbFiles* nzb = makeNzb("held", 2, 1, nullptr, nullptr);
        std::unique_ptr<QTreeWidgetItem> row(new QTreeWidgetItem);
        nzb->treeItem = row.get();
        QTemporaryDir dir;
        nzb->setTempPaths(dir.path(), 0);
        nzb->tempFolder = dir.filePath("work");
        for (NzbFile* file : nzb->files)
            file->getOrderedSegments().first()->setDownloaded();
        QString error;
        manager->addNzbFiles(nzb, error);
        QCOMPARE(manager->queuedFilesToDecode().size(), 2);
        NzbFile* first = manager->takeNextFileToDecode();
        QCOMPARE(first, nzb->files.at(0));

        QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
        manager->processFileNoSpace(first, nzb->tempFolder, QStringLiteral("No space left on device"));
        manager->processFileNoSpace(nzb->files.at(1), nzb->tempFolder,
                                    QStringLiteral("No space left on device"));
        QCOMPARE(noSpace.count(), 1);
        const QString text = noSpace.first().at(2).toString();
        QVERIFY2(text.contains(nzb->tempFolder) && text.contains("held.f0.bin"), qPrintable(text));
        // Nothing goes to a decoder while the disk is full.
        QVERIFY(!manager->takeNextFileToDecode());

        manager->setAllThreadsPaused(false);
        QCOMPARE(manager->takeNextFileToDecode(), first);
        QCOMPARE(manager->takeNextFileToDecode(), nzb->files.at(1));
        // A shortage after Play is said again.
        manager->processFileNoSpace(first, nzb->tempFolder, QStringLiteral("No space left on device"));
        QCOMPARE(noSpace.count(), 2);
    }
};

QTEST_MAIN(TestManagerFullDisk)
#include "tst_managerfulldisk.moc"
