// ParInterface against Debian's par2 with real recovery sets made at test
// time, and against small scripts standing in for par2 where a fault is needed.
#include <QtTest>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "DiesByKill.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "platform/ParInterface.h"

namespace {

// Slice size handed to par2 with -s and the unit of every data size and damage offset below, so a
// count of overwritten blocks equals the count of recovery blocks needed.
const int kBlock = 4096;

using TestFiles::writeFile;
using TestFixtures::readFile;
using TestFixtures::writeScript;

// Two data files and "movie.par2" plus volumes holding recoveryBlocks blocks.
bool makeSet(const QString& dir, int recoveryBlocks, QString* error)
{
    // The sizes fix the block count: a.bin fills 40 blocks, b.bin with its 100 extra bytes takes
    // 21, the last one only partly filled, so the set has 61 data blocks.
    if (!writeFile(dir + "/a.bin", TestFixtures::randomBytes(40 * kBlock, 1)) ||
        !writeFile(dir + "/b.bin", TestFixtures::randomBytes(20 * kBlock + 100, 2))) {
        *error = "cannot write data files";
        return false;
    }
    QString output;
    // The data files are named relative to dir, where par2 runs. The count after -c decides how
    // much damage can be undone, and -n2 spreads those blocks over two volume files. par2's output
    // is kept only to explain a failure to the caller.
    if (!TestFixtures::runPar2({"create", "-q", "-q", "-s" + QString::number(kBlock),
                                "-c" + QString::number(recoveryBlocks), "-n2", "movie.par2", "a.bin",
                                "b.bin"},
                               dir, &output)) {
        *error = "par2 create failed: " + output;
        return false;
    }
    return true;
}

// Overwrites whole blocks of a.bin from block 2 on.
bool damageBlocks(const QString& dir, int blocks)
{
    // ReadWrite keeps the bytes around the damage; opening for writing alone would truncate the
    // file. The write starts at 2 * 4096 = 8192, so three blocks cover bytes 8192 to 20479, and
    // the length stays the same while blocks is at most 38.
    QFile f(dir + "/a.bin");
    if (!f.open(QIODevice::ReadWrite) || !f.seek(2 * kBlock))
        return false;
    const QByteArray junk(blocks * kBlock, 'Z');
    return f.write(junk) == junk.size();
}

}  // namespace

// Qt Test runs the private slots as tests. One whose name ends in _data fills the table for the
// slot of the same name, which then runs once a row; initTestCase runs once before them all.
class TestParInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void repairOutcome_data();
    void repairOutcome();
    void repairRemovesOnlyItsOwnBackup_data();
    void repairRemovesOnlyItsOwnBackup();
    void refusesBadJobs_data();
    void refusesBadJobs();
    void argumentsReachProgramLiterally();
    void threadsWaitWithoutSpinning_data();
    void threadsWaitWithoutSpinning();
    void exitStatusMapping_data();
    void exitStatusMapping();
    void stopFlagEndsStubbornProgram();
    void programEndsWithAKilledParent();
    void progressThinnedPerPhase();
    void cancelBeforeRunReportsCancelled();
};

// A failure here keeps Qt Test from running any of the tests, so a machine without par2 gives one
// clear message instead of a failure for each recovery set that cannot be made.
void TestParInterface::initTestCase()
{
    if (QStandardPaths::findExecutable("par2").isEmpty())
        QFAIL("Debian's par2 program is required (scripts/install-deps.sh)");
}

// A set is repairable while damaged is at most recovery. Beyond that par2 ends with 2 and the
// shortage is the difference: 5 damaged with 2 recovery blocks leaves 3 missing, 7 with 6 leaves
// 1.
void TestParInterface::repairOutcome_data()
{
    QTest::addColumn<int>("recovery");
    QTest::addColumn<int>("damaged");
    QTest::addColumn<int>("status");
    QTest::addColumn<quint64>("missing");
    QTest::newRow("intact") << 4 << 0 << 0 << quint64(0);
    QTest::newRow("repairable") << 4 << 3 << 0 << quint64(0);
    QTest::newRow("exactly enough") << 4 << 4 << 0 << quint64(0);
    QTest::newRow("short by three") << 2 << 5 << 2 << quint64(3);
    QTest::newRow("short by one") << 6 << 7 << 2 << quint64(1);
}

