/*
 * Checks what command line arguments, and messages holding three flag digits and an optional path,
 * make the program do. Both table tests feed CommandLineHandler a FakeHost and compare its log of
 * calls, order included, with the row's list. The last test reads the log lines through recorder()
 * instead, to see that passwords in paths are masked there. The two roads differ on purpose in the
 * tables: a bad suffix gives a box on the command line but only a log line for a message.
 */
#include <QtTest>

#include "LineRecorder.h"
#include "QsLog.h"
#include "shell/CommandLineHandler.h"

namespace {

class FakeHost : public CommandLineHost
{
public:
    void addNzbFile(const QString& path, const QString& title) override
    {
        // The two-argument arg() fills both places in one pass, so a percent sign with a digit in
        // the path is not taken for a place marker.
        calls << QStringLiteral("add %1 [%2]").arg(path, title);
    }
    bool importServersFile(const QString& path, int flags) override
    {
        calls << QStringLiteral("import %1 %2").arg(path).arg(flags);
        // Results are used up one per import, and an empty list means success. With {true, false}
        // the first file loads and the second fails.
        const bool ok = importResults.isEmpty() || importResults.takeFirst();
        // A successful import leaves servers configured, so a later hasConfiguredServers() says
        // yes and the wizard stays away; a failed one changes nothing.
        if (ok)
            servers = true;
        return ok;
    }
    void showCritical(const QString& text) override { calls << QStringLiteral("box: ") + text; }
    void registerNzbFileAssociation() override { calls << QStringLiteral("register"); }
    void bringToFront() override { calls << QStringLiteral("front"); }
    // Not logged, so the expected lists say nothing about when or how often the handler asks.
    bool hasConfiguredServers() override { return servers; }
    void showServerWizard() override { calls << QStringLiteral("wizard"); }

    QList<bool> importResults;
    bool servers = true;
    QStringList calls;
};

// Attaches the recorder on the first call only; later calls hand back the same object with the
// lines it has gathered so far.
LineRecorder& recorder()
{
    // The logger never lets a destination go: this one lives on.
    static LineRecorder r;
    static bool attached = false;
    if (!attached) {
        QsLogging::Logger::getInstance().attachDestination(&r);
        // Trace is the lowest level, so lines of lesser weight reach the recorder too and are
        // searched for passwords.
        QsLogging::Logger::getInstance().setLevel(QsLogging::TraceLevel);
        attached = true;
    }
    return r;
}

}  // namespace

class TestCommandLineHandler : public QObject
{
    Q_OBJECT
private slots:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("serversBefore");
        QTest::addColumn<QList<bool>>("imports");
        QTest::addColumn<QStringList>("calls");

