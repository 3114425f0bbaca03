#include "engine/NntpLineReader.h"
#include "engine/NntpWire.h"

#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

Q_DECLARE_METATYPE(NntpLineReader::Result)

namespace {

// A loopback connection: our socket on one end, a plain descriptor the
// test writes the server's side with on the other.
struct Loopback
{
    QTcpSocket socket;
    int server = -1;

    bool open()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (listener >= 0)
                ::close(listener);
            return false;
        }
        socket.connectToHost(QStringLiteral("127.0.0.1"), ntohs(addr.sin_port));
        const bool connected = socket.waitForConnected(10000);
        if (connected)
            server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        return connected && server >= 0;
    }
    void closeServer()
    {
        if (server >= 0)
            ::close(server);
        server = -1;
    }
    ~Loopback() { closeServer(); }
};

// Writes the pieces one at a time, each a separate send after a pause, so
// that they arrive as separate segments; closes the server's end after them
// when asked.
void writePieces(Loopback* link, QList<QByteArray> pieces, bool close)
{
    for (const QByteArray& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        qint64 sent = 0;
        while (sent < piece.size()) {
            const ssize_t n =
                    ::send(link->server, piece.constData() + sent, size_t(piece.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
    }
    if (close)
        ::shutdown(link->server, SHUT_WR);
}

}  // namespace

class TestNntpLineReader : public QObject
{
    Q_OBJECT

private slots:
    void wholeLines_data();
    void wholeLines();
    void lineThatNeverEnds_data();
    void lineThatNeverEnds();
    void silence();
    void stop();
    void noStream();
    void unreadBytesComeBackFirst();
};

void TestNntpLineReader::wholeLines_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("rest");

    QTest::newRow("one piece") << QList<QByteArray>{"200 welcome\r\n"} << QList<QByteArray>{"200 welcome\r\n"}
                               << QByteArray();
    QTest::newRow("cut between CR and LF") << QList<QByteArray>{"200 welcome\r", "\n"}
                                           << QList<QByteArray>{"200 welcome\r\n"} << QByteArray();
    QList<QByteArray> bytes;
    for (const char c : QByteArray("211 3 1 3 alt.test\r\n"))
        bytes << QByteArray(1, c);
    QTest::newRow("a byte at a time") << bytes << QList<QByteArray>{"211 3 1 3 alt.test\r\n"} << QByteArray();
    QTest::newRow("several lines in one piece")
            << QList<QByteArray>{"100 help\r\nline one\r\n.\r\n"}
            << QList<QByteArray>{"100 help\r\n", "line one\r\n", ".\r\n"} << QByteArray();
    QTest::newRow("lines across pieces")
            << QList<QByteArray>{"22", "2 0 <a@b>\r\nbo", "dy\n.", "\r\n"}
            << QList<QByteArray>{"222 0 <a@b>\r\n", "body\n", ".\r\n"} << QByteArray();
    QTest::newRow("closed in the middle of a line")
            << QList<QByteArray>{"200 ok\r\n", "205 clos"} << QList<QByteArray>{"200 ok\r\n"}
            << QByteArray("205 clos");
    QTest::newRow("closed before a word") << QList<QByteArray>{} << QList<QByteArray>{} << QByteArray();
}

// Every line comes whole, whatever the pieces it arrived in; what is left
// when the server closes comes with LineClosed.
void TestNntpLineReader::wholeLines()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, rest);

    Loopback link;
    QVERIFY(link.open());
    NntpWire wire(&link.socket, false);
    std::atomic<bool> stop{false};
    std::thread writer(writePieces, &link, pieces, true);
    QList<QByteArray> got;
    QByteArray line;
    NntpLineReader::Result result = NntpLineReader::LineOk;
    while (got.size() <= lines.size()) {
        result = NntpLineReader::readLine(&wire, &link.socket, 10000, stop, line);
        if (result != NntpLineReader::LineOk)
            break;
        got << line;
    }
    writer.join();
    QCOMPARE(got, lines);
    QCOMPARE(result, NntpLineReader::LineClosed);
    QCOMPARE(line, rest);
}

void TestNntpLineReader::lineThatNeverEnds_data()
{
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("size");

    QTest::newRow("longer than any line") << qint64(0) << int(NntpLineReader::kMaxLine + 64 * 1024);
    QTest::newRow("fills the bounded buffer") << qint64(32 * 1024) << 48 * 1024;
}

// A server that never ends its line cannot make the connection hold more
// than a bound: the stream is closed, nothing more is read from it.
void TestNntpLineReader::lineThatNeverEnds()
{
    QFETCH(qint64, bound);
    QFETCH(int, size);

    Loopback link;
    QVERIFY(link.open());
    NntpWire wire(&link.socket, false);
    if (bound > 0)
        wire.setBufferBound(bound);
    std::atomic<bool> stop{false};
    std::thread writer(writePieces, &link, QList<QByteArray>{QByteArray(size, 'x'), "\r\n"}, false);
    QByteArray line;
    const NntpLineReader::Result result = NntpLineReader::readLine(&wire, &link.socket, 10000, stop, line);
    // The writer may still be sending what nobody reads any more.
    ::shutdown(link.server, SHUT_RDWR);
    writer.join();
    QCOMPARE(result, NntpLineReader::LineClosed);
    QVERIFY(!line.isEmpty());
    QVERIFY(line.size() <= NntpLineReader::kMaxLine);
    QVERIFY(!line.contains('\n'));
    QVERIFY(!wire.isOpen());
}

