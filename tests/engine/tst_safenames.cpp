// Names taken from outside: the quoted part of a subject, the one set of
// characters every name made from outside text loses, and the checks that
// keep a name inside its folder.
#include "engine/SafeNames.h"

#include <QTest>

// Each _data slot fills the table for the slot it is named after, which Qt Test runs once per row.
// oneCharacterSet has no table and loops over its characters itself.
class TestSafeNames : public QObject
{
    Q_OBJECT

private slots:
    void subjectName_data();
    void subjectName();
    void oneCharacterSet();
    void safeNames_data();
    void safeNames();
    void safeFileName_data();
    void safeFileName();
    void numberedName_data();
    void numberedName();
};

void TestSafeNames::subjectName_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("quoted");
    QTest::addColumn<QString>("name");
    QTest::newRow("quoted") << "[1/3] - \"file.rar\" yEnc (1/9)" << true << "file.rar";
    QTest::newRow("none") << "plain subject" << false << "plain subject";
    // A single quote makes no pair, so the whole subject serves as the name.
    QTest::newRow("one quote") << "only \" one" << false << "only \" one";
    // The name runs from the first quote to the last, so the quotes between them stay in it.
    QTest::newRow("first and last quote") << "\"a\" and \"b\"" << true << "a\" and \"b";
    QTest::newRow("nested") << "x \"say \"hi\".txt\" y" << true << "say \"hi\".txt";
    // Empty quotes still count as quoted: the name is empty and does not fall back to the whole
    // subject.
    QTest::newRow("empty quotes") << "x \"\" y" << true << "";
    QTest::newRow("only quotes") << "\"\"" << true << "";
    QTest::newRow("empty subject") << "" << false << "";
    QTest::newRow("non-ascii") << QString::fromUtf8("[2/5] \"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.rar\" yEnc")
                               << true << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.rar");
    // Typographic quotes are not the ASCII double quote.
    QTest::newRow("typographic quotes") << QString::fromUtf8("\xe2\x80\x9e"
                                                             "a.rar"
                                                             "\xe2\x80\x9c")
                                        << false
                                        << QString::fromUtf8("\xe2\x80\x9e"
                                                             "a.rar"
                                                             "\xe2\x80\x9c");
}

void TestSafeNames::subjectName()
{
    QFETCH(QString, subject);
    QFETCH(bool, quoted);
    QFETCH(QString, name);
    QCOMPARE(SafeNames::subjectName(subject), name);
    // The marker shows that quotedPart leaves its output alone when it returns false.
    QString part = QStringLiteral("untouched");
    QCOMPARE(SafeNames::quotedPart(subject, &part), quoted);
    QCOMPARE(part, quoted ? name : QStringLiteral("untouched"));
}

// Every maker of names drops the same characters and keeps all others.
void TestSafeNames::oneCharacterSet()
{
    const QString forbidden = QStringLiteral("\\/:*?\"<>|@");
    QList<ushort> codes;
    // Covers 0x80 to 0x9f as well, which must be kept: of the control characters only those below
    // 0x20 and 0x7f are dropped.
    for (ushort u = 0; u < 0x100; ++u)
        codes << u;
    codes << 0x2028 << 0x65e5 << 0xfeff;
    for (const ushort u : qAsConst(codes)) {
        const QChar c(u);
        // The character sits between two letters so that trimming and the removal of leading dots
        // cannot affect the result; a space or a dot has to survive here.
        const QString name = QStringLiteral("a") + c + QStringLiteral("b");
        const bool dropped = u < 0x20 || u == 0x7f || forbidden.contains(c);
        const QString expected = dropped ? QStringLiteral("ab") : name;
        // Names the failing character in the message, for example "U+3a" for a colon.
        const QByteArray what = "U+" + QByteArray::number(u, 16);
        QVERIFY2(SafeNames::cleanFileName(name) == expected, what.constData());
        QVERIFY2(SafeNames::safeComponent(name) == expected, what.constData());
        // safeFileName treats both slashes as folder separators and keeps what follows the last
        // one, so "a/b" gives "b" where the other two give "ab".
        if (u != '/' && u != '\\')
            QVERIFY2(SafeNames::safeFileName(name) == expected, what.constData());
        else
            QVERIFY2(SafeNames::safeFileName(name) == QLatin1String("b"), what.constData());
    }
}

