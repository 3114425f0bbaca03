// The .nzb association in temporary XDG folders: what xdg-mime then names
// as the handler, the desktop entry's quoted Exec line, the MIME type, the
// user's other defaults kept, a second run, and every failing step reported.
#include <QtTest>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "HeldSync.h"
#include "TestFiles.h"
#include "platform/LauncherEntryProgress.h"
#include "platform/XdgNzbFileAssociation.h"

using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// xdg-mime's answer, with the desktop detection left to its generic road.
QString xdgMime(const QStringList& arguments)
{
    QProcess p;
    // The environment is read at the time of the call, so xdg-mime looks in the temporary folders
    // that init() has put there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                          "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX"})
        env.remove(QString::fromLatin1(v));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdg-mime"), arguments);
    // False also comes back when xdg-mime could not be started. The text returned below cannot
    // equal a desktop file's name, so a comparison with it fails visibly.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(1000);
        return QStringLiteral("<no answer>");
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Runs the association to its end (bounded) and gives its outcome.
bool registerAndWait(XdgNzbFileAssociation& association, const QString& program, QString* error)
{
    bool ended = false;
    bool result = false;
    // The flags are set up before the call, so it makes no difference whether the outcome arrives
    // inside registerNzbFiles or later from the event loop.
    association.registerNzbFiles(program, [&](bool ok, const QString& text) {
        ended = true;
        result = ok;
        *error = text;
    });
    // The wait runs the event loop, which the association's later steps need, and it returns early
    // once the outcome is in.
    QTest::qWaitFor([&]() { return ended; }, 60000);
    if (!ended)
        *error = QStringLiteral("<no end>");
    return ended && result;
}

}  // namespace

// QtTest calls init() and cleanup() around each test function and each data row, so every run
// begins with new, empty folders. The environment variables belong to the whole process and reach
// the child tools too, so init() sets them anew each time instead of relying on what the previous
// test left.
class TestXdgNzbFileAssociation : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Both are paths that init() names but does not create. The association has to make the
    // folders itself, and failingStep can put a plain file in their place.
    QString data;
    QString config;

    QString desktopPath() const { return data + QStringLiteral("/applications/gravelwick-plus.desktop"); }
    QString listPath() const { return config + QStringLiteral("/mimeapps.list"); }

