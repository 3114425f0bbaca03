// NntpConnection against a real INN (the "inn" CTest fixture): connect over
// plain TCP, TLS and with a login, fetch back the articles our poster put
// there and check every byte of the files they carry.
#include "InnTestbed.h"
#include "RawArticle.h"
#include "engine/NntpConnection.h"

#include <QDataStream>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// One article of a posted file: its number as the NZB gives it, and the message id under which
// fetchBack asks the server for it.
struct Segment
{
    int number = 0;
    QString messageId;
};

// A file on both sides of the round trip: readNzb fills the name and the segments from the NZB,
// and initTestCase adds the content that was posted, so fetchBack has something to compare with.
struct PostedFile
{
    QString name;
    QByteArray content;
    QList<Segment> segments;
};

// The NZB our poster wrote: file name from the quoted subject, segments in order.
bool readNzb(const QString& path, QList<PostedFile>* files)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // A subject without a quoted part gives an empty name here. That is no error for this
        // function; the name comparison in initTestCase is what catches it.
        if (xml.name() == QLatin1String("file")) {
            const QString subject = xml.attributes().value(QLatin1String("subject")).toString();
            const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("\"([^\"]+)\"")).match(subject);
            files->append(PostedFile{m.captured(1), QByteArray(), {}});
        } else if (xml.name() == QLatin1String("segment") && !files->isEmpty()) {
            // The number must be taken before readElementText, which moves the reader on to the
            // end tag, where the attributes are no longer available.
            const int number = xml.attributes().value(QLatin1String("number")).toInt();
            files->last().segments.append(Segment{number, xml.readElementText()});
        }
    }
    // The loop also ends on malformed XML, so files may already hold some entries when this
    // returns false.
    return !xml.hasError();
}

// A plain yEnc part decoder, enough to check the transfer byte for byte.
bool decodeYencPart(const QByteArray& body, qint64* begin, QByteArray* out)
{
    // The -1 stands for "no =ypart line seen yet" and makes the function fail at its end: an
    // article that does not say where its bytes belong is rejected, even one that carries a whole
    // file.
    out->clear();
    *begin = -1;
    // The piece after the last line break is empty and adds no bytes. The sizes and checksums on
    // the =ybegin and =yend lines are not looked at; the caller compares the content itself.
    for (const QByteArray& rawLine : body.split('\n')) {
        QByteArray line = rawLine;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("=ybegin") || line.startsWith("=yend"))
            continue;
        if (line.startsWith("=ypart")) {
            // The position in the article counts from one, the offset handed back from zero:
            // "begin=400001" gives 400000.
            const int at = line.indexOf("begin=");
            if (at < 0)
                return false;
            *begin = line.mid(at + 6).split(' ').value(0).toLongLong() - 1;
            continue;
        }
        for (int i = 0; i < line.size(); ++i) {
            uchar c = uchar(line.at(i));
            if (c == '=') {
                // An escape pair must lie within one line, so a lone "=" at a line's end makes the
                // part invalid.
                if (++i >= line.size())
                    return false;
                // Escaped bytes carry 64 on top of the usual 42, and both are taken off modulo
                // 256. Byte 214 encodes to 0, which is sent as "=@"; decoding goes 64 - 64 = 0,
                // then 0 - 42 = 214.
                c = uchar(uchar(line.at(i)) - 64);
            }
            out->append(char(uchar(c - 42)));
        }
    }
    return *begin >= 0;
}

}  // namespace

// initTestCase posts the files once and every test reads them back from m_files, so no test may
// change that list. Each test opens its own connection.
class TestE2eNntp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fetchBack_data();
    void fetchBack();
    void wrongPassword();
    void missingArticle();
    void otherCommands();

private:
    void configure(NntpConnection& c, const QString& mode);

    InnTestbed m_inn;
    QTemporaryDir m_dir;
    // In the order of the payload in initTestCase, which tests rely on when they pick a file by
    // its index.
    QList<PostedFile> m_files;
};

