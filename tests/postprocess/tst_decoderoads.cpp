// Both decode roads end to end against the fake NNTP server: raw articles
// assembled by the file decoder, and articles decoded in memory by the
// connections (with the real decoder) and written by them, the file decoder
// finishing what only decodes in order.
#include <QtTest>

#include "ArticleText.h"
#include "FakeNntpServer.h"
#include "SettledTempDir.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/NntpConnection.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbSegment.h"
#include "postprocess/ThreadFileDecoder.h"

#include <atomic>
#include <memory>

namespace {

const int kTimeout = 10000;

using ArticleText::mimeArticle;
using ArticleText::uuencode;

// A text cut into n articles at line ends.
QList<QByteArray> cutAtLines(const QByteArray& text, int n)
{
    QList<QByteArray> parts;
    int start = 0;
    for (int i = 1; i < n; ++i) {
        const int at = text.indexOf('\n', int(qint64(text.size()) * i / n)) + 1;
        parts << text.mid(start, at - start);
        start = at;
    }
    parts << text.mid(start);
    return parts;
}

// One NZB holding one posted file whose articles are the given bodies,
// stored on the fake server as seg<i>@roads.test.
struct Post
{
    std::unique_ptr<NzbFiles> nzb{new NzbFiles};
    NzbFile* file = nullptr;
    QList<NzbSegment*> segments;
    QString tempFolder;

    Post(const QString& base, const QString& subject, const QList<QByteArray>& bodies, bool inMemory,
         FakeNntpServer* server)
    {
        tempFolder = base + "/tmp";
        nzb->tempFolder = tempFolder;
        nzb->title = QStringLiteral("Title");
        nzb->decodeInMemory = inMemory;
        file = new NzbFile;
        file->setSubject(subject);
        file->setNzbFiles(nzb.get());
        QDir().mkpath(base + "/raw/1-0");
        for (int i = 0; i < bodies.size(); ++i) {
            auto* s = new NzbSegment;
            const QByteArray id = "seg" + QByteArray::number(i + 1) + "@roads.test";
            s->setMessageId(QString::fromLatin1(id));
            s->setNumber(QString::number(i + 1));
            s->setBytes(QString::number(bodies.at(i).size()));
            s->setTempFolder(base + "/raw/1-0");
            s->setTempFilePath(base + QStringLiteral("/raw/1-0/%1.tmp").arg(i + 1));
            file->addSegment(s);
            segments << s;
            if (server)
                server->addArticle(id, bodies.at(i));
            else if (!NntpSegmentDecoder::writeRawSegment(s->getTempFilePath(), bodies.at(i)))
                qFatal("cannot write a raw article");
        }
        nzb->addFile(file);
    }

    QStringList outputs() const
    {
        return QDir(tempFolder).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }
};

struct Warnings
{
    QStringList texts;
    void attach(ThreadFileDecoder& t)
    {
        QObject::connect(&t, &ThreadFileDecoder::signalFileWarning,
                         [this](NzbFile*, QString w) { texts << w; });
    }
};

bool connectTo(FakeNntpServer& server, NntpConnection& c)
{
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setPort(server.port());
    c.setTimeout(kTimeout);
    return c.connectToServer();
}

}  // namespace

class TestDecodeRoads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void unusableNameFallsBack_data();
    void unusableNameFallsBack();
    void inMemoryOrderedEncodings_data();
    void inMemoryOrderedEncodings();
    void connectionsWriteOneFileTogether();
    void linkAtOutputIsNotFollowed_data();
    void linkAtOutputIsNotFollowed();
    void fileShortOfPostedSize_data();
    void fileShortOfPostedSize();
    void partsDecodedBeforeARestartAreNotTakenForHoles_data();
    void partsDecodedBeforeARestartAreNotTakenForHoles();

private:
    // Fetches the segments in the order given over one connection; false with
    // the connection's error when a transfer fails.
    bool fetch(FakeNntpServer& server, Post& post, const QList<int>& order, QString* error);

    SettledTempDir programDir;
};

void TestDecodeRoads::initTestCase()
{
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(false);
    AppConfiguration::getInstance()->setAutoVideoPreview(false);
}

bool TestDecodeRoads::fetch(FakeNntpServer& server, Post& post, const QList<int>& order, QString* error)
{
    NntpConnection c;
    if (!connectTo(server, c)) {
        *error = c.getLastError();
        return false;
    }
    for (int index : order) {
        if (!c.bodyDecodeInMemory(post.segments.at(index), post.file->getSubject(), QString(),
                                  post.segments.size())) {
            *error = c.getLastError();
            return false;
        }
    }
    return true;
}

