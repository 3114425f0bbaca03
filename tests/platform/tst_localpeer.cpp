/*
 * Tests how the programs started by one user find each other: the first LocalPeer on a path owns
 * it and receives messages, and later ones on that path are clients that send to it. A server
 * lives in the test's thread and needs its event loop, so the senders run in a second thread
 * through runInThread, and their results are checked after it has ended. LocalPeer clients send
 * proper messages, while frame and sendRaw build and send broken ones by hand. Each test uses the
 * same path, and cleanup() removes the socket and its lock file in between.
 */
#include <QtTest>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/LocalPeer.h"

namespace {

// Sending blocks, so it runs in its own thread while the receiver's loop runs.
template <typename F>
void runInThread(F work)
{
    // The waiting macro keeps this thread's event loop turning, which lets the server accept and
    // read while the work blocks in its own thread. The wait() before the delete makes sure that
    // the thread has fully ended, as destroying a running QThread aborts the program.
    QThread* thread = QThread::create(work);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
    thread->wait(1000);
    delete thread;
}

// A frame is a four-byte big-endian length and then the payload. A negative claimedLength means
// the true size; any other value is written as it is, so frame("abc", 10) announces ten bytes and
// carries three.
QByteArray frame(const QByteArray& payload, int claimedLength = -1)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(claimedLength < 0 ? payload.size() : claimedLength),
                          reinterpret_cast<uchar*>(out.data()));
    return out + payload;
}

// Writes raw bytes, then reads whatever answer comes before the peer closes.
QByteArray sendRaw(const QString& path, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // This text differs from an empty answer, which means that the connection was made but nothing
    // came back.
    if (!socket.waitForConnected(2000))
        return QByteArray("<no connection>");
    socket.write(bytes);
    socket.waitForBytesWritten(2000);
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    // Ends when the peer closes the connection, or after about 8 seconds if it does not. The
    // socket is then destroyed, so even a frame that stays incomplete comes to an end.
    while (timer.elapsed() < 8000 && socket.state() == QLocalSocket::ConnectedState) {
        if (socket.waitForReadyRead(200))
            answer += socket.readAll();
    }
    // Picks up bytes that came together with the close, after which the loop does not run again.
    answer += socket.readAll();
    return answer;
}

}  // namespace

class TestLocalPeer : public QObject
{
    Q_OBJECT
private:
    // One private folder for the whole run, which stands in for the user's runtime folder and
    // holds the socket that most tests use.
    QTemporaryDir runtime;
    QString path() const { return runtime.filePath(QStringLiteral("peer")); }

private slots:
    void initTestCase() { QVERIFY(runtime.isValid()); }