void TestE2eNntp::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", m_dir.path().toLocal8Bit());
    QVERIFY2(m_inn.load(), qPrintable(m_inn.errorText));
    QVERIFY(m_inn.trustCa());

    // Random data, every byte value repeated (all the escapes), a file
    // smaller than one article and an empty one.
    QByteArray random(2500000, Qt::Uninitialized);
    // A fixed seed, so each run posts the same bytes and a failure can be repeated.
    QRandomGenerator rng(20261212);
    for (int i = 0; i < random.size(); ++i)
        random[i] = char(rng.bounded(256));
    QByteArray every;
    for (int r = 0; r < 600; ++r)
        for (int b = 0; b < 256; ++b)
            every += char(b);
    const QList<QPair<QString, QByteArray>> payload{
            {QStringLiteral("random.bin"), random},
            {QStringLiteral("every-byte.bin"), every},
            {QStringLiteral("small.txt"), QByteArray("..a line with dots\n")}};
    QStringList paths;
    for (const auto& p : payload) {
        QFile f(m_dir.filePath(p.first));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(p.second), qint64(p.second.size()));
        // Closing writes out what is still buffered; the poster reads the file by its path and
        // must find all of it.
        f.close();
        paths << f.fileName();
    }
    const QString nzb = m_dir.filePath(QStringLiteral("posted.nzb"));
    // Posted through the login port, so the poster's login is used too.
    QVERIFY2(m_inn.post(paths, nzb, 400000, 4, m_inn.authPort, m_inn.user, m_inn.password),
             qPrintable(m_inn.errorText));
    QVERIFY(readNzb(nzb, &m_files));
    QCOMPARE(m_files.size(), payload.size());
    // Content is attached by position, so the name is compared first: a different order in the NZB
    // would otherwise pair a file with another's bytes.
    for (int i = 0; i < m_files.size(); ++i) {
        QCOMPARE(m_files[i].name, payload[i].first);
        m_files[i].content = payload[i].second;
    }
    // 2500000 bytes in articles of 400000 make six full ones and a last one of 100000.
    QCOMPARE(m_files[0].segments.size(), 7);
}

// Sets up a connection without opening it, so a caller can still override single settings before
// connectToServer, as wrongPassword does. A mode other than "tls" or "auth" means plain TCP
// without a login.
void TestE2eNntp::configure(NntpConnection& c, const QString& mode)
{
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setTimeout(20000);
    c.setPort(m_inn.port);
    if (mode == QLatin1String("tls")) {
        c.setHost(QStringLiteral("localhost"));
        c.setPort(m_inn.tlsPort);
        c.setSsl(true);
    } else if (mode == QLatin1String("auth")) {
        c.setPort(m_inn.authPort);
        c.setLogin(m_inn.user);
        c.setPassword(m_inn.password);
    }
}

void TestE2eNntp::fetchBack_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("plain") << "plain";
    QTest::newRow("tls") << "tls";
    QTest::newRow("auth") << "auth";
}

void TestE2eNntp::fetchBack()
{
    QFETCH(QString, mode);
    NntpConnection c;
    configure(c, mode);
    QVERIFY2(c.connectToServer(), qPrintable(c.getLastError()));
    QVERIFY(c.isLoggedIn());
    const QString raw = m_dir.filePath(QStringLiteral("article.raw"));
    for (const PostedFile& file : qAsConst(m_files)) {
        // Parts are written at the offsets they state themselves, not simply appended, so a wrong
        // offset shows up in the comparison. The zero bytes hold the place of what has not
        // arrived.
        QByteArray rebuilt(file.content.size(), '\0');
        qint64 covered = 0;
        for (const Segment& s : file.segments) {
            QString id = s.messageId;
            QVERIFY2(c.bodyToTempFile(id, raw, file.name, s.number, file.segments.size()),
                     qPrintable(c.getLastError()));
            const QByteArray body = readRawArticle(raw);
            // The stored article keeps the line break of its last line but not the lone dot that
            // ends the transfer.
            QVERIFY(body.endsWith("\r\n"));
            QVERIFY(!body.endsWith("\r\n.\r\n"));
            qint64 begin = 0;
            QByteArray part;
            QVERIFY2(decodeYencPart(body, &begin, &part), qPrintable(file.name));
            // Checked before the replace, which would otherwise lengthen the array when a part
            // reaches past the end.
            QVERIFY(begin + part.size() <= rebuilt.size());
            rebuilt.replace(int(begin), part.size(), part);
            covered += part.size();
        }
        // Guards against gaps and repeats the comparison alone could miss: a lost part that held
        // only zeros would look right in the zero-filled buffer.
        QCOMPARE(covered, qint64(file.content.size()));
        QVERIFY2(rebuilt == file.content, qPrintable(file.name));
    }
    c.disconnectFromServer();
    QVERIFY(!c.isConnected());
}