void TestDecodeRoads::unusableNameFallsBack_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QString>("posted");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    const QStringList names{"..", ".", "", "/", "../..", "\\/:*?\"<>|@"};
    for (bool inMemory : {false, true}) {
        const char* road = inMemory ? "memory" : "file";
        for (const QString& name : names) {
            // The subject names the file by the same unusable name: only the
            // NZB's title and the file's number are left.
            QTest::addRow("%s: [%s]", road, qPrintable(name))
                    << inMemory << name << QString("\"" + name + "\"") << QStringLiteral("Title (file 1)");
        }
        QTest::addRow("%s: name from the rest of the subject", road)
                << inMemory << QStringLiteral("..") << QStringLiteral("Holiday \"..\" yEnc (1/1)")
                << QStringLiteral("Holiday .. yEnc (11)");
    }
}

void TestDecodeRoads::unusableNameFallsBack()
{
    QFETCH(bool, inMemory);
    QFETCH(QString, posted);
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    const QByteArray data = TestFixtures::randomBytes(3000, 21);
    const QByteArray article = YencEncoder::singlePart(data, posted);
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    Post post(dir.path(), subject, {article}, inMemory, inMemory ? &server : nullptr);
    if (inMemory) {
        QString error;
        QVERIFY2(fetch(server, post, {0}, &error), qPrintable(error));
        QVERIFY(post.segments.first()->isDownloaded());
    }
    ThreadFileDecoder t;
    Warnings w;
    w.attach(t);
    t.processFile(post.file);

    // The data is kept, inside the folder, under our name; nothing else is written.
    QCOMPARE(post.outputs(), QStringList{expected});
    QCOMPARE(TestFixtures::readFile(post.tempFolder + "/" + expected), data);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    // And the user is told.
    QCOMPARE(w.texts.size(), 1);
    QVERIFY2(w.texts.first().contains("\"" + expected + "\""), qPrintable(w.texts.first()));
}

void TestDecodeRoads::inMemoryOrderedEncodings_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QByteArray>>("articles");
    const QByteArray uuData = TestFixtures::randomBytes(45 * 120 + 7, 22);
    QTest::newRow("uuencode over 3 articles") << uuData << cutAtLines(uuencode(uuData, "u.bin"), 3);
    const QByteArray mimeData = TestFixtures::randomBytes(20000, 23);
    QTest::newRow("MIME base64 over 4 articles") << mimeData << cutAtLines(mimeArticle(mimeData, "m.bin"), 4);
}

void TestDecodeRoads::inMemoryOrderedEncodings()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<QByteArray>, articles);
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    Post post(dir.path(), QStringLiteral("post \"out.bin\" (1/%1)").arg(articles.size()), articles, true,
              &server);
    // The last article first: the order of arrival must not matter.
    QList<int> order;
    for (int i = articles.size() - 1; i >= 0; --i)
        order << i;
    QString error;
    QVERIFY2(fetch(server, post, order, &error), qPrintable(error));
    for (NzbSegment* s : post.segments)
        QVERIFY(s->isDownloaded());

    ThreadFileDecoder t;
    Warnings w;
    w.attach(t);
    t.processFile(post.file);
    QCOMPARE(w.texts, QStringList());
    QCOMPARE(post.outputs(), QStringList{"out.bin"});
    const QByteArray out = TestFixtures::readFile(post.tempFolder + "/out.bin");
    QCOMPARE(out.size(), data.size());
    QVERIFY(out == data);
    // The articles kept for the assembly went with it.
    QVERIFY(!QFileInfo::exists(dir.path() + "/raw/1-0"));
}