        // An empty list: each import in the rows that use it succeeds.
        const QList<bool> ok;
        QTest::newRow("nzb") << QStringList{"/d/My.Show.part1.nzb"} << true << ok
                             << QStringList{"add /d/My.Show.part1.nzb [My.Show.part1]"};
        QTest::newRow("capital suffix")
                << QStringList{"/d/x.NZB"} << true << ok << QStringList{"add /d/x.NZB [x]"};
        QTest::newRow("unknown option dropped")
                << QStringList{"-foo", "/d/x.nzb"} << true << ok << QStringList{"add /d/x.nzb [x]"};
        QTest::newRow("silent in capitals, servers file in capitals")
                << QStringList{"-SILENT", "/s/a.GWP"} << true << ok << QStringList{"import /s/a.GWP 2"};
        // Options count wherever they stand, here on both sides of the file, and in any case. 52
        // is 32 + 16 + 4, one bit for each of the three options.
        QTest::newRow("flags reach the import") << QStringList{"-lock", "/s/a.gwp", "-Start", "-delgwp"}
                                                << true << ok << QStringList{"import /s/a.gwp 52"};
        QTest::newRow("text file then nzb")
                << QStringList{"/d/a.txt", "/d/b.nzb"} << true << ok
                << QStringList{"box: Cannot load /d/a.txt: bad suffix", "add /d/b.nzb [b]"};
        QTest::newRow("text file, silent") << QStringList{"-silent", "/d/a.txt", "/d/b.nzb"} << true << ok
                                           << QStringList{"add /d/b.nzb [b]"};
        QTest::newRow("empty argument")
                << QStringList{""} << true << ok << QStringList{"box: Cannot load : bad suffix"};
        QTest::newRow("no suffix") << QStringList{"/d/readme"} << true << ok
                                   << QStringList{"box: Cannot load /d/readme: bad suffix"};
        QTest::newRow("password masked in the box")
                << QStringList{"/d/x{{s3cr3t}}.txt"} << true << ok
                << QStringList{"box: Cannot load /d/x{{***}}.txt: bad suffix"};
        // A failed import ends the run: the NZB is not added, and the wizard does not open
        // although no servers are configured.
        QTest::newRow("failed import stops the rest")
                << QStringList{"/s/empty.gwp", "/d/b.nzb"} << false << QList<bool>{false}
                << QStringList{"import /s/empty.gwp 0"};
        QTest::newRow("second import fails")
                << QStringList{"/s/a.gwp", "/s/b.gwp", "/d/c.nzb"} << true << QList<bool>{true, false}
                << QStringList{"import /s/a.gwp 0", "import /s/b.gwp 0"};
        QTest::newRow("no servers: wizard") << QStringList{} << false << ok << QStringList{"wizard"};
        QTest::newRow("no servers, nzb: wizard after")
                << QStringList{"/d/x.nzb"} << false << ok << QStringList{"add /d/x.nzb [x]", "wizard"};
        QTest::newRow("no servers, import brings some: no wizard")
                << QStringList{"/s/a.gwp"} << false << ok << QStringList{"import /s/a.gwp 0"};
        QTest::newRow("launchnzb alone")
                << QStringList{"-launchnzb"} << true << ok << QStringList{"register"};
        // Registration comes before the files even when the option follows them, and a repeated
        // option counts once.
        QTest::newRow("launchnzb registers once, first")
                << QStringList{"/d/x.nzb", "-LAUNCHNZB", "-launchnzb"} << true << ok
                << QStringList{"register", "add /d/x.nzb [x]"};
        QTest::newRow("nothing") << QStringList{} << true << ok << QStringList{};
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, serversBefore);
        QFETCH(QList<bool>, imports);
        QFETCH(QStringList, calls);
        FakeHost host;
        host.servers = serversBefore;
        host.importResults = imports;
        CommandLineHandler::processCommandLine(arguments, host);
        QCOMPARE(host.calls, calls);
    }

    void message_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("empty: to the front") << "" << true << QStringList{"front"};
        QTest::newRow("launchnzb alone") << "008" << true << QStringList{"register", "front"};
        QTest::newRow("flags only") << "006" << true << QStringList{"front"};
        // 63 is 32 + 16 + 8 + 4 + 2 + 1, the highest value accepted; 64 below is already refused.
        // Bit 8 is the one that registers, as in "008" and "010".
        QTest::newRow("every flag") << "063" << true << QStringList{"register", "front"};
        QTest::newRow("nzb") << "016/d/x.nzb" << true << QStringList{"add /d/x.nzb [x]"};
        // The digits are decimal despite the leading zero: the import gets 34, where octal would
        // give 28.
        QTest::newRow("servers file") << "034/s/a.GWP" << true << QStringList{"import /s/a.GWP 34"};
        QTest::newRow("launchnzb and nzb")
                << "010/d/x.nzb" << true << QStringList{"register", "add /d/x.nzb [x]"};
        QTest::newRow("bad suffix: log only") << "000/d/a.txt" << true << QStringList{};
        QTest::newRow("no wizard on this road") << "000/d/a.nzb" << true << QStringList{"add /d/a.nzb [a]"};
        // Not from this program: ignored.
        QTest::newRow("letters for flags") << "abc/d/x.nzb" << false << QStringList{};
        // A plain toInt() would take this blank and the sign in the next row, so the three
        // characters have to be checked as digits themselves.
        QTest::newRow("blank in flags") << " 16/d/x.nzb" << false << QStringList{};
        QTest::newRow("sign in flags") << "-16/d/x.nzb" << false << QStringList{};
        QTest::newRow("one character") << "0" << false << QStringList{};
        QTest::newRow("two characters") << "ab" << false << QStringList{};
        QTest::newRow("unknown flag bit") << "064/d/x.nzb" << false << QStringList{};
        QTest::newRow("flags out of range") << "999" << false << QStringList{};
        QTest::newRow("relative path") << "000x.nzb" << false << QStringList{};
        QTest::newRow("line break in path") << "000/d/x\n.nzb" << false << QStringList{};
        QTest::newRow("carriage return in path") << "000/d/x\r.nzb" << false << QStringList{};
        // The length of 12 is passed because fromUtf16() would otherwise stop at the NUL and the
        // row would test a shorter path.
        QTest::newRow("NUL in path") << QString::fromUtf16(u"000/d/x\0.nzb", 12) << false << QStringList{};
        // QChar::isDigit() is true for digits outside ASCII as well, so a check built on it would
        // let this row through.
        QTest::newRow("non-ASCII digits")
                << QString::fromUtf8("\xd9\xa0\xd9\xa0\xd9\xa0/d/x.nzb") << false << QStringList{};
    }
    void message()
    {
        QFETCH(QString, message);
        QFETCH(bool, handled);
        QFETCH(QStringList, calls);
        FakeHost host;
        // No servers in any row, so a wizard opened on this road would appear in the calls.
        host.servers = false;
        // The check alone and the full handling must agree on each message; a refused one must
        // also leave the host untouched.
        QCOMPARE(CommandLineHandler::isWellFormedMessage(message), handled);
        QCOMPARE(CommandLineHandler::handleMessage(message, host), handled);
        QCOMPARE(host.calls, calls);
    }

    // Paths reach the log, never the passwords in them, on every road.
    void logLinesHideNzbPasswords()
    {
        LineRecorder& r = recorder();
        // The recorder outlives the test, so lines kept from before are dropped.
        r.lines.clear();
        FakeHost host;
        // One path for each way of writing a password, double braces and "password=", the second
        // with a suffix that leads to the error line.
        CommandLineHandler::processCommandLine(
                {"-start", "/d/Show{{s3cr3t}}.nzb", "/d/Film password=hunter2.txt"}, host);
        CommandLineHandler::handleMessage(QStringLiteral("016/d/Later{{l8r-pw}}.nzb"), host);
        CommandLineHandler::handleMessage(QStringLiteral("000/d/Other PassWord=0th3r.bin"), host);
        // Malformed flags: the message is refused, but the line logged about it must mask the path
        // just the same.
        CommandLineHandler::handleMessage(QStringLiteral("xyz/d/Bad{{b4d-pw}}.nzb"), host);
        // Joined into one text so that each password is searched for in all lines at once, and a
        // failure prints the whole log.
        const QString all = r.lines.join(QLatin1Char('\n'));
        for (const char* secret : {"s3cr3t", "hunter2", "l8r-pw", "0th3r", "b4d-pw"})
            QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
        // Each road left its line, with the rest of the path to read.
        QVERIFY(all.contains(QLatin1String("/d/Show{{***}}.nzb")));
        // After "password=" the mask runs to the end of the name and takes ".txt" with it, while
        // double braces leave the suffix readable.
        QVERIFY(all.contains(QLatin1String("Cannot load /d/Film password=***: bad suffix")));
        QVERIFY(all.contains(QLatin1String("016/d/Later{{***}}.nzb")));
        QVERIFY(all.contains(QLatin1String("Cannot load /d/Other PassWord=***: bad suffix")));
        QVERIFY(all.contains(QLatin1String("malformed")));
        // The NZB itself still gets its title with the password: the intake reads it.
        QVERIFY(host.calls.contains(QStringLiteral("add /d/Show{{s3cr3t}}.nzb [Show{{s3cr3t}}]")));
    }
};

// Runs on QCoreApplication without a display, which is enough because boxes, wizard and window are
// calls on the fake host.
QTEST_GUILESS_MAIN(TestCommandLineHandler)
#include "tst_commandlinehandler.moc"