// Silence past the time-out ends the wait with what came so far.
void TestNntpLineReader::silence()
{
    Loopback link;
    QVERIFY(link.open());
    NntpWire wire(&link.socket, false);
    std::atomic<bool> stop{false};
    std::thread writer(writePieces, &link, QList<QByteArray>{"200 hal"}, false);
    writer.join();
    QByteArray line;
    QCOMPARE(NntpLineReader::readLine(&wire, &link.socket, 300, stop, line), NntpLineReader::LineTimeout);
    QCOMPARE(line, QByteArray("200 hal"));
    QVERIFY(wire.isOpen());
}

void TestNntpLineReader::stop()
{
    Loopback link;
    QVERIFY(link.open());
    NntpWire wire(&link.socket, false);
    std::atomic<bool> stop{true};
    QByteArray line("old");
    QCOMPARE(NntpLineReader::readLine(&wire, &link.socket, 30000, stop, line), NntpLineReader::LineStopped);
    QVERIFY(line.isEmpty());
    // A line already there is still read whole: the flag only ends a wait.
    std::thread writer(writePieces, &link, QList<QByteArray>{"200 ok\r\n"}, false);
    writer.join();
    stop = false;
    NntpLineReader::waitForData(&wire, &link.socket, 10000, stop);
    QVERIFY(wire.bytesAvailable() > 0);
    stop = true;
    // waitForData may return before the line end came: wait for the rest too.
    for (int i = 0; i < 200 && !wire.canReadLine(); ++i)
        wire.waitForReadyRead(50);
    QCOMPARE(NntpLineReader::readLine(&wire, &link.socket, 30000, stop, line), NntpLineReader::LineOk);
    QCOMPARE(line, QByteArray("200 ok\r\n"));
}

void TestNntpLineReader::noStream()
{
    std::atomic<bool> stop{false};
    QByteArray line("old");
    QCOMPARE(NntpLineReader::readLine(nullptr, nullptr, 1000, stop, line), NntpLineReader::LineClosed);
    QVERIFY(line.isEmpty());
    NntpLineReader::waitForData(nullptr, nullptr, 1000, stop);
    NntpLineReader::drain(nullptr);
}

// Bytes read past a reply go back in front of what the wire still holds,
// whether it holds some (joined) or none (kept in its own buffer), and a
// piece larger than the line buffer comes back whole.
void TestNntpLineReader::unreadBytesComeBackFirst()
{
    Loopback link;
    QVERIFY(link.open());
    NntpWire wire(&link.socket, false);
    std::atomic<bool> stop{false};
    std::thread writer(writePieces, &link, QList<QByteArray>{"200 ok\r\nBBBBBBBB\r\n"}, false);
    writer.join();
    QByteArray line;
    QCOMPARE(NntpLineReader::readLine(&wire, &link.socket, 10000, stop, line), NntpLineReader::LineOk);
    QCOMPARE(line.trimmed(), QByteArray("200 ok"));
    static char buffer[256 * 1024];
    // The rest of the first piece may still be on its way.
    for (int i = 0; i < 200 && wire.bytesAvailable() < 10; ++i)
        wire.waitForReadyRead(50);
    QCOMPARE(wire.readSome(buffer, 4), qint64(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("BBBB"));
    // Some still held: the bytes go before it.
    wire.unread("xyz", 3);
    QCOMPARE(wire.bytesAvailable(), qint64(9));
    QCOMPARE(wire.readSome(buffer, sizeof buffer), qint64(9));
    QCOMPARE(QByteArray(buffer, 9), QByteArray("xyzBBBB\r\n"));
    // Nothing held: twice in a row, the second larger than the line buffer.
    wire.unread("pq", 2);
    QCOMPARE(wire.readSome(buffer, sizeof buffer), qint64(2));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("pq"));
    QByteArray big(100 * 1024, 'k');
    big[0] = 'K';
    big[big.size() - 1] = 'e';
    wire.unread(big.constData(), big.size());
    qint64 got = 0;
    while (got < big.size()) {
        const qint64 n = wire.readSome(buffer + got, qint64(sizeof buffer) - got);
        QVERIFY(n > 0);
        got += n;
    }
    QCOMPARE(QByteArray(buffer, int(got)), big);
    // Then what the server sends next.
    std::thread more(writePieces, &link, QList<QByteArray>{"211 next\r\n"}, false);
    more.join();
    QCOMPARE(NntpLineReader::readLine(&wire, &link.socket, 10000, stop, line), NntpLineReader::LineOk);
    QCOMPARE(line.trimmed(), QByteArray("211 next"));
}

QTEST_GUILESS_MAIN(TestNntpLineReader)
#include "tst_nntplinereader.moc"