private slots:
    void init()
    {
        // The previous test's folder is deleted here, after the new one has been made, so the two
        // never share a path.
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
        data = dir->filePath(QStringLiteral("data"));
        config = dir->filePath(QStringLiteral("config"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // Nothing of the user's is read by the query either.
        qputenv("HOME", QFile::encodeName(dir->path()));
    }
    // QtTest calls this after a failed test as well, so a hold set by filesSyncedWithoutWaiting
    // does not outlast a check that returned early.
    void cleanup() { HeldSync::instance().release(); }

    void madeTheDefaultHandler()
    {
        // The space and the double quotes are the characters that need care in an Exec line.
        // Nothing is created at this path: registering does not need the program to exist.
        const QString program = dir->filePath(QStringLiteral("My Apps/gravelwick \"plus\""));
        XdgNzbFileAssociation association;
        QString error;
        QVERIFY2(registerAndWait(association, program, &error), qPrintable(error));
        QVERIFY(error.isEmpty());

        QCOMPARE(xdgMime({QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("application/x-nzb")}),
                 QStringLiteral("gravelwick-plus.desktop"));

        const QString entry = QString::fromUtf8(readFile(desktopPath()));
        // The first cut keeps what follows "\nExec=", the second stops at the line's end. The
        // newline in the separator keeps a key that merely ends in "Exec", such as TryExec, from
        // matching. With C++ escaping taken off, the expected text has two backslashes before each
        // inner quote: gravelwick \\"plus\\".
        const QString exec = entry.section(QStringLiteral("\nExec="), 1).section(QLatin1Char('\n'), 0, 0);
        // One quoted argument (the quote escaped for the launcher, then the
        // backslash for the entry's string), then the opened file.
        QCOMPARE(exec, QStringLiteral("\"%1/My Apps/gravelwick \\\\\"plus\\\\\"\" %f").arg(dir->path()));
        QVERIFY(entry.contains(QStringLiteral("\nMimeType=application/x-nzb;\n")));
        // The entry the dock finds the running program's progress by, with its icon.
        QVERIFY(entry.contains(QStringLiteral("\nIcon=gravelwick-plus\n")));
        // The two names are defined in different classes. If one is renamed without the other,
        // progress is sent to an entry that does not exist.
        QCOMPARE(QStringLiteral("application://") + XdgNzbFileAssociation::desktopFileName(),
                 QString::fromLatin1(LauncherEntryProgress::defaultAppUri));
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));

        // The MIME type for *.nzb is in the user's database.
        QVERIFY(readFile(data + QStringLiteral("/mime/globs2")).contains("application/x-nzb:*.nzb"));
        // update-desktop-database builds this cache from the MimeType lines of the entries it
        // finds, so the line shows that the tool ran after the entry was in place.
        QVERIFY(readFile(data + QStringLiteral("/applications/mimeinfo.cache"))
                        .contains("application/x-nzb=gravelwick-plus.desktop"));
    }

    void keepsOtherDefaultsAndRunsTwice()
    {
        // The key stands in two groups, and its line under the defaults lies between two others.
        // That shows whether the change stays in the right group and keeps the order of the lines.
        const QByteArray before = "[Added Associations]\n"
                                  "application/x-nzb=other.desktop;\n"
                                  "\n"
                                  "[Default Applications]\n"
                                  "text/plain=editor.desktop\n"
                                  "application/x-nzb=other.desktop\n"
                                  "image/png=viewer.desktop\n";
        QVERIFY(writeFile(listPath(), before));
        XdgNzbFileAssociation association;
        QString error;
        QVERIFY2(registerAndWait(association, QStringLiteral("/usr/bin/gravelwick"), &error),
                 qPrintable(error));
        // The second run finds its own value already there. The comparison below would show a
        // doubled line or group, and the same object has to be usable again after it has ended.
        QVERIFY2(registerAndWait(association, QStringLiteral("/usr/bin/gravelwick"), &error),
                 qPrintable(error));
        QCOMPARE(readFile(listPath()), QByteArray("[Added Associations]\n"
                                                  "application/x-nzb=other.desktop;\n"
                                                  "\n"
                                                  "[Default Applications]\n"
                                                  "text/plain=editor.desktop\n"
                                                  "application/x-nzb=gravelwick-plus.desktop\n"
                                                  "image/png=viewer.desktop\n"));
        QCOMPARE(xdgMime({QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("application/x-nzb")}),
                 QStringLiteral("gravelwick-plus.desktop"));
    }

    void defaultHandlerLines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        const QByteArray line = "application/x-nzb=gravelwick-plus.desktop\n";
        // An empty text gets the group without a blank line before it. The next row has text
        // already, so a blank line separates the new group from it.
        QTest::newRow("no file") << QByteArray() << QByteArray("[Default Applications]\n" + line);
        QTest::newRow("group missing") << QByteArray("[Added Associations]\ntext/plain=a.desktop;\n")
                                       << QByteArray("[Added Associations]\ntext/plain=a.desktop;\n\n"
                                                     "[Default Applications]\n" +
                                                     line);
        // The line goes to the end of its own group, before "[Other]". At the end of the file it
        // would belong to the wrong group.
        QTest::newRow("group without the key, not last")
                << QByteArray("[Default Applications]\ntext/plain=a.desktop\n[Other]\nx=y\n")
                << QByteArray("[Default Applications]\ntext/plain=a.desktop\n" + line + "[Other]\nx=y\n");
        // The second line has spaces around the equals sign and still counts as the same key. Both
        // give way to a single line.
        QTest::newRow("key twice") << QByteArray("[Default Applications]\napplication/x-nzb=a.desktop\n"
                                                 "application/x-nzb = b.desktop\n")
                                   << QByteArray("[Default Applications]\n" + line);
        QTest::newRow("same key in another group kept")
                << QByteArray("[Removed Associations]\napplication/x-nzb=c.desktop;\n")
                << QByteArray("[Removed Associations]\napplication/x-nzb=c.desktop;\n\n"
                              "[Default Applications]\n" +
                              line);
        // This key begins with the whole of ours, so comparing by prefix would overwrite it.
        QTest::newRow("similar key kept")
                << QByteArray("[Default Applications]\napplication/x-nzb-extra=d.desktop\n")
                << QByteArray("[Default Applications]\napplication/x-nzb-extra=d.desktop\n" + line);
    }
    void defaultHandlerLines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QCOMPARE(XdgNzbFileAssociation::withDefaultHandler(before), after);
    }

    void failingStep_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("data folder is a file") << "data file"
                                               << "Cannot create the folder";
        // The program "false" starts normally and exits with status 1, so this is a tool that ran
        // and failed, not one that is missing.
        QTest::newRow("MIME cache tool fails") << "mime tool"
                                               << "failed";
        QTest::newRow("desktop cache tool fails") << "desktop tool"
                                                  << "failed";
        // A folder with the list's name exists but cannot be read as a file. Taking it for "no
        // file yet" would hide the error.
        QTest::newRow("mimeapps.list unreadable") << "list folder"
                                                  << "Cannot read";
        QTest::newRow("config folder is a file") << "config file"
                                                 << "Cannot create the folder";
    }
    void failingStep()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        XdgNzbFileAssociation association;
        if (fault == "data file")
            QVERIFY(writeFile(data, "not a folder"));
        else if (fault == "mime tool")
            association.setTools(QStringLiteral("false"), QStringLiteral("update-desktop-database"));
        else if (fault == "desktop tool")
            association.setTools(QStringLiteral("update-mime-database"), QStringLiteral("false"));
        else if (fault == "list folder")
            QVERIFY(QDir().mkpath(listPath()));
        else if (fault == "config file")
            QVERIFY(writeFile(config, "not a folder"));
        QString error;
        // A registration that never ends gives false as well, with "<no end>" as its text. The
        // message check below tells that apart from the failure wanted here.
        QVERIFY(!registerAndWait(association, QStringLiteral("/usr/bin/gravelwick"), &error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void toolsRunWithoutWaiting_data()
    {
        QTest::addColumn<QString>("mimeTool");
        QTest::addColumn<bool>("succeeds");
        // The script hands its first argument on to the real tool, and exec makes that tool's exit
        // status the script's own.
        QTest::newRow("slow tool ends well") << "sleep 1\nexec update-mime-database \"$1\"" << true;
        // With exec, sleep takes over the shell's process number, the one in the pid file. Without
        // it a kill would end the shell and leave sleep running.
        QTest::newRow("tool never ends") << "exec sleep 60" << false;
    }
    // The caller gets its thread back at once; the next step waits for the
    // tool's end, and a tool past its bound is killed and reported.
    void toolsRunWithoutWaiting()
    {
        QFETCH(QString, mimeTool);
        QFETCH(bool, succeeds);
        const QString tool = dir->filePath(QStringLiteral("mime-tool"));
        const QString pidFile = dir->filePath(QStringLiteral("tool.pid"));
        QVERIFY(writeFile(tool,
                          QStringLiteral("#!/bin/sh\necho $$ > '%1'\n%2\n").arg(pidFile, mimeTool).toUtf8()));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        XdgNzbFileAssociation association;
        association.setTools(tool, QStringLiteral("update-desktop-database"));
        // The bound lies between the two rows: one second of sleep fits into it, sixty do not.
        association.setToolTimeoutMs(3000);

        bool ended = false;
        // It starts as the opposite of what is expected, so a result that was never delivered
        // cannot pass.
        bool result = !succeeds;
        QString error;
        QElapsedTimer clock;
        clock.start();
        association.registerNzbFiles(QStringLiteral("/usr/bin/gravelwick"),
                                     [&](bool ok, const QString& text) {
                                         ended = true;
                                         result = ok;
                                         error = text;
                                     });
        // The slow tool sleeps for a second, so a call that waited for it could not return within
        // 500 ms.
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!ended);
        // The desktop entry is the step after the MIME tool.
        QVERIFY(!QFile::exists(desktopPath()));

        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        QCOMPARE(result, succeeds);
        // The entry exists exactly when the MIME tool succeeded, so a failing tool also stops the
        // steps after it.
        QCOMPARE(QFile::exists(desktopPath()), succeeds);
        if (!succeeds) {
            QVERIFY2(error.contains(QLatin1String("did not finish")), qPrintable(error));
            // Well under the sixty seconds of sleep, so the error came from the bound and not from
            // the tool's own end.
            QVERIFY(clock.elapsed() < 10000);
            // The number has a line end from echo, which would spoil the path under /proc. A
            // killed process stays listed there until its parent has collected it, hence the
            // repeated check.
            const QByteArray pid = readFile(pidFile).trimmed();
            QVERIFY(!pid.isEmpty());
            // Killed, not left sleeping.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)),
                                     5000);
        }
    }

    void filesSyncedWithoutWaiting_data()
    {
        QTest::addColumn<QString>("folder");  // under the temporary folder
        QTest::newRow("MIME package") << "data/mime/packages";
        QTest::newRow("desktop entry") << "data/applications";
        QTest::newRow("default handler") << "config";
    }
    // Each file is written and synced off the caller's thread: a disk busy
    // with a download's data keeps its sync waiting while the caller's
    // timers go on; the association still ends done, every file there.
    void filesSyncedWithoutWaiting()
    {
        QFETCH(QString, folder);
        XdgNzbFileAssociation association;
        // Programs that do not exist are skipped, so no tool's running time mixes with the held
        // sync.
        association.setTools(QStringLiteral("no-such-mime-tool-gw"),
                             QStringLiteral("no-such-desktop-tool-gw"));
        HeldSync::instance().hold(QFile::encodeName(dir->filePath(folder) + QLatin1Char('/')));
        HeldSyncTicks ticks(10);
        QString error;
        const bool ok = registerAndWait(association, QStringLiteral("/usr/bin/gravelwick"), &error);
        QVERIFY2(ok, qPrintable(error));
        // Without this the test could pass with nothing held, for example after a folder in the
        // table no longer matches the one written to.
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QVERIFY(QFile::exists(data + QStringLiteral("/mime/packages/gravelwick-plus-nzb.xml")));
        QVERIFY(QFile::exists(desktopPath()));
        QVERIFY(readFile(listPath()).contains("application/x-nzb=gravelwick-plus.desktop"));
    }

    void missingCacheToolsAreSkipped()
    {
        XdgNzbFileAssociation association;
        // A tool that cannot be found is passed over, while one that runs and fails, as in
        // failingStep, ends the registration with an error.
        association.setTools(QStringLiteral("no-such-mime-tool-gw"),
                             QStringLiteral("no-such-desktop-tool-gw"));
        QString error;
        QVERIFY2(registerAndWait(association, QStringLiteral("/usr/bin/gravelwick"), &error),
                 qPrintable(error));
        QVERIFY(QFile::exists(desktopPath()));
        QVERIFY(readFile(listPath()).contains("application/x-nzb=gravelwick-plus.desktop"));
    }

    void relativeXdgFoldersIgnored()
    {
        // init() sets both variables again before the next test, so these values do not leak. With
        // them ignored, the folders come from HOME, which init() points at the temporary folder.
        qputenv("XDG_DATA_HOME", "relative/data");
        qputenv("XDG_CONFIG_HOME", "relative/config");
        QCOMPARE(XdgNzbFileAssociation::dataHome(), dir->path() + QStringLiteral("/.local/share"));
        QCOMPARE(XdgNzbFileAssociation::configHome(), dir->path() + QStringLiteral("/.config"));
    }
};

// No display is needed, but the core application is: the waits above and QProcess work through its
// event loop.
QTEST_GUILESS_MAIN(TestXdgNzbFileAssociation)
#include "tst_xdgnzbfileassociation.moc"
