/*
 * Reads a two-server file written on the spot through OldServersFile and OldPasswordConverter,
 * with small shell scripts or the built helper program doing the conversion. Results arrive by
 * callback, so readOldFile and convertNow run the event loop until the answer has come or a minute
 * has passed. Helper and run log live in the test's temporary directory, which therefore has to
 * outlive the reading. The reader hands out raw pointers, and own() puts them into a list that
 * frees them.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "OwnedServers.h"
#include "engine/NntpServer.h"
#include "servers/OldPasswordConverter.h"
#include "servers/OldPasswordForm.h"
#include "servers/OldServersFile.h"

using Servers = OwnedServers::List;
using OwnedServers::own;

namespace {

// A stand-in helper: a shell script that logs each run to runs.log.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // The log line comes before the body, so a run is counted even when the body exits early or
    // kills itself. The quotes keep a directory path with spaces in one piece.
    f.write("#!/bin/sh\necho run >> '" + dir.filePath(QStringLiteral("runs.log")).toUtf8() + "'\n" + body);
    // Closed before anyone runs it: the text has to be flushed, and Linux refuses to execute a
    // file that is still open for writing.
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

int runs(const QTemporaryDir& dir)
{
    // Each start of a script appends one line, so the line feeds are the number of runs. No log
    // means no helper was ever started, hence 0.
    QFile f(dir.filePath(QStringLiteral("runs.log")));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().count('\n');
}

// Two servers: "Plain" without a password, "Stored" with one.
QString gwsFile(const QTemporaryDir& dir, const QByteArray& stored)
{
    const QString path = dir.filePath(QStringLiteral("old.gws"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    // One element is spelled Server and the other server, and both have to be read. The stored
    // text goes in unescaped, so callers must pass something XML can hold as it stands.
    f.write("<?xml version=\"1.0\"?>\n<Servers>\n"
            "<Server><Id>1</Id><ServerAddress>a.invalid</ServerAddress><Nickname>Plain</Nickname>"
            "<Password></Password><IsSupportServer>True</IsSupportServer><Color>#ff0000</Color></Server>\n"
            "<server><Id>2</Id><ServerAddress>b.invalid</ServerAddress><ServerPort>563</ServerPort>"
            "<ServerNbConnections>4</ServerNbConnections><Login>me</Login><Nickname>Stored</Nickname>"
            "<Password>" +
            stored + "</Password><IsSsl>true</IsSsl></server>\n</Servers>\n");
    return path;
}

// The file read to its end (bounded): the servers and those not converted.
QList<NntpServer*> readOldFile(const QString& path, const OldPasswordConverter& converter,
                               QStringList* failed)
{
    bool ended = false;
    QList<NntpServer*> out;
    OldServersFile::read(
            path, converter,
            [&](const QList<NntpServer*>& servers, const QStringList& notConverted, const QStringList&) {
                ended = true;
                out = servers;
                // Callers that do not care about the names pass null.
                if (failed)
                    *failed = notConverted;
            });
    // The flag ends the wait, not the list, because an empty list is a valid answer.
    QTest::qWaitFor([&]() { return ended; }, 60000);
    return out;
}

// One password through the helper, to its end (bounded).
bool convertNow(const OldPasswordConverter& converter, const QString& stored, QString* clear, QString* error)
{
    bool ended = false;
    bool result = false;
    // Both outputs are written whatever the outcome, so neither pointer may be null.
    converter.convert(stored, [&](bool ok, const QString& text, const QString& why) {
        ended = true;
        result = ok;
        *clear = text;
        *error = why;
    });
    QTest::qWaitFor([&]() { return ended; }, 60000);
    // Without an answer in time this is false too, so a timeout counts as a failed conversion.
    return ended && result;
}

QString realHelper()
{
    // With GW_BINARY_DIR unset the path starts at /bin, where the existence check before use
    // normally finds nothing and skips the test.
    return qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/MigrateFromOldGravelwick");
}

}  // namespace

class TestOldServersFile : public QObject
{
    Q_OBJECT

private slots:
    // The stored form arrives on standard input, nothing on the command line.
    void passwordGoesThroughStandardInput()
    {
        QTemporaryDir dir;
        // The script prints its argument count, a bar and the line it read. "0|s3cr et" therefore
        // proves that no argument was passed and that the space survived.
        const QString helper =
                script(dir, QStringLiteral("h.sh"), "read -r p\nprintf '%s|%s\\r\\n' \"$#\" \"$p\"\n");
        QStringList failed;
        // The temporary converter lives until the end of the whole expression, and readOldFile
        // waits inside it, so it is still there when the helper answers.
        const Servers in =
                own(readOldFile(gwsFile(dir, "s3cr et"), OldPasswordConverter(helper, 5000), &failed));
        QCOMPARE(int(in.size()), 2);
        QVERIFY(failed.isEmpty());
        QCOMPARE(runs(dir), 1);  // the server without a password needs no run
        QCOMPARE(in[0]->password, QString());
        QCOMPARE(in[1]->password, QStringLiteral("0|s3cr et"));
        QCOMPARE(in[1]->serverAddress, QStringLiteral("b.invalid"));
        QCOMPARE(in[1]->serverPort, 563);
        QCOMPARE(in[1]->serverNbConnections, 4u);
        QCOMPARE(in[1]->login, QStringLiteral("me"));
        QCOMPARE(in[1]->nickname, QStringLiteral("Stored"));
        QVERIFY(in[1]->isSsl);
        // Support flag and colour are not part of this file.
        QVERIFY(!in[0]->isSupportServer);
        QVERIFY(in[0]->color == ServerColor());
    }

    void helperOutput_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("password");
        QTest::newRow("one CRLF removed")
                << QByteArray("printf 'abcdef\\r\\n'\n") << QStringLiteral("abcdef");
        // Only the last line end goes: of two CRLFs the first stays part of the password.
        QTest::newRow("second CRLF kept")
                << QByteArray("printf 'abcdef\\r\\n\\r\\n'\n") << QStringLiteral("abcdef\r\n");
        QTest::newRow("lone LF kept") << QByteArray("printf 'abcdef\\n'\n") << QStringLiteral("abcdef\n");
        // Exit code 0 without any output is a success with an empty password, not a failure.
        QTest::newRow("nothing written") << QByteArray("cat > /dev/null\n") << QString();
        QTest::newRow("several lines") << QByteArray("printf 'a\\r\\nb\\r\\n'\n") << QStringLiteral("a\r\nb");
        QTest::newRow("standard error not read")
                << QByteArray("echo noise >&2\nprintf 'pw'\n") << QStringLiteral("pw");
        // 200000 bytes are more than a pipe usually buffers (64 KiB on Linux), so the output has
        // to be drained while the helper runs. Otherwise the helper would block on writing until
        // the 5 s limit.
        QTest::newRow("large output")
                << QByteArray("head -c 200000 /dev/zero | tr '\\0' a\n") << QString(200000, QLatin1Char('a'));
    }
    void helperOutput()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString helper = script(dir, QStringLiteral("h.sh"), body);
        // Starts with a value no row expects, so the row with an empty password passes only if the
        // callback really wrote it.
        QString clear = QStringLiteral("unset");
        QString error;
        QVERIFY2(convertNow(OldPasswordConverter(helper, 5000), QStringLiteral("x"), &clear, &error),
                 qPrintable(error));
        QCOMPARE(clear, password);
    }

    // A helper that fails, hangs or is missing leaves its server out and
    // names it; the others still come.
    void failingHelper_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("present");
        // Output precedes the failure here: what was printed must not pass for a password once the
        // exit code is 3.
        QTest::newRow("non-zero exit") << QByteArray("printf 'half'\nexit 3\n") << true;
        QTest::newRow("killed") << QByteArray("kill -9 $$\n") << true;
        // exec puts sleep in the shell's place, so ending the helper's process ends the sleep as
        // well and leaves no child holding the pipe open.
        QTest::newRow("hangs") << QByteArray("exec sleep 30\n") << true;
        QTest::newRow("missing") << QByteArray() << false;
    }
    void failingHelper()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, present);
        QTemporaryDir dir;
        const QString helper =
                present ? script(dir, QStringLiteral("h.sh"), body) : dir.filePath(QStringLiteral("absent"));
        QStringList failed;
        QElapsedTimer clock;
        clock.start();
        const Servers in =
                own(readOldFile(gwsFile(dir, "stored"), OldPasswordConverter(helper, 500), &failed));
        QVERIFY(clock.elapsed() < 20000);  // bounded, not the helper's 30 s
        // "Plain" has no password to convert, so it arrives even when the helper does not exist.
        QCOMPARE(int(in.size()), 1);
        QCOMPARE(in[0]->nickname, QStringLiteral("Plain"));
        QCOMPARE(failed, QStringList{QStringLiteral("Stored")});
    }

    void unreadableFiles()
    {
        QTemporaryDir dir;
        const OldPasswordConverter converter(dir.filePath(QStringLiteral("absent")), 500);
        // A file that is not there and one whose XML breaks off give the same result, an empty
        // list.
        QVERIFY(readOldFile(dir.filePath(QStringLiteral("none.gws")), converter, nullptr).isEmpty());
        QFile f(dir.filePath(QStringLiteral("bad.gws")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<Servers><Server>");
        f.close();
        QVERIFY(readOldFile(f.fileName(), converter, nullptr).isEmpty());
    }

    // Our own helper program turns the stored form back into the password.
    void realHelperConverts()
    {
        if (!QFileInfo::exists(realHelper()))
            QSKIP("the helper program is not built");
        // A non-ASCII letter, a space and markup characters: the encoded form has to carry them
        // all, and has to be fit for XML itself, since gwsFile does not escape it.
        const QString clear = QString::fromUtf8("p\xc3\xa4ss word<&>");
        QTemporaryDir dir;
        QStringList failed;
        const Servers in = own(readOldFile(gwsFile(dir, OldPasswordForm::encode(clear)),
                                           OldPasswordConverter(realHelper(), 10000), &failed));
        QVERIFY(failed.isEmpty());
        QCOMPARE(in.at(1)->password, clear);

        QString out;
        QString error;
        // Text that is no stored form has to end as a failure with a message, not as a wrong
        // password.
        QVERIFY(!convertNow(OldPasswordConverter(realHelper(), 10000), QStringLiteral("**not base64**"), &out,
                            &error));
        QVERIFY(!error.isEmpty());
    }

    void storedFormRoundTrip()
    {
        QString clear;
        QVERIFY(OldPasswordForm::decode(OldPasswordForm::encode(QStringLiteral("abc")), &clear));
        QCOMPARE(clear, QStringLiteral("abc"));
        // Base64 of "abc" alone would be "YWJj"; the stored form must be something else.
        QVERIFY(OldPasswordForm::encode(QStringLiteral("abc")) != QByteArray("abc").toBase64());
        // "@" is outside the base64 alphabet, so decoding has to report failure.
        QVERIFY(!OldPasswordForm::decode("@@@", &clear));
    }
};

// The guiless main still creates a QCoreApplication, whose event loop the waits above depend on.
QTEST_GUILESS_MAIN(TestOldServersFile)
#include "tst_oldserversfile.moc"
