/*
 * Checks the desktop entry that starts the program at login, and the removal of folder trees. The
 * quoting tests compare the Exec value with a fixed text and then decode it with unescapeExec(),
 * which works as a launcher would, to get the original path back. The entry's location follows
 * XDG_CONFIG_HOME, which is shared by the whole process, so a test has to set it before calling
 * Autostart. The removal test builds a tree with links leading out of it and checks that their
 * targets survive.
 */
#include <QtTest>

#include <QTemporaryDir>

#include "TestFiles.h"
#include "platform/Autostart.h"
#include "platform/SafeRemove.h"

namespace {

using TestFiles::writeFile;

// What a desktop launcher does with an Exec value holding one quoted
// argument: undo the string escapes, then the quoting.
QString unescapeExec(const QString& value)
{
    // First pass: string escapes and doubled percent signs. It has to come before the quoting
    // pass, because the two layers nest: four backslashes become two here and one below.
    QString unescaped;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == '\\' && i + 1 < value.size()) {
            const QChar n = value.at(++i);
            unescaped += n == 'n'   ? QChar('\n')
                         : n == 't' ? QChar('\t')
                         : n == 'r' ? QChar('\r')
                         : n == 's' ? QChar(' ')
                                    : n;
        } else if (c == '%' && i + 1 < value.size() && value.at(i + 1) == '%') {
            unescaped += '%';
            ++i;
        } else {
            // A single percent sign or a backslash at the very end is kept as it is.
            unescaped += c;
        }
    }
    // The size test matters for a lone quote character, which both starts and ends with a quote.
    // The bracketed results are markers that match no path in the table, so the comparison fails
    // with a readable reason.
    if (!unescaped.startsWith('"') || !unescaped.endsWith('"') || unescaped.size() < 2)
        return QStringLiteral("<not quoted>");
    const QString inner = unescaped.mid(1, unescaped.size() - 2);
    QString arg;
    for (int i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        // Second pass: inside the quotes a backslash escapes only these four characters. Any of
        // them standing bare makes the value invalid.
        if (c == '\\' && i + 1 < inner.size() && QString("\"`$\\").contains(inner.at(i + 1))) {
            arg += inner.at(++i);
        } else if (QString("\"`$\\").contains(c)) {
            return QStringLiteral("<unescaped %1>").arg(c);
        } else {
            arg += c;
        }
    }
    return arg;
}

}  // namespace

class TestAutostart : public QObject
{
    Q_OBJECT
private slots:
    void execArgument_data();
    void execArgument();
    void entryPathFollowsXdgConfigHome();
    void writeAndRemove();
    void removeTreeNeverFollowsLinks();
};

void TestAutostart::execArgument_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "/usr/bin/gravelwick"
                           << "\"/usr/bin/gravelwick\"";
    QTest::newRow("space") << "/opt/My Apps/gw"
                           << "\"/opt/My Apps/gw\"";
    // Quoting puts one backslash before the quote and the string escape doubles it, so the file
    // holds two. By the same rule a single backslash in the path becomes four.
    QTest::newRow("double quote") << "/opt/a\"b/gw"
                                  << "\"/opt/a\\\\\"b/gw\"";
    QTest::newRow("backslash") << "/opt/a\\b/gw"
                               << "\"/opt/a\\\\\\\\b/gw\"";
    QTest::newRow("dollar and backtick") << "/opt/$HOME`x`/gw"
                                         << "\"/opt/\\\\$HOME\\\\`x\\\\`/gw\"";
    QTest::newRow("percent") << "/opt/100%/gw"
                             << "\"/opt/100%%/gw\"";
    // Needs the string escape only, so a single backslash and an n.
    QTest::newRow("newline") << "/opt/a\nb/gw"
                             << "\"/opt/a\\nb/gw\"";
    QTest::newRow("unicode") << QString::fromUtf8("/opt/\xc3\xa9t\xc3\xa9/gw")
                             << QString::fromUtf8("\"/opt/\xc3\xa9t\xc3\xa9/gw\"");
}

void TestAutostart::execArgument()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString value = Autostart::execArgument(path);
    QCOMPARE(value, expected);
    QCOMPARE(unescapeExec(value), path);
    // A raw line break would end the Exec line early and turn the rest of the path into a line of
    // its own.
    QVERIFY(!value.contains('\n'));
}

