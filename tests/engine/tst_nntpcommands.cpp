/*
 * Checks that text from outside becomes exactly one NNTP command line or none at all. Each test
 * feeds a table of message ids, article numbers or group names to NntpCommands and compares both
 * the verdict and the bytes to be sent. For BODY, requestId() first cleans and judges the id, and
 * its two results then go to bodyCommand(); statCommand() does both steps in one call. A line
 * break or NUL inside the text must be refused, because what follows it would reach the server as
 * a command of its own.
 */
#include "engine/NntpCommands.h"

#include <QTest>

class TestNntpCommands : public QObject
{
    Q_OBJECT

private slots:
    void bodyRequest_data();
    void bodyRequest();
    void statRequest_data();
    void statRequest();
    void groupName_data();
    void groupName();
};

void TestNntpCommands::bodyRequest_data()
{
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<bool>("sendable");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("id in brackets") << "<part1of9.x@news>" << true << "<part1of9.x@news>"
                                    << QByteArray("BODY <part1of9.x@news>\r\n");
    QTest::newRow("id without brackets")
            << "part1@news" << true << "part1@news" << QByteArray("BODY <part1@news>\r\n");
    QTest::newRow("spaces around") << "  <a@b>  " << true << "<a@b>" << QByteArray("BODY <a@b>\r\n");
    // Spaces inside the brackets stay in the caller's text but are left out of the id that is
    // sent, so the two columns differ here.
    QTest::newRow("spaces inside the brackets")
            << "< a@b >" << true << "< a@b >" << QByteArray("BODY <a@b>\r\n");
    QTest::newRow("article number") << "12345" << true << "12345" << QByteArray("BODY 12345\r\n");
    // Digits mean an article number even in brackets, and a number is sent without them.
    QTest::newRow("number in brackets") << "<42>" << true << "<42>" << QByteArray("BODY 42\r\n");
    QTest::newRow("line end at the end is trimmed") << "<a@b>\r\n"
                                                    << true << "<a@b>" << QByteArray("BODY <a@b>\r\n");
    QTest::newRow("empty") << "" << false << "" << QByteArray();
    QTest::newRow("blank") << "   " << false << "" << QByteArray();
    QTest::newRow("empty brackets") << "<>" << false << "<>" << QByteArray();
    // Trimming removes line ends at the edges only. Here the break is followed by more text, and
    // QUIT would become a second command.
    QTest::newRow("CR LF inside") << "<a@b>\r\nQUIT" << false << "<a@b>\r\nQUIT" << QByteArray();
    QTest::newRow("LF inside the brackets") << "<a\nQUIT>" << false << "<a\nQUIT>" << QByteArray();
    QTest::newRow("CR inside") << "a\rb" << false << "a\rb" << QByteArray();
    // The length of 5 is given because the literal would otherwise end at its NUL.
    QTest::newRow("NUL inside") << QString::fromLatin1("<a\0b>", 5) << false
                                << QString::fromLatin1("<a\0b>", 5) << QByteArray();
}

void TestNntpCommands::bodyRequest()
{
    QFETCH(QString, messageId);
    QFETCH(bool, sendable);
    QFETCH(QString, trimmed);
    QFETCH(QByteArray, command);

    // A marker value, to show that a refused id leaves the output alone.
    QByteArray id("untouched");
    bool isNumber = false;
    QCOMPARE(NntpCommands::requestId(messageId, &id, &isNumber), sendable);
    // requestId() trims the caller's string in place, and does so for refused ids too.
    QCOMPARE(messageId, trimmed);
    if (!sendable) {
        QCOMPARE(id, QByteArray("untouched"));
        return;
    }
    QCOMPARE(NntpCommands::bodyCommand(id, isNumber), command);
}

void TestNntpCommands::statRequest_data()
{
    QTest::addColumn<QString>("article");
    QTest::addColumn<bool>("sendable");
    QTest::addColumn<QByteArray>("command");

    QTest::newRow("number") << " 77 " << true << QByteArray("STAT 77\r\n");
    QTest::newRow("id in brackets") << "<a@b>" << true << QByteArray("STAT <a@b>\r\n");
    QTest::newRow("id without brackets") << "a@b" << true << QByteArray("STAT <a@b>\r\n");
    QTest::newRow("empty") << "  " << false << QByteArray();
    QTest::newRow("line break") << "<a@b>\nQUIT" << false << QByteArray();
    QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false << QByteArray();
}

void TestNntpCommands::statRequest()
{
    QFETCH(QString, article);
    QFETCH(bool, sendable);
    QFETCH(QByteArray, command);

    QByteArray built;
    QCOMPARE(NntpCommands::statCommand(article, &built), sendable);
    QCOMPARE(built, command);
    // As with requestId(), the caller's text comes back trimmed, also when the command is refused.
    QCOMPARE(article, article.trimmed());
}

void TestNntpCommands::groupName_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("sendable");

    QTest::newRow("plain") << "alt.binaries.test" << true;
    QTest::newRow("blank") << "  " << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("LF") << "alt.test\nQUIT" << false;
    // Unlike a message id, a group name is not rescued by trimming: a CR at its very end is enough
    // to refuse it.
    QTest::newRow("CR") << "alt.test\r" << false;
    QTest::newRow("NUL") << QString::fromLatin1("alt\0test", 8) << false;
}

void TestNntpCommands::groupName()
{
    QFETCH(QString, group);
    QFETCH(bool, sendable);

    QCOMPARE(NntpCommands::isGroupName(group), sendable);
    // Holds because each non-blank name refused in the table has a CR, LF or NUL in it. A row
    // refused for another reason would need a column of its own.
    QCOMPARE(NntpCommands::hasLineBreakOrNul(group), !group.trimmed().isEmpty() && !sendable);
    if (sendable)
        QCOMPARE(NntpCommands::groupCommand(group), "GROUP " + group.toLatin1() + "\r\n");
}

QTEST_GUILESS_MAIN(TestNntpCommands)
#include "tst_nntpcommands.moc"
