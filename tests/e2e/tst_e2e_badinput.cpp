// The real program fed bad input as a user meets it: broken NZBs, damaged
// articles, names that point outside the destination, and a destination
// that already holds a file of the user's. It must say what went wrong,
// never end a damaged download as a success, place nothing outside the
// NZB's folder and keep the user's files.
#include "FakeNntpServer.h"
#include "ProgramRun.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

#include <QDir>
#include <QScopeGuard>

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <sys/mount.h>

class TestE2eBadInput : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-badinput-XXXXXX")};
    ProgramRun run;
    FakeNntpServer fake;
    const QByteArray payload = TestFixtures::randomBytes(3000, 7);

    // An NZB of one file with the given subject and segment elements.
    static QByteArray nzbOf(const QByteArray& subject, const QByteArray& segments)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
               "<file poster=\"p\" date=\"1\" subject=\"" +
               subject + "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>" + segments +
               "</segments>\n</file>\n</nzb>\n";
    }
    static QByteArray segment(int number, const QByteArray& id)
    {
        return "<segment bytes=\"3000\" number=\"" + QByteArray::number(number) + "\">" + id + "</segment>";
    }
    // An NZB of several files, each a subject and its segment elements.
    static QByteArray nzbOfFiles(const QList<QPair<QByteArray, QByteArray>>& files)
    {
        QByteArray body;
        for (const auto& f : files)
            body += "<file poster=\"p\" date=\"1\" subject=\"" + f.first +
                    "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>" + f.second +
                    "</segments>\n</file>\n";
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n" +
               body + "</nzb>\n";
    }
    // A file posted in four yEnc parts of 3000 bytes (the last 2000) as
    // <prefix>.<part>@x; the NZB segments for the parts listed.
    void postInFour(const QByteArray& data, const QByteArray& prefix, const QString& name)
    {
        for (int part = 1; part <= 4; ++part) {
            const qint64 begin = (part - 1) * 3000 + 1;
            fake.addArticle(prefix + "." + QByteArray::number(part) + "@x",
                            YencEncoder::multiPart(data, part, 4, begin,
                                                   qMin<qint64>(begin + 2999, data.size()), name));
        }
    }
    static QByteArray listed(const QByteArray& prefix, const QList<int>& parts)
    {
        QByteArray segments;
        for (int i = 0; i < parts.size(); ++i)
            segments += segment(i + 1, prefix + "." + QByteArray::number(parts.at(i)) + "@x");
        return segments;
    }
    QByteArray gapData = TestFixtures::randomBytes(11000, 11);
    QByteArray fixData = TestFixtures::randomBytes(11000, 12);
    QList<QPair<QByteArray, QByteArray>> fixPar2Files;  // subject and segments of the PAR2 set