    // Runs after every test, also a failed one, so no socket or lock left behind decides who owns
    // the path in the next.
    void cleanup()
    {
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral(".lock"));
    }

    void defaultServerPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("gravelwick_plus"));
        // The same file name in another folder: only the part of the server name that depends on
        // the location can tell the two programs apart.
        const QString other = dir.filePath(QStringLiteral("other/gravelwick_plus"));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("other"))));
        QFile(program).open(QIODevice::WriteOnly);
        QFile(other).open(QIODevice::WriteOnly);
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(program, link));

        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        const QString name = LocalPeer::defaultServerPath(program);
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());
        // The name starts with the program's file name and the effective user id, for example
        // "gravelwick_plus-1000-" for user 1000. What follows must differ between two copies of
        // the program.
        QVERIFY2(
                QFileInfo(name).fileName().startsWith(QStringLiteral("gravelwick_plus-%1-").arg(::geteuid())),
                qPrintable(name));
        // One program file, one name, however it is reached.
        QCOMPARE(LocalPeer::defaultServerPath(link), name);
        QVERIFY(LocalPeer::defaultServerPath(other) != name);

        // Without a runtime folder: a private folder of this user's in the
        // temporary folder, never the shared folder itself.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        QTemporaryDir shared;
        // Qt's permission flags take one hex digit per class, so 0x7777 is read, write and enter
        // for everyone, the 0777 of chmod. That makes the folder as open as a shared temporary
        // folder.
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        qputenv("TMPDIR", QFile::encodeName(shared.path()));
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = LocalPeer::defaultServerPath(program);
        const QString privateBase = shared.filePath(QStringLiteral("gravelwick-plus-%1").arg(::geteuid()));
        // Only the folder changes in the fallback; the file name stays what it was in the runtime
        // folder.
        QCOMPARE(QFileInfo(fallback).fileName(), QFileInfo(name).fileName());
        QCOMPARE(QFileInfo(fallback).absolutePath(), privateBase);
        QVERIFY(LocalPeer::isPrivateFolder(privateBase));
        // A runtime folder that others can enter is not used either.
        QTemporaryDir open;
        ::chmod(QFile::encodeName(open.path()).constData(), 0777);
        // The variable is set again, but to a folder with mode 0777, so the answer must be the
        // same private folder as with no variable at all.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(open.path()));
        QCOMPARE(QFileInfo(LocalPeer::defaultServerPath(program)).absolutePath(), privateBase);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", oldTmp);
        // qgetenv gives an empty array both for an unset and for an empty variable, so an empty
        // one is put back as unset.
        if (oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        if (!oldRuntime.isEmpty())
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }

    // Someone else's folder, a link or a file at the private folder's name is
    // never used; our own folder left open is closed again.
    void privateFolder_data()
    {
        QTest::addColumn<QString>("planted");  // what is at the name before
        QTest::addColumn<bool>("usable");
        // "none" matches no branch in the test, so nothing is at the name and the folder has to be
        // created.
        QTest::newRow("nothing") << "none" << true;
        QTest::newRow("our folder, open to all") << "open" << true;
        QTest::newRow("a link to our folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's folder") << "foreign" << false;
    }
    void privateFolder()
    {
        QFETCH(QString, planted);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run"));
        const QByteArray native = QFile::encodeName(path);
        // mkdir is subject to the umask and chmod is not, so the mode is set in a second step to
        // be exactly 0777.
        if (planted == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(path));
            ::chmod(native.constData(), 0777);
        } else if (planted == QLatin1String("link")) {
            // The target is a proper folder of this user's, so the link itself is the only reason
            // to refuse.
            QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("target"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("target")), path));
        } else if (planted == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (planted == QLatin1String("foreign")) {
            // Giving a folder to another user takes root, so this row is skipped for everyone
            // else. The folder gets mode 0700, which leaves its owner as the only thing wrong with
            // it.
            if (::geteuid() != 0)
                QSKIP("another user's folder can only be made as root");
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
            ::chmod(native.constData(), 0700);
        }
        QCOMPARE(LocalPeer::makePrivateFolder(path), usable);
        if (usable) {
            struct stat st;
            // lstat looks at the name itself and would not follow a link. For the row that starts
            // at 0777 this shows that the folder was narrowed to 0700, not just accepted.
            QVERIFY(::lstat(native.constData(), &st) == 0);
            QCOMPARE(int(st.st_mode & 0777), 0700);
        }
    }

    void messagesArriveInOrder()
    {
        LocalPeer server(path());
        // The role is settled in the constructor, so it can be asked before any event loop has
        // run.
        QVERIFY(!server.isClient());
        QVERIFY2(server.listenError().isEmpty(), qPrintable(server.listenError()));
        // Only the user may reach the socket.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        // The mask 077 covers the group and other bits, all of which must be off.
        QCOMPARE(int(st.st_mode & 077), 0);

        QSignalSpy spy(&server, &LocalPeer::messageReceived);
        // An empty message is a valid one and must arrive like the others. The third has 21
        // characters but 26 bytes in UTF-8, as é takes two bytes and 日 and 本 three each, so a
        // length counted in characters would cut it short.
        const QStringList messages = {
                QString(),
                QStringLiteral("000a.nzb"),
                QStringLiteral("016/home/u/é 日本/x.nzb"),
                QStringLiteral("063") + QString(4000, QLatin1Char('p')),
                QStringLiteral("006"),
        };
        QList<bool> results;
        // The work only records what happened, and the checks follow in the test's thread. If the
        // peer is no client it returns early, and the empty list fails the comparison below.
        runInThread([&]() {
            LocalPeer client(path());
            if (!client.isClient())
                return;
            for (const QString& m : messages)
                results.append(client.sendMessage(m, 5000));
        });
        QCOMPARE(results, QList<bool>({true, true, true, true, true}));
        // The sender has finished by now, but the count is still given time to grow, as the
        // signals come from this thread's event loop.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), messages.size(), 5000);
        for (int i = 0; i < messages.size(); ++i)
            QCOMPARE(spy.at(i).at(0).toString(), messages.at(i));
        QVERIFY(spy.at(0).at(0).toString().isEmpty());
    }

    void malformedMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // The length alone is out of bounds here, by one byte; only a single byte of payload
        // follows.
        QTest::newRow("too long") << frame("x", LocalPeer::maxMessageBytes + 1);
        QTest::newRow("invalid utf-8") << frame("016\xff\xfe.nzb");
        // 0xC3 opens a two-byte character whose second byte never comes.
        QTest::newRow("cut utf-8 sequence") << frame("016\xc3");
        QTest::newRow("shorter than announced") << frame("abc", 10);
        // The first three bytes alone would be a good message, but the extra ones spoil the whole
        // frame.
        QTest::newRow("longer than announced") << frame("abcdef", 3);
        // The size is given because the literal begins with a zero byte, at which a plain C string
        // would end.
        QTest::newRow("half a length") << QByteArray("\0\0", 2);
    }
    void malformedMessagesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        LocalPeer server(path());
        QVERIFY(!server.isClient());
        QSignalSpy spy(&server, &LocalPeer::messageReceived);
        QByteArray answer;
        bool followUp = false;
        runInThread([&]() {
            // The broken bytes go first and a proper message follows to the same server, which
            // shows that it still serves after dropping them.
            answer = sendRaw(path(), bytes);
            LocalPeer client(path());
            followUp = client.isClient() && client.sendMessage(QStringLiteral("000after.nzb"), 5000);
        });
        QVERIFY2(answer.isEmpty(), answer.constData());
        QVERIFY(followUp);
        // Had the broken frame been passed on, it would be the first entry, and the text compared
        // below would not match.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("000after.nzb"));
    }

    void staleSocketIsReplaced()
    {
        // A crashed instance leaves its socket file and an unlocked lock file.
        {
            // bind() creates the socket file, and closing the descriptor does not remove it. The
            // path then exists with nobody behind it.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(fd >= 0);
            struct sockaddr_un addr = {};
            addr.sun_family = AF_UNIX;
            const QByteArray p = QFile::encodeName(path());
            // Strictly smaller, so that at least one zero byte of the cleared structure is left to
            // end the path.
            QVERIFY(size_t(p.size()) < sizeof(addr.sun_path));
            memcpy(addr.sun_path, p.constData(), size_t(p.size()));
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            ::close(fd);
            // Creates the lock file without locking it, since the lock of a process goes away when
            // the process ends.
            QFile lock(path() + QStringLiteral(".lock"));
            QVERIFY(lock.open(QIODevice::WriteOnly));
        }
        LocalPeer server(path());
        QVERIFY(!server.isClient());
        QVERIFY2(server.listenError().isEmpty(), qPrintable(server.listenError()));
        QSignalSpy spy(&server, &LocalPeer::messageReceived);
        bool sent = false;
        runInThread([&]() {
            LocalPeer client(path());
            sent = client.isClient() && client.sendMessage(QStringLiteral("001x"), 5000);
        });
        QVERIFY(sent);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
    }

    void ownerGoneFreesTheName()
    {
        {
            // The second object is in the same process and must still become a client: the path
            // belongs to one object, not to the process. Both are gone at the end of the block,
            // and the path is free again.
            LocalPeer first(path());
            QVERIFY(!first.isClient());
            LocalPeer second(path());
            QVERIFY(second.isClient());
        }
        LocalPeer next(path());
        QVERIFY(!next.isClient());
    }

    void releasedNameGoesToTheNextStart()
    {
        LocalPeer first(path());
        QVERIFY(!first.isClient());
        // The object itself lives on to the end of the test, so it is this call and not the
        // destructor that frees the name.
        first.release();
        // Nothing answers at the old name any more, and the next start owns it.
        QCOMPARE(sendRaw(path(), frame("000a.nzb")), QByteArray("<no connection>"));
        LocalPeer next(path());
        QVERIFY(!next.isClient());
        QSignalSpy spy(&next, &LocalPeer::messageReceived);
        bool sent = false;
        runInThread([this, &sent] {
            LocalPeer later(path());
            sent = later.isClient() && later.sendMessage(QStringLiteral("000/x/b.nzb"), 5000);
        });
        QVERIFY(sent);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("000/x/b.nzb"));
    }

    void sendGivesUpAtTheTimeout()
    {
        // The name is owned but nobody listens (an instance still starting).
        const int fd = ::open(QFile::encodeName(path() + QStringLiteral(".lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        // The lock is held through this descriptor, so the peer below finds an owner and becomes a
        // client although there is no socket to connect to.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        LocalPeer client(path());
        QVERIFY(client.isClient());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!client.sendMessage(QStringLiteral("000late.nzb"), 300));
        const qint64 spent = timer.elapsed();
        ::close(fd);
        // The client has to keep trying until its 300 ms are up, as the owner may yet start to
        // listen. The lower bound leaves 50 ms for coarse timers, the upper one is wide for a busy
        // machine.
        QVERIFY2(spent >= 250 && spent < 3000, qPrintable(QString::number(spent)));
    }

    void serverDoesNotSend()
    {
        // Sending belongs to clients; the owner of the path gets false back.
        LocalPeer server(path());
        QVERIFY(!server.isClient());
        QVERIFY(!server.sendMessage(QStringLiteral("x"), 100));
    }
};

QTEST_GUILESS_MAIN(TestLocalPeer)
#include "tst_localpeer.moc"
