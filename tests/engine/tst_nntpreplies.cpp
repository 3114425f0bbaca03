/*
 * Checks the functions that interpret raw server lines: decoding to text, taking the code,
 * spotting the end of a multi-line reply, telling article replies from others, and wording the
 * error for a bad greeting. Each _data function fills a table, and the slot of the same name runs
 * once per row. The functions are given all they need as arguments, so rows don't depend on each
 * other.
 */
#include "engine/NntpReplies.h"

#include <QTest>

class TestNntpReplies : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void articleReplies_data();
    void articleReplies();
    void greeting_data();
    void greeting();
};

void TestNntpReplies::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("terminator");

    QTest::newRow("status line") << QByteArray("222 0 <a@b>\r\n") << "222 0 <a@b>\r\n"
                                 << "222" << false;
    // The length is given because QByteArray would otherwise stop at the NUL itself: 6 + 1 + 4 + 2
    // = 13 bytes.
    QTest::newRow("stops at NUL") << QByteArray("200 ok\0junk\r\n", 13) << "200 ok"
                                  << "200" << false;
    // The byte 0xE9 alone is not valid UTF-8; it must become the single character U+00E9.
    QTest::newRow("Latin-1 byte by byte")
            << QByteArray("211 caf\xe9\r\n") << QString::fromUtf8("211 café\r\n") << "211" << false;
    QTest::newRow("short") << QByteArray("2") << "2"
                           << "2" << false;
    QTest::newRow("empty") << QByteArray() << ""
                           << "" << false;
    // The code is just the first three characters, unchecked, so here it takes in the line end.
    QTest::newRow("end CR LF") << QByteArray(".\r\n") << ".\r\n"
                               << ".\r\n"
                               << true;
    QTest::newRow("end LF") << QByteArray(".\n") << ".\n"
                            << ".\n"
                            << true;
    // A body line that starts with a dot is sent with a second one, so this is text and must not
    // end the body.
    QTest::newRow("stuffed dot") << QByteArray("..\r\n") << "..\r\n"
                                 << "..\r"
                                 << false;
    QTest::newRow("dot and space") << QByteArray(". \r\n") << ". \r\n"
                                   << ". \r" << false;
    // Without its line end the dot may be the start of a longer line, so it does not end the
    // reply.
    QTest::newRow("dot alone without line end") << QByteArray(".") << "."
                                                << "." << false;
}

void TestNntpReplies::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(bool, terminator);

    QCOMPARE(NntpReplies::text(line), text);
    QCOMPARE(NntpReplies::code(line), code);
    QCOMPARE(NntpReplies::isTerminator(line), terminator);
}

void TestNntpReplies::articleReplies_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("article");

    // Replies saying there is no such article or group count too, not only the 22x ones that
    // deliver something.
    for (const char* c : {"220", "221", "222", "223", "412", "420", "423", "430"})
        QTest::newRow(c) << QString::fromLatin1(c) << true;
    // A cut code such as "22" must not match by prefix. The empty code gets a readable row name.
    for (const char* c : {"100", "200", "201", "281", "480", "500", "22", ""})
        QTest::newRow(*c ? c : "empty") << QString::fromLatin1(c) << false;
}

void TestNntpReplies::articleReplies()
{
    QFETCH(QString, code);
    QFETCH(bool, article);
    QCOMPARE(NntpReplies::isArticleReply(code), article);
}

void TestNntpReplies::greeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing in time") << QByteArray() << true << 30000
                                     << "Error: no greeting from the server within 30 s";
    // 2001 ms gives 3 s, while an exact 30000 ms stays 30 s.
    QTest::newRow("seconds round up")
            << QByteArray() << true << 2001 << "Error: no greeting from the server within 3 s";
    QTest::newRow("closed") << QByteArray() << false << 30000
                            << "Error: connection closed before the greeting";
    // A complete line with a code is passed on as it came, line end included.
    QTest::newRow("NNTP refusal") << QByteArray("502 no permission\r\n") << false << 30000
                                  << "Error: 502 no permission\r\n";
    // A code is not enough: without a line end the greeting is quoted as not NNTP.
    QTest::newRow("coded but cut") << QByteArray("400 busy") << false << 30000
                                   << "Error: the server's greeting is not NNTP: \"400 busy\"";
    QTest::newRow("another protocol") << QByteArray("SSH-2.0-Server\r\n") << false << 30000
                                      << "Error: the server's greeting is not NNTP: \"SSH-2.0-Server\"";
    // The literal is split so that "ab" is not read as part of the \xff escape. The four
    // unprintable bytes show as question marks, and the time-out flag does not matter once bytes
    // have come.
    QTest::newRow("binary") << QByteArray("\x16\x03\x01\xff"
                                          "ab\n")
                            << true << 30000 << "Error: the server's greeting is not NNTP: \"????ab\"";
    // The quote is cut to 120 characters, so a server cannot flood the message.
    QTest::newRow("long") << QByteArray(300, 'x') << false << 30000
                          << "Error: the server's greeting is not NNTP: \"" + QString(120, QLatin1Char('x')) +
                                     "\"";
}

void TestNntpReplies::greeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, timedOut);
    QFETCH(int, timeoutMs);
    QFETCH(QString, error);
    QCOMPARE(NntpReplies::greetingError(greeting, timedOut, timeoutMs), error);
}

QTEST_GUILESS_MAIN(TestNntpReplies)
#include "tst_nntpreplies.moc"
