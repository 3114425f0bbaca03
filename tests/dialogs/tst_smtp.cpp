/*
 * Sends mail with Smtp and compares what the server received with what was written. The peer is a
 * Python server run as a process, a scripted fake in this process, or a server that never finishes
 * its greeting. A typical test starts a server, creates the notifier on the heap and hands it to
 * runToEnd, which runs the event loop until the notifier has deleted itself or the time is up.
 * Only then are the result and the server's record of commands, logins and data checked.
 * initTestCase has to succeed first, since it makes the folder and the certificates the tests use.
 */
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "FakeSmtpServer.h"
#include "ProgramFolder.h"
#include "TestCertificates.h"
#include "dialogs/Smtp.h"

namespace {

// The lines with a single dot, a leading dot and two leading dots are those SMTP has to escape.
// The bare line feeds must arrive as CR LF.
const char kBody[] = "<html><body><H1>Done</H1>\n.\n.hidden\n..two\nend</body></html>";

// Debian's aiosmtpd, started on loopback by tests/support/smtp_server.py.
class Aiosmtpd
{
public:
    // Closing the script's input is the request to stop. If it has not ended after 10 seconds it
    // is killed, and the second wait lets the process end before QProcess is destroyed.
    ~Aiosmtpd()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(10000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    // Returns true only once the script has reported its port, so a test can connect right after.
    // The first of args is the mode and must be there, since args.first() is read unchecked; the
    // rest goes on to the script in order.
    bool start(const QString& logPath, const QStringList& args)
    {
        log = logPath;
        // GW_SOURCE_DIR has to be set in the environment to the source folder; without it the path
        // would start at /tests.
        const QString script =
                qEnvironmentVariable("GW_SOURCE_DIR") + QStringLiteral("/tests/support/smtp_server.py");
        // The log path goes in second place: {"tls", cert, key} reaches the script as tls, log,
        // cert, key.
        process.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{script} + QStringList{args.first(), log} + args.mid(1));
        if (!process.waitForStarted(10000))
            return false;
        QElapsedTimer t;
        t.start();
        // Waits up to 20 seconds for the READY line, in steps of at most 200 ms.
        while (t.elapsed() < 20000) {
            // Reading only when a whole line is there keeps a half-received READY line from giving
            // a cut-off port number.
            if (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("READY ")) {
                    // "READY " is six characters long, so "READY 2525" gives 2525.
                    port = line.mid(6).toInt();
                    return true;
                }
            }
            // A script that died early, for instance on a failed import, ends the wait at once
            // instead of using up the 20 seconds.
            if (process.state() == QProcess::NotRunning)
                break;
            process.waitForReadyRead(200);
        }
        // Puts the script's own error output in the test log, since the caller sees only false.
        qWarning() << process.readAllStandardError();
        return false;
    }

    // Reads the log anew on each call, one JSON object per line, so a later call sees what the
    // server has written since. A log that cannot be opened gives an empty list.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // The split leaves an empty piece after the last line feed, which must not become an empty
        // record.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    // The command lines in the order the server logged them; records without a "cmd" key, such as
    // the login or the message, are passed over.
    QStringList commands() const
    {
        QStringList out;
        for (const QJsonObject& o : records())
            if (o.contains(QStringLiteral("cmd")))
                out.append(o.value(QStringLiteral("cmd")).toString());
        return out;
    }

    // The first record that has the key, or an empty object if none has. Tests use isEmpty() on
    // the result to show that no login or message reached the server.
    QJsonObject first(const QString& key) const
    {
        for (const QJsonObject& o : records())
            if (o.contains(key))
                return o;
        return QJsonObject();
    }

    QProcess process;
    QString log;
    // Stays 0 until start() has read the READY line.
    int port = 0;
};

// What runToEnd saw of one notifier, copied out because the notifier itself is normally gone by
// then.
struct Sent
{
    bool ok = false;
    // The text given with mailFinished, or getResultText() when connectToServer failed and no
    // signal was awaited.
    QString text;
    // Counts the signals rather than noting one, so that an end reported twice shows up. It stays
    // 0 when connectToServer returns false.
    int finishedCount = 0;
    // False means the notifier was still alive when the waiting time ran out.
    bool deleted = false;
};

// A server that sends its greeting one byte every 50 ms and never ends the
// line, for as long as it lives.
class TricklingServer
{
public:
    TricklingServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // The timer is a child of the client socket and the lambda holds the counter, so both
            // go away with the connection and each client starts again at the first byte.
            QTcpSocket* client = server.nextPendingConnection();
            auto* timer = new QTimer(client);
            auto sent = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, client, [client, sent] {
                // The first four ticks send '2', '2', '0' and a space, the right beginning of a
                // greeting, and every later tick sends an 'x'. Nothing in the bytes is wrong; only
                // the line end never comes.
                client->write(*sent < 4 ? QByteArray(1, "220 "[*sent]) : QByteArray("x"));
                ++*sent;
            });
            timer->start(50);
        });
        // Port 0 lets the system choose a free one, which port() then returns.
        server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
};

