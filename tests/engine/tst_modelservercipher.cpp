// The server record cipher checked against the openssl command line: a
// record written by the program deciphers to the plain image written out by
// hand, and an image enciphered by openssl loads as a server.
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "RecordBytes.h"
#include "ServerSample.h"
#include "TestFiles.h"

namespace {

using RecordBytes::Bytes;
using TestFiles::readFile;
using TestFiles::writeFile;

}  // namespace

// Checks the server record cipher in both directions against the openssl command, so that a
// mistake shared by the program's own reader and writer cannot hide. One test saves a server,
// deciphers the file with openssl and compares the result with an image built by hand; the other
// enciphers a hand-built image and loads it. Qt Test runs initTestCase first, and both tests then
// take the key and IV from the same AppConfiguration instance.
class TestModelServerCipher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void recordDecipheredByOpenssl();
    void shortImageLoadsUnlockedWithoutColour();

private:
    // A member rather than a local, so the folder outlives initTestCase and is removed only with
    // the test object.
    QTemporaryDir programDir;
};

void TestModelServerCipher::initTestCase()
{
    QVERIFY(programDir.isValid());
    // Set ahead of the first getInstance() call here, so a configuration that reads the variable
    // on creation finds the temporary folder.
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toLocal8Bit());
    // AES-256 takes a 32-byte key and CBC a 16-byte IV; openssl gets them below as 64 and 32 hex
    // digits.
    QCOMPARE(AppConfiguration::getInstance()->getServerRecordKey().size(), 32);
    QCOMPARE(AppConfiguration::getInstance()->getServerRecordIv().size(), 16);
}

void TestModelServerCipher::recordDecipheredByOpenssl()
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed");
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(3, QStringLiteral("Main"));
    QVERIFY(store.saveServers());
    const QByteArray record = readFile(d.filePath("Server_3"));
    // 4096 bytes of cipher text, which is 256 AES blocks of 16, plus a tail of 32 zero bytes that
    // is not enciphered.
    QCOMPARE(record.size(), 4128);
    QCOMPARE(record.mid(4096), QByteArray(32, '\0'));
    QVERIFY(QFile::permissions(d.filePath("Server_3")) == (QFile::ReadOwner | QFile::WriteOwner) ||
            !(QFile::permissions(d.filePath("Server_3")) & (QFile::ReadGroup | QFile::ReadOther)));

    // The tail must be cut off first: deciphering it too would add 32 bytes of noise to the
    // output.
    QVERIFY(writeFile(d.filePath("cipher"), record.left(4096)));
    QProcess p;
    p.start(openssl,
            {"enc", "-d", "-aes-256-cbc", "-nopad", "-K",
             QString::fromLatin1(AppConfiguration::getInstance()->getServerRecordKey().toHex()), "-iv",
             QString::fromLatin1(AppConfiguration::getInstance()->getServerRecordIv().toHex()), "-in",
             d.filePath("cipher")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray plain = p.readAllStandardOutput();

    Bytes e;
    e.u32(3).str("news.example.invalid")
            .str("user")
            .str(QString::fromUtf8("p\xc3\xa4ss"))
            .str("Main")
            .u32(563)
            .u32(8)
            .u8(1)
            .u8(0)
            .u8(1)
            .u8(1)
            .u16(0xffff)
            .u16(0x1212)
            .u16(0x3434)
            .u16(0x5656)
            .u16(0)  // QColor: Rgb colour kind, a, r, g, b, pad
            .u8(0);
    QByteArray expected = e.b;
    // Zero fill up to 4096 makes the comparison cover the unused rest of the image as well.
    expected.append(QByteArray(4096 - expected.size(), '\0'));
    QCOMPARE(plain, expected);
    qDeleteAll(store.servers);
    store.servers.clear();
}

void TestModelServerCipher::shortImageLoadsUnlockedWithoutColour()
{
    // A record from a version without colour and lock: the image ends after
    // the SSL flag.
    Bytes e;
    e.u32(4).str("h").str("l").str("p").str("old").u32(119).u32(2).u8(0).u8(1).u8(0);
    QByteArray plain = e.b;
    // Where the newer layout holds the colour kind and the lock, this image has zeros; kind 0 is
    // an invalid QColor.
    plain.append(QByteArray(4096 - plain.size(), '\0'));
    // Encipher through a server written normally, then swap in our image:
    // decoding of the real record proves the key, this proves the reader.
    QTemporaryDir d;
    QProcess p;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed");
    QVERIFY(writeFile(d.filePath("plain"), plain));
    p.start(openssl,
            {"enc", "-e", "-aes-256-cbc", "-nopad", "-K",
             QString::fromLatin1(AppConfiguration::getInstance()->getServerRecordKey().toHex()), "-iv",
             QString::fromLatin1(AppConfiguration::getInstance()->getServerRecordIv().toHex()), "-in",
             d.filePath("plain")});
    QVERIFY(p.waitForFinished(10000));
    QByteArray record = p.readAllStandardOutput();
    // With -nopad the output is as long as the input, so a run that failed without output stops
    // here.
    QCOMPARE(record.size(), 4096);
    record.append(QByteArray(32, '\0'));
    // A folder of its own keeps the plain image away from the records being loaded.
    QVERIFY(QDir().mkpath(d.filePath("servers")));
    QVERIFY(writeFile(d.filePath("servers/Server_4"), record));
    ServersConfiguration store;
    store.setServersFolder(d.filePath("servers"));
    store.loadServers();
    // Must precede first(), which may not be called on an empty list; a failed QCOMPARE leaves the
    // function.
    QCOMPARE(store.servers.size(), 1);
    NntpServer* s = store.servers.first();
    QCOMPARE(s->nickname, QStringLiteral("old"));
    QVERIFY(s->isSupportServer);
    QVERIFY(!s->color.isValid());
    QVERIFY(!s->isLocked);
}

QTEST_GUILESS_MAIN(TestModelServerCipher)
#include "tst_modelservercipher.moc"