void TestParInterface::repairOutcome()
{
    QFETCH(int, recovery);
    QFETCH(int, damaged);
    QFETCH(int, status);
    QFETCH(quint64, missing);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The space in the folder name checks that paths go to par2 as whole arguments.
    const QString dir = tmp.path() + "/work folder";
    QVERIFY(QDir().mkpath(dir));
    QString error;
    QVERIFY2(makeSet(dir, recovery, &error), qPrintable(error));
    // Has to be read before the damage below, as it is what a.bin is compared with after the run.
    const QByteArray original = readFile(dir + "/a.bin");
    if (damaged)
        QVERIFY(damageBlocks(dir, damaged));
    // A file of that shape that was there before is the user's, never a backup.
    QVERIFY(writeFile(dir + "/b.bin.1", "kept"));

    ParInterface par;
    QStringList progress;
    // The connection has no context object, so the lambda runs directly in the emitting thread,
    // and the list is complete once executeCommand() has returned.
    connect(&par, &ParInterface::signalProgress, [&](const QString& t) { progress << t; });
    QVERIFY2(
            par.repairArchives(
                    {QDir::toNativeSeparators(dir + "/movie.par2"), QDir::toNativeSeparators(dir + "/*")}, 0),
            qPrintable(par.getErrorText()));
    const int result = par.executeCommand();
    QCOMPARE(result, status);
    QCOMPARE(par.getMissingBlocks(), missing);

    QVERIFY(!progress.isEmpty());
    bool sawLoading = false;
    for (const QString& line : progress) {
        // par2 redraws its percentage with carriage returns; each signal must carry one such
        // piece, without separators or blanks at its ends.
        QVERIFY2(!line.contains('\r') && !line.contains('\n') && line == line.trimmed(), qPrintable(line));
        sawLoading = sawLoading || line.startsWith("Loading");
    }
    QVERIFY(sawLoading);
    // After a failed repair a.bin must still differ from the original, which shows that the status
    // of 2 was not reported for a file that had in fact been restored.
    if (status == 0)
        QCOMPARE(readFile(dir + "/a.bin"), original);
    else
        QVERIFY(readFile(dir + "/a.bin") != original);
    // An intact set also ends with 0 but has nothing to repair, so the closing line is asked for
    // only where blocks were damaged.
    if (status == 0 && damaged)
        QVERIFY(progress.contains(QStringLiteral("Repair complete.")));
    QCOMPARE(readFile(dir + "/b.bin.1"), QByteArray("kept"));
    // A successful repair leaves no copy of the damaged file behind.
    if (status == 0)
        QVERIFY(!QFileInfo::exists(dir + "/a.bin.1"));
}

// A data file of the set named like a backup ("b.bin.1" beside "b.bin") that
// par2 writes in the same run, restored or renamed into place, is the user's:
// only the copy par2 made of the damaged a.bin goes.
void TestParInterface::repairRemovesOnlyItsOwnBackup_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("data file restored from recovery blocks") << "restored";
    QTest::newRow("misnamed data file renamed into place") << "renamed";
}

void TestParInterface::repairRemovesOnlyItsOwnBackup()
{
    QFETCH(QString, how);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    const QByteArray a = TestFixtures::randomBytes(40 * kBlock, 11);
    const QByteArray b1 = TestFixtures::randomBytes(5 * kBlock + 17, 12);
    QVERIFY(writeFile(dir + "/a.bin", a));
    QVERIFY(writeFile(dir + "/b.bin", TestFixtures::randomBytes(10 * kBlock, 13)));
    QVERIFY(writeFile(dir + "/b.bin.1", b1));
    QString output;
    // Twelve recovery blocks cover the harder row: 3 damaged blocks of a.bin plus the 6 blocks of
    // the deleted b.bin.1 (5 full ones and 17 bytes) make 9. In the other row the data of b.bin.1
    // is still there under another name, so only the 3 are needed.
    QVERIFY2(TestFixtures::runPar2({"create", "-q", "-q", "-s" + QString::number(kBlock), "-c12", "-n2",
                                    "movie.par2", "a.bin", "b.bin", "b.bin.1"},
                                   dir, &output),
             qPrintable(output));
    QVERIFY(damageBlocks(dir, 3));
    if (how == "restored")
        QVERIFY(QFile::remove(dir + "/b.bin.1"));
    else
        QVERIFY(QFile::rename(dir + "/b.bin.1", dir + "/misnamed.dat"));

    ParInterface par;
    QVERIFY2(par.repairArchives({dir + "/movie.par2", dir + "/*"}, 0), qPrintable(par.getErrorText()));
    QCOMPARE(par.executeCommand(), 0);

    QCOMPARE(readFile(dir + "/a.bin"), a);
    QCOMPARE(readFile(dir + "/b.bin.1"), b1);
    // The listing is limited to names starting with a.bin or b.bin: a leftover backup such as
    // a.bin.1 would show up as a fourth entry, and a wrongly removed b.bin.1 as a missing one.
    const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(left.filter(QRegularExpression("^[ab]\\.bin")), (QStringList{"a.bin", "b.bin", "b.bin.1"}));
}

