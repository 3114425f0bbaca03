/*
 * Runs the real program as separate processes and checks that a second start hands its arguments
 * to the running one and ends. initTestCase() starts the first instance and waits until its socket
 * and log are there; each handOver() row then runs a short-lived start and compares the messages
 * newly added to that log. The slots depend on their order: handOver() needs the first instance
 * alive, and crashedInstanceIsReplaced() then kills it and starts its successor.
 * longRuntimeFolderKeepsOneInstance() uses folders of its own and so leaves that successor alone.
 */
#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "ProgramEnvironment.h"

// The running instance writes every text it receives to its log; the tests
// read that log to see what a later start handed over.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private:
    QString program;
    QTemporaryDir root;
    // Short whatever TMPDIR is: a socket path holds at most 107 bytes, and a
    // runtime folder too long for one is not where the program listens.
    QTemporaryDir shortBase{QStringLiteral("/tmp/gw-si-XXXXXX")};
    // Shared by every start that goes through environment(); this is how they find each other
    // although their program folders differ.
    QString runtimeDir;
    // In start order: first() stays the instance of initTestCase() even after it was killed,
    // because entries leave the list only in stopAll().
    QList<QProcess*> running;

    QProcessEnvironment environment(const QString& programDir) const
    {
        return ProgramEnvironment::make(programDir, runtimeDir, root.path());
    }

    bool socketPresent() const { return socketIn(runtimeDir); }

    static bool socketIn(const QString& folder)
    {
        // QDir::System brings sockets into the listing. A folder that does not exist gives an
        // empty list, so callers can poll before the program has created it.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::System | QDir::Files);
        for (const QFileInfo& e : entries) {
            struct stat st;
            if (::lstat(QFile::encodeName(e.absoluteFilePath()).constData(), &st) == 0 &&
                S_ISSOCK(st.st_mode))
                return true;
        }
        return false;
    }

    static QString logFile(const QString& programDir)
    {
        const QDir logs(programDir + QStringLiteral("/Gravelwick_Plus/Logs"));
        // QDir::Time sorts newest first, so first() is the latest log.
        const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
        return files.isEmpty() ? QString() : logs.filePath(files.first());
    }

    // Reads the whole newest log on each call, so the result grows over the instance's life; a
    // caller after new messages must remember the earlier count. No log yet counts as no messages.
    static QStringList receivedMessages(const QString& programDir)
    {
        QFile f(logFile(programDir));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The closing quote, space and end of line are all required, so a line still being written
        // does not match yet, and quotes inside the text stay part of it.
        static const QRegularExpression re(
                QStringLiteral("^ INFO \\S+ Message from a later start: \"(.*)\" $"));
        QStringList out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const auto m = re.match(QString::fromUtf8(line));
            if (m.hasMatch())
                out << m.captured(1);
        }
        return out;
    }

    // Returns without waiting for the process; the list owns it from here until stopAll().
    QProcess* startInstance(const QString& programDir, const QStringList& arguments)
    {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(environment(programDir));
        p->setWorkingDirectory(root.path());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(program, arguments);
        running.append(p);
        return p;
    }

    // A later start: hands over and ends with 0 by itself.
    bool runLaterStart(const QStringList& arguments, const QString& workingDir)
    {
        QProcess p;
        // Nothing in the tests creates this folder, so handOver() can tell from its absence that
        // the later start wrote nothing there.
        p.setProcessEnvironment(environment(root.filePath(QStringLiteral("unused"))));
        p.setWorkingDirectory(workingDir);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, arguments);
        // A start that found no running instance could stay up as one itself; the limit turns that
        // into a failure instead of a hang.
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        // The exit code means something only after a normal exit, so both are checked.
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    void stopAll()
    {
        for (QProcess* p : qAsConst(running)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        running.clear();
    }

private slots:
    void initTestCase()
    {
        program = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/gravelwick_plus");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        QVERIFY(root.isValid());
        QVERIFY(shortBase.isValid());
        runtimeDir = shortBase.filePath(QStringLiteral("rt"));
        QVERIFY(QDir().mkpath(runtimeDir));
        QVERIFY(QFile::setPermissions(runtimeDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("later"))));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("first"))));

        QProcess* first = startInstance(root.filePath(QStringLiteral("first")), {});
        QVERIFY(first->waitForStarted(10000));
        // The socket shows that the instance listens, the log that its messages can be read;
        // handOver() needs both.
        QTRY_VERIFY_WITH_TIMEOUT(
                socketPresent() && !logFile(root.filePath(QStringLiteral("first"))).isEmpty(), 20000);
        QCOMPARE(first->state(), QProcess::Running);
    }

    void cleanupTestCase() { stopAll(); }

    // A message is three digits, the sum of the options, then one absolute path. The rows give 16
    // for -start and 6 for -silent with -delgwp; with 8 for -launchnzb and 32 for -lock, as used
    // further down, the total of 63 leaves 1 for -force.
    void handOver_data()
    {
        // Must be the working directory handOver() passes on, since relative names are resolved
        // against it: a.nzb becomes cwd/a.nzb.
        const QString cwd = root.filePath(QStringLiteral("later"));
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("two paths") << QStringList{"a.nzb", "b.nzb"}
                                   << QStringList{"000" + cwd + "/a.nzb", "000" + cwd + "/b.nzb"};
        QTest::newRow("option in capitals")
                << QStringList{"-START", "x.nzb"} << QStringList{"016" + cwd + "/x.nzb"};
        QTest::newRow("options only") << QStringList{"-silent", "-delgwp"} << QStringList{"006"};
        QTest::newRow("no argument") << QStringList{} << QStringList{""};
        QTest::newRow("unknown option") << QStringList{"-foo"} << QStringList{""};
        // A repeated option counts once: adding 16 twice would give 032, the value of -lock.
        QTest::newRow("option twice")
                << QStringList{"-start", "-start", "/abs/p.nzb"} << QStringList{"016/abs/p.nzb"};
        // An empty argument gives 000, unlike no argument at all, which gives an empty message.
        QTest::newRow("empty argument") << QStringList{""} << QStringList{"000"};
        QTest::newRow("every option")
                << QStringList{"-force", "-silent", "-delgwp", "-launchnzb", "-start", "-lock"}
                << QStringList{"063"};
        QTest::newRow("non-ASCII path")
                << QStringList{"/données/日本.nzb"} << QStringList{"000/données/日本.nzb"};
    }
    void handOver()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, messages);
        const QString firstDir = root.filePath(QStringLiteral("first"));
        const int before = receivedMessages(firstDir).size();
        QVERIFY(runLaterStart(arguments, root.filePath(QStringLiteral("later"))));
        // Waits for at least the expected number; the exact comparison that follows also fails on
        // a surplus message already logged.
        QTRY_VERIFY_WITH_TIMEOUT(receivedMessages(firstDir).size() >= before + messages.size(), 10000);
        QCOMPARE(receivedMessages(firstDir).mid(before), messages);
        QCOMPARE(running.first()->state(), QProcess::Running);
        // A later start touches no configuration or data folder of its own.
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("unused"))));
    }

    // A killed instance leaves its socket behind; the next start takes over.
    void crashedInstanceIsReplaced()
    {
        running.first()->kill();
        QVERIFY(running.first()->waitForFinished(10000));
        QVERIFY(socketPresent());

        const QString nextDir = root.filePath(QStringLiteral("next"));
        QVERIFY(QDir().mkpath(nextDir));
        QProcess* next = startInstance(nextDir, {"-lock", "own.nzb"});
        QVERIFY(next->waitForStarted(10000));
        // The leftover socket would satisfy socketPresent() at once, so the log in the new folder
        // is the sign to wait for.
        QTRY_VERIFY_WITH_TIMEOUT(!logFile(nextDir).isEmpty(), 20000);
        QVERIFY(runLaterStart({"-launchnzb", "z.nzb"}, root.filePath(QStringLiteral("later"))));
        QTRY_COMPARE_WITH_TIMEOUT(receivedMessages(nextDir),
                                  QStringList({"008" + root.filePath(QStringLiteral("later")) + "/z.nzb"}),
                                  10000);
        QCOMPARE(next->state(), QProcess::Running);

        // Its own command line was read as well.
        QFile f(logFile(nextDir));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Its own file name is logged as typed, with 32 for -lock.
        QVERIFY(f.readAll().contains("Command line: \"032\" \"own.nzb\" "));
    }

    // A runtime folder whose path leaves no room for the socket's name: the
    // channel goes to a private folder of the user's in the temporary
    // folder, and a later start still hands over to the running instance.
    void longRuntimeFolderKeepsOneInstance()
    {
        // The name alone has 113 characters, 3 + 110, so the path exceeds 107 bytes wherever root
        // lies, yet stays under the usual 255-byte limit for one name.
        const QString longRuntime = root.filePath(QStringLiteral("rt-") + QString(110, QLatin1Char('r')));
        QVERIFY(QDir().mkpath(longRuntime));
        QVERIFY(QFile::setPermissions(longRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        const QString tmp = shortBase.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        const auto env = [&](const QString& programDir) {
            QProcessEnvironment e = ProgramEnvironment::make(programDir, longRuntime, root.path());
            // Both starts need the same TMPDIR, as the channel's folder is looked for beneath it;
            // it lies under shortBase to keep that path short.
            e.insert(QStringLiteral("TMPDIR"), tmp);
            return e;
        };
        const QString ownDir = root.filePath(QStringLiteral("long"));
        QVERIFY(QDir().mkpath(ownDir));
        auto* own = new QProcess(this);
        // Listed before any check can fail, so that stopAll() ends it in every case.
        running.append(own);
        own->setProcessEnvironment(env(ownDir));
        own->setWorkingDirectory(root.path());
        own->setProcessChannelMode(QProcess::ForwardedChannels);
        own->start(program, QStringList());
        QVERIFY(own->waitForStarted(10000));
        // The folder name ends in the effective user id, for example gravelwick-plus-1000 for user
        // 1000.
        const QString channel = tmp + QStringLiteral("/gravelwick-plus-%1").arg(::geteuid());
        QTRY_VERIFY_WITH_TIMEOUT(socketIn(channel) && !logFile(ownDir).isEmpty(), 20000);
        QVERIFY(!socketIn(longRuntime));

        QProcess later;
        later.setProcessEnvironment(env(root.filePath(QStringLiteral("unused"))));
        later.setWorkingDirectory(root.path());
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(program, {QStringLiteral("/abs/long.nzb")});
        QVERIFY(later.waitForFinished(20000));
        QCOMPARE(later.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(receivedMessages(ownDir), QStringList{QStringLiteral("000/abs/long.nzb")},
                                  10000);
        QCOMPARE(own->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
