/*
 * Checks how command-line arguments become option flags and paths, how these are packed into text
 * messages and unpacked again, and how passwords, thread priority and language are handled. Most
 * tests come in pairs: Qt Test calls the function ending in _data to fill a table, then runs its
 * partner once per row, which reads the values with QFETCH. Pairs are found by name, and a
 * column's name and type must agree in addColumn, the streamed values and QFETCH.
 */
#include <QtTest>

#include <QTemporaryDir>
#include <QTranslator>

#include "TestFiles.h"
#include "app/StartupArguments.h"

namespace {

// A translation file holding no message is enough to see which file loads.
bool writeEmptyTranslation(const QString& path)
{
    static const unsigned char magic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                                            0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};
    // The length is passed because the array has no terminating zero; without it QByteArray would
    // read past the sixteenth byte looking for one.
    return TestFiles::writeFile(path, QByteArray(reinterpret_cast<const char*>(magic), 16));
}

const QString kCwd = QStringLiteral("/home/user/dl");

}  // namespace

class TestStartupArguments : public QObject
{
    Q_OBJECT
private slots:
    void forwardingMessages_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("messages");
        // Each path gets a message of its own: the combined flags as three decimal digits, then
        // the absolute path. A relative name is joined to the working directory, so a.nzb without
        // options gives 000/home/user/dl/a.nzb.
        QTest::newRow("two paths") << QStringList{"a.nzb", "b.nzb"}
                                   << QStringList{"000" + kCwd + "/a.nzb", "000" + kCwd + "/b.nzb"};
        QTest::newRow("option in capitals")
                << QStringList{"-START", "x.nzb"} << QStringList{"016" + kCwd + "/x.nzb"};
        // Options without a path still yield one message that holds just the digits: 2 for -silent
        // plus 4 for -delgwp gives 006.
        QTest::newRow("options only") << QStringList{"-silent", "-delgwp"} << QStringList{"006"};
        // With no usable argument the result is a list of one empty message, neither an empty list
        // nor 000. An unknown option or a lone dash ends the same way.
        QTest::newRow("nothing") << QStringList{} << QStringList{""};
        QTest::newRow("unknown option only") << QStringList{"-foo"} << QStringList{""};
        // Flags combine as bits, so a repeated option counts once: 16 stays 16 instead of adding
        // up to 32, which would read as -lock.
        QTest::newRow("repeated option")
                << QStringList{"-start", "-start", "p.nzb"} << QStringList{"016" + kCwd + "/p.nzb"};
        // A leading dash marks an option even when the rest looks like a file name, so this
        // argument is dropped.
        QTest::newRow("unknown option naming a file")
                << QStringList{"-notes.nzb", "y.nzb"} << QStringList{"000" + kCwd + "/y.nzb"};
        // An empty argument counts as a path but is not joined to the working directory, so the
        // digits stand alone.
        QTest::newRow("empty argument") << QStringList{""} << QStringList{"000"};
        QTest::newRow("empty argument with options") << QStringList{"-lock", ""} << QStringList{"032"};
        QTest::newRow("every option")
                << QStringList{"-force", "-silent", "-delgwp", "-launchnzb", "-start", "-lock"}
                << QStringList{"063"};
        // Options are gathered from the whole line before the messages are built: -Force comes
        // last, yet a.nzb already carries 32 + 1 = 33.
        QTest::newRow("options anywhere, mixed case")
                << QStringList{"a.nzb", "-LoCk", "/abs/b.gwp", "-Force"}
                << QStringList{"033" + kCwd + "/a.nzb", "033/abs/b.gwp"};
        QTest::newRow("lone dash") << QStringList{"-"} << QStringList{""};
        // The working directory is put in front and the .. segment stays unresolved. The non-ASCII
        // letters need this source to be saved as UTF-8, which is how QString decodes a plain
        // literal.
        QTest::newRow("relative with folders")
                << QStringList{"../up/é 日本.nzb"} << QStringList{"000" + kCwd + "/../up/é 日本.nzb"};
        QTest::newRow("launchnzb with a path")
                << QStringList{"-launchnzb", "-silent", "/s/x.nzb"} << QStringList{"010/s/x.nzb"};
    }
    void forwardingMessages()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, messages);
        QCOMPARE(StartupArguments::forwardingMessages(arguments, kCwd), messages);
    }

    void optionFlags_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("flag");
        QTest::newRow("force") << "-force" << 1;
        QTest::newRow("silent") << "-SILENT" << 2;
        QTest::newRow("delgwp") << "-DelGwp" << 4;
        QTest::newRow("launchnzb") << "-launchnzb" << 8;
        QTest::newRow("start") << "-start" << 16;
        QTest::newRow("lock") << "-lock" << 32;
        // Zero means not an option. Letter case is ignored in the rows above, but one dash and the
        // full word are required, so -locked is not taken for -lock.
        QTest::newRow("no dash") << "lock" << 0;
        QTest::newRow("double dash") << "--lock" << 0;
        QTest::newRow("prefix") << "-locked" << 0;
    }
    void optionFlags()
    {
        QFETCH(QString, argument);
        QFETCH(int, flag);
        QCOMPARE(StartupArguments::optionFlag(argument), flag);
    }

    void parseKeepsOrderAndEmptyEntries()
    {
        // The unknown -x is dropped, the empty string keeps its place among the paths, and the
        // second -force leaves flags at 1.
        const auto line = StartupArguments::parse({"b.nzb", "-force", "", "a.gwp", "-x", "-force"});
        QCOMPARE(line.flags, 1);
        QCOMPARE(line.paths, QStringList({"b.nzb", "", "a.gwp"}));
    }

    void maskPassword_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("secret");  // must be gone; empty: nothing to hide
        QTest::newRow("braces") << "/d/Show{{s3cr3t}}.nzb"
                                << "/d/Show{{***}}.nzb"
                                << "s3cr3t";
        QTest::newRow("braces in a message") << "016/d/Show {{pw 1}}.nzb"
                                             << "016/d/Show {{***}}.nzb"
                                             << "pw 1";
        QTest::newRow("keyword") << "/d/Show password=hunter2.nzb"
                                 << "/d/Show password=***.nzb"
                                 << "hunter2";
        QTest::newRow("keyword in capitals") << "/d/x PASSWORD=Zz9.NZB"
                                             << "/d/x PASSWORD=***.NZB"
                                             << "Zz9";
        // The mask ends at the last closing pair. Stopping at the first would leave y}} behind and
        // show part of the password.
        QTest::newRow("password with braces inside") << "/d/a{{x}}y}}.nzb"
                                                     << "/d/a{{***}}.nzb"
                                                     << "x}}y";
        QTest::newRow("password with a slash") << "/d/a{{p/q}}.nzb"
                                               << "/d/a{{***}}.nzb"
                                               << "p/q";
        // Masking starts at the first keyword and takes in the second, so neither a nor b is left.
        QTest::newRow("keyword twice") << "/d/password=a password=b.nzb"
                                       << "/d/password=***.nzb"
                                       << "a password=b";
        QTest::newRow("keyword without extension") << "/d/password=open"
                                                   << "/d/password=***"
                                                   << "open";
        // The span from the first opening pair to the last closing pair crosses the slash, so some
        // of the path is lost together with the password.
        QTest::newRow("folder with braces") << "/{{dir}}/n{{pw}}.nzb"
                                            << "/{{***}}.nzb"
                                            << "pw";
        QTest::newRow("non-ASCII password") << "/d/é{{日本語}}.nzb"
                                            << "/d/é{{***}}.nzb"
                                            << "日本語";
        QTest::newRow("plain path") << "/d/plain.nzb"
                                    << "/d/plain.nzb"
                                    << "";
        // Without a closing pair after an opening one the text comes back unchanged; the next row
        // has both pairs, but in the wrong order.
        QTest::newRow("lone opener") << "/d/a{{b.nzb"
                                     << "/d/a{{b.nzb"
                                     << "";
        QTest::newRow("closer first") << "/d/a}}b{{.nzb"
                                      << "/d/a}}b{{.nzb"
                                      << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void maskPassword()
    {
        QFETCH(QString, text);
        QFETCH(QString, masked);
        QFETCH(QString, secret);
        const QString out = StartupArguments::maskPassword(text);
        QCOMPARE(out, masked);
        // A string always contains the empty string, so this check would fail for rows with
        // nothing to hide.
        if (!secret.isEmpty())
            QVERIFY(!out.contains(secret));
    }

    void splitMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "" << 0 << "";
        QTest::newRow("flags only") << "006" << 6 << "";
        QTest::newRow("flags and path") << "016/d/x.nzb" << 16 << "/d/x.nzb";
        QTest::newRow("all flags") << "063/y" << 63 << "/y";
        // Fewer than three characters cannot hold the flags, so the whole text comes back as the
        // path, with flags 0.
        QTest::newRow("two characters") << "ab" << 0 << "ab";
    }
    void splitMessage()
    {
        QFETCH(QString, message);
        QFETCH(int, flags);
        QFETCH(QString, path);
        // Both start at values that no row expects, so an output that splitMessage leaves
        // unwritten fails the comparison.
        int gotFlags = -1;
        QString gotPath = QStringLiteral("unset");
        StartupArguments::splitMessage(message, &gotFlags, &gotPath);
        QCOMPARE(gotFlags, flags);
        QCOMPARE(gotPath, path);
    }

    void messagesReadBackAsSent()
    {
        const QStringList arguments{"-silent", "x.gwp", "-DELGWP", "/a/b c.nzb"};
        const QStringList messages = StartupArguments::forwardingMessages(arguments, kCwd);
        QCOMPARE(messages.size(), 2);
        QStringList paths;
        for (const QString& m : messages) {
            int flags = 0;
            QString path;
            StartupArguments::splitMessage(m, &flags, &path);
            // Both options apply to both paths, 2 | 4 = 6, although -DELGWP stands after x.gwp on
            // the line.
            QCOMPARE(flags, StartupArguments::Silent | StartupArguments::DeleteServersFile);
            paths << path;
        }
        QCOMPARE(paths, QStringList({kCwd + "/x.gwp", "/a/b c.nzb"}));
    }

    void priority_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("priority");
        QTest::newRow("0") << 0 << int(QThread::HighestPriority);
        QTest::newRow("1") << 1 << int(QThread::HighPriority);
        QTest::newRow("2") << 2 << int(QThread::NormalPriority);
        QTest::newRow("3") << 3 << int(QThread::LowPriority);
        // Settings outside 0 to 3, negative ones included, fall back to the same priority as
        // setting 2.
        QTest::newRow("4") << 4 << int(QThread::NormalPriority);
        QTest::newRow("7") << 7 << int(QThread::NormalPriority);
        QTest::newRow("-1") << -1 << int(QThread::NormalPriority);
    }
    void priority()
    {
        QFETCH(int, setting);
        QFETCH(int, priority);
        QCOMPARE(int(StartupArguments::priorityFor(setting)), priority);
    }

    void language_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("language");
        QTest::newRow("configured wins") << "fr"
                                         << "de_DE"
                                         << "fr";
        // An empty setting falls back to the system locale, cut at the underscore: de_DE gives de.
        QTest::newRow("system language part") << ""
                                              << "de_DE"
                                              << "de";
        QTest::newRow("system without country") << ""
                                                << "it"
                                                << "it";
    }
    void language()
    {
        QFETCH(QString, configured);
        QFETCH(QString, system);
        QFETCH(QString, language);
        QCOMPARE(StartupArguments::resolveLanguage(configured, system), language);
    }

    void translatorFile_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("loaded");
        // The language column is the value returned, not the one asked for, which is de in each
        // row. With no file to load, en is returned and no file name is expected.
        QTest::newRow("nothing at all") << QStringList{} << "en"
                                        << "";
        QTest::newRow("only english") << QStringList{"gravelwick_en.qm"} << "en"
                                      << "gravelwick_en.qm";
        QTest::newRow("german") << QStringList{"gravelwick_de.qm", "gravelwick_en.qm"} << "de"
                                << "gravelwick_de.qm";
        QTest::newRow("german without suffix") << QStringList{"gravelwick_de", "gravelwick_en.qm"} << "de"
                                               << "gravelwick_de";
        // The file without a language part is preferred to the English one, and de is still
        // reported.
        QTest::newRow("generic file") << QStringList{"gravelwick.qm", "gravelwick_en.qm"} << "de"
                                      << "gravelwick.qm";
        QTest::newRow("generic without suffix") << QStringList{"gravelwick"} << "de"
                                                << "gravelwick";
        QTest::newRow("other language only") << QStringList{"gravelwick_fr.qm", "gravelwick_en.qm"} << "en"
                                             << "gravelwick_en.qm";
    }
    void translatorFile()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, language);
        QFETCH(QString, loaded);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& f : files)
            QVERIFY(writeEmptyTranslation(dir.filePath(f)));
        QTranslator translator;
        QCOMPARE(StartupArguments::loadProgramTranslator(&translator, QStringLiteral("de"), dir.path()),
                 language);
        // Comparing the bare file name leaves out the temporary folder, whose path differs from
        // run to run.
        QCOMPARE(QFileInfo(translator.filePath()).fileName(), loaded);
    }
};

// Defines main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestStartupArguments)
#include "tst_startuparguments.moc"
