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

// Drives the program through one pattern: post articles on the fake news server, write an NZB,
// start the program with it, wait for a telling log line, end the program, then look at its
// folders. The articles, the configuration and the data folder are shared by the cases, so a case
// that changes a setting or an article's delay puts it back through a scope guard. The log and the
// destinations keep growing from case to case. A case therefore notes the log's size before a
// start, and uses an NZB title of its own, which also names its destination folder.
class TestE2eBadInput : public QObject
{
    Q_OBJECT
private:
    // Declared before the program and the server, so it is destroyed after them: the folder is
    // removed once neither can use it.
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-badinput-XXXXXX")};
    ProgramRun run;
    FakeNntpServer fake;
    // The usual posted content. Its 3000 bytes fit one article, and they cut evenly into the three
    // 1000-byte pieces of the split-file rows.
    const QByteArray payload = TestFixtures::randomBytes(3000, 7);
    // What a second file of the same name holds.
    const QByteArray other = TestFixtures::randomBytes(3000, 11);
    // Short and unlike the posted data, so a destination file that was overwritten or appended to
    // shows at once in the comparison.
    const QByteArray users = "the user's own file";

    // An NZB of several files: each subject with its segment elements.
    static QByteArray nzbOfFiles(const QList<QPair<QByteArray, QByteArray>>& files)
    {
        QByteArray nzb = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
        for (const auto& file : files)
            nzb += "<file poster=\"p\" date=\"1\" subject=\"" + file.first +
                   "\">\n<groups><group>alt.binaries.test</group></groups>\n<segments>" + file.second +
                   "</segments>\n</file>\n";
        return nzb + "</nzb>\n";
    }
    // An NZB of one file with the given subject and segment elements.
    static QByteArray nzbOf(const QByteArray& subject, const QByteArray& segments)
    {
        return nzbOfFiles({{subject, segments}});
    }
    // The bytes attribute is always 3000, whatever the article really carries. The id goes in
    // without angle brackets, while the server sees it with them, as in BODY <gap.1@x>.
    static QByteArray segment(int number, const QByteArray& id)
    {
        return "<segment bytes=\"3000\" number=\"" + QByteArray::number(number) + "\">" + id + "</segment>";
    }
    // A file posted in four yEnc parts of 3000 bytes (the last 2000) as
    // <prefix>.<part>@x; the NZB segments for the parts listed.
    void postInFour(const QByteArray& data, const QByteArray& prefix, const QString& name)
    {
        // yEnc part ranges count from 1 and include their last byte. For part 4 of 11000 bytes,
        // begin is 9001 and the end is the smaller of 12000 and 11000, so that part carries 2000
        // bytes.
        for (int part = 1; part <= 4; ++part) {
            const qint64 begin = (part - 1) * 3000 + 1;
            fake.addArticle(prefix + "." + QByteArray::number(part) + "@x",
                            YencEncoder::multiPart(data, part, 4, begin,
                                                   qMin<qint64>(begin + 2999, data.size()), name));
        }
    }
    // Segments are numbered by their place in the list, not by the part posted: parts 1, 2 and 4
    // become segments 1, 2 and 3. The NZB thus looks complete in itself, and only the articles'
    // yEnc headers show that something is lacking.
    static QByteArray listed(const QByteArray& prefix, const QList<int>& parts)
    {
        QByteArray segments;
        for (int i = 0; i < parts.size(); ++i)
            segments += segment(i + 1, prefix + "." + QByteArray::number(parts.at(i)) + "@x");
        return segments;
    }
    // The files of that name in the working folders.
    QStringList outputsNamed(const QString& name) const
    {
        // Searches below the download folder at any depth, so the caller need not know how a job's
        // working folder is named. Files left by earlier cases are found too; a caller that wants
        // its own must compare with a list taken before.
        QStringList paths;
        QDirIterator it(run.dataDir() + QStringLiteral("/Download"), {name}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        return paths;
    }
    // Three parts of 3000 bytes and one of 2000. The unequal last part makes the two kinds of gap
    // differ in the log: 9000 bytes are held without part 4, 8000 without part 3.
    QByteArray gapData = TestFixtures::randomBytes(11000, 11);
    QByteArray fixData = TestFixtures::randomBytes(11000, 12);
    // Filled in initTestCase and appended to the NZB of the repaired rows, whose data function
    // runs later.
    QList<QPair<QByteArray, QByteArray>> fixPar2Files;  // subject and segments of the PAR2 set

private slots:
    // Posts the articles that several cases share and saves the settings the program starts with.
    // Cases that need special articles, delays or servers add them on their own.
    void initTestCase()
    {
        // The server must listen before its port is read below for the server entry.
        QVERIFY(fake.listen());
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration* config = AppConfiguration::getInstance();
        // The tests pass an NZB and then just watch the log, so the download has to begin without
        // anyone pressing a button.
        config->setAutoDownloadNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        NntpServer server;
        server.nickname = QStringLiteral("fake");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = fake.port();
        // Two connections, so that one can hang on a delayed article while the other fetches the
        // rest. The restart cases depend on this.
        server.serverNbConnections = 2;
        server.isActive = true;
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        servers->addServer(&server);
        QVERIFY2(servers->saveServers(), qPrintable(servers->getLastError()));

        const QByteArray two = TestFixtures::randomBytes(6000, 9);
        fake.addArticle("whole.1@x", YencEncoder::singlePart(payload, "whole.bin"));
        // The cut takes away the rest of the data and the trailer with its size and checksum. The
        // row expects this to be told as a CRC error.
        fake.addArticle("cut.1@x", YencEncoder::singlePart(payload, "cut.bin").left(1500));
        fake.addArticle("part.1@x", YencEncoder::multiPart(two, 1, 2, 1, 3000, "part.bin"));
        // Here the first part is whole and just the second loses its end, so the row can check
        // that the log names segment 2.
        fake.addArticle("part.2@x", YencEncoder::multiPart(two, 2, 2, 3001, 6000, "part.bin").left(2000));
        // A second part that says it ends at the file's end but carries less,
        // consistently with its own trailer.
        fake.addArticle("short.1@x", YencEncoder::multiPart(two, 1, 2, 1, 3000, "short.bin"));
        // Encoded as bytes 3001 to 5000 of a 5000-byte file, then both numbers in the headers are
        // raised to 6000. The part now claims 3000 bytes and carries 2000, while the trailer still
        // agrees with the 2000.
        fake.addArticle("short.2@x", YencEncoder::multiPart(two.left(5000), 2, 2, 3001, 5000, "short.bin")
                                             .replace("size=5000", "size=6000")
                                             .replace("end=5000", "end=6000"));
        // The data is whole and just the stated checksum is replaced, so nothing but the
        // comparison of checksums can find the damage.
        fake.addArticle("crc.1@x", YencEncoder::singlePart(payload, "crc.bin", {}, "deadbeef"));
        // The bad path stands both in the yEnc header here and in the subject of the row's NZB, so
        // it is met whichever of the two the program takes the name from.
        fake.addArticle("up.1@x", YencEncoder::singlePart(payload, "../up.bin"));
        fake.addArticle("abs.1@x", YencEncoder::singlePart(payload, "/etc/abs.bin"));
        fake.addArticle("mine.1@x", YencEncoder::singlePart(payload, "mine.bin"));
        // Same name as the article before but other bytes, so a test can tell which of the two
        // files ended up under which name.
        fake.addArticle("mine.2@x", YencEncoder::singlePart(other, "mine.bin"));
        fake.addArticle("twin.1@x", YencEncoder::singlePart(payload, "twin.bin"));
        fake.addArticle("twin.2@x", YencEncoder::singlePart(other, "twin.bin"));
        fake.addArticle("colon.1@x", YencEncoder::singlePart(other, "tw:in.bin"));
        // No encoding at all: the article's text is kept as it came.
        fake.addArticle("plain.1@x", "the first text of that name\r\n");
        fake.addArticle("plain.2@x", "the second text of that name\r\n");
        fake.addArticle("empty.1@x", YencEncoder::singlePart(QByteArray(), "empty.bin"));
        // 304 characters with the extension, above the 255 bytes that common Linux file systems
        // allow for one name.
        fake.addArticle("long.1@x", YencEncoder::singlePart(payload, QString(300, QLatin1Char('l')) + ".bin"));
        // A file split in three pieces (.001 to .003), under two names.
        for (const char* base : {"sp", "mine"}) {
            // Piece 2 holds bytes 1000 to 1999 and is named sp.bin.002, the number padded to three
            // digits. Its article is sppiece.2@x, or minepiece.2@x for the other base name.
            for (int piece = 1; piece <= 3; ++piece) {
                const QString name = QStringLiteral("%1.bin.%2").arg(QLatin1String(base)).arg(piece, 3, 10, QLatin1Char('0'));
                fake.addArticle(QByteArray(base) + "piece." + QByteArray::number(piece) + "@x",
                                YencEncoder::singlePart(payload.mid((piece - 1) * 1000, 1000), name));
            }
        }
        // Archives: one whose file has the name of the user's file, one
        // whose file names a place above the destination.
        const QString arcs = root.filePath(QStringLiteral("archives"));
        QVERIFY(QDir().mkpath(arcs));
        QVERIFY(TestFiles::writeFile(arcs + QStringLiteral("/mine.bin"), payload));
        QVERIFY(TestFiles::writeFile(arcs + QStringLiteral("/xxup.bin"), payload));
        QString rarOutput;
        // Stored without compression in the RAR 5 format, the one the entry-name patch below is
        // made for.
        QVERIFY2(TestFixtures::runRar({"a", "-m0", "-ma5", "-idq", "minearc.rar", "mine.bin"}, arcs, &rarOutput),
                 qPrintable(rarOutput));
        QVERIFY2(TestFixtures::runRar({"a", "-m0", "-ma5", "-idq", "uparc.rar", "xxup.bin"}, arcs, &rarOutput),
                 qPrintable(rarOutput));
        QString patchError;
        // The old and the new entry name are both 8 characters long, so the name can be exchanged
        // without moving anything in the archive. A result of zero or less fails here; otherwise
        // the row could run on an archive that was never altered.
        QVERIFY2(TestFixtures::patchRar5EntryName(arcs + QStringLiteral("/uparc.rar"), "xxup.bin", "../u.bin",
                                                  &patchError) > 0,
                 qPrintable(patchError));
        for (const char* arc : {"minearc.rar", "uparc.rar"})
            fake.addArticle(QByteArray(arc) + ".1@x",
                            YencEncoder::singlePart(TestFixtures::readFile(arcs + "/" + arc), arc));
        // The same pieces, the second posted in two parts of which the NZB
        // lists one.
        const QByteArray second = payload.mid(1000, 1000);
        fake.addArticle("sqpiece.1@x", YencEncoder::singlePart(payload.left(1000), "sq.bin.001"));
        // The header states 1000 bytes for the piece, but this part covers the first 500. No
        // article is posted for the others, so the piece can't be completed from the server.
        fake.addArticle("sqpiece.2a@x", YencEncoder::multiPart(second, 1, 2, 1, 500, "sq.bin.002"));
        fake.addArticle("sqpiece.3@x", YencEncoder::singlePart(payload.mid(2000), "sq.bin.003"));
        // 6000 bytes with differing halves, cut exactly between them into two articles. After the
        // restart case, the first half shows what was kept from before and the second what was
        // fetched afterwards.
        const QByteArray longer = other + payload;
        fake.addArticle("late.1@x", YencEncoder::multiPart(longer, 1, 2, 1, 3000, "twin.bin"));
        fake.addArticle("late.2@x", YencEncoder::multiPart(longer, 2, 2, 3001, 6000, "twin.bin"));

        // Files whose NZB lists fewer parts than were posted; one with a
        // PAR2 set that can rebuild the part it lacks.
        postInFour(gapData, "gap", "gap.bin");
        // The repaired rows leave out part 4, bytes 9000 to 10999. The PAR2 set made below must be
        // able to supply those.
        postInFour(fixData, "fix", "fix.bin");
        const QString set = root.filePath(QStringLiteral("fixset"));
        QVERIFY(QDir().mkpath(set));
        QVERIFY(TestFiles::writeFile(set + QStringLiteral("/fix.bin"), fixData));
        QString output;
        // Blocks of 500 bytes, 8 of them for recovery, in one volume. The lacking 2000 bytes start
        // on a block boundary at 9000 and so cost 4 blocks, which the 8 cover with room to spare.
        QVERIFY2(TestFixtures::runPar2({"create", "-q", "-s500", "-c8", "-n1", "fix.par2", "fix.bin"}, set,
                                       &output),
                 qPrintable(output));
        int n = 0;
        // The volume's name depends on the tool, so the folder is read instead of guessing it. The
        // articles are numbered in name order: fixpar.1@x, fixpar.2@x.
        for (const QString& name : QDir(set).entryList({QStringLiteral("*.par2")}, QDir::Files, QDir::Name)) {
            const QByteArray id = "fixpar." + QByteArray::number(++n) + "@x";
            fake.addArticle(id, YencEncoder::singlePart(TestFixtures::readFile(set + "/" + name), name));
            fixPar2Files.append({"&quot;" + name.toUtf8() + "&quot; yEnc (1/1)", segment(1, id)});
        }
        // The index file and one recovery volume. Another count would mean the tool split the set
        // otherwise than the rows assume.
        QCOMPARE(fixPar2Files.size(), 2);
    }
    void cleanupTestCase() { run.stop(); }
    // A case that failed or kept its NZB queued: each starts with none.
    void init() { QVERIFY(QDir(run.dataDir() + QStringLiteral("/Nzb")).removeRecursively()); }

    // Each row gives an NZB and what must come of it. The placed names are compared in the order
    // in which a folder is listed, by name, and the contents follow the same order. A row without
    // contents gets the simpler checks at the end of badInputIsTold.
    void badInputIsTold_data()
    {
        QTest::addColumn<QByteArray>("nzb");
        QTest::addColumn<QString>("outcome");  // "success", "errors" or "refused"
        QTest::addColumn<QString>("told");     // a log text the user must see
        QTest::addColumn<QStringList>("placed");
        // The bytes of each placed file, when the row names them.
        QTest::addColumn<QByteArrayList>("contents");
        // Articles decoded by the connections as they arrive, not from raw files.
        QTest::addColumn<bool>("inMemory");
        // The number is filled in by each row, so a message about the wrong segment does not
        // satisfy it.
        const QString crc = QStringLiteral(": Segment %1 has a CRC error");
        QTest::newRow("not XML") << QByteArray("this is not an nzb") << "refused"
                                 << "Error while importing file: NZB contains error(s) (Line 1, column 1: "
                                 << QStringList() << QByteArrayList() << false;
        QTest::newRow("NZB cut short")
                << nzbOf("&quot;whole.bin&quot; yEnc (1/1)", segment(1, "whole.1@x")).left(200) << "refused"
                << "Error while importing file: NZB contains error(s) (Line 4" << QStringList()
                << QByteArrayList() << false;
        // A damaged file is still placed, since it may be of some use, but the NZB must end with
        // errors.
        QTest::newRow("article cut short")
                << nzbOf("&quot;cut.bin&quot; yEnc (1/1)", segment(1, "cut.1@x")) << "errors" << crc.arg(1)
                << QStringList{"cut.bin"} << QByteArrayList() << false;
        QTest::newRow("second part cut short")
                << nzbOf("&quot;part.bin&quot; yEnc (1/2)", segment(1, "part.1@x") + segment(2, "part.2@x"))
                << "errors" << crc.arg(2) << QStringList{"part.bin"} << QByteArrayList() << false;
        QTest::newRow("part short of its range")
                << nzbOf("&quot;short.bin&quot; yEnc (1/2)",
                         segment(1, "short.1@x") + segment(2, "short.2@x"))
                << "errors" << crc.arg(2) << QStringList{"short.bin"} << QByteArrayList() << false;
        QTest::newRow("bad CRC") << nzbOf("&quot;crc.bin&quot; yEnc (1/1)", segment(1, "crc.1@x")) << "errors"
                                 << crc.arg(1) << QStringList{"crc.bin"} << QByteArrayList() << false;
        // No article of this id is ever posted. With nothing received there is no file to place,
        // unlike the damaged ones above.
        QTest::newRow("missing article")
                << nzbOf("&quot;gone.bin&quot; yEnc (1/1)", segment(1, "gone.1@x")) << "errors"
                << ": Segment 1 was not found" << QStringList() << QByteArrayList() << false;
        QTest::newRow("name climbs out")
                << nzbOf("&quot;../up.bin&quot; yEnc (1/1)", segment(1, "up.1@x")) << "success"
                << "" << QStringList{"up.bin"} << QByteArrayList() << false;
        // The slashes are dropped and the remaining text is joined, so etc becomes part of the
        // file's name and not a folder.
        QTest::newRow("absolute name")
                << nzbOf("&quot;/etc/abs.bin&quot; yEnc (1/1)", segment(1, "abs.1@x")) << "success"
                << "" << QStringList{"etcabs.bin"} << QByteArrayList() << false;
        // Expecting mine.bin makes badInputIsTold put the user's file there first. The download
        // has to step aside to mine1.bin.
        QTest::newRow("the user's file has the name")
                << nzbOf("&quot;mine.bin&quot; yEnc (1/1)", segment(1, "mine.1@x")) << "success"
                << "" << QStringList{"mine.bin", "mine1.bin"} << QByteArrayList() << false;
        // Two files of one NZB named alike: each is placed whole, under a
        // name of its own, and the NZB is complete.
        const QByteArray twice = "&quot;twin.bin&quot; yEnc (1/1)";
        // The file listed first keeps the plain name and the second gets the 1. The contents tell
        // them apart, so files that were swapped or mixed fail as well.
        QTest::newRow("two files of one name")
                << nzbOfFiles({{twice, segment(1, "twin.1@x")}, {twice, segment(1, "twin.2@x")}}) << "success"
                << "" << QStringList{"twin.bin", "twin1.bin"} << QByteArrayList{payload, other} << false;
        // The list is sorted by name: the one with the colon comes first.
        QTest::newRow("two files of one name once cleaned")
                << nzbOfFiles({{"&quot;twin.bin&quot; yEnc (1/1)", segment(1, "twin.1@x")},
                               {"&quot;tw:in.bin&quot; yEnc (1/1)", segment(1, "colon.1@x")}})
                << "success"
                << "" << QStringList{"twin.bin", "twin1.bin"} << QByteArrayList{other, payload} << false;
        // Two clashes in a row. The user's file keeps mine.bin, so the first download becomes
        // mine1.bin. The second download, already called mine1.bin to differ from the first, meets
        // that name again and gets another 1.
        QTest::newRow("two files named as the user's file")
                << nzbOfFiles({{"&quot;mine.bin&quot; yEnc (1/1)", segment(1, "mine.1@x")},
                               {"&quot;mine.bin&quot; yEnc (1/1)", segment(1, "mine.2@x")}})
                << "success"
                << "" << QStringList{"mine.bin", "mine1.bin", "mine11.bin"}
                << QByteArrayList{users, payload, other} << false;
        const QByteArray plain = "&quot;plain.txt&quot; (1/1)";
        const QByteArrayList texts{"the first text of that name\r\n", "the second text of that name\r\n"};
        // Text without yEnc data is kept, but it can't count as a decoded file: the bytes are
        // placed and the outcome is errors.
        QTest::newRow("two files of one name without encoding")
                << nzbOfFiles({{plain, segment(1, "plain.1@x")}, {plain, segment(1, "plain.2@x")}})
                << "errors"
                << ": Segment 1 has nothing to decode" << QStringList{"plain.txt", "plain1.txt"} << texts
                << false;
        // The same NZB over the other road. Names and texts must come out alike whether the
        // article is first stored raw or decoded on arrival.
        QTest::newRow("two files of one name without encoding, in memory")
                << nzbOfFiles({{plain, segment(1, "plain.1@x")}, {plain, segment(1, "plain.2@x")}})
                << "errors"
                << ": Segment 1 has nothing to decode" << QStringList{"plain.txt", "plain1.txt"} << texts
                << true;
        QTest::newRow("two files of one name, decoded in memory")
                << nzbOfFiles({{twice, segment(1, "twin.1@x")}, {twice, segment(1, "twin.2@x")}}) << "success"
                << "" << QStringList{"twin.bin", "twin1.bin"} << QByteArrayList{payload, other} << true;
        // No file of that name can be made: told, and nothing placed.
        QTest::newRow("a name longer than a file system takes")
                << nzbOf("&quot;" + QByteArray(300, 'l') + ".bin&quot; yEnc (1/1)", segment(1, "long.1@x"))
                << "errors" << ": Segment 1: failed to create output file for assembly" << QStringList()
                << QByteArrayList() << false;
        // No bytes is a valid result, not a failed download. The contents list has one empty
        // entry, so the file is compared and must really be empty.
        QTest::newRow("an empty file")
                << nzbOf("&quot;empty.bin&quot; yEnc (1/1)", segment(1, "empty.1@x")) << "success" << ""
                << QStringList{"empty.bin"} << QByteArrayList{QByteArray()} << false;
        // Builds an NZB of the numbered pieces for a base name posted in initTestCase, sp or mine.
        // The zeros are written out, so the numbers must have one digit.
        const auto pieces = [](const QByteArray& base, const QList<int>& numbers) {
            QList<QPair<QByteArray, QByteArray>> files;
            for (int n : numbers)
                files.append({"&quot;" + base + ".bin.00" + QByteArray::number(n) + "&quot; yEnc (1/1)",
                              segment(1, base + "piece." + QByteArray::number(n) + "@x")});
            return nzbOfFiles(files);
        };
        // Only the joined file is expected: after a good join the pieces are gone.
        QTest::newRow("split file") << pieces("sp", {1, 2, 3}) << "success" << "Unsplit finished successfully"
                                    << QStringList{"sp.bin"} << QByteArrayList{payload} << false;
        // Pieces 1 and 3 can't be joined without leaving out 1000 bytes, so no sp.bin may appear
        // and both stay as they are.
        QTest::newRow("split file without its middle piece")
                << pieces("sp", {1, 3}) << "errors" << "Unsplit: part sp.bin.002 is missing"
                << QStringList{"sp.bin.001", "sp.bin.003"}
                << QByteArrayList{payload.left(1000), payload.mid(2000)} << false;
        // No first piece, no set to join (as for a job that fills in a
        // piece): the pieces are placed as they came.
        QTest::newRow("split file without its first piece")
                << pieces("sp", {2, 3}) << "success" << "Unsplit: no split file found"
                << QStringList{"sp.bin.002", "sp.bin.003"}
                << QByteArrayList{payload.mid(1000, 1000), payload.mid(2000)} << false;
        // The short piece is told; the join's result is no success, and the
        // pieces stay beside it to repair the file from.
        QTest::newRow("split file with a short piece")
                << nzbOfFiles({{"&quot;sq.bin.001&quot; yEnc (1/1)", segment(1, "sqpiece.1@x")},
                               {"&quot;sq.bin.002&quot; yEnc (1/2)", segment(1, "sqpiece.2a@x")},
                               {"&quot;sq.bin.003&quot; yEnc (1/1)", segment(1, "sqpiece.3@x")}})
                << "errors"
                << ": Segment 1: the file is incomplete, its segments hold 500 of the 1000 bytes"
                << QStringList{"sq.bin", "sq.bin.001", "sq.bin.002", "sq.bin.003"}
                << QByteArrayList{payload.left(1500) + payload.mid(2000), payload.left(1000),
                                  payload.mid(1000, 500), payload.mid(2000)}
                << false;
        // The clash arises at the join here and not at the download: no posted piece is called
        // mine.bin, but the file made from them is.
        QTest::newRow("split file joined to the user's file name")
                << pieces("mine", {1, 2, 3}) << "success" << "Unsplit finished successfully"
                << QStringList{"mine.bin", "mine1.bin"} << QByteArrayList{users, payload} << false;
        // Likewise the name clashes only once the archive is unpacked. The archive itself is not
        // among the placed files, since it is taken away after a good extraction.
        QTest::newRow("archive holding the user's file name")
                << nzbOf("&quot;minearc.rar&quot; yEnc (1/1)", segment(1, "minearc.rar.1@x")) << "success"
                << "Unrar finished successfully" << QStringList{"mine.bin", "mine1.bin"}
                << QByteArrayList{users, payload} << false;
        // Nothing lands outside; the archive stays for the user.
        QTest::newRow("archive entry that climbs out")
                << nzbOf("&quot;uparc.rar&quot; yEnc (1/1)", segment(1, "uparc.rar.1@x")) << "errors"
                << "Unrar error encountered while processing files" << QStringList{"uparc.rar"}
                << QByteArrayList() << false;
        // Segment 3 is the last one listed in all these rows, even where it carries posted part 4.
        // The size of 11000 comes from the yEnc header, as the NZB gives no hint of a further
        // part.
        const QString shortOf =
                QStringLiteral(": Segment 3: the file is incomplete, its segments hold %1 of the "
                               "11000 bytes its yEnc header states");
        // Run for both roads, since finding a gap must not depend on where the parts are decoded.
        for (bool inMemory : {false, true}) {
            const char* road = inMemory ? "in memory" : "raw";
            // Parts 1-3 of 4 listed, each whole: the file ends 2000 bytes short.
            QTest::addRow("last part not listed, %s", road)
                    << nzbOf("&quot;gap.bin&quot; yEnc (1/4)", listed("gap", {1, 2, 3})) << "errors"
                    << shortOf.arg(9000) << QStringList{"gap.bin"} << QByteArrayList{gapData.left(9000)}
                    << inMemory;
            // 3000, 3000 and 2000 bytes make 8000. The last part goes to its own offset of 9000,
            // so the file has its full length and a hole of zeros from 6000 to 8999. Its size
            // alone would not show the loss.
            QTest::addRow("middle part not listed, %s", road)
                    << nzbOf("&quot;gap.bin&quot; yEnc (1/4)", listed("gap", {1, 2, 4})) << "errors"
                    << shortOf.arg(8000) << QStringList{"gap.bin"}
                    << QByteArrayList{gapData.left(6000) + QByteArray(3000, '\0') + gapData.mid(9000)}
                    << inMemory;
            // The PAR2 set rebuilds the part the NZB lacks.
            QTest::addRow("last part not listed, repaired by PAR2, %s", road)
                    << nzbOfFiles(QList<QPair<QByteArray, QByteArray>>{
                                          {"&quot;fix.bin&quot; yEnc (1/4)", listed("fix", {1, 2, 3})}} +
                                  fixPar2Files)
                    << "success" << shortOf.arg(9000) << QStringList{"fix.bin"} << QByteArrayList{fixData}
                    << inMemory;
        }
    }

    // Runs one row: sets the road, prepares the destination, starts the program and waits for one
    // of three final messages. It then compares the log, the remaining records, the list of
    // destinations and the placed files with the row.
    void badInputIsTold()
    {
        QFETCH(QByteArray, nzb);
        QFETCH(QString, outcome);
        QFETCH(QString, told);
        QFETCH(QStringList, placed);
        QFETCH(QByteArrayList, contents);
        QFETCH(bool, inMemory);
        // The road for this row only: the tests after it keep the default.
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDecodeSegmentsInMemory(inMemory);
        QVERIFY(config->saveConfiguration());
        // A failed check leaves the function at once, so the reset is tied to the scope and not
        // written at the end.
        auto road = qScopeGuard([config] {
            config->setDecodeSegmentsInMemory(false);
            config->saveConfiguration();
        });
        // Row names hold spaces and commas. The title becomes a file name, a folder name and part
        // of the log messages, so it is made of plain letters and digits.
        const QString title = QStringLiteral("row%1").arg(QString::number(qHash(QTest::currentDataTag())));
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath, nzb));
        const QString destinations = run.dataDir() + QStringLiteral("/Destination");
        const QString destination = destinations + QLatin1Char('/') + title;
        // Folders of earlier rows are still there. This list, taken before the start, lets the
        // check below find anything new beside the row's own folder.
        const QStringList before = QDir(destinations).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // Must happen before the start, so that the program finds the folder and the file already
        // in place.
        if (placed.contains(QStringLiteral("mine.bin"))) {
            QVERIFY(QDir().mkpath(destination));
            QVERIFY(TestFiles::writeFile(destination + QStringLiteral("/mine.bin"), users));
        }