void TestDecodeRoads::connectionsWriteOneFileTogether()
{
    const int parts = 32, partSize = 40000, connections = 4;
    const QByteArray data = TestFixtures::randomBytes(qint64(parts) * partSize - 1234, 24);
    QList<QByteArray> articles;
    for (int p = 0; p < parts; ++p) {
        const qint64 begin = qint64(p) * partSize + 1;
        const qint64 end = qMin<qint64>(begin + partSize - 1, data.size());
        articles << YencEncoder::multiPart(data, p + 1, parts, begin, end, "together.bin");
    }
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    Post post(dir.path(), QStringLiteral("\"together.bin\" yEnc"), articles, true, &server);

    // Each connection in its own thread takes every fourth part, from the
    // end backwards for odd ones, so that writes overlap in time and order.
    std::atomic<int> failures{0};
    QList<QThread*> threads;
    for (int k = 0; k < connections; ++k) {
        QList<int> order;
        for (int p = k; p < parts; p += connections)
            order << p;
        if (k % 2)
            std::reverse(order.begin(), order.end());
        threads << QThread::create([this, &server, &post, order, &failures] {
            QString error;
            if (!fetch(server, post, order, &error)) {
                qWarning("%s", qPrintable(error));
                ++failures;
            }
        });
    }
    for (QThread* th : threads)
        th->start();
    for (QThread* th : threads) {
        QVERIFY(th->wait(60000));
        delete th;
    }
    QCOMPARE(failures.load(), 0);
    QCOMPARE(server.connectionCount(), connections);
    for (NzbSegment* s : post.segments) {
        QVERIFY(s->isDownloaded());
        QCOMPARE(s->decodeStatus, 0);
    }
    QCOMPARE(post.outputs(), QStringList{"together.bin"});
    QVERIFY(TestFixtures::readFile(post.tempFolder + "/together.bin") == data);
}

void TestDecodeRoads::linkAtOutputIsNotFollowed_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("file decoder") << false;
    QTest::newRow("in memory") << true;
}

void TestDecodeRoads::linkAtOutputIsNotFollowed()
{
    QFETCH(bool, inMemory);
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    const QByteArray article = YencEncoder::singlePart(TestFixtures::randomBytes(2000, 25), "v.bin");
    Post post(dir.path(), QStringLiteral("\"v.bin\" yEnc (1/1)"), {article}, inMemory,
              inMemory ? &server : nullptr);
    // A link planted where the output goes, to a file of the user's.
    const QString target = dir.path() + "/precious.txt";
    QVERIFY(TestFiles::writeFile(target, "precious"));
    QVERIFY(QDir().mkpath(post.tempFolder));
    QVERIFY(QFile::link(target, post.tempFolder + "/v.bin"));

    if (inMemory) {
        QString error;
        QVERIFY2(fetch(server, post, {0}, &error), qPrintable(error));
        NzbSegment* s = post.segments.first();
        QVERIFY(s->isFailed());
        QCOMPARE(s->decodeStatus, 5);
        QVERIFY2(s->errorText.contains("symbolic link"), qPrintable(s->errorText));
    } else {
        // The decoder's own text, then the file decoder's warning; the raw article stays.
        QFile out;
        QString name, part, error;
        QCOMPARE(NntpSegmentDecoder::decodeSegmentFile(post.segments.first()->getTempFilePath(),
                                                       post.tempFolder, post.file->getSubject(), name, part,
                                                       error, &out),
                 4);
        QVERIFY2(error.contains("symbolic link"), qPrintable(error));
        QVERIFY(!out.isOpen());
        ThreadFileDecoder t;
        Warnings w;
        w.attach(t);
        t.processFile(post.file);
        QCOMPARE(w.texts, QStringList{"Segment 1: failed to create output file for assembly"});
        QVERIFY(QFileInfo::exists(post.segments.first()->getTempFilePath()));
    }
    QVERIFY(QFileInfo(post.tempFolder + "/v.bin").isSymLink());
    QCOMPARE(TestFixtures::readFile(target), QByteArray("precious"));
}