void TestParInterface::refusesBadJobs_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("program");
    // "@" stands for the prepared temporary folder.
    QTest::newRow("one path") << QStringList{"@/movie.par2"} << QString();
    QTest::newRow("three paths") << QStringList{"@/movie.par2", "@/*", "@/*"} << QString();
    QTest::newRow("missing index") << QStringList{"@/none.par2", "@/*"} << QString();
    QTest::newRow("folder without star") << QStringList{"@/movie.par2", "@"} << QString();
    QTest::newRow("missing folder") << QStringList{"@/movie.par2", "@/nope/*"} << QString();
    // An empty program column leaves the default par2 in place, so the rows above are refused for
    // their paths alone; here and in the next row the paths are good and the program is at fault.
    QTest::newRow("no such program") << QStringList{"@/movie.par2", "@/*"} << QString("/nonexistent/par2");
    QTest::newRow("program not executable") << QStringList{"@/movie.par2", "@/*"} << QString("@/movie.par2");
}

void TestParInterface::refusesBadJobs()
{
    QFETCH(QStringList, files);
    QFETCH(QString, program);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/movie.par2", "not really"));
    for (QString& f : files)
        f.replace('@', tmp.path());
    ParInterface par;
    if (!program.isEmpty())
        par.setProgram(program.replace('@', tmp.path()));
    QVERIFY(!par.repairArchives(files, 0));
    // A refusal has to leave a text for the user, and the object must remember it: the run asked
    // for next reports that it failed to start.
    QVERIFY(!par.getErrorText().isEmpty());
    // A refused job never runs anything.
    QCOMPARE(par.executeCommand(), int(ParInterface::StatusFailedToStart));
}

void TestParInterface::argumentsReachProgramLiterally()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/set";
    QVERIFY(QDir().mkpath(dir + "/sub"));
    // Names that would change meaning if a shell or an option parser saw them: a leading dash,
    // blanks, a semicolon and a command substitution.
    const QStringList names{"-r9 x", "a b.bin", "movie.par2", "z;rm -rf ~", "$(touch pwned)"};
    for (const QString& n : names)
        QVERIFY(writeFile(dir + "/" + n, "x"));
    QVERIFY(QFile::link(dir + "/a b.bin", dir + "/link.bin"));
    const QString record = tmp.path() + "/argv.txt";
    const QString script = tmp.path() + "/fakepar2";
    QVERIFY(writeScript(script, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.toLocal8Bit() +
                                        "'; done\n"));

    ParInterface par;
    par.setProgram(script);
    QVERIFY(par.repairArchives({dir + "/movie.par2", dir + "/*"}, 0));
    QCOMPARE(par.executeCommand(), 0);

    const QStringList got = QString::fromLocal8Bit(readFile(record)).split('\n', Qt::SkipEmptyParts);
    // Index file first, then the folder's files by name; no folders, no links.
    const QStringList expected{"repair",
                               "-B" + dir,
                               "--",
                               dir + "/movie.par2",
                               dir + "/$(touch pwned)",
                               dir + "/-r9 x",
                               dir + "/a b.bin",
                               dir + "/z;rm -rf ~"};
    QCOMPARE(got, expected);
    QVERIFY(!QFile::exists(dir + "/pwned"));
    QCOMPARE(par.getArguments(), expected);
}

void TestParInterface::threadsWaitWithoutSpinning_data()
{
    QTest::addColumn<QByteArray>("ours");  // in the program's environment; empty: unset
    QTest::addColumn<QByteArray>("given");
    QTest::newRow("unset") << QByteArray() << QByteArray("passive");
    QTest::newRow("the user's own") << QByteArray("active") << QByteArray("active");
}