void TestAutostart::entryPathFollowsXdgConfigHome()
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/srv/cfg");
    QCOMPARE(Autostart::desktopFilePath(), QStringLiteral("/srv/cfg/autostart/Gravelwick_Plus.desktop"));
    qputenv("XDG_CONFIG_HOME", "relative/cfg");  // ignored, as the XDG rules say
    QCOMPARE(Autostart::desktopFilePath(), QDir::homePath() + "/.config/autostart/Gravelwick_Plus.desktop");
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(Autostart::desktopFilePath(), QDir::homePath() + "/.config/autostart/Gravelwick_Plus.desktop");
    // qgetenv() returns a null array for a variable that was not set, which differs from one set
    // to empty. In that case it stays unset.
    if (!old.isNull())
        qputenv("XDG_CONFIG_HOME", old);
}

void TestAutostart::writeAndRemove()
{
    QTemporaryDir tmp;
    // Points the entry into the temporary folder, so the user's own autostart folder is not
    // touched.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path()));
    QString error;
    QVERIFY2(Autostart::setEnabled(true, "/opt/G W/gravelwick", &error), qPrintable(error));
    QVERIFY(Autostart::isEnabled());
    QFile f(tmp.path() + "/autostart/Gravelwick_Plus.desktop");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()),
             QStringLiteral("[Desktop Entry]\nType=Application\nName=Gravelwick+\n"
                            "Exec=\"/opt/G W/gravelwick\"\nTerminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n"));
    // Qt keeps the group's rights in 0x0070 and those of others in 0x0007, so the mask leaves out
    // the owner's bits.
    QCOMPARE(f.permissions() & 0x0077, QFileDevice::Permissions());  // nothing for group or others
    QVERIFY(Autostart::setEnabled(false, QString(), &error));
    QVERIFY(!Autostart::isEnabled());
    QVERIFY(Autostart::setEnabled(false, QString(), &error));  // already gone: fine

    // A plain file where the folder should be: a clear failure.
    QVERIFY(QDir().rmdir(tmp.path() + "/autostart"));
    // The rmdir above succeeds only on an empty folder, so it also shows that disabling left
    // nothing behind.
    QVERIFY(writeFile(tmp.path() + "/autostart", "x"));
    QVERIFY(!Autostart::setEnabled(true, "/opt/gw", &error));
    QVERIFY(!error.isEmpty());
    qunsetenv("XDG_CONFIG_HOME");
}

void TestAutostart::removeTreeNeverFollowsLinks()
{
    QTemporaryDir tmp;
    const QString outside = tmp.path() + "/outside";
    // The folder does not exist yet; writeFile() has to create it along with the file.
    QVERIFY(writeFile(outside + "/keep", "k"));
    const QString tree = tmp.path() + "/tree";
    QVERIFY(writeFile(tree + "/a/b/c", "c"));
    QVERIFY(writeFile(tree + "/.hidden", "h"));
    QVERIFY(QFile::link(outside, tree + "/a/dirlink"));
    QVERIFY(QFile::link(outside + "/keep", tree + "/filelink"));
    // exists() follows links and reports false for this one, so a removal relying on it would miss
    // the entry and could not delete the folder.
    QVERIFY(QFile::link(tmp.path() + "/nowhere", tree + "/broken"));
    // Set last, once the file is inside. Without the write right an ordinary user cannot delete
    // entries of this folder, so removeTree() has to cope with that first.
    QVERIFY(QFile::setPermissions(tree + "/a/b", QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    QVERIFY(SafeRemove::removeTree(tree));
    QVERIFY(!QFileInfo::exists(tree));
    QVERIFY(QFileInfo::exists(outside + "/keep"));

    // A link given itself is removed, its target kept.
    QVERIFY(QFile::link(outside, tmp.path() + "/top"));
    QVERIFY(SafeRemove::removeTree(tmp.path() + "/top"));
    // Asks about the link itself, since exists() would answer for the target.
    QVERIFY(!QFileInfo(tmp.path() + "/top").isSymLink());
    QVERIFY(QFileInfo::exists(outside + "/keep"));
    // A path that is already missing counts as success.
    QVERIFY(SafeRemove::removeTree(tmp.path() + "/missing"));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