// Runs one notifier to its end (bounded) and reports how it ended.
Sent runToEnd(Smtp* smtp, int waitMs = 20000, bool started = false)
{
    Sent sent;
    // The notifier deletes itself at its end. QPointer turns null at that moment, which lets the
    // loop below notice it without touching a dead object.
    QPointer<Smtp> guard(smtp);
    QObject::connect(smtp, &Smtp::mailFinished, [&sent](bool ok, const QString& text) {
        sent.ok = ok;
        sent.text = text;
        ++sent.finishedCount;
    });
    // With a false return the notifier does not delete itself, so it is deleted here and its text
    // is read before that. When started is true the call has already been made and must not be
    // repeated.
    if (!started && !smtp->connectToServer()) {
        sent.text = smtp->getResultText();
        delete smtp;
        sent.deleted = true;
        return sent;
    }
    QElapsedTimer t;
    t.start();
    // Waiting with qWait keeps the event loop running. The notifier's socket and the servers in
    // this thread need it, and a blocking wait would stall both ends.
    while (guard && t.elapsed() < waitMs)
        QTest::qWait(20);
    // Whatever still arrives after the end must not be a second signal.
    QTest::qWait(50);
    sent.deleted = guard.isNull();
    return sent;
}

// The same for a notifier whose connectToServer was already called.
Sent runToEndStarted(Smtp* smtp)
{
    // The same 20 second limit as the default, given here only to reach the last argument.
    return runToEnd(smtp, 20000, true);
}

// The header lines of a message, without Date and Message-ID, which change.
QStringList stableHeaders(const QByteArray& message)
{
    // The first empty line ends the headers. A folded header gives one entry per line, so callers
    // that use indexes rely on headers that fit on one line.
    const QByteArray head = message.left(message.indexOf("\r\n\r\n"));
    QStringList out;
    for (const QByteArray& line : head.split('\n')) {
        const QString l = QString::fromUtf8(line).remove(QLatin1Char('\r'));
        if (!l.startsWith(QLatin1String("Date: ")) && !l.startsWith(QLatin1String("Message-ID: ")))
            out.append(l);
    }
    return out;
}

QByteArray bodyOf(const QByteArray& message)
{
    // Skips the four bytes of the empty line, so the body starts at its first character.
    return message.mid(message.indexOf("\r\n\r\n") + 4);
}

}  // namespace