void TestDecodeRoads::fileShortOfPostedSize_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<QList<int>>("listed");  // the posted parts the NZB lists, 1-based
    QTest::addColumn<QList<int>>(
            "statedAs");  // per listed part, a size its "=ybegin" states instead (0: the true one)
    QTest::addColumn<QString>("warning");  // empty: the file is whole and clean
    // 11000 bytes posted in four parts: 3000, 3000, 3000, 2000.
    const QString shortText = QStringLiteral("Segment %1: the file is incomplete, its segments hold %2 of "
                                             "the 11000 bytes its yEnc header states");
    for (bool inMemory : {false, true}) {
        const char* road = inMemory ? "memory" : "file";
        QTest::addRow("%s: all parts", road)
                << inMemory << QList<int>{1, 2, 3, 4} << QList<int>{0, 0, 0, 0} << QString();
        QTest::addRow("%s: last part not listed", road)
                << inMemory << QList<int>{1, 2, 3} << QList<int>{0, 0, 0} << shortText.arg(3).arg(9000);
        QTest::addRow("%s: middle part not listed", road)
                << inMemory << QList<int>{1, 2, 4} << QList<int>{0, 0, 0} << shortText.arg(3).arg(8000);
        QTest::addRow("%s: first part not listed", road)
                << inMemory << QList<int>{2, 3, 4} << QList<int>{0, 0, 0} << shortText.arg(3).arg(8000);
        // More bytes listed than the file has, and still a hole.
        QTest::addRow("%s: a part listed twice, the last not listed", road)
                << inMemory << QList<int>{1, 2, 2, 3} << QList<int>{0, 0, 0, 0} << shortText.arg(4).arg(9000);
        // Numbered in another order than the parts lie in the file.
        QTest::addRow("%s: parts listed out of order", road)
                << inMemory << QList<int>{3, 1, 4, 2} << QList<int>{0, 0, 0, 0} << QString();
        QTest::addRow("%s: parts listed out of order, one not listed", road)
                << inMemory << QList<int>{3, 1, 4} << QList<int>{0, 0, 0} << shortText.arg(3).arg(8000);
        QTest::addRow("%s: stated sizes disagree", road)
                << inMemory << QList<int>{1, 2, 3, 4} << QList<int>{0, 0, 12000, 0}
                << QStringLiteral("Segment 3: its yEnc header states a file size of 12000 bytes where the "
                                  "file's first segment states 11000");
        QTest::addRow("%s: single-part file", road)
                << inMemory << QList<int>{0} << QList<int>{0} << QString();
    }
}

void TestDecodeRoads::fileShortOfPostedSize()
{
    QFETCH(bool, inMemory);
    QFETCH(QList<int>, listed);
    QFETCH(QList<int>, statedAs);
    QFETCH(QString, warning);
    const QByteArray data = TestFixtures::randomBytes(11000, 26);
    const qint64 partSize = 3000;
    QList<QByteArray> articles;
    QByteArray expected(data.size(), '\0');  // the parts listed, at their places
    qint64 end = 0;
    for (int i = 0; i < listed.size(); ++i) {
        const int part = listed.at(i);
        if (part == 0) {
            articles << YencEncoder::singlePart(data, "short.bin");
            expected = data;
            end = data.size();
            continue;
        }
        const qint64 begin = (part - 1) * partSize + 1;
        const qint64 last = qMin<qint64>(begin + partSize - 1, data.size());
        QByteArray article = YencEncoder::multiPart(data, part, 4, begin, last, "short.bin");
        if (statedAs.at(i) > 0)
            article.replace("size=11000", "size=" + QByteArray::number(statedAs.at(i)));
        articles << article;
        expected.replace(int(begin - 1), int(last - begin + 1),
                         data.mid(int(begin - 1), int(last - begin + 1)));
        end = qMax(end, last);
    }
    // Each part at its place, the file as long as the last byte written.
    expected.truncate(int(end));
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    Post post(dir.path(), QStringLiteral("\"short.bin\" yEnc (1/4)"), articles, inMemory,
              inMemory ? &server : nullptr);
    if (inMemory) {
        // The last article first: the order of arrival must not matter.
        QList<int> order;
        for (int i = articles.size() - 1; i >= 0; --i)
            order << i;
        QString error;
        QVERIFY2(fetch(server, post, order, &error), qPrintable(error));
    }
    ThreadFileDecoder t;
    Warnings w;
    w.attach(t);
    t.processFile(post.file);

    QVERIFY(post.file->decoded);
    QCOMPARE(w.texts, warning.isEmpty() ? QStringList() : QStringList{warning});
    // Damaged like a CRC error: the segment told on stays failed, so the
    // outcome is decided on it (after a restart too).
    QCOMPARE(post.file->isClean(), warning.isEmpty());
    const int told = warning.isEmpty() ? -1 : warning.section(' ', 1, 1).chopped(1).toInt() - 1;
    for (int i = 0; i < post.segments.size(); ++i)
        QCOMPARE(post.segments.at(i)->isFailed(), i == told);
    // The bytes decoded are kept.
    QCOMPARE(post.outputs(), QStringList{"short.bin"});
    const QByteArray out = TestFixtures::readFile(post.tempFolder + "/short.bin");
    QCOMPARE(out.size(), expected.size());
    QVERIFY(out == expected);
}