        // The log also holds the runs before this one, whose messages would end the wait too
        // early. Just the text after this position is looked at.
        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const QString refused = QStringLiteral("Error while importing file: ");
        const auto said = [&] { return run.log().mid(from); };
        // Waits for any of the three endings, not for the expected one, so a wrong outcome fails
        // at once with the log instead of after 30 seconds.
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(success) || said().contains(errors) ||
                                          said().contains(refused),
                                  qPrintable(said()), 30000);
        // Taken before the program is asked to end, so what it logs while closing can't change the
        // result.
        const QString log = said();
        QVERIFY(run.terminate(15000));

        QVERIFY2(log.contains(told), qPrintable(log));
        // All three are compared, so a log that reports a success and an error for the same NZB
        // fails, whichever the row expects.
        QCOMPARE(log.contains(success), outcome == QLatin1String("success"));
        QCOMPARE(log.contains(errors), outcome == QLatin1String("errors"));
        QCOMPARE(log.contains(refused), outcome == QLatin1String("refused"));
        // A job that ended, well or badly, must leave nothing in the queue that a later start
        // would take up again.
        QVERIFY(run.records().isEmpty());
        // Only the NZB's own folder is new; in it, what was posted.
        QStringList now = QDir(destinations).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // An NZB that was refused may have no folder; removing a title that is not in the list
        // changes nothing.
        now.removeOne(title);
        QCOMPARE(now, before);
        // Hidden entries count too, so a leftover temporary file is noticed. A folder that does
        // not exist gives an empty list, which fits the rows that place nothing.
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), placed);
        // The sizes are compared first, so that the loop can't read past the end of the contents.
        if (!contents.isEmpty()) {
            QCOMPARE(contents.size(), placed.size());
            for (int i = 0; i < placed.size(); ++i)
                QVERIFY2(TestFixtures::readFile(destination + QLatin1Char('/') + placed.at(i)) ==
                                 contents.at(i),
                         qPrintable(placed.at(i)));
        } else if (placed.contains(QStringLiteral("mine.bin"))) {
            // For rows that name no contents: the user's file is unchanged and the download lies
            // whole beside it.
            QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/mine.bin")), users);
            QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/mine1.bin")), payload);
        } else if (outcome == QLatin1String("success")) {
            QCOMPARE(TestFixtures::readFile(destination + QLatin1Char('/') + placed.first()), payload);
        }
    }

    // Killed while the second of two files named alike is half written,
    // then started again without the NZB: the record brings both back
    // under the names they had, and each is placed whole.
    void sameNamesAfterRestart_data()
    {
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("raw articles") << false;
        QTest::newRow("decoded in memory") << true;
    }
    void sameNamesAfterRestart()
    {
        QFETCH(bool, inMemory);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDecodeSegmentsInMemory(inMemory);
        QVERIFY(config->saveConfiguration());
        // Ten minutes, far beyond the 30 seconds waited below. The second file can't be completed
        // before the program is killed.
        fake.setArticleDelay("late.2@x", 600000);
        auto restore = qScopeGuard([this, config] {
            fake.setArticleDelay("late.2@x", 0);
            config->setDecodeSegmentsInMemory(false);
            config->saveConfiguration();
        });
        const QString title = QStringLiteral("restart%1").arg(inMemory ? 1 : 0);
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        const QByteArray subject = "&quot;twin.bin&quot; yEnc (1/1)";
        // Both files have the same subject and the same name in their yEnc headers. After the
        // restart nothing but the record can tell which one was twin1.bin.
        QVERIFY(TestFiles::writeFile(
                nzbPath, nzbOfFiles({{subject, segment(1, "twin.1@x")},
                                     {subject, segment(1, "late.1@x") + segment(2, "late.2@x")}})));
        const int from = run.log().size();
        const auto said = [&] { return run.log().mid(from); };
        // Cleared so that the BODY commands awaited below are those of this run.
        fake.clearCommands();
        QVERIFY(run.start({nzbPath}));
        // The first file done (the log shows its subject's quotes escaped),
        // the second's first part in, its second asked for.
        const QString firstDone = QStringLiteral(" yEnc (1/1) of NZB %1 decoded").arg(title);
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(firstDone) && fake.commands().contains("BODY <late.2@x>") &&
                                          fake.commands().contains("BODY <late.1@x>"),
                                  qPrintable(said()), 30000);
        QTest::qWait(500);  // the first part written and recorded, as far as it goes
        // A hard stop, without the orderly closing that terminate gives the program. What is
        // already on disk must be enough to go on with, and the next line expects one record
        // there.
        run.stop();
        QCOMPARE(run.records().size(), 1);

        // Lifted before the second start, or the resumed job would wait for the same article
        // again.
        fake.setArticleDelay("late.2@x", 0);
        const int again = run.log().size();
        // No NZB is passed, so the job can come back only from its record.
        QVERIFY(run.start({}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const auto after = [&] { return run.log().mid(again); };
        QTRY_VERIFY2_WITH_TIMEOUT(after().contains(success) || after().contains(errors), qPrintable(after()),
                                  30000);
        const QString log = after();
        QVERIFY(run.terminate(15000));
        QVERIFY2(log.contains(success), qPrintable(log));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/") + title;
        // The outer parentheses keep the comma within the braces from splitting the macro's
        // arguments.
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"twin.bin", "twin1.bin"}));
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/twin.bin")), payload);
        // The first 3000 bytes were posted as one article and the rest as the delayed one. A
        // resumed file written to the wrong output or offset would not match.
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/twin1.bin")), other + payload);
        QVERIFY(run.records().isEmpty());
    }

    // Two files of one name, the first not what the PAR2 set describes, the
    // second what it describes: the set finds the right one under its own
    // name, and the NZB ends as the set vouches.
    void par2SortsOutTwoFilesOfOneName()
    {
        // The PAR2 set is made in a folder of its own, for a pick.bin with the payload, which is
        // the file listed second in the NZB.
        const QString work = root.filePath(QStringLiteral("par2set"));
        QVERIFY(QDir().mkpath(work));
        QVERIFY(TestFiles::writeFile(work + QStringLiteral("/pick.bin"), payload));
        QString output;
        QVERIFY2(TestFixtures::runPar2({"create", "-s300", "-c1", "-n1", "set.par2", "pick.bin"}, work,
                                       &output),
                 qPrintable(output));
        // One recovery volume was asked for. Its exact name is left to the tool, so it is looked
        // up here and used below for the article and the subject.
        const QStringList volumes = QDir(work).entryList({QStringLiteral("set.vol*.par2")}, QDir::Files);
        QCOMPARE(volumes.size(), 1);
        // The first file's article comes last, so that one output shared by
        // both would end with its bytes.
        fake.addArticle("pick.1@x", YencEncoder::singlePart(other, "pick.bin"));
        fake.setArticleDelay("pick.1@x", 1000);
        fake.addArticle("pick.2@x", YencEncoder::singlePart(payload, "pick.bin"));
        fake.addArticle("pick.p@x",
                        YencEncoder::singlePart(TestFixtures::readFile(work + QStringLiteral("/set.par2")),
                                                "set.par2"));
        fake.addArticle("pick.v@x", YencEncoder::singlePart(
                                            TestFixtures::readFile(work + QLatin1Char('/') + volumes.first()),
                                            volumes.first()));
        const QByteArray subject = "&quot;pick.bin&quot; yEnc (1/1)";
        const QString title = QStringLiteral("pick");
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        // The wrong file is listed first and so has the first claim to the plain name. The right
        // one has to get pick.bin through the repair, not by its place in the list.
        QVERIFY(TestFiles::writeFile(nzbPath,
                                     nzbOfFiles({{subject, segment(1, "pick.1@x")},
                                                 {subject, segment(1, "pick.2@x")},
                                                 {"&quot;set.par2&quot; yEnc (1/1)", segment(1, "pick.p@x")},
                                                 {"&quot;" + volumes.first().toLatin1() + "&quot; yEnc (1/1)",
                                                  segment(1, "pick.v@x")}})));
        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const auto said = [&] { return run.log().mid(from); };
        // Twice the usual time, as the repair runs after the download and before the final
        // message.
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(success) || said().contains(errors), qPrintable(said()),
                                  60000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/") + title;
        QVERIFY2(log.contains(success), qPrintable(log));
        // The repair set the other file aside as a backup, which the clean-up takes away.
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"pick.bin"});
        // The payload and not the other bytes: the file the set describes won the name.
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/pick.bin")), payload);
    }

    // Closed while a file decoded in memory waits for its last listed part,
    // then started again: where the parts written before the close went is
    // kept with the record, and the file is still found short of its posted
    // size, whether its output ends early or has a hole.
    void shortFileAcrossARestart_data()
    {
        QTest::addColumn<int>("last");     // the posted part listed last (the others: 1 and 2)
        QTest::addColumn<int>("covered");  // bytes the listed parts hold
        // Parts 1, 2 and 3 hold 9000 bytes and the output ends early. Parts 1, 2 and 4 hold 8000
        // and the output has a hole.
        QTest::newRow("last part not listed") << 3 << 9000;
        QTest::newRow("a middle part not listed") << 4 << 8000;
    }
    void shortFileAcrossARestart()
    {
        QFETCH(int, last);
        QFETCH(int, covered);
        const QByteArray lastId = "gap." + QByteArray::number(last) + "@x";
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setDecodeSegmentsInMemory(true);
        QVERIFY(config->saveConfiguration());
        // Holds back the last listed part, so that the program is closed with exactly two of the
        // three parts done.
        fake.setArticleDelay(lastId, 600000);
        auto restore = qScopeGuard([this, config, lastId] {
            fake.setArticleDelay(lastId, 0);
            config->setDecodeSegmentsInMemory(false);
            config->saveConfiguration();
        });
        const QString title = QStringLiteral("gaprestart%1").arg(last);
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath,
                                     nzbOf("&quot;gap.bin&quot; yEnc (1/4)", listed("gap", {1, 2, last}))));
        const int from = run.log().size();
        fake.clearCommands();
        // Taken before the start. Other cases use a file of this name too, and a leftover of full
        // size would pass for this job's output.
        const QStringList earlier = outputsNamed(QStringLiteral("gap.bin"));  // of the cases before
        QVERIFY(run.start({nzbPath}));
        QTRY_VERIFY2_WITH_TIMEOUT(fake.commands().contains("BODY <gap.1@x>") &&
                                          fake.commands().contains("BODY <gap.2@x>") &&
                                          fake.commands().contains("BODY <" + lastId + ">"),
                                  qPrintable(run.log().mid(from)), 30000);
        // The first two parts written (the output reaches the end of the
        // second), and counted.
        const auto written = [this, &earlier] {
            for (const QString& path : outputsNamed(QStringLiteral("gap.bin")))
                if (!earlier.contains(path))
                    return QFileInfo(path).size();
            return qint64(0);
        };
        // Two parts of 3000 bytes. The commands awaited before show just that the articles were
        // asked for; this shows that their bytes reached the output.
        QTRY_VERIFY2_WITH_TIMEOUT(written() >= 6000, qPrintable(run.log().mid(from)), 30000);
        QTest::qWait(500);
        // Closed as a user closes it: the record keeps the two parts done.
        QVERIFY(run.terminate(15000));
        QCOMPARE(run.records().size(), 1);

        fake.setArticleDelay(lastId, 0);
        // Cleared between the runs, so the check further down sees what the second run asked for
        // and nothing of the first.
        fake.clearCommands();
        const int again = run.log().size();
        QVERIFY(run.start({}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const auto after = [&] { return run.log().mid(again); };
        QTRY_VERIFY2_WITH_TIMEOUT(after().contains(success) || after().contains(errors), qPrintable(after()),
                                  30000);
        const QString log = after();
        QVERIFY(run.terminate(15000));
        // Only the last part came after the restart.
        QVERIFY2(!fake.commands().contains("BODY <gap.1@x>") && !fake.commands().contains("BODY <gap.2@x>"),
                 qPrintable(log));
        QVERIFY2(log.contains(errors), qPrintable(log));
        // The count includes the parts from before the restart. Had the record lost them, the
        // number would be that of the last part alone.
        QVERIFY2(log.contains(
                         QStringLiteral(": Segment 3: the file is incomplete, its segments hold %1 of the "
                                        "11000 bytes its yEnc header states")
                                 .arg(covered)),
                 qPrintable(log));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/") + title;
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"gap.bin"});
        const QByteArray out = TestFixtures::readFile(destination + QStringLiteral("/gap.bin"));
        // The listed parts are compared at their own offsets. For part 4 both slices start at 9000
        // and have 2000 bytes. The hole in the middle is left out of the comparison.
        for (int part : {1, 2, last})
            QVERIFY2(out.mid((part - 1) * 3000, 3000) == gapData.mid((part - 1) * 3000, 3000),
                     qPrintable(QString::number(part)));
        QVERIFY(run.records().isEmpty());
    }

    // A RAR volume listed twice with the same article: it is downloaded
    // once, the set extracts whole, and the log says what was done.
    void repeatedVolumeIsDownloadedOnce_data()
    {
        QTest::addColumn<bool>("oldNames");
        // An index into the volumes, from 0. With the old names the .rar comes first, so 1 is
        // dup.r00.
        QTest::addColumn<int>("repeated");  // the volume listed twice
        QTest::newRow("dup.part1.rar") << false << 0;
        QTest::newRow("dup.part2.rar") << false << 1;
        QTest::newRow("dup.r00") << true << 1;
    }
    void repeatedVolumeIsDownloadedOnce()
    {
        QFETCH(bool, oldNames);
        QFETCH(int, repeated);
        const QByteArray data = TestFixtures::randomBytes(30000, 13);
        // The titles are dup00, dup01 and dup11. They also name the folders and start the article
        // ids, which keeps the rows apart on the shared server.
        const QString title = QStringLiteral("dup%1%2").arg(int(oldNames)).arg(repeated);
        const QString set = root.filePath(title);
        QString error;
        QVERIFY2(TestFixtures::makeRarParSet(set, set + QStringLiteral("src"), QStringLiteral("dup"), data, 0,
                                             0, &error),
                 qPrintable(error));
        // Sorted by name, so that the index in the row matches the part number.
        QStringList volumes = QDir(set).entryList({QStringLiteral("*.rar")}, QDir::Files, QDir::Name);
        if (oldNames) {
            volumes.clear();
            for (const QString& path : TestFixtures::renameToOldStyleVolumes(set, QStringLiteral("dup")))
                volumes << QFileInfo(path).fileName();
        }
        // With three or more volumes, index 1 is a volume in the middle of the set, with others
        // before and after it.
        QVERIFY2(volumes.size() >= 3, qPrintable(volumes.join(' ')));
        QList<QPair<QByteArray, QByteArray>> files;
        for (int i = 0; i < volumes.size(); ++i) {
            const QByteArray id = title.toLatin1() + "." + QByteArray::number(i + 1) + "@x";
            fake.addArticle(id, YencEncoder::singlePart(TestFixtures::readFile(set + '/' + volumes.at(i)),
                                                        volumes.at(i)));
            files.append({"&quot;" + volumes.at(i).toLatin1() + "&quot; yEnc (1/1)", segment(1, id)});
        }
        // The copy goes right after the original and has the same subject and article id, so the
        // two entries can't be told apart.
        files.insert(repeated + 1, files.at(repeated));
        const QString nzbPath = root.filePath(title + QStringLiteral(".nzb"));
        QVERIFY(TestFiles::writeFile(nzbPath, nzbOfFiles(files)));
        const int from = run.log().size();
        QVERIFY(run.start({nzbPath}));
        const QString success = QStringLiteral("NZB %1 has been successfully downloaded in ").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s) in ").arg(title);
        const auto said = [&] { return run.log().mid(from); };
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(success) || said().contains(errors), qPrintable(said()),
                                  60000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        QVERIFY2(log.contains(success), qPrintable(log));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/") + title;
        // Just the extracted file: neither a volume nor a second copy of the repeated one may be
        // left over.
        QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"dup.bin"});
        QVERIFY(TestFixtures::readFile(destination + QStringLiteral("/dup.bin")) == data);
        QVERIFY2(log.contains(QStringLiteral("NZB %1.nzb: the file \"%2\" is listed twice with the "
                                             "same articles; it is downloaded once")
                                      .arg(title, volumes.at(repeated))),
                 qPrintable(log));
    }

    // The destination on a read-only file system (which stops root too).
    void destinationNotWritable()
    {
        const QString folder = root.filePath(QStringLiteral("readonly"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray path = QFile::encodeName(folder);
        // Bound onto itself, the folder becomes a mount of its own that can be made read-only
        // without touching the rest of the file system. Without the right to mount, the case is
        // skipped and not failed.
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("cannot bind-mount a folder; the test needs root");
        // Set up before the second mount call, so the folder is also released if that call fails.
        // It is detached even when still in use, since the temporary root could not be removed
        // with a mount inside.
        auto unmount = qScopeGuard([&path] { ::umount2(path.constData(), MNT_DETACH); });
        // Linux does not apply the read-only flag when a bind mount is made; it takes this second
        // call on the existing mount.
        QVERIFY(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        AppConfiguration* config = AppConfiguration::getInstance();
        const QString oldDestination = config->getDestination();
        config->setDestination(folder);
        QVERIFY(config->saveConfiguration());
        // Runs before the unmount guard, as guards end in reverse order. The settings point away
        // from the folder before it is released.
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
        // The marker stands twice in the text, and one arg call fills both. The reason in the
        // middle is the system's own wording for a read-only file system.
        const QString told =
                QStringLiteral("Clean-up of ro could not place ro into %1 (cannot create %1: Read-only "
                               "file system); the files stay in ")
                        .arg(destination);
        // Waits for this one message, as the job stays open and no final line about success or
        // errors is awaited.
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(told), qPrintable(said()), 30000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        QVERIFY2(!log.contains(QLatin1String("has been successfully downloaded")), qPrintable(log));
        // The file waits whole in the working folder, and the job in the queue.
        QStringList kept;
        // No earlier case downloads a file of this name, so the one hit must be this job's.
        QDirIterator it(run.dataDir() + QStringLiteral("/Download"), {QStringLiteral("whole.bin")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            kept << it.next();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(TestFixtures::readFile(kept.first()), payload);
        // The record stays, so the finished download is not forgotten and placing it can be tried
        // again at a later start.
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
        // The article is there and whole, so nothing but the certificate stands in the way of a
        // download.
        tls.addArticle("whole.1@x", YencEncoder::singlePart(payload, "whole.bin"));
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        // The plain server has the same article and would deliver it, hiding the failure. Nothing
        // switches these servers on again, so this case has to stay the last.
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
        // Looks for one word, since the exact reason is worded by the TLS library and can differ
        // between its versions.
        QTRY_VERIFY2_WITH_TIMEOUT(said().contains(QLatin1String("certificate")), qPrintable(said()), 30000);
        // A few more seconds: the retries must not turn into a plain download.
        QTest::qWait(3000);
        const QString log = said();
        QVERIFY(run.terminate(15000));
        QVERIFY2(!log.contains(QLatin1String("has been successfully downloaded")), qPrintable(log));
        QVERIFY2(!log.contains(QLatin1String("whole.bin\" yEnc (1/1) of NZB tls decoded")), qPrintable(log));
        // Asks for the file and not the folder: what matters is that no download was placed.
        QVERIFY(!QFileInfo::exists(run.dataDir() + QStringLiteral("/Destination/tls/whole.bin")));
        // The NZB waits in the queue for a server it can trust.
        QCOMPARE(run.records().size(), 1);
    }
};

// Without a GUI application object, so the tests run on a machine with no display. The moc output
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestE2eBadInput)
#include "tst_e2e_badinput.moc"