// par2's OpenMP threads wait passively unless the user chose otherwise.
void TestParInterface::threadsWaitWithoutSpinning()
{
    QFETCH(QByteArray, ours);
    QFETCH(QByteArray, given);
    const QByteArray before = qgetenv("OMP_WAIT_POLICY");
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // is needed to put back the right state.
    const bool wasSet = qEnvironmentVariableIsSet("OMP_WAIT_POLICY");
    // A failed QVERIFY or QCOMPARE returns from the function at once; the guard restores the
    // variable on that way out too, so later tests do not inherit this row's value.
    const auto restore = qScopeGuard([&] {
        if (wasSet)
            qputenv("OMP_WAIT_POLICY", before);
        else
            qunsetenv("OMP_WAIT_POLICY");
    });
    if (ours.isEmpty())
        qunsetenv("OMP_WAIT_POLICY");
    else
        qputenv("OMP_WAIT_POLICY", ours);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/set";
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + "/movie.par2", "x"));
    const QString record = tmp.path() + "/env.txt";
    const QString script = tmp.path() + "/fakepar2";
    // The form with a bare dash prints "unset" only if the variable is missing; an empty value
    // would be recorded as empty. No newline is written, so the file can be compared with the
    // expected value directly.
    QVERIFY(writeScript(script, "printf '%s' \"${OMP_WAIT_POLICY-unset}\" > '" + record.toLocal8Bit() + "'\n"));

    ParInterface par;
    par.setProgram(script);
    QVERIFY(par.repairArchives({dir + "/movie.par2", dir + "/*"}, 0));
    QCOMPARE(par.executeCommand(), 0);
    QCOMPARE(readFile(record), given);
}

void TestParInterface::exitStatusMapping_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<quint64>("missing");
    QTest::newRow("clean") << QByteArray("echo 'Repair complete.'\nexit 0\n") << 0 << quint64(0);
    // After both levels of escaping the program prints a percent sign and a carriage return after
    // each figure, so the sentence with the count shares its newline-ended line with two progress
    // pieces and must be split from them.
    QTest::newRow("needs blocks, cr separated")
            << QByteArray("printf 'Loading: 10.0%%\\rLoading: 20.0%%\\rYou need 12 more recovery "
                          "blocks to be able to repair.\\n'\nexit 2\n")
            << 2 << quint64(12);
    // The sentence is the last output and has no line end, so the count is found only if the
    // remaining text is still read when the program ends.
    QTest::newRow("needs blocks, no final newline")
            << QByteArray("printf 'You need 7 more recovery blocks'\nexit 2\n") << 2 << quint64(7);
    QTest::newRow("repair failed") << QByteArray("exit 5\n") << 5 << quint64(0);
    QTest::newRow("out of memory") << QByteArray("exit 8\n") << 8 << quint64(0);
    // The shell kills itself with SIGSEGV, so there is no exit code to pass on; the caller is to
    // see 7 instead.
    QTest::newRow("killed by a signal") << QByteArray("kill -SEGV $$\n") << 7 << quint64(0);
}

void TestParInterface::exitStatusMapping()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(quint64, missing);
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/x.par2", "x"));
    const QString script = tmp.path() + "/fakepar2";
    QVERIFY(writeScript(script, body));
    ParInterface par;
    par.setProgram(script);
    QVERIFY(par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0));
    QCOMPARE(par.executeCommand(), status);
    QCOMPARE(par.getMissingBlocks(), missing);
}

void TestParInterface::stopFlagEndsStubbornProgram()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/x.par2", "x"));
    const QString script = tmp.path() + "/fakepar2";
    // Ignores the polite request, so only the kill after the bound ends it.
    QVERIFY(writeScript(script, "trap '' TERM\necho Loading\nwhile :; do sleep 0.05; done\n"));
    ParInterface par;
    par.setProgram(script);
    par.setTerminateGraceMs(300);
    std::atomic<bool> stop{false};
    par.setStopFlag(&stop);
    QStringList progress;
    connect(&par, &ParInterface::signalProgress, [&](const QString& t) { progress << t; });
    QVERIFY(par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0));
    // Started only after the last check that could return early: leaving the function with a
    // thread not yet joined would end the whole test program.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop = true;
    });
    QElapsedTimer timer;
    timer.start();
    const int status = par.executeCommand();
    // Joined before the first comparison for the same reason, and because the thread writes to a
    // local variable.
    setter.join();
    QCOMPARE(status, int(ParInterface::StatusCancelled));
    // The flag rises after about 400 ms and the kill follows 300 ms later, so some 700 ms are
    // expected. The script never ends by itself; the wide upper bound only allows for a slow
    // machine.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(timer.elapsed() >= 400);
    QCOMPARE(progress, QStringList{"Loading"});
}