void TestE2eNntp::wrongPassword()
{
    NntpConnection c;
    configure(c, QStringLiteral("auth"));
    c.setPassword(QStringLiteral("not-the-password"));
    // The login is part of connecting, so a refused password fails connectToServer itself and
    // leaves no open connection.
    QVERIFY(!c.connectToServer());
    QCOMPARE(c.getLastError(), QStringLiteral("Error: Authentication failed/rejected (481)"));
    QVERIFY(!c.isConnected());

    // Without a login the login port refuses the help probe... or lets it
    // pass; either way nothing can be fetched.
    NntpConnection anonymous;
    configure(anonymous, QStringLiteral("plain"));
    anonymous.setPort(m_inn.authPort);
    if (anonymous.connectToServer()) {
        // An article known to exist, so the failure can only be the demand for a login (480) and
        // not a missing article (430).
        QString id = m_files.value(0).segments.value(0).messageId;
        QVERIFY(!anonymous.bodyToTempFile(id, m_dir.filePath(QStringLiteral("anon.raw")), QString(), 1, 1));
        QVERIFY(anonymous.getLastError().startsWith(QLatin1String("480")));
    }
}

void TestE2eNntp::missingArticle()
{
    NntpConnection c;
    configure(c, QStringLiteral("plain"));
    QVERIFY2(c.connectToServer(), qPrintable(c.getLastError()));
    // A random number in the id keeps it from matching an article on the server.
    QString id =
            QStringLiteral("never-posted-%1@gravelwick.test").arg(QRandomGenerator::global()->generate());
    const QString raw = m_dir.filePath(QStringLiteral("missing.raw"));
    QVERIFY(!c.bodyToTempFile(id, raw, QString(), 1, 1));
    QVERIFY2(c.getLastError().startsWith(QLatin1String("430")), qPrintable(c.getLastError()));
    // The last error is the server's own reply line, with its line break still on it.
    QVERIFY(c.getLastError().endsWith(QLatin1String("\r\n")));
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    // A failed fetch must leave no file behind. The same path is used again below for the fetch
    // that succeeds.
    QVERIFY(!QFile::exists(raw));
    // The connection stays usable.
    QString present = m_files.value(2).segments.value(0).messageId;
    QVERIFY2(c.bodyToTempFile(present, raw, QString(), 1, 1), qPrintable(c.getLastError()));
}

void TestE2eNntp::otherCommands()
{
    NntpConnection c;
    configure(c, QStringLiteral("plain"));
    QVERIFY2(c.connectToServer(), qPrintable(c.getLastError()));

    QStringList groups;
    QVERIFY2(c.getGroups(groups), qPrintable(c.getLastError()));
    QVERIFY(groups.contains(m_inn.group));

    QStringList group;
    QVERIFY2(c.selectGroup(m_inn.group, group), qPrintable(c.getLastError()));
    // The reply to a group selection: estimated article count, low mark, high mark and group name.
    QCOMPARE(group.size(), 4);
    int posted = 0;
    for (const PostedFile& f : qAsConst(m_files))
        posted += f.segments.size();
    // At least, not exactly: the group may also hold articles of other tests.
    QVERIFY(group.at(0).toInt() >= posted);

    // Other end-to-end tests cancel some of their articles while this one
    // runs, and the group's low mark lags behind: look for a present article
    // from the high mark down.
    QStringList stat;
    const int low = group.at(1).toInt();
    const int high = group.at(2).toInt();
    QVERIFY(high >= low && high >= posted);
    QString found;
    // Tries at most 51 numbers, from high down to high - 50, and never below the low mark. A
    // number without an article must answer 423; any other error fails the test.
    for (int n = high; n >= qMax(low, high - 50) && found.isEmpty(); --n) {
        // Emptied before each try, so that after the loop it holds only the reply for the number
        // found.
        stat.clear();
        QString number = QString::number(n);
        if (c.stat(number, stat))
            found = number;
        else
            QVERIFY2(c.getLastError().startsWith(QLatin1String("423")), qPrintable(c.getLastError()));
    }
    QVERIFY(!found.isEmpty());
    QCOMPARE(stat.value(0), found);
    QVERIFY(stat.value(1).startsWith(QLatin1Char('<')));

    QDateTime date;
    QVERIFY2(c.getDate(date), qPrintable(c.getLastError()));
    // Relabels the time as UTC without shifting it, since the server reports UTC. Read as local
    // time, a zone two hours off would be 7200 seconds out and fail the 300 second limit.
    date.setTimeSpec(Qt::UTC);
    QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 300);

    QString caps;
    QVERIFY2(c.getCapabilities(caps), qPrintable(c.getLastError()));
    QVERIFY(caps.contains(QLatin1String("VERSION 2")));
    QVERIFY(caps.contains(QLatin1String("READER")));
}

QTEST_GUILESS_MAIN(TestE2eNntp)
#include "tst_e2e_nntp.moc"
