/*
 * Exercises the server export in both directions: sample servers written and read back, and
 * hand-made XML given to the reader alone. makeServer supplies filled-in samples, writeText puts
 * raw bytes on disk, and own() takes over the pointers a reader returns so that the list frees
 * them. A refused export shows as a false result with an error text. A refused server shows as a
 * line in a list beside the servers that were accepted. The hostile bodies also go through
 * OldServersFile, whose answer comes by callback.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "OwnedServers.h"
#include "ServerSample.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/OldPasswordConverter.h"
#include "servers/OldServersFile.h"
#include "servers/ServersExportFile.h"

using Servers = OwnedServers::List;
using OwnedServers::own;

namespace {

QString writeText(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    // A short write counts as a failure like a failed open, and both give an empty path. On
    // success the file closes when f goes out of scope, so the bytes are flushed before the caller
    // uses the path.
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
        return QString();
    return path;
}

// Every right of group and others. A file is private to its owner when its permissions masked with
// this leave nothing.
const QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

// Keeps no fields: files, servers and error texts are locals of each test, so the tests can run
// alone or in any order.
class TestServersExportFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTripKeepsEveryField()
    {
        QTemporaryDir dir;
        Servers out;
        out.emplace_back(makeServer(7, QStringLiteral("Main")));
        out.emplace_back(makeServer(9, QStringLiteral("Backup & <Co>")));
        // The second server turns both exported flags the other way from the first, so a flag that
        // was ignored and left at one default would show in one of the two.
        out[1]->isSupportServer = true;
        out[1]->isSsl = false;
        out[1]->serverPort = 119;
        out[1]->color = ServerColor(0xab, 0x00, 0xff);
        // Set only to show that it does not travel.
        out[1]->isLocked = true;
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QString error;
        QVERIFY(ServersExportFile::write(path, {out[0].get(), out[1].get()}, true, &error));

        const Servers in = own(ServersExportFile::read(path));
        QCOMPARE(int(in.size()), 2);
        // Compared by position, so the order of the servers has to survive as well.
        for (size_t i = 0; i < in.size(); ++i) {
            const NntpServer& a = *out[i];
            const NntpServer& b = *in[i];
            QCOMPARE(b.id, a.id);
            QCOMPARE(b.serverAddress, a.serverAddress);
            QCOMPARE(b.serverPort, a.serverPort);
            QCOMPARE(b.serverNbConnections, a.serverNbConnections);
            QCOMPARE(b.login, a.login);
            QCOMPARE(b.password, a.password);
            QCOMPARE(b.nickname, a.nickname);
            QCOMPARE(b.isSsl, a.isSsl);
            QCOMPARE(b.isSupportServer, a.isSupportServer);
            QVERIFY(b.color == a.color);
            // Activity and lock are not part of the exchange: a server comes in inactive and
            // unlocked even if it was locked when exported.
            QVERIFY(!b.isActive);
            QVERIFY(!b.isLocked);
        }
    }

    // A password comes back exactly as exported, whatever its characters.
    void oddPasswordsRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        // Many XML readers, QDomDocument by default among them, drop text made only of white
        // space, which would turn this password into an empty one.
        QTest::newRow("spaces only") << QStringLiteral("   ");
        QTest::newRow("one space") << QStringLiteral(" ");
        QTest::newRow("tab and spaces") << QStringLiteral("\t \t");
        QTest::newRow("spaces around") << QStringLiteral("  pw  ");
        // Besides the usual markup this has "]]>", which XML does not allow to stand literally in
        // text and which would end a CDATA section early.
        QTest::newRow("markup") << QStringLiteral("a&b<c>]]>\"'");
        // XML parsers turn a literal CR LF into a single LF. The CR comes back only if it was
        // written as a character reference.
        QTest::newRow("line break") << QStringLiteral("a\r\nb");
        // The last character lies beyond the 16-bit range: a surrogate pair in QString, four bytes
        // in UTF-8.
        QTest::newRow("unicode") << QString::fromUtf8("p\xc3\xa4ss \xf0\x9f\x98\x80");
    }
    void oddPasswordsRoundTrip()
    {
        QFETCH(QString, password);
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> s(makeServer(3, QStringLiteral("One")));
        s->password = password;
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QVERIFY(ServersExportFile::write(path, {s.get()}, true, nullptr));
        const Servers in = own(ServersExportFile::read(path));
        QCOMPARE(int(in.size()), 1);
        QCOMPARE(in.at(0)->password, password);
        // The neighbouring fields are checked too, since badly escaped text could spill into them.
        QCOMPARE(in.at(0)->login, s->login);
        QCOMPARE(in.at(0)->nickname, s->nickname);
    }

    // A nickname holding what XML cannot carry is written without it: the
    // file reads back, with every server in it.
    void nicknameWithControlCharactersImports_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("read");
        // A \x escape takes in all hex digits that follow, so the next letter must not be one of a
        // to f. The S ends it here.
        QTest::newRow("start of heading") << QStringLiteral("Work\x01Server") << QStringLiteral("WorkServer");
        // Only the characters XML forbids are dropped, not the terminal sequence they begin: "[1m"
        // is ordinary text and stays.
        QTest::newRow("escape and bell") << QStringLiteral("\x1b[1mBold\x07") << QStringLiteral("[1mBold");
        // Built with QChar because a string literal cannot hold half a pair. The + binds tighter
        // than <<, so the whole sum is the first column.
        QTest::newRow("lone surrogate")
                << QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b") << QStringLiteral("ab");
        QTest::newRow("non-character") << QStringLiteral("a") + QChar(0xffff) << QStringLiteral("a");
        // The counterpart to the rows above: tab and line feed are control characters that XML
        // does allow, and two surrogates that form a pair are one valid character. Filtering by
        // "below 0x20" or by "is a surrogate" alone would fail here.
        const QString kept = QStringLiteral("tab\tand\nline ") + QString::fromUtf8("\xf0\x9f\x98\x80");
        QTest::newRow("tab, line feed and a pair kept") << kept << kept;
    }
    void nicknameWithControlCharactersImports()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, read);
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> odd(makeServer(3, nickname));
        // Follows the odd server in the file, so it is lost if the odd nickname makes the XML
        // unreadable from there on.
        std::unique_ptr<NntpServer> next(makeServer(4, QStringLiteral("Next")));
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QString error;
        QVERIFY2(ServersExportFile::write(path, {odd.get(), next.get()}, true, &error), qPrintable(error));
        const Servers in = own(ServersExportFile::read(path));
        QCOMPARE(int(in.size()), 2);
        QCOMPARE(in.at(0)->nickname, read);
        QCOMPARE(in.at(0)->login, odd->login);
        QCOMPARE(in.at(0)->password, odd->password);
        QCOMPARE(in.at(1)->nickname, QStringLiteral("Next"));
    }

    // An address, login or password XML cannot carry is not changed on the
    // way: the export is refused, naming the server, and no file is made.
    void unwritableCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("withPasswords");
        QTest::addColumn<bool>("written");
        QTest::newRow("login") << "login" << false << false;
        QTest::newRow("password") << "password" << true << false;
        QTest::newRow("address") << "address" << false << false;
        // The same bad password, but with passwords left out: a value that is not written cannot
        // spoil the file, so the export goes ahead.
        QTest::newRow("password left out") << "password" << false << true;
    }
    void unwritableCredentialsAreRefused()
    {
        QFETCH(QString, field);
        QFETCH(bool, withPasswords);
        QFETCH(bool, written);
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> good(makeServer(3, QStringLiteral("Good")));
        // The nickname holds a forbidden character as well. That alone is no reason to refuse, and
        // the error text has to show the name without it, as "BadOne".
        std::unique_ptr<NntpServer> bad(makeServer(4, QStringLiteral("Bad\x02One")));
        const QString control = QStringLiteral("x\x01y");
        if (field == QLatin1String("login"))
            bad->login = control;
        else if (field == QLatin1String("password"))
            bad->password = control;
        else
            bad->serverAddress = control;
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QString error;
        // The good server comes first, so a writer that checked each server only on reaching it
        // would already have begun the file. One bad server refuses the whole export.
        QCOMPARE(ServersExportFile::write(path, {good.get(), bad.get()}, withPasswords, &error), written);
        if (!written) {
            QVERIFY2(error.contains(QStringLiteral("\"BadOne\"")), qPrintable(error));
            // Not even a partial or empty file may be left behind.
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        // Reached only by the row that leaves passwords out: both servers are there, the nickname
        // is cleaned and the password is empty.
        const Servers in = own(ServersExportFile::read(path));
        QCOMPARE(int(in.size()), 2);
        QCOMPARE(in.at(1)->nickname, QStringLiteral("BadOne"));
        QCOMPARE(in.at(1)->password, QString());
    }

    void layoutOfTheFile()
    {
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> s(makeServer(3, QStringLiteral("One")));
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QVERIFY(ServersExportFile::write(path, {s.get()}, true, nullptr));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The declaration and the body are checked apart, which leaves open what stands between
        // them.
        QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        // Pins the exact text, which a round trip cannot do because it passes with any layout that
        // both sides share. Element order, the indent of four spaces, True and False with a
        // capital, and the colour as #rrggbb are all fixed here. The "ä" has to be its two UTF-8
        // bytes, not a character reference.
        const QByteArray expected = "<Servers>\n"
                                    "    <Server>\n"
                                    "        <Id>3</Id>\n"
                                    "        <ServerAddress>news.example.invalid</ServerAddress>\n"
                                    "        <ServerPort>563</ServerPort>\n"
                                    "        <ServerNbConnections>8</ServerNbConnections>\n"
                                    "        <Login>user</Login>\n"
                                    "        <Password>p\xc3\xa4ss</Password>\n"
                                    "        <Nickname>One</Nickname>\n"
                                    "        <IsSsl>True</IsSsl>\n"
                                    "        <IsSupportServer>False</IsSupportServer>\n"
                                    "        <Color>#123456</Color>\n"
                                    "    </Server>\n"
                                    "</Servers>\n";
        QVERIFY2(text.contains(expected), text.constData());
    }

    // Without the user's consent no password reaches the file.
    void passwordsLeftOutByDefault()
    {
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> s(makeServer(3, QStringLiteral("One")));
        const QString path = dir.filePath(QStringLiteral("s.gwp"));
        QVERIFY(ServersExportFile::write(path, {s.get()}, false, nullptr));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // Searches the raw bytes, so the password would be found under any element name. The
        // sample must have a password: contains() is true for an empty one.
        QVERIFY(!text.contains(s->password.toUtf8()));
        const Servers in = own(ServersExportFile::read(path));
        QCOMPARE(in.at(0)->password, QString());
        QCOMPARE(in.at(0)->login, s->login);
    }

    // Owner-only, also when it replaces a file others could read.
    void writtenOwnerOnly()
    {
        QTemporaryDir dir;
        const QString path = writeText(dir, QStringLiteral("s.gwp"), "old");
        // Gives the old file read rights for group and others, so that an export which took over
        // the rights of the file it replaces would be caught.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        std::unique_ptr<NntpServer> s(makeServer(3, QStringLiteral("One")));
        QVERIFY(ServersExportFile::write(path, {s.get()}, true, nullptr));
        QCOMPARE(QFile::permissions(path) & kOthers, QFileDevice::Permissions());
        // A new file has no old rights to take over. What counts here is that it does not simply
        // get the process's default rights, which often let others read.
        const QString fresh = dir.filePath(QStringLiteral("new.gwp"));
        QVERIFY(ServersExportFile::write(fresh, {s.get()}, true, nullptr));
        QCOMPARE(QFile::permissions(fresh) & kOthers, QFileDevice::Permissions());
    }

    // A failed write says so and leaves the earlier file as it was.
    void failedWriteIsReported()
    {
        QTemporaryDir dir;
        std::unique_ptr<NntpServer> s(makeServer(3, QStringLiteral("One")));
        QString error;
        // The folder "missing" does not exist. The writer must not create it, but fail with a
        // message.
        QVERIFY(!ServersExportFile::write(dir.filePath(QStringLiteral("missing/s.gwp")), {s.get()}, false,
                                          &error));
        QVERIFY(!error.isEmpty());

        const QString sub = dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(sub));
        const QString path = sub + QStringLiteral("/s.gwp");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        // The folder loses its write right while s.gwp stays writable itself. No new file can be
        // made beside it, and the writer must then give up rather than write straight into the old
        // file, where a failure halfway would destroy it.
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Root can write regardless of permission bits, so the write would succeed and prove
        // nothing. The rights are put back before skipping so that the temporary directory can be
        // deleted.
        if (QFileInfo(sub).isWritable()) {
            QFile::setPermissions(sub,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("running with rights that ignore folder permissions");
        }
        // Emptied so that the text checked below can only come from the second write.
        error.clear();
        const bool written = ServersExportFile::write(path, {s.get()}, false, &error);
        // Restored before the first check, because a failing QVERIFY leaves the function at once
        // and would leave a folder that cannot be cleaned up.
        QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(!written);
        QVERIFY(!error.isEmpty());
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("earlier"));
    }

    void readerEdgeCases_data()
    {
        // In the rows with count 0 the remaining columns are fillers, as the test stops after the
        // count. Otherwise a field that the file does not give is expected at its default: port
        // 119, one connection, no SSL, black.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<uint>("connections");
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<QString>("color");  // name, or "invalid"
        // Field names are matched by exact case, so the address stays empty, yet the server itself
        // still counts.
        QTest::newRow("lower-case element is ignored")
                << QByteArray("<Servers><Server><serveraddress>h</serveraddress></Server></Servers>") << 1
                << QString() << 119 << 1u << false << QStringLiteral("#000000");
        // Unlike its fields, the server element is matched in any case, and the root's name does
        // not matter. Other is skipped, which leaves 2. The address column describes the first
        // server only.
        QTest::newRow("server element in any case, root of any name")
                << QByteArray("<List><server><ServerAddress>a</ServerAddress></server>"
                              "<SERVER><ServerAddress>b</ServerAddress></SERVER><Other/></List>")
                << 2 << QStringLiteral("a") << 119 << 1u << false << QStringLiteral("#000000");
        QTest::newRow("TRUE") << QByteArray("<S><Server><IsSsl>TRUE</IsSsl></Server></S>") << 1 << QString()
                              << 119 << 1u << true << QStringLiteral("#000000");
        QTest::newRow("true") << QByteArray("<S><Server><IsSsl>true</IsSsl></Server></S>") << 1 << QString()
                              << 119 << 1u << true << QStringLiteral("#000000");
        // Only the word true, in any case, switches a flag on. The 1 that XML Schema also accepts
        // does not.
        QTest::newRow("1 is not true") << QByteArray("<S><Server><IsSsl>1</IsSsl></Server></S>") << 1
                                       << QString() << 119 << 1u << false << QStringLiteral("#000000");
        QTest::newRow("yes is not true") << QByteArray("<S><Server><IsSsl>yes</IsSsl></Server></S>") << 1
                                         << QString() << 119 << 1u << false << QStringLiteral("#000000");
        // The spaces around "h" are part of the address, and the second ServerAddress does not
        // overwrite the first.
        QTest::newRow("untrimmed text, first of a name counts")
                << QByteArray("<S><Server><ServerAddress> h </ServerAddress><ServerAddress>x</ServerAddress>"
                              "</Server></S>")
                << 1 << QStringLiteral(" h ") << 119 << 1u << false << QStringLiteral("#000000");
        // Each digit of the short form is doubled: f, 0, a become ff, 00, aa.
        QTest::newRow("short colour name") << QByteArray("<S><Server><Color>#f0a</Color></Server></S>") << 1
                                           << QString() << 119 << 1u << false << QStringLiteral("#ff00aa");
        QTest::newRow("colour keyword") << QByteArray("<S><Server><Color>red</Color></Server></S>") << 1
                                        << QString() << 119 << 1u << false << QStringLiteral("#ff0000");
        // A colour that cannot be understood is kept as an invalid one, not replaced by the black
        // that a missing element gives.
        QTest::newRow("unknown colour is invalid")
                << QByteArray("<S><Server><Color>nope</Color></Server></S>") << 1 << QString() << 119 << 1u
                << false << QStringLiteral("invalid");
        QTest::newRow("no server") << QByteArray("<Servers><Other/></Servers>") << 0 << QString() << 0 << 0u
                                   << false << QString();
        // Broken XML gives no servers at all, not the part read before the break.
        QTest::newRow("not XML") << QByteArray("<Servers><Server>") << 0 << QString() << 0 << 0u << false
                                 << QString();
    }
    void readerEdgeCases()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(uint, connections);
        QFETCH(bool, ssl);
        QFETCH(QString, color);
        QTemporaryDir dir;
        const Servers in = own(ServersExportFile::read(writeText(dir, QStringLiteral("s.gwp"), body)));
        QCOMPARE(int(in.size()), count);
        if (count == 0)
            return;
        const NntpServer& s = *in[0];
        QCOMPARE(s.serverAddress, address);
        QCOMPARE(s.serverPort, port);
        QCOMPARE(s.serverNbConnections, connections);
        QCOMPARE(s.isSsl, ssl);
        // No row gives a nickname, so it has to stay empty rather than be filled from the address.
        QCOMPARE(s.nickname, QString());
        QVERIFY(!s.isActive);
        QVERIFY(!s.isLocked);
        if (color == QLatin1String("invalid")) {
            QVERIFY(!s.color.isValid());
        } else {
            // QColor turns the name into its parts: "#ff00aa" becomes 255, 0 and 170. It needs no
            // GUI application for that.
            const QColor c(color);
            QVERIFY(s.color == ServerColor(c.red(), c.green(), c.blue()));
        }
    }

    // A number out of range refuses that server, with its reason; the
    // others of the file are read.
    void outOfRangeServersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("reason");  // empty: accepted
        // Cut to 16 bits this would become 65655 - 65536 = 119, a perfectly plausible port, so the
        // range has to be checked before the number is narrowed.
        QTest::newRow("port 65655") << QByteArray("<ServerPort>65655</ServerPort>") << "port \"65655\"";
        QTest::newRow("port 0") << QByteArray("<ServerPort>0</ServerPort>") << "port \"0\"";
        // An empty element is an error, while a missing one simply gives 119.
        QTest::newRow("port empty") << QByteArray("<ServerPort/>") << "port \"\"";
        QTest::newRow("port not a number") << QByteArray("<ServerPort>x1</ServerPort>") << "port \"x1\"";
        QTest::newRow("port 65535") << QByteArray("<ServerPort>65535</ServerPort>") << QString();
        // Fits into an unsigned 32-bit number, so parsing alone does not catch it; only the upper
        // limit does.
        QTest::newRow("4000000000 connections")
                << QByteArray("<ServerNbConnections>4000000000</ServerNbConnections>")
                << "connections \"4000000000\"";
        // The first value beyond the limit: 100, in the last row, is still accepted.
        QTest::newRow("101 connections")
                << QByteArray("<ServerNbConnections>101</ServerNbConnections>") << "connections \"101\"";
        // Taken as unsigned 32 bits, -2 would be 4294967294, so the sign must lead to a refusal
        // and not to a conversion.
        QTest::newRow("-2 connections")
                << QByteArray("<ServerNbConnections>-2</ServerNbConnections>") << "connections \"-2\"";
        QTest::newRow("100 connections")
                << QByteArray("<ServerNbConnections>100</ServerNbConnections>") << QString();
    }
    void outOfRangeServersAreRefused()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QStringList refused;
        const Servers in = own(ServersExportFile::read(
                writeText(dir, QStringLiteral("s.gwp"),
                          "<S><Server><Nickname>bad</Nickname>" + fields +
                                  "</Server><Server><Nickname>good</Nickname></Server></S>"),
                &refused));
        QCOMPARE(int(in.size()), reason.isEmpty() ? 2 : 1);
        // The good server comes last, so back() finds it whether the list holds one server or two.
        QCOMPARE(in.back()->nickname, QStringLiteral("good"));
        if (reason.isEmpty()) {
            QVERIFY(refused.isEmpty());
            return;
        }
        QCOMPARE(refused.size(), 1);
        // The reason begins with the nickname, so the user can tell which server is meant, and
        // quotes the number as it stood in the file, before any conversion.
        QVERIFY2(refused.at(0).startsWith(QLatin1String("bad: ")) && refused.at(0).contains(reason),
                 qPrintable(refused.at(0)));
    }

    // What the reader hands over is kept in a server record that the next
    // start reads back; a server no record could hold is left out with its
    // reason rather than lost after the import said it was taken.
    void unstorableServersAreRefused_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<QString>("reason");  // empty: accepted
        // Builds one element around a run of the same character: "Login", 3 and 'l' give
        // <Login>lll</Login>.
        const auto element = [](const char* name, int size, char c) -> QByteArray {
            return "<" + QByteArray(name) + ">" + QByteArray(size, c) + "</" + QByteArray(name) + ">";
        };
        // Text is not trimmed, so the line breaks and the indent belong to the address, which
        // makes it unusable.
        QTest::newRow("address on lines of its own")
                << QByteArray("<ServerAddress>\n    news.example\n</ServerAddress>") << "address";
        QTest::newRow("address of 300 characters") << element("ServerAddress", 300, 'a') << "address";
        // 255 characters are accepted and 300 are not, so the limit lies from 255 up to 299.
        QTest::newRow("address of 255 characters") << element("ServerAddress", 255, 'a') << QString();
        QTest::newRow("nickname of 3000 characters") << element("Nickname", 3000, 'n') << "too long";
        // 2200 characters spread over two fields are refused, while the 255 + 256 + 700 + 700 =
        // 1911 of the last row fit. The fields have to be judged together, not only one by one.
        QTest::newRow("login and password of 1100 characters each")
                << element("Login", 1100, 'l') + element("Password", 1100, 'p') << "too long";
        QTest::newRow("long texts that fit")
                << element("ServerAddress", 255, 'a') + element("Nickname", 256, 'n') +
                           element("Login", 700, 'l') + element("Password", 700, 'p')
                << QString();
    }
    void unstorableServersAreRefused()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QStringList refused;
        // The row's fields come before the nickname "bad". Where a row brings its own Nickname,
        // that one counts, as the first of a name wins.
        const Servers in = own(ServersExportFile::read(
                writeText(dir, QStringLiteral("s.gwp"),
                          "<S><Server>" + fields +
                                  "<Nickname>bad</Nickname></Server><Server><Nickname>good</Nickname>"
                                  "<ServerAddress>news.example</ServerAddress></Server></S>"),
                &refused));
        // Any values of these lengths will do, but decodeRecord needs the same pair that
        // encodeRecord was given.
        const QByteArray key(32, 'k');
        const QByteArray iv(16, 'v');
        // Runs over the accepted servers before their number is checked, so a server taken in by
        // mistake fails with encodeRecord's own reason instead of a bare wrong count.
        for (const auto& server : in) {
            server->id = 1;  // as the store gives it
            QString error;
            const QByteArray record = ServersConfiguration::encodeRecord(*server, key, iv, &error);
            // An empty record is how encodeRecord reports that the server does not fit.
            QVERIFY2(!record.isEmpty(), qPrintable(error));
            NntpServer back;
            QVERIFY(ServersConfiguration::decodeRecord(record, key, iv, &back));
            QCOMPARE(back.nickname, server->nickname);
            QCOMPARE(back.serverAddress, server->serverAddress);
            QCOMPARE(back.password, server->password);
        }
        QCOMPARE(int(in.size()), reason.isEmpty() ? 2 : 1);
        QCOMPARE(refused.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty())
            QVERIFY2(refused.at(0).contains(reason), qPrintable(refused.at(0)));
    }

    // A huge file is not read at all, and a file of very many servers gives
    // the first thousand.
    void sizeAndCountAreBounded()
    {
        QTemporaryDir dir;
        const QByteArray one = "<Server><ServerAddress>h</ServerAddress></Server>";
        // 1500 servers of 49 bytes make about 73 KB, so the size limit plays no part here. The 500
        // beyond the limit are dropped and the rest is still returned.
        const Servers many = own(ServersExportFile::read(
                writeText(dir, QStringLiteral("many.gwp"), "<S>" + one.repeated(1500) + "</S>")));
        QCOMPARE(int(many.size()), 1000);
        // Well-formed XML with one good server; the bulk is a comment. Only the size can be the
        // reason why nothing comes back.
        QByteArray huge = "<S>" + one + "<!--" + QByteArray(5 * 1024 * 1024, 'x') + "--></S>";
        QVERIFY(ServersExportFile::read(writeText(dir, QStringLiteral("huge.gwp"), huge)).isEmpty());
    }

    // A small file built to bring the program down (nested hundreds of
    // thousands of levels deep, or an entity of 4000 characters repeated
    // until its text outgrows the memory) is refused by either reader, in
    // a moment; a normal server beside it does not make it readable. A
    // document type that declares no entity is still read.
    void hostileFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("old");
        QTest::addColumn<int>("count");
        // At 7 bytes for each opening and closing pair, 200000 levels take 1.4 MB. A parser or a
        // clean-up that calls itself once per level would run out of stack.
        const int depth = 200000;
        const QByteArray open = QByteArray("<a>").repeated(depth);
        const QByteArray close = QByteArray("</a>").repeated(depth);
        const QByteArray server = "<Server><ServerAddress>h</ServerAddress></Server>";
        const QByteArray inRoot = "<S>" + server + open + close + "</S>";
        // Here the nesting sits inside a field of a server, so a depth check that looks only at
        // the root's children would miss it.
        const QByteArray inField = "<S><Server><Login>" + open + close + "</Login></Server></S>";
        const QByteArray unclosed = "<S>" + server + open;
        // Under 1 MB on disk, but 300000 references to 4000 characters expand to 1.2 thousand
        // million characters. The entity has to be refused before it is expanded.
        const QByteArray entities = "<?xml version=\"1.0\"?><!DOCTYPE S [<!ENTITY a \"" +
                                    QByteArray(4000, 'x') + "\">]><S>" + server + "<Server><Login>" +
                                    QByteArray("&a;").repeated(300000) + "</Login></Server></S>";
        const QByteArray plainDoctype =
                "<?xml version=\"1.0\"?><!DOCTYPE Servers><Servers>" + server + "</Servers>";
        QTest::newRow("nested in the root") << inRoot << false << 0;
        QTest::newRow("nested in a field") << inField << false << 0;
        QTest::newRow("nested, never closed") << unclosed << false << 0;
        QTest::newRow("entity repeated") << entities << false << 0;
        // Keeps the refusal narrow: a bare DOCTYPE is harmless and common, so it must not be
        // enough to reject a file.
        QTest::newRow("document type without entities") << plainDoctype << false << 1;
        QTest::newRow("previous version's file, nested in the root") << inRoot << true << 0;
        QTest::newRow("previous version's file, nested, never closed") << unclosed << true << 0;
        QTest::newRow("previous version's file, entity repeated") << entities << true << 0;
        QTest::newRow("previous version's file, document type without entities") << plainDoctype << true << 1;
    }
    void hostileFileIsRefused()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, old);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString path = writeText(dir, old ? QStringLiteral("s.gws") : QStringLiteral("s.gwp"), body);
        QVERIFY(!path.isEmpty());
        // Keeps the bodies small, so that a refusal rests on their nesting or their entities and
        // not on sheer size.
        QVERIFY(body.size() < 4 * 1024 * 1024);
        if (!old) {
            QCOMPARE(int(own(ServersExportFile::read(path)).size()), count);
            return;
        }
        bool done = false;
        Servers read;
        // The helper does not exist, and need not: no server in these bodies has a password to
        // convert.
        OldServersFile::read(path, OldPasswordConverter(QStringLiteral("/nonexistent/helper"), 1000),
                             [&](const QList<NntpServer*>& servers, const QStringList&, const QStringList&) {
                                 // Ownership is taken inside the callback, so the servers are
                                 // freed with the list even if a later check fails.
                                 read = own(servers);
                                 done = true;
                             });
        // Waits for the flag because an empty list is the expected answer in most of these rows.
        // The 5 s limit also fails a reader whose answer never comes.
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(int(read.size()), count);
    }

    void missingFileReadsNothing()
    {
        QVERIFY(ServersExportFile::read(QStringLiteral("/nonexistent/none.gwp")).isEmpty());
    }

    // Files from elsewhere carry a password; the import takes it.
    void passwordElementIsRead()
    {
        QTemporaryDir dir;
        const Servers in = own(ServersExportFile::read(
                writeText(dir, QStringLiteral("s.gwp"),
                          "<S><Server><Password>se cret</Password><Id>4</Id></Server></S>")));
        QCOMPARE(in.at(0)->password, QStringLiteral("se cret"));
        QCOMPARE(in.at(0)->id, 4u);
    }
};

// Qt Test's main without a GUI: it creates the QCoreApplication that the wait for the callback
// needs, and no display has to be present.
QTEST_GUILESS_MAIN(TestServersExportFile)
#include "tst_serversexportfile.moc"