private slots:
    void initTestCase()
    {
        QVERIFY(fake.listen());
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        NntpServer server;
        server.nickname = QStringLiteral("fake");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = fake.port();
        server.serverNbConnections = 2;
        server.isActive = true;
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        servers->addServer(&server);
        QVERIFY2(servers->saveServers(), qPrintable(servers->getLastError()));

        const QByteArray two = TestFixtures::randomBytes(6000, 9);
        fake.addArticle("whole.1@x", YencEncoder::singlePart(payload, "whole.bin"));
        fake.addArticle("cut.1@x", YencEncoder::singlePart(payload, "cut.bin").left(1500));
        fake.addArticle("part.1@x", YencEncoder::multiPart(two, 1, 2, 1, 3000, "part.bin"));
        fake.addArticle("part.2@x", YencEncoder::multiPart(two, 2, 2, 3001, 6000, "part.bin").left(2000));
        // A second part that says it ends at the file's end but carries less,
        // consistently with its own trailer.
        fake.addArticle("short.1@x", YencEncoder::multiPart(two, 1, 2, 1, 3000, "short.bin"));
        fake.addArticle("short.2@x", YencEncoder::multiPart(two.left(5000), 2, 2, 3001, 5000, "short.bin")
                                             .replace("size=5000", "size=6000")
                                             .replace("end=5000", "end=6000"));
        fake.addArticle("crc.1@x", YencEncoder::singlePart(payload, "crc.bin", {}, "deadbeef"));
        fake.addArticle("up.1@x", YencEncoder::singlePart(payload, "../up.bin"));
        fake.addArticle("abs.1@x", YencEncoder::singlePart(payload, "/etc/abs.bin"));
        fake.addArticle("mine.1@x", YencEncoder::singlePart(payload, "mine.bin"));

        // Files whose NZB lists fewer parts than were posted; one with a
        // PAR2 set that can rebuild the part it lacks.
        postInFour(gapData, "gap", "gap.bin");
        postInFour(fixData, "fix", "fix.bin");
        const QString set = root.filePath(QStringLiteral("fixset"));
        QVERIFY(QDir().mkpath(set));
        QVERIFY(TestFiles::writeFile(set + QStringLiteral("/fix.bin"), fixData));
        QString output;
        QVERIFY2(TestFixtures::runPar2({"create", "-q", "-s500", "-c8", "-n1", "fix.par2", "fix.bin"}, set,
                                       &output),
                 qPrintable(output));
        int n = 0;
        for (const QString& name : QDir(set).entryList({QStringLiteral("*.par2")}, QDir::Files, QDir::Name)) {
            const QByteArray id = "fixpar." + QByteArray::number(++n) + "@x";
            fake.addArticle(id, YencEncoder::singlePart(TestFixtures::readFile(set + "/" + name), name));
            fixPar2Files.append({"&quot;" + name.toUtf8() + "&quot; yEnc (1/1)", segment(1, id)});
        }
        QCOMPARE(fixPar2Files.size(), 2);
    }
    void cleanupTestCase() { run.stop(); }
    // A case that failed or kept its NZB queued: each starts with none.
    void init() { QVERIFY(QDir(run.dataDir() + QStringLiteral("/Nzb")).removeRecursively()); }

    void badInputIsTold_data()
    {
        QTest::addColumn<QByteArray>("nzb");
        QTest::addColumn<QString>("outcome");  // "success", "errors" or "refused"
        QTest::addColumn<QString>("told");     // a log text the user must see
        QTest::addColumn<QStringList>("placed");
        QTest::addColumn<bool>("inMemory");    // the connections decode the articles
        QTest::addColumn<QByteArray>("kept");  // the first file placed holds this (empty: the payload)
        const QString crc = QStringLiteral(": Segment %1 has a CRC error");
        QTest::newRow("not XML") << QByteArray("this is not an nzb") << "refused"
                                 << "Error while importing file: NZB contains error(s) (Line 1, column 1: "
                                 << QStringList() << false << QByteArray();
        QTest::newRow("NZB cut short")
                << nzbOf("&quot;whole.bin&quot; yEnc (1/1)", segment(1, "whole.1@x")).left(200) << "refused"
                << "Error while importing file: NZB contains error(s) (Line 4" << QStringList() << false
                << QByteArray();
        QTest::newRow("article cut short")
                << nzbOf("&quot;cut.bin&quot; yEnc (1/1)", segment(1, "cut.1@x")) << "errors" << crc.arg(1)
                << QStringList{"cut.bin"} << false << QByteArray();
        QTest::newRow("second part cut short")
                << nzbOf("&quot;part.bin&quot; yEnc (1/2)", segment(1, "part.1@x") + segment(2, "part.2@x"))
                << "errors" << crc.arg(2) << QStringList{"part.bin"} << false << QByteArray();
        QTest::newRow("part short of its range")
                << nzbOf("&quot;short.bin&quot; yEnc (1/2)",
                         segment(1, "short.1@x") + segment(2, "short.2@x"))
                << "errors" << crc.arg(2) << QStringList{"short.bin"} << false << QByteArray();
        QTest::newRow("bad CRC") << nzbOf("&quot;crc.bin&quot; yEnc (1/1)", segment(1, "crc.1@x")) << "errors"
                                 << crc.arg(1) << QStringList{"crc.bin"} << false << QByteArray();
        QTest::newRow("missing article")
                << nzbOf("&quot;gone.bin&quot; yEnc (1/1)", segment(1, "gone.1@x")) << "errors"
                << ": Segment 1 was not found" << QStringList() << false << QByteArray();
        QTest::newRow("name climbs out")
                << nzbOf("&quot;../up.bin&quot; yEnc (1/1)", segment(1, "up.1@x")) << "success"
                << "" << QStringList{"up.bin"} << false << QByteArray();
        QTest::newRow("absolute name")
                << nzbOf("&quot;/etc/abs.bin&quot; yEnc (1/1)", segment(1, "abs.1@x")) << "success"
                << "" << QStringList{"etcabs.bin"} << false << QByteArray();
        QTest::newRow("the user's file has the name")
                << nzbOf("&quot;mine.bin&quot; yEnc (1/1)", segment(1, "mine.1@x")) << "success"
                << "" << QStringList{"mine.bin", "mine1.bin"} << false << QByteArray();
        const QString shortOf =
                QStringLiteral(": Segment 3: the file is incomplete, its segments hold %1 of the "
                               "11000 bytes its yEnc header states");
        for (bool inMemory : {false, true}) {
            const char* road = inMemory ? "in memory" : "raw";
            // Parts 1-3 of 4 listed, each whole: the file ends 2000 bytes short.
            QTest::addRow("last part not listed, %s", road)
                    << nzbOf("&quot;gap.bin&quot; yEnc (1/4)", listed("gap", {1, 2, 3})) << "errors"
                    << shortOf.arg(9000) << QStringList{"gap.bin"} << inMemory << gapData.left(9000);
            QTest::addRow("middle part not listed, %s", road)
                    << nzbOf("&quot;gap.bin&quot; yEnc (1/4)", listed("gap", {1, 2, 4})) << "errors"
                    << shortOf.arg(8000) << QStringList{"gap.bin"} << inMemory
                    << gapData.left(6000) + QByteArray(3000, '\0') + gapData.mid(9000);
            // The PAR2 set rebuilds the part the NZB lacks.
            QTest::addRow("last part not listed, repaired by PAR2, %s", road)
                    << nzbOfFiles(QList<QPair<QByteArray, QByteArray>>{
                                          {"&quot;fix.bin&quot; yEnc (1/4)", listed("fix", {1, 2, 3})}} +
                                  fixPar2Files)
                    << "success" << shortOf.arg(9000) << QStringList{"fix.bin"} << inMemory << fixData;
        }
    }

    void badInputIsTold()
    {
        QFETCH(QByteArray, nzb);
        QFETCH(QString, outcome);
        QFETCH(QString, told);
        QFETCH(QStringList, placed);
        QFETCH(bool, inMemory);
        QFETCH(QByteArray, kept);
        // The road for this row only: the tests after it keep the default.
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDecodeSegmentsInMemory(inMemory);
        QVERIFY(config->saveConfiguration());
        auto road = qScopeGuard([config] {
            config->setDecodeSegmentsInMemory(false);
            config->saveConfiguration();
        });
        const QString title = QStringLiteral("row%1").arg(QString::number(qHash(QTest::currentDataTag())));
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath, nzb));
        const QString destinations = run.dataDir() + QStringLiteral("/Destination");
        const QString destination = destinations + QLatin1Char('/') + title;
        const QByteArray users = "the user's own file";
        const QStringList before = QDir(destinations).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (placed.contains(QStringLiteral("mine.bin"))) {
            QVERIFY(QDir().mkpath(destination));
            QVERIFY(TestFiles::writeFile(destination + QStringLiteral("/mine.bin"), users));
        }

        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const QString refused = QStringLiteral("Error while importing file: ");
        const auto said = [&] { return run.log().mid(from); };
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(success) || said().contains(errors) ||
                                          said().contains(refused),
                                  qPrintable(said()), 30000);
        const QString log = said();
        QVERIFY(run.terminate(15000));

        QVERIFY2(log.contains(told), qPrintable(log));
        QCOMPARE(log.contains(success), outcome == QLatin1String("success"));
        QCOMPARE(log.contains(errors), outcome == QLatin1String("errors"));
        QCOMPARE(log.contains(refused), outcome == QLatin1String("refused"));
        QVERIFY(run.records().isEmpty());
        // Only the NZB's own folder is new; in it, what was posted.
        QStringList now = QDir(destinations).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        now.removeOne(title);
        QCOMPARE(now, before);
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), placed);
        if (placed.contains(QStringLiteral("mine.bin"))) {
            QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/mine.bin")), users);
            QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/mine1.bin")), payload);
        } else if (!kept.isEmpty()) {
            // What was decoded is kept (or, after a repair, the whole file).
            QVERIFY(TestFixtures::readFile(destination + QLatin1Char('/') + placed.first()) == kept);
        } else if (outcome == QLatin1String("success")) {
            QCOMPARE(TestFixtures::readFile(destination + QLatin1Char('/') + placed.first()), payload);
        }
    }

    // The destination on a read-only file system (which stops root too).
    void destinationNotWritable()
    {
        const QString folder = root.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray path = QFile::encodeName(folder);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("cannot bind-mount a folder; the test needs root");
        auto unmount = qScopeGuard([&path] { ::umount2(path.constData(), MNT_DETACH); });
        QVERIFY(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        AppConfiguration* config = AppConfiguration::getInstance();
        const QString oldDestination = config->getDestination();
        config->setDestination(folder);
        QVERIFY(config->saveConfiguration());
        auto restore = qScopeGuard([config, oldDestination] {
            config->setDestination(oldDestination);
            config->saveConfiguration();
        });

        const QString nzbPath = root.filePath(QStringLiteral("ro.nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath,
                                     nzbOf("&quot;whole.bin&quot; yEnc (1/1)", segment(1, "whole.1@x"))));
        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const auto said = [&] { return run.log().mid(from); };
        const QString destination = folder + QStringLiteral("/ro");
        const QString told =
                QStringLiteral("Clean-up of ro could not place ro into %1 (cannot create %1: Read-only "
                               "file system); the files stay in ")
                        .arg(destination);
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(told), qPrintable(said()), 30000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        QVERIFY2(!log.contains(QLatin1String("has been successfully downloaded")), qPrintable(log));
        // The file waits whole in the working folder, and the job in the queue.
        QStringList kept;
        QDirIterator it(run.dataDir() + QStringLiteral("/Download"), {QStringLiteral("whole.bin")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            kept << it.next();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(TestFixtures::readFile(kept.first()), payload);
        QCOMPARE(run.records().size(), 1);
    }

    // A server whose certificate nobody vouches for: the connection fails
    // with the reason, the NZB is not taken for done, and nothing is placed.
    void untrustedCertificateIsTold()
    {
        TestCertificates certs;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("certs"))));
        QVERIFY2(certs.generate(root.filePath(QStringLiteral("certs"))), qPrintable(certs.errorText));
        FakeNntpServer tls;
        QVERIFY(tls.listenTls(certs.untrustedCertFile, certs.untrustedKeyFile));
        tls.addArticle("whole.1@x", YencEncoder::singlePart(payload, "whole.bin"));
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        for (NntpServer* s : servers->getServers())
            s->isActive = false;
        NntpServer server;
        server.nickname = QStringLiteral("self-signed");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = tls.port();
        server.serverNbConnections = 1;
        server.isSsl = true;
        server.isActive = true;
        servers->addServer(&server);
        QVERIFY2(servers->saveServers(), qPrintable(servers->getLastError()));

        const QString nzbPath = root.filePath(QStringLiteral("tls.nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath,
                                     nzbOf("&quot;whole.bin&quot; yEnc (1/1)", segment(1, "whole.1@x"))));
        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const auto said = [&] { return run.log().mid(from); };
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(QLatin1String("certificate")), qPrintable(said()), 30000);
        // A few more seconds: the retries must not turn into a plain download.
        QTest::qWait(3000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        QVERIFY2(!log.contains(QLatin1String("has been successfully downloaded")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("whole.bin\" yEnc (1/1) of NZB tls decoded")), qPrintable(log));
        QVERIFY(!QFileInfo::exists(run.dataDir() + QStringLiteral("/Destination/tls/whole.bin")));
        // The NZB waits in the queue for a server it can trust.
        QCOMPARE(run.records().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestE2eBadInput)
#include "tst_e2e_badinput.moc"