// One temporary folder, one set of certificates and one settings store serve all tests; servers
// and notifiers are made anew for each row. Tests with a log file give it a name of their own in
// the shared folder.
class TestSmtp : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    TestCertificates certs;
    // Declared after the folder, so it is destroyed before the folder it was made in is removed.
    std::unique_ptr<AppConfiguration> store;

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        store = ProgramFolder::makeStore(dir.filePath(QStringLiteral("program")));
        QVERIFY2(certs.generate(dir.path()), qPrintable(certs.errorText));
        // Must follow generate(), which makes the CA. The tests that expect a TLS connection to
        // succeed depend on it.
        QVERIFY(certs.trustCa());
    }

    // A whole message through a real server: the exact commands, the
    // credentials, the headers and the body as received.
    void realServer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("commands");

        // The part of the dialogue that is the same with and without encryption or login: one RCPT
        // for each recipient, in the order given, and QUIT after the message.
        const QStringList tail = {QStringLiteral("MAIL FROM: <sender@example.org>"),
                                  QStringLiteral("RCPT TO: <one@example.org>"),
                                  QStringLiteral("RCPT TO: <two@example.org>"), QStringLiteral("DATA"),
                                  QStringLiteral("QUIT")};
        const QString ehlo = QStringLiteral("EHLO [127.0.0.1]");
        const QString auth = QStringLiteral("AUTH LOGIN");
        QTest::newRow("plain, no login") << "plain" << QString() << QString() << (QStringList{ehlo} + tail);
        // EHLO comes twice, because after STARTTLS the client has to forget what the server said
        // in clear and ask again. The login follows only then.
        QTest::newRow("STARTTLS offered on the plain port")
                << "starttls"
                << "sender@example.org" << QStringLiteral("s3cret")
                << (QStringList{ehlo, QStringLiteral("STARTTLS"), ehlo, auth} + tail);
        // The connection is already encrypted when EHLO goes out, so there is no STARTTLS and no
        // second EHLO.
        QTest::newRow("TLS from the first byte")
                << "tls"
                << "sender@example.org" << QStringLiteral("s3cret") << (QStringList{ehlo, auth} + tail);
    }

    void realServer()
    {
        QFETCH(QString, mode);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, commands);

        Aiosmtpd server;
        // The order the script gets is mode, certificate and key, then user and password; the
        // plain row has only the mode.
        QStringList args{mode};
        if (mode != QLatin1String("plain"))
            args << certs.serverCertFile << certs.serverKeyFile;
        if (!user.isEmpty())
            args << user << password;
        // Each row gets its own log: "plain, no login" becomes smtp-plain,_no_login.jsonl.
        const QString log = dir.filePath(QStringLiteral("smtp-%1.jsonl")
                                                 .arg(QTest::currentDataTag())
                                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile::remove(log);
        QVERIFY(server.start(log, args));

        // The accents and the check mark force the subject into an encoded word, while it stays
        // short enough for one line.
        const QString subject = QStringLiteral("Gravelwick+ : Vidéo été ✓");
        auto* smtp = new Smtp(QStringLiteral("<sender@example.org>"),
                              {QStringLiteral("<one@example.org>"), QStringLiteral("<two@example.org>")},
                              subject, QString::fromUtf8(kBody), QStringLiteral("localhost"), user, password,
                              mode == QLatin1String("tls"), server.port);
        // Has to be read before runToEnd, because the notifier no longer exists afterwards.
        const QByteArray sentMessage = smtp->getMessage();
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));
        QCOMPARE(sent.finishedCount, 1);
        QVERIFY(sent.deleted);
        // On success the text is the server's answer to QUIT, the last reply of the dialogue.
        QVERIFY2(sent.text.startsWith(QLatin1String("221")), qPrintable(sent.text));

        // Compares the whole list, so an extra, missing or misplaced command fails as well.
        QCOMPARE(server.commands(), commands);
        if (!user.isEmpty()) {
            const QJsonObject auth = server.first(QStringLiteral("auth"));
            QCOMPARE(auth.value(QStringLiteral("auth")).toString(), QStringLiteral("LOGIN"));
            QCOMPARE(auth.value(QStringLiteral("user")).toString(), user);
            QCOMPARE(auth.value(QStringLiteral("password")).toString(), password);
        }
        const QJsonObject mail = server.first(QStringLiteral("data"));
        // The envelope addresses come without the angle brackets that the notifier was given.
        QCOMPARE(mail.value(QStringLiteral("from")).toString(), QStringLiteral("sender@example.org"));
        QCOMPARE(mail.value(QStringLiteral("to")).toVariant().toStringList(),
                 (QStringList{QStringLiteral("one@example.org"), QStringLiteral("two@example.org")}));
        // The message is logged as base64 so that its exact bytes, line ends included, survive the
        // JSON.
        const QByteArray received =
                QByteArray::fromBase64(mail.value(QStringLiteral("data")).toString().toLatin1());
        // The server takes the dots off again: what arrives is the body as written.
        QCOMPARE(bodyOf(received), QByteArray(kBody).replace("\n", "\r\n") + "\r\n");
        // getMessage() holds the escaped form without a final line end. Taking one dot off each
        // escaped line turns "\r\n...two" into "\r\n..two", and the CR LF before the closing dot
        // line is added back.
        QCOMPARE(received, QByteArray(sentMessage).replace("\r\n..", "\r\n.") + "\r\n");
        const QStringList headers = stableHeaders(received);
        QCOMPARE(headers.value(0), QStringLiteral("From: \"Gravelwick+\" <sender@example.org>"));
        QCOMPARE(headers.value(1), QStringLiteral("To: <one@example.org>, <two@example.org>"));
        QVERIFY2(headers.value(2).startsWith(QLatin1String("Subject: =?UTF-8?B?")),
                 qPrintable(headers.value(2)));
        // Index 3 is right only while the subject takes a single line; a folded one would push
        // these headers down.
        QCOMPARE(headers.mid(3), (QStringList{QStringLiteral("MIME-Version: 1.0"),
                                              QStringLiteral("Content-Type: text/html; charset=\"utf-8\""),
                                              QStringLiteral("Content-Transfer-Encoding: 8bit")}));
        // The encoded subject reads back as written.
        const QString word = headers.value(2).mid(QStringLiteral("Subject: =?UTF-8?B?").size());
        // Cuts the closing "?=" off the word, which leaves pure base64 to decode.
        QCOMPARE(QString::fromUtf8(QByteArray::fromBase64(word.left(word.size() - 2).toLatin1())), subject);
        // stableHeaders leaves the Date out because its value changes, so its presence is checked
        // here, as the first header or a later one.
        QVERIFY(received.contains("\r\nDate: ") || received.startsWith("Date: "));
    }

    // A body line or a subject longer than a server takes (a long folder
    // path or title) still arrives, and reads back as written once the mail
    // is decoded.
    void longLines_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("encoding");

        const QString subject = QStringLiteral("Gravelwick+ : long");
        // The repeated part is 30 bytes long in UTF-8, so 60 of them make 1800 bytes on one line.
        // It also holds '=', which quoted-printable uses as its escape character and has to encode
        // itself.
        const QString folder = QStringLiteral("/home/user/Téléchargements/") +
                               QStringLiteral("a very long folder name = ✓ ").repeated(60);
        QTest::newRow("long folder path")
                << subject
                << (QStringLiteral("<html><body><H1>Title</H1><br/><strong>Successfully downloaded in ") +
                    folder + QStringLiteral("</strong></body></html>"))
                << QByteArray("quoted-printable");
        // Covers what quoted-printable and dot escaping can damage together: spaces before a line
        // end, a lone dot, a leading dot, a leading tab and an '=' at the start of the text.
        QTest::newRow("long line with spaces at its end, dots and lines after")
                << subject
                << (QStringLiteral("x").repeated(1200) + QStringLiteral("  \n.\n.hidden\n\t=end \n") +
                    QStringLiteral("y").repeated(2000))
                << QByteArray("quoted-printable");
        // SMTP allows 998 bytes in a line besides CR LF. This row is one byte over and must be
        // encoded; the next one just fits and must stay readable as it is.
        QTest::newRow("999 bytes") << subject << QStringLiteral("z").repeated(999)
                                   << QByteArray("quoted-printable");
        QTest::newRow("998 bytes stay as they are")
                << subject << QStringLiteral("z").repeated(998) << QByteArray("8bit");
        // A subject of 1334 ASCII characters with hardly a space to fold at. The body is short, so
        // its encoding must stay 8bit however long the subject is.
        QTest::newRow("long title in the subject")
                << (QStringLiteral("Gravelwick+ : ") +
                    QStringLiteral("Some.Release.Name.2026.1080p-GRP.").repeated(40))
                << QStringLiteral("<html><body>b</body></html>") << QByteArray("8bit");
        // Here there are spaces to fold at, and one at the very end; the subject must come back
        // with all of them, none lost or doubled.
        QTest::newRow("long title with spaces in the subject")
                << (QStringLiteral("Gravelwick+ : ") + QStringLiteral("Some Release Name 2026 ").repeated(60))
                << QStringLiteral("<html><body>b</body></html>") << QByteArray("8bit");
    }

    void longLines()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, encoding);

        Aiosmtpd server;
        const QString log = dir.filePath(QStringLiteral("smtp-long-%1.jsonl")
                                                 .arg(QTest::currentDataTag())
                                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile::remove(log);
        QVERIFY(server.start(log, {QStringLiteral("plain")}));
        auto* smtp = new Smtp(QStringLiteral("<sender@example.org>"), {QStringLiteral("<one@example.org>")},
                              subject, body, QStringLiteral("localhost"), QString(), QString(), false,
                              server.port);
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));

        const QJsonObject mail = server.first(QStringLiteral("data"));
        const QByteArray received =
                QByteArray::fromBase64(mail.value(QStringLiteral("data")).toString().toLatin1());
        QVERIFY(stableHeaders(received).contains(QStringLiteral("Content-Transfer-Encoding: ") +
                                                 QString::fromLatin1(encoding)));
        // Splitting at LF leaves the CR on each line, so the 998 bytes allowed become 999 here.
        for (const QByteArray& line : received.split('\n'))
            QVERIFY2(line.size() <= 999, qPrintable(QString::number(line.size())));
        // The reader's text: Python's mail parser undoes the encodings.
        QCOMPARE(mail.value(QStringLiteral("subject")).toString(), subject);
        // The parser's text may come with CR LF while the body was written with LF, so the line
        // ends are made equal first. The extra LF is the line end that closes the message.
        QString text = mail.value(QStringLiteral("text")).toString();
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QCOMPARE(text, body + QLatin1Char('\n'));
    }

    // Recipients enough to pass a line's length still all get the mail, and
    // the header names every one of them.
    void manyRecipients()
    {
        Aiosmtpd server;
        const QString log = dir.filePath(QStringLiteral("smtp-many.jsonl"));
        QFile::remove(log);
        QVERIFY(server.start(log, {QStringLiteral("plain")}));
        QStringList recipients;
        QStringList addresses;
        // Sixty addresses of 26 characters with their brackets, joined by a comma and a space,
        // make 1678 characters, far beyond the 998 of one line.
        for (int i = 0; i < 60; ++i) {
            addresses << QStringLiteral("recipient-%1@example.org").arg(i, 2, 10, QLatin1Char('0'));
            recipients << QLatin1Char('<') + addresses.last() + QLatin1Char('>');
        }
        auto* smtp =
                new Smtp(QStringLiteral("<sender@example.org>"), recipients,
                         QStringLiteral("Gravelwick+ : many"), QStringLiteral("<html><body>b</body></html>"),
                         QStringLiteral("localhost"), QString(), QString(), false, server.port);
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));

        const QJsonObject mail = server.first(QStringLiteral("data"));
        // Two separate lists are checked: the envelope, which decides who gets the mail, and the
        // To header as a mail reader parses it. A bad fold would harm only the second.
        QCOMPARE(mail.value(QStringLiteral("to")).toVariant().toStringList(), addresses);
        QCOMPARE(mail.value(QStringLiteral("toHeader")).toVariant().toStringList(), addresses);
        const QByteArray received =
                QByteArray::fromBase64(mail.value(QStringLiteral("data")).toString().toLatin1());
        for (const QByteArray& line : received.split('\n'))
            QVERIFY2(line.size() <= 999, qPrintable(QString::number(line.size())));
    }

    // Certificates are checked: an unknown issuer or another host name ends
    // the mail with the TLS error, never in plain text.
    void tlsRefused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("otherName");
        // False selects the certificate with an unknown issuer, true the one made out to another
        // name.
        QTest::newRow("TLS, self-signed") << "tls" << false;
        QTest::newRow("TLS, other host name") << "tls" << true;
        QTest::newRow("STARTTLS, self-signed") << "starttls" << false;
    }

    void tlsRefused()
    {
        QFETCH(QString, mode);
        QFETCH(bool, otherName);
        Aiosmtpd server;
        const QString log = dir.filePath(QStringLiteral("refused-%1.jsonl")
                                                 .arg(QTest::currentDataTag())
                                                 .replace(QLatin1Char(' '), QLatin1Char('_')));
        QFile::remove(log);
        // The server is given a login too, so a notifier that went on after the failed check would
        // leave an "auth" record for the test to find.
        QVERIFY(server.start(log, {mode, otherName ? certs.otherNameCertFile : certs.untrustedCertFile,
                                   otherName ? certs.otherNameKeyFile : certs.untrustedKeyFile,
                                   QStringLiteral("u@example.org"), QStringLiteral("secret")}));
        auto* smtp = new Smtp(QStringLiteral("<u@example.org>"), {QStringLiteral("<u@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("localhost"),
                              QStringLiteral("u@example.org"), QStringLiteral("secret"),
                              mode == QLatin1String("tls"), server.port);
        const Sent sent = runToEnd(smtp);
        QVERIFY(!sent.ok);
        QVERIFY(sent.deleted);
        // The wording depends on which check failed: the issuer gives a certificate error, the
        // other row a complaint about the host name. Either shows that TLS ended the mail and not
        // something else.
        QVERIFY2(sent.text.contains(QLatin1String("certificate"), Qt::CaseInsensitive) ||
                         sent.text.contains(QLatin1String("host name"), Qt::CaseInsensitive),
                 qPrintable(sent.text));
        // No credential and no message went out.
        QVERIFY(server.first(QStringLiteral("auth")).isEmpty());
        QVERIFY(server.first(QStringLiteral("data")).isEmpty());
        // Looks at the raw commands as well, since a login that was begun but not completed might
        // leave no "auth" record.
        const QStringList cmds = server.commands();
        QVERIFY2(!cmds.contains(QStringLiteral("AUTH LOGIN")), qPrintable(cmds.join(QLatin1Char('|'))));
    }

    // Replies split across reads and multi-line replies count as one reply
    // each; the dialogue neither stalls nor runs ahead.
    void splitAndMultiLineReplies()
    {
        FakeSmtpServer server;
        QVERIFY(server.useStartTls(certs.serverCertFile, certs.serverKeyFile));
        // Joined, the pieces are two continuation lines, 220- each, and the final "220 ready". The
        // cuts fall inside the code and inside the text, so only a reader that collects whole
        // lines up to the one with a space after the code gets it right.
        server.greeting = {"22", "0-fake.example first line\r\n220-second", " line\r\n220 ready\r\n"};
        // The two EHLO answers differ: before encryption STARTTLS is offered, afterwards it is
        // not. Both are cut in the middle of words, so "1000" and "0" must be joined to 10000.
        server.respond = [&server](const QByteArray& line) -> FakeSmtpServer::Pieces {
            if (line.startsWith("EHLO") && !server.encrypted())
                return {"250-fake.exa", "mple\r\n250-SIZE 1000", "0\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n",
                        "250 8BITMIME", "\r\n"};
            if (line.startsWith("EHLO"))
                return {"250-fake.exa", "mple\r\n250-SIZE 1000", "0\r\n250-AUTH LOGIN\r\n", "250 8BITMIME",
                        "\r\n"};
            // The last reply is cut too, which checks that the final text is put together from
            // both pieces.
            if (line == "QUIT")
                return {"221 2.0.0", " Bye\r\n"};
            return server.standardReply(line);
        };
        auto* smtp = new Smtp(QStringLiteral("<a@example.org>"),
                              {QStringLiteral("<b@example.org>"), QStringLiteral("<c@example.org>"),
                               QStringLiteral("<d@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("a@example.org"), QStringLiteral("pw"), false, server.port());
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));
        QCOMPARE(sent.finishedCount, 1);
        // The text is the joined reply with its CR LF kept.
        QCOMPARE(sent.text, QStringLiteral("221 2.0.0 Bye\r\n"));
        QVERIFY(server.encrypted());
        // A continuation line taken for a full reply would send the next command too early, and a
        // missed final line would stop the dialogue, so the exact list shows both. User and
        // password each go out as a base64 line of their own.
        const QList<QByteArray> expected = {"EHLO [127.0.0.1]",
                                            "STARTTLS",
                                            "EHLO [127.0.0.1]",
                                            "AUTH LOGIN",
                                            QByteArray("a@example.org").toBase64(),
                                            QByteArray("pw").toBase64(),
                                            "MAIL FROM: <a@example.org>",
                                            "RCPT TO: <b@example.org>",
                                            "RCPT TO: <c@example.org>",
                                            "RCPT TO: <d@example.org>",
                                            "DATA",
                                            "QUIT"};
        QCOMPARE(server.commands, expected);
    }

    // A refusal ends the dialogue at once with the server's whole reply.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("refusedCommand");  // empty: the message itself
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("lastCommand");
        // "cHc=" is the base64 of "pw", the line that carries the password. The dialogue must stop
        // there, before MAIL FROM.
        QTest::newRow("535 to the password")
                << QByteArray("cHc=") << QByteArray("535 5.7.8 Authentication credentials invalid\r\n")
                << QByteArray("pw").toBase64();
        QTest::newRow("multi-line 550 to RCPT")
                << QByteArray("RCPT TO: <b@example.org>")
                << QByteArray("550-5.1.1 No such user\r\n550 5.1.1 Try again later\r\n")
                << QByteArray("RCPT TO: <b@example.org>");
        // The refusal answers the content and not a command, so the last command on record is
        // DATA, with no QUIT after it.
        QTest::newRow("554 to the message")
                << QByteArray() << QByteArray("554 5.6.0 Message refused\r\n") << QByteArray("DATA");
    }

    void refusals()
    {
        QFETCH(QByteArray, refusedCommand);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, lastCommand);
        FakeSmtpServer server;
        QVERIFY(server.useStartTls(certs.serverCertFile, certs.serverKeyFile));
        // The reply to the message is set apart from the replies to commands, which respond()
        // handles.
        if (refusedCommand.isEmpty())
            server.dataReply = reply;
        // Refuses exactly one line and leaves the rest to the standard replies, so the dialogue
        // runs normally up to the refusal.
        server.respond = [&](const QByteArray& line) -> FakeSmtpServer::Pieces {
            if (line == refusedCommand)
                return {reply};
            return server.standardReply(line);
        };
        auto* smtp = new Smtp(QStringLiteral("<a@example.org>"), {QStringLiteral("<b@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("a@example.org"), QStringLiteral("pw"), false, server.port());
        const Sent sent = runToEnd(smtp);
        QVERIFY(!sent.ok);
        QCOMPARE(sent.finishedCount, 1);
        QVERIFY(sent.deleted);
        // Both lines of a multi-line refusal must be in the text, line ends included, so the user
        // sees all the server said.
        QCOMPARE(sent.text, QString::fromLatin1(reply));
        // Nothing follows a refusal.
        QCOMPARE(server.commands.last(), lastCommand);
    }

    // A drop, or a server that never speaks, ends the mail with an error,
    // once, and the notifier goes away.
    void dropAndSilence_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("drop after connect") << true << false << QString();
        QTest::newRow("no greeting") << false << false << QStringLiteral("did not answer");
        // The time runs from the connection, not from the last byte.
        QTest::newRow("greeting a byte at a time") << false << true << QStringLiteral("did not answer");
    }

    void dropAndSilence()
    {
        QFETCH(bool, drop);
        QFETCH(bool, trickle);
        QFETCH(QString, textPart);
        FakeSmtpServer server;
        // The drop row closes the connection at once and the others make this server stay silent.
        // The trickling row does not connect to it at all but to the other server.
        server.dropOnConnect = drop;
        server.silent = !drop;
        TricklingServer trickling;
        auto* smtp = new Smtp(QStringLiteral("<a@example.org>"), {QStringLiteral("<b@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"),
                              QString(), QString(), false, trickle ? trickling.port() : server.port());
        // Set before the connection is made. With 300 ms the two silent rows end soon, far inside
        // the 10 seconds that runToEnd waits.
        smtp->setSilenceTimeout(300);
        const Sent sent = runToEnd(smtp, 10000);
        QVERIFY(!sent.ok);
        QCOMPARE(sent.finishedCount, 1);
        QVERIFY(sent.deleted);
        QVERIFY(!sent.text.isEmpty());
        QVERIFY2(sent.text.contains(textPart), qPrintable(sent.text));
    }

    // The exact bytes of DATA: every line that starts with a dot gets a
    // second one, every line ends in CR LF, then the dot line.
    void dataBytes()
    {
        FakeSmtpServer server;
        auto* smtp =
                new Smtp(QStringLiteral("<a@example.org>"), {QStringLiteral("<b@example.org>")},
                         QStringLiteral("s"), QStringLiteral(".first\r\nCR LF\rlone CR\n.\n..two\n x. y"),
                         QStringLiteral("127.0.0.1"), QString(), QString(), false, server.port());
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));
        // ".first" becomes "..first", the lone dot becomes two, and "..two" becomes "...two",
        // while " x. y" stays as it is. The last ".\r\n" is the line that ends the message.
        QCOMPARE(bodyOf(server.data),
                 QByteArray("..first\r\nCR LF\r\nlone CR\r\n..\r\n...two\r\n x. y\r\n.\r\n"));
        // A CR LF already in the body must stay one break; adding a CR before each LF would give
        // CR CR LF.
        QVERIFY(!server.data.contains("\r\r"));
    }

    // Line breaks in header values and addresses never make a header or a
    // command of their own.
    void noInjection()
    {
        FakeSmtpServer server;
        // The sender, the recipient and the subject each carry a line break followed by text that
        // would be a command or header if it began a line. The subject also ends in a control
        // character.
        auto* smtp = new Smtp(QStringLiteral("<a@example.org>\r\nRCPT TO: <evil@example.org>"),
                              {QStringLiteral("<b@example.org>\nDATA")},
                              QStringLiteral("Hello\r\nBcc: victim@example.org\x01"), QStringLiteral("b"),
                              QStringLiteral("127.0.0.1"), QString(), QString(), false, server.port());
        const Sent sent = runToEnd(smtp);
        QVERIFY2(sent.ok, qPrintable(sent.text));
        // The breaks are taken out and nothing is put in their place, so the rest sticks to the
        // line before it. Exactly five commands arrive; the DATA among them is the notifier's own.
        const QList<QByteArray> expected = {"EHLO [127.0.0.1]",
                                            "MAIL FROM: <a@example.org>RCPT TO: <evil@example.org>",
                                            "RCPT TO: <b@example.org>DATA", "DATA", "QUIT"};
        QCOMPARE(server.commands, expected);
        const QStringList headers = stableHeaders(server.data);
        // The control character at the end is gone as well, and the whole subject is one header
        // line.
        QVERIFY(headers.contains(QStringLiteral("Subject: HelloBcc: victim@example.org")));
        for (const QString& h : headers)
            QVERIFY2(!h.startsWith(QLatin1String("Bcc")), qPrintable(h));
    }

    // A login never travels in clear: a server on a plain port that offers
    // no STARTTLS (or had the offer stripped on the way) gets neither the
    // login nor the mail, and the mail fails with the reason.
    void loginNeverInClear_data()
    {
        QTest::addColumn<bool>("realServer");
        QTest::addColumn<bool>("refuseEhlo");
        // A server may lack STARTTLS in three ways: it does not offer it, it knows only HELO and
        // so cannot offer anything, or its EHLO answer leaves it out.
        QTest::newRow("real server without STARTTLS") << true << false;
        QTest::newRow("EHLO refused, HELO accepted") << false << true;
        QTest::newRow("EHLO without STARTTLS") << false << false;
    }

    void loginNeverInClear()
    {
        QFETCH(bool, realServer);
        QFETCH(bool, refuseEhlo);
        // Both servers exist in every row, but only the one whose port is used gets a connection;
        // the Python script is started only in its own row.
        Aiosmtpd real;
        FakeSmtpServer fake;
        quint16 port = fake.port();
        if (realServer) {
            const QString log = dir.filePath(QStringLiteral("clear.jsonl"));
            QFile::remove(log);
            // The real server is given a login, so an attempt to use it would succeed and be
            // logged.
            QVERIFY(real.start(log, {QStringLiteral("plain"), QStringLiteral("u@example.org"),
                                     QStringLiteral("secret")}));
            port = real.port;
        }
        // Refusing EHLO drives the notifier to the older HELO, whose answer lists no extensions.
        // It must not then take the missing offer as leave to log in.
        fake.respond = [&fake, refuseEhlo](const QByteArray& line) -> FakeSmtpServer::Pieces {
            if (refuseEhlo && line.startsWith("EHLO"))
                return {"502 5.5.1 EHLO not implemented\r\n"};
            return fake.standardReply(line);
        };
        auto* smtp = new Smtp(QStringLiteral("<u@example.org>"), {QStringLiteral("<u@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("u@example.org"), QStringLiteral("secret"), false, port);
        const Sent sent = runToEnd(smtp);
        QVERIFY(!sent.ok);
        QCOMPARE(sent.finishedCount, 1);
        // The reason has to name STARTTLS, so the user learns what the server lacks.
        QVERIFY2(sent.text.contains(QLatin1String("STARTTLS")), qPrintable(sent.text));
        // Brings both servers' records into one form: the fake keeps its commands as bytes, the
        // real one in its log.
        const QStringList cmds = realServer ? real.commands() : [&fake] {
            QStringList out;
            for (const QByteArray& c : qAsConst(fake.commands))
                out.append(QString::fromLatin1(c));
            return out;
        }();
        QVERIFY2(!cmds.contains(QStringLiteral("AUTH LOGIN")), qPrintable(cmds.join(QLatin1Char('|'))));
        // AUTH LOGIN would send the password as base64, so that form is looked for. Joining the
        // commands lets one search find it inside any of them.
        QVERIFY2(!cmds.join(QLatin1Char('|')).contains(QString::fromLatin1(QByteArray("secret").toBase64())),
                 qPrintable(cmds.join(QLatin1Char('|'))));
        if (realServer)
            QVERIFY(real.first(QStringLiteral("data")).isEmpty());
        else
            QVERIFY(fake.data.isEmpty());
    }

    // A server that offers STARTTLS but refuses it when asked: a mail without
    // a login goes on as it would without the offer; a login never goes out
    // unencrypted.
    void startTlsRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("sent");
        const QByteArray refused("454 4.7.0 TLS not available due to local problem\r\n");
        const QByteArray unknown("502 5.5.2 Command not recognized\r\n");
        // Without a login the mail needs no encryption, so both a temporary (454) and a permanent
        // (502) refusal must let it go on.
        QTest::newRow("454, no login") << QString() << QString() << refused << true;
        QTest::newRow("502, no login") << QString() << QString() << unknown << true;
        QTest::newRow("454, login") << QStringLiteral("u@example.org") << QStringLiteral("secret") << refused
                                    << false;
    }

    void startTlsRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, reply);
        QFETCH(bool, sent);
        FakeSmtpServer server;
        // Keeps offering STARTTLS in every EHLO answer, so the notifier has to remember the
        // refusal; asking again would only bring the same reply.
        server.respond = [&server, reply](const QByteArray& line) -> FakeSmtpServer::Pieces {
            if (line.toUpper().startsWith("EHLO"))
                return {"250-fake.example\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"};
            if (line.toUpper() == "STARTTLS")
                return {reply};
            return server.standardReply(line);
        };
        auto* smtp = new Smtp(QStringLiteral("<u@example.org>"), {QStringLiteral("<r@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"), user,
                              password, false, server.port());
        const Sent result = runToEnd(smtp);
        QCOMPARE(result.finishedCount, 1);
        QCOMPARE(result.ok, sent);
        // Shows that encryption was really asked for, so the row does not pass just because the
        // offer was overlooked.
        QVERIFY(server.commands.contains("STARTTLS"));
        QVERIFY(!server.commands.contains("AUTH LOGIN"));
        QVERIFY(!server.commands.contains(QByteArray("secret").toBase64()));
        // The recipient and the body, right behind the empty line, show that the mail went through
        // unencrypted. In the login row no message data may have arrived.
        if (sent) {
            QVERIFY(server.commands.contains("RCPT TO: <r@example.org>"));
            QVERIFY(server.data.contains("\r\n\r\nb"));
        } else {
            // The text keeps the server's code, so the user sees why the mail was not sent.
            QVERIFY2(result.text.contains(QLatin1String("454")), qPrintable(result.text));
            QVERIFY(server.data.isEmpty());
        }
    }

    // The connection is made on the event loop: connectToServer never waits
    // for it, and a refused connection ends the mail through its signals.
    void connectDoesNotWait()
    {
        quint16 port;
        {
            // Takes a free port from the system and gives it up at the end of the block. Nothing
            // listens there afterwards, so a connection is refused quickly.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        auto* smtp = new Smtp(QStringLiteral("<a@example.org>"), {QStringLiteral("<b@example.org>")},
                              QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("127.0.0.1"),
                              QString(), QString(), false, port);
        // Set up before connecting so that no signal is missed. The spy keeps its count after the
        // notifier has deleted itself.
        QSignalSpy failed(smtp, &Smtp::connectFailed);
        QElapsedTimer t;
        t.start();
        // True means only that the attempt has begun; whether the server can be reached shows
        // later on the event loop.
        QVERIFY(smtp->connectToServer());
        QVERIFY(t.elapsed() < 50);
        // The state has not moved, since no reply can have been handled before the event loop
        // runs.
        QCOMPARE(smtp->getState(), Smtp::Init);
        // Uses the variant that does not connect, because connectToServer was called above.
        const Sent sent = runToEndStarted(smtp);
        QVERIFY(!sent.ok);
        QCOMPARE(sent.finishedCount, 1);
        QVERIFY(sent.deleted);
        // The failure is reported both by connectFailed and by mailFinished, each exactly once.
        QCOMPARE(failed.count(), 1);
        QVERIFY2(sent.text.contains(QLatin1String("refused")), qPrintable(sent.text));
    }

    void encodedWords_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::newRow("ascii stays") << QStringLiteral("Gravelwick+ : Notification Test");
        QTest::newRow("accents") << QStringLiteral("Téléchargé");
        // Twelve repeats make 204 bytes in UTF-8, more than one encoded word can hold. The cuts
        // must not fall inside an accented letter or the emoji, which takes four bytes and two
        // QChars.
        QTest::newRow("long, with emoji") << QString(QStringLiteral("Ünïcödé 😀 ")).repeated(12);
        // 1200 plain characters without a space: nothing needs encoding for its characters, only
        // for its length.
        QTest::newRow("ascii too long for one line") << QStringLiteral("a.b").repeated(400);
    }

    void encodedWords()
    {
        QFETCH(QString, subject);
        const QByteArray encoded = Smtp::encodeHeaderWord(subject);
        bool ascii = true;
        for (const QChar c : subject)
            ascii = ascii && c.unicode() < 0x80;
        // Short ASCII must come back unchanged. "Subject: " takes 9 characters, so the longest
        // text allowed here, 989, fills a line of 998.
        if (ascii && subject.size() < 990) {
            QCOMPARE(encoded, subject.toLatin1());
            return;
        }
        QByteArray decoded;
        for (const QByteArray& line : encoded.split('\n')) {
            // Each further word is on a folded line of its own; trimming takes off the CR and the
            // space that marks the fold.
            const QByteArray word = line.trimmed();
            // RFC 2047 allows an encoded word at most 75 characters, its markers included.
            QVERIFY2(word.size() <= 75, word.constData());
            QVERIFY(word.startsWith("=?UTF-8?B?") && word.endsWith("?="));
            // The opening marker is 10 characters and the closing one 2, so the base64 text is the
            // size less 12.
            const QByteArray part = QByteArray::fromBase64(word.mid(10, word.size() - 12));
            // Each word holds whole characters.
            QCOMPARE(QString::fromUtf8(part).toUtf8(), part);
            decoded += part;
        }
        // A mail reader drops the white space between neighbouring encoded words, so the parts
        // joined directly must give the subject.
        QCOMPARE(QString::fromUtf8(decoded), subject);
    }

    void portRange_data()
    {
        // The port stays an int, so a bad setting arrives as it is. Narrowed to 16 bits, -25 would
        // turn into 65511 and look like a usable port.
        QTest::addColumn<int>("port");
        QTest::newRow("0") << 0;
        QTest::newRow("65536") << 65536;
        QTest::newRow("-25") << -25;
    }

    void portRange()
    {
        QFETCH(int, port);
        // On the stack, unlike in the other tests: when connectToServer returns false the notifier
        // stays with its caller and does not delete itself.
        Smtp smtp(QStringLiteral("<a@example.org>"), {QStringLiteral("<a@example.org>")}, QStringLiteral("s"),
                  QStringLiteral("b"), QStringLiteral("127.0.0.1"), QString(), QString(), false, port);
        QVERIFY(!smtp.connectToServer());
        // No signal is awaited on this path, so the reason must be readable from the object
        // directly.
        QVERIFY(!smtp.getResultText().isEmpty());
    }
};

// The application object made here provides the event loop on which the sockets, the timers and
// qWait depend.
QTEST_MAIN(TestSmtp)
#include "tst_smtp.moc"