void TestSafeNames::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("component");
    QTest::newRow("plain") << " film.mkv "
                           << "film.mkv";
    // Separators are dropped, not split at: this becomes "....etcpasswd", and then the leading
    // dots go.
    QTest::newRow("separators") << "../../etc/passwd"
                                << "etcpasswd";
    // Leading dots go: the name would otherwise be a hidden file.
    QTest::newRow("climbing name") << "../../escape.txt"
                                   << "escape.txt";
    // Leading dots and spaces are mixed, so removing one kind once is not enough: after the first
    // two dots a space and another dot still stand before "profile".
    QTest::newRow("hidden name") << " .. .profile"
                                 << "profile";
    // Only leading dots go; the one at the end stays.
    QTest::newRow("inner dots kept") << "a..b.tar.gz."
                                     << "a..b.tar.gz.";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("dot") << " . "
                         << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only forbidden") << "\\/:*?\"<>|@"
                                    << "";
    // The null character is appended on its own because a string literal converted to QString
    // would end at it.
    QTest::newRow("control") << QString("a\nb") + QChar(0) + "c"
                             << "abc";
    QTest::newRow("non-ascii kept") << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5.rar")
                                    << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5.rar");
}

void TestSafeNames::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, component);
    QCOMPARE(SafeNames::safeComponent(name), component);
    // When nothing of the name is left, childPath must return an empty path and not the base
    // folder itself.
    const QString child = SafeNames::childPath(QStringLiteral("/base/dir"), name);
    if (component.isEmpty()) {
        QVERIFY(child.isEmpty());
    } else {
        QCOMPARE(child, "/base/dir/" + component);
        QVERIFY(SafeNames::isInside(QStringLiteral("/base/dir"), child));
    }
    // This path starts with the text "/base/dir/" but resolves to "/base/dirx/a". Even the
    // resolved form shares the prefix "/base/dir", so the check must resolve ".." and also compare
    // whole folder names.
    QVERIFY(!SafeNames::isInside(QStringLiteral("/base/dir"), QStringLiteral("/base/dir/../dirx/a")));
    // The folder does not count as being inside itself.
    QVERIFY(!SafeNames::isInside(QStringLiteral("/base/dir"), QStringLiteral("/base/dir")));
    // cleanFileName trims the ends too, besides dropping characters.
    QCOMPARE(SafeNames::cleanFileName(QStringLiteral(" a:b@c ")), QStringLiteral("abc"));
}

void TestSafeNames::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "Movie.avi"
                           << "Movie.avi";
    QTest::newRow("parent") << "../../evil.avi"
                            << "evil.avi";
    // Backslashes separate folders on every platform, also where the file system allows them in
    // names.
    QTest::newRow("backslashes") << "..\\..\\evil.avi"
                                 << "evil.avi";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "passwd";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("dot") << "."
                         << "";
    // The last part is "...", which is all leading dots, so nothing remains.
    QTest::newRow("dots after a folder") << "a/..."
                                         << "";
    // Nothing follows the last slash; the result is empty and does not fall back to "dir".
    QTest::newRow("trailing slash") << "dir/"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
    // The literal is split because the "b" would otherwise be read as another hex digit of the
    // \x01 escape.
    QTest::newRow("control and reserved") << QString("a\x01"
                                                     "b?c*.avi")
                                          << "abc.avi";
    QTest::newRow("at sign") << "x/user@host.bin"
                             << "userhost.bin";
    // Trimming has to work on the part after the slash, which begins with a space of its own.
    QTest::newRow("trimmed") << " x/ film.mkv "
                             << "film.mkv";
    QTest::newRow("non-ascii kept") << QString::fromUtf8("d/caf\xc3\xa9.rar")
                                    << QString::fromUtf8("caf\xc3\xa9.rar");
}

void TestSafeNames::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeNames::safeFileName(name), safe);
}

void TestSafeNames::numberedName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "Holiday" << 3 << "Holiday (file 3)";
    // Without a title the number stands alone, with no brackets and no leading space.
    QTest::newRow("no title") << "" << 2 << "file 2";
    // The title loses its leading dot, so the numbered name is not a hidden file either.
    QTest::newRow("hidden") << ".Holiday" << 1 << "Holiday (file 1)";
    // The title must go in literally. Filling "%1 (file %2)" with chained arg() calls would put
    // the 4 into the title's own %1 and give "Sale 1004 off %2 (file %2)".
    QTest::newRow("percent signs") << "Sale 100%1 off %2" << 4 << "Sale 100%1 off %2 (file 4)";
}

void TestSafeNames::numberedName()
{
    QFETCH(QString, title);
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(SafeNames::numberedName(title, number), name);
}

QTEST_GUILESS_MAIN(TestSafeNames)
#include "tst_safenames.moc"