// A program killed while par2 runs takes par2 with it: a repair left running
// would rewrite the files the restarted program works on.
void TestParInterface::programEndsWithAKilledParent()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/x.par2", "x"));
    const QString script = tmp.path() + "/fakepar2";
    const QString pidFile = tmp.path() + "/pid";
    // The process number is written under another name and then moved into place. A rename within
    // a folder is atomic, so once the file exists it holds the whole number.
    QVERIFY(writeScript(script, "echo $$ > '" + pidFile.toLocal8Bit() + ".new'\nmv '" +
                                        pidFile.toLocal8Bit() + ".new' '" + pidFile.toLocal8Bit() +
                                        "'\nwhile :; do sleep 0.05; done\n"));
    QVERIFY(diesByKill([&] {
        std::thread killer([&] {
            for (int i = 0; i < 1000 && !QFile::exists(pidFile); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::raise(SIGKILL);
        });
        ParInterface par;
        par.setProgram(script);
        if (par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0))
            par.executeCommand();
        killer.join();
    }));
    QFile file(pidFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    // toInt() gives 0 for text that is no number, and that would make the check below look at the
    // wrong path and pass.
    QVERIFY(pid > 0);
    // Gone, or a zombie left to init to reap.
    const auto alive = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The line reads like "4711 (fakepar2) S 1 ...". The name in parentheses may itself hold
        // blanks or parentheses, so the state letter is found two characters after the last
        // closing one. An empty read, when the process went after the open, counts as gone.
        const int close = line.lastIndexOf(')');
        return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
    };
    QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
}

void TestParInterface::cancelBeforeRunReportsCancelled()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/x.par2", "x"));
    const QString marker = tmp.path() + "/ran";
    const QString script = tmp.path() + "/fakepar2";
    QVERIFY(writeScript(script, "touch '" + marker.toLocal8Bit() + "'\n"));
    ParInterface par;
    par.setProgram(script);
    QVERIFY(par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0));
    par.cancel();
    QCOMPARE(par.executeCommand(), int(ParInterface::StatusCancelled));
    QVERIFY(!QFile::exists(marker));
    // The next job is not cancelled by the earlier request.
    QVERIFY(par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0));
    QCOMPARE(par.executeCommand(), 0);
    QVERIFY(QFile::exists(marker));
}

void TestParInterface::progressThinnedPerPhase()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/x.par2", "x"));
    const QString script = tmp.path() + "/fakepar2";
    // Two phases of 1000 redraws each, written at once, then a closing line.
    QVERIFY(writeScript(script,
                        "i=0; while [ $i -lt 1000 ]; do printf 'Loading: %d.%d%%\\r' $((i/10)) $((i%10)); "
                        "i=$((i+1)); done\n"
                        "i=0; while [ $i -lt 1000 ]; do printf 'Repairing: %d.%d%%\\r' $((i/10)) $((i%10)); "
                        "i=$((i+1)); done\n"
                        "echo 'Repair complete.'\n"));
    ParInterface par;
    par.setProgram(script);
    QStringList progress;
    connect(&par, &ParInterface::signalProgress, [&](const QString& t) { progress << t; });
    QVERIFY(par.repairArchives({tmp.path() + "/x.par2", tmp.path() + "/*"}, 0));
    QCOMPARE(par.executeCommand(), 0);
    // Fewer than 100 of the 2001 pieces may be passed on, yet the first of each phase and the
    // closing line must be among them. "Repairing: 0.0%" comes right behind "Loading: 99.9%", so
    // thinning by time alone could lose it.
    QVERIFY2(progress.size() < 100, qPrintable(QString::number(progress.size())));
    QVERIFY(progress.contains("Loading: 0.0%"));
    QVERIFY(progress.contains("Repairing: 0.0%"));
    QCOMPARE(progress.last(), QString("Repair complete."));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestParInterface)
#include "tst_parinterface.moc"