// Where the articles decoded before a restart put their data is kept with
// the record: a whole file they are part of is not told short, and one
// with a hole anywhere is, whether or not its output reaches its stated
// size.
void TestDecodeRoads::partsDecodedBeforeARestartAreNotTakenForHoles_data()
{
    QTest::addColumn<QList<int>>("listed");  // the posted parts (of 4) the NZB lists
    QTest::addColumn<int>("before");         // how many are written before the restart
    QTest::addColumn<QString>("warning");
    QTest::newRow("whole") << QList<int>{1, 2, 3, 4} << 2 << QString();
    QTest::newRow("whole, the last part before the restart") << QList<int>{1, 2, 4, 3} << 3 << QString();
    QTest::newRow("last part not listed")
            << QList<int>{1, 2, 3} << 2
            << QStringLiteral(
                       "Segment 3: the file is incomplete, its segments hold 9000 of the 11000 bytes its "
                       "yEnc header states");
    QTest::newRow("last part not listed, one part after the restart")
            << QList<int>{1, 3, 2} << 2
            << QStringLiteral(
                       "Segment 3: the file is incomplete, its segments hold 9000 of the 11000 bytes its "
                       "yEnc header states");
    // The output reaches its stated size: only where the parts written
    // before the restart went shows the hole.
    const QString middle = QStringLiteral(
            "Segment 3: the file is incomplete, its segments hold 8000 of the 11000 bytes its yEnc header "
            "states");
    QTest::newRow("a middle part not listed") << QList<int>{1, 2, 4} << 2 << middle;
    QTest::newRow("a middle part not listed, all parts before the restart")
            << QList<int>{1, 2, 4} << 3 << middle;
    QTest::newRow("a middle part not listed, the last part first") << QList<int>{4, 1, 2} << 1 << middle;
    QTest::newRow("the first part not listed") << QList<int>{2, 3, 4} << 2 << middle;
}

void TestDecodeRoads::partsDecodedBeforeARestartAreNotTakenForHoles()
{
    QFETCH(QList<int>, listed);
    QFETCH(int, before);
    QFETCH(QString, warning);
    const QByteArray data = TestFixtures::randomBytes(11000, 27);
    QList<QByteArray> articles;
    qint64 end = 0;
    for (int part : qAsConst(listed)) {
        const qint64 begin = (part - 1) * 3000 + 1;
        const qint64 last = qMin<qint64>(begin + 2999, data.size());
        articles << YencEncoder::multiPart(data, part, 4, begin, last, "restart.bin");
        end = qMax(end, last);
    }
    SettledTempDir dir;
    QVERIFY(dir.isValid());
    FakeNntpServer server;
    QVERIFY(server.listen());
    Post post(dir.path(), QStringLiteral("\"restart.bin\" yEnc (1/4)"), articles, true, &server);
    QList<int> first, second;
    for (int i = 0; i < articles.size(); ++i)
        (i < before ? first : second) << i;
    // Handed out as the download manager does.
    post.nzb->claimOutputNames();
    QString error;
    QVERIFY2(fetch(server, post, first, &error), qPrintable(error));
    // The program restarts: the NZB is read back from its record, where the
    // first ones are downloaded, and is handed out again.
    auto restarted = std::make_unique<NzbFiles>();
    QVERIFY(NzbRecordCodec::decode(NzbRecordCodec::encode(*post.nzb), restarted.get()));
    restarted->restorePlacedParts();
    restarted->claimOutputNames();
    QCOMPARE(restarted->files.size(), 1);
    post.nzb = std::move(restarted);
    post.file = post.nzb->files.first();
    post.segments = post.file->getOrderedSegments();
    for (int i : qAsConst(first))
        QVERIFY(post.segments.at(i)->isDownloaded());
    QVERIFY2(fetch(server, post, second, &error), qPrintable(error));

    ThreadFileDecoder t;
    Warnings w;
    w.attach(t);
    t.processFile(post.file);
    QCOMPARE(w.texts, warning.isEmpty() ? QStringList() : QStringList{warning});
    QCOMPARE(post.file->isClean(), warning.isEmpty());
    const QByteArray out = TestFixtures::readFile(post.tempFolder + "/restart.bin");
    QCOMPARE(out.size(), int(end));
    for (int part : qAsConst(listed)) {
        const int begin = (part - 1) * 3000;
        QVERIFY2(out.mid(begin, 3000) == data.mid(begin, 3000), qPrintable(QString::number(part)));
    }
}

QTEST_GUILESS_MAIN(TestDecodeRoads)
#include "tst_decoderoads.moc"
