/*
 * Tests the logger from the statement macros down to the file on disk: format, filter, quoting,
 * lines written together, full disks and threads. The logger is one object for the whole process,
 * so the recorder attached in initTestCase serves every test, and init only empties it and resets
 * the level. Qt Test runs the slots in the order they are declared, so the tests that attach more
 * destinations stand at the end. Several tests cut a line by column: six characters of level and
 * blank, 23 of time stamp, then a blank at 29 and the text from 30.
 */
#include <QtTest>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include "QsLog/FileDestination.h"
#include "QsLog/LogStatements.h"
#include "QsLog/QsLog.h"
#include "SmallFileSystem.h"

using namespace QsLogging;

namespace {

// Records lines; several recorders may share one journal to show order.
class Recorder : public Destination
{
public:
    // The journal may be null and is not owned: whoever passes it has to keep it alive, or reset
    // the pointer, for as long as lines may arrive.
    Recorder(const QString& name, QStringList* journal) : name(name), journal(journal) {}
    void output(const QString& message) override
    {
        // The recorder takes no lock, so it relies on the logger handing over lines from several
        // threads one at a time. In the journal, line "x" of recorder A reads "A:x".
        lines.append(message);
        if (journal)
            journal->append(name + QLatin1Char(':') + message);
    }
    QString name;
    QStringList* journal;
    QStringList lines;
};

// Counts how often a streamed operand is really evaluated, which shows whether a filtered
// statement skips its operands.
int g_evaluations = 0;
QString countedItem()
{
    ++g_evaluations;
    return QStringLiteral("item");
}

// A pattern, not a time: date, T and time with exactly three digits of milliseconds, 23 characters
// in all.
const QString kTime = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

}  // namespace

class TestQsLog : public QObject
{
    Q_OBJECT
private:
    // Handed to the logger in initTestCase; this pointer is kept to read the lines back and is not
    // deleted here.
    Recorder* capture = nullptr;

    // Each level has its own macro, so a level known only at run time needs this switch.
    void logAt(int level, const QString& text)
    {
        switch (level) {
        case TraceLevel:
            QLOG_TRACE() << text;
            break;
        case DebugLevel:
            QLOG_DEBUG() << text;
            break;
        case InfoLevel:
            QLOG_INFO() << text;
            break;
        case WarnLevel:
            QLOG_WARN() << text;
            break;
        case ErrorLevel:
            QLOG_ERROR() << text;
            break;
        case FatalLevel:
            QLOG_FATAL() << text;
            break;
        default:
            // QFAIL records the failure and returns from logAt only; the test that called it goes
            // on.
            QFAIL("bad level in test");
        }
    }

private slots:
    void initTestCase()
    {
        // Checks the logger's state at start, so it has to come before anything sets a level or
        // attaches a destination. Qt Test calls this slot ahead of the first init().
        QCOMPARE(Logger::getInstance().level(), int(InfoLevel));
        QCOMPARE(Logger::getInstance().destinationCount(), 0);
        capture = new Recorder(QStringLiteral("capture"), nullptr);
        Logger::getInstance().attachDestination(capture);
        QCOMPARE(Logger::getInstance().destinationCount(), 1);
    }

    void init()
    {
        capture->lines.clear();
        // Undoes the level a former test left behind, such as those set by filtering or the
        // OffLevel after the thread test.
        Logger::getInstance().setLevel(InfoLevel);
    }

    void formatLine_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("expected");
        // Level names are padded on the left to five characters, so "INFO" and "WARN" get a blank
        // in front and the time starts at the same column in every row.
        const QString rest = QStringLiteral(" 2013-01-31T18:05:09.042 \"text\" ");
        QTest::newRow("trace") << 0 << (QStringLiteral("TRACE") + rest);
        QTest::newRow("debug") << 1 << (QStringLiteral("DEBUG") + rest);
        QTest::newRow("info") << 2 << (QStringLiteral(" INFO") + rest);
        QTest::newRow("warn") << 3 << (QStringLiteral(" WARN") + rest);
        QTest::newRow("error") << 4 << (QStringLiteral("ERROR") + rest);
        QTest::newRow("fatal") << 5 << (QStringLiteral("FATAL") + rest);
    }
    void formatLine()
    {
        QFETCH(int, level);
        QFETCH(QString, expected);
        // The 42 milliseconds have to come out as ".042", with the leading zero.
        const QDateTime when(QDate(2013, 1, 31), QTime(18, 5, 9, 42));
        QCOMPARE(LogLine::formatLine(level, when, QStringLiteral("\"text\" ")), expected);
    }

    void statementWritesQDebugText()
    {
        QLOG_INFO() << QStringLiteral("Téléchargement fini");
        QCOMPARE(capture->lines.size(), 1);
        // QDebug puts a QString in quotes and leaves the accents alone. The blank before the end
        // of the pattern is the one that follows each streamed item.
        const QRegularExpression re(QStringLiteral("^ INFO ") + kTime +
                                    QStringLiteral(" \"Téléchargement fini\" $"));
        QVERIFY2(re.match(capture->lines.at(0)).hasMatch(), qPrintable(capture->lines.at(0)));

        // C strings and numbers go without quotes, one blank after each item.
        QLOG_WARN() << "count" << 42 << QStringLiteral("x");
        QCOMPARE(capture->lines.size(), 2);
        QVERIFY2(capture->lines.at(1).startsWith(QStringLiteral(" WARN ")), qPrintable(capture->lines.at(1)));
        QVERIFY2(capture->lines.at(1).endsWith(QStringLiteral(" count 42 \"x\" ")),
                 qPrintable(capture->lines.at(1)));
    }

    // Statements written together read as the same statements one by one
    // would, in order, with one time stamp; a filtered level writes none.
    void statementsTogether()
    {
        // The three texts cover a plain one, one with a quote to be escaped and an empty one,
        // which still has to give a line.
        const QStringList texts{QStringLiteral("NZB a removed"), QStringLiteral("quote \" and é"), QString()};
        for (const QString& text : texts)
            QLOG_INFO() << text;
        const QStringList single = capture->lines;
        capture->lines.clear();
        writeStatements(InfoLevel, texts);
        QCOMPARE(capture->lines.size(), texts.size());
        // Skips the five characters of the level and its blank and takes the 23 of the time stamp.
        const QString stamp = capture->lines.first().mid(6, 23);
        for (int i = 0; i < texts.size(); ++i) {
            QCOMPARE(capture->lines.at(i).mid(6, 23), stamp);
            // The single statements were written at other times, so the stamp is left out and only
            // the level and the rest from column 29 are compared.
            QCOMPARE(capture->lines.at(i).left(6) + capture->lines.at(i).mid(29),
                     single.at(i).left(6) + single.at(i).mid(29));
        }

        capture->lines.clear();
        // Debug is below the Info level that init() has set, so nothing may arrive.
        writeStatements(DebugLevel, texts);
        QVERIFY(capture->lines.isEmpty());
    }

    // Each text of statements written together reads exactly as the
    // statement streaming it: plain ASCII at its edges and everything that
    // needs an escape.
    void statementsQuoteAsStreamed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("NZB x removed from download list");
        QTest::newRow("empty") << QString();
        QTest::newRow("ASCII edges") << QStringLiteral(" ~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}");
        QTest::newRow("quote") << QStringLiteral("a \"b\"");
        QTest::newRow("backslash") << QStringLiteral("C:\\x\\");
        QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc\r");
        QTest::newRow("control") << (QStringLiteral("a") + QChar(0x1f) + QChar(0x7f) + QChar(0x01) + "b");
        // The control character is followed by hex digits, which could be read as part of a hex
        // escape; the output has to keep them apart as streaming does.
        QTest::newRow("escape before a hex digit") << (QString(QChar(0x7f)) + QStringLiteral("1f"));
        QTest::newRow("accents") << QStringLiteral("Téléchargement été");
        // The film character takes two QChars, so the cuts made in the test also fall between the
        // halves of its surrogate pair.
        QTest::newRow("outside the BMP") << QString::fromUtf8("film \xF0\x9F\x8E\xAC end");
        // Half a surrogate pair is no valid UTF-16, yet it must come out just as streaming writes
        // it.
        QTest::newRow("lone surrogate") << (QStringLiteral("x") + QChar(0xD800) + "y");
        QTest::newRow("non-printable") << (QStringLiteral("x") + QChar(0x200B) + QChar(0xFFFF) + "y");
    }
    void statementsQuoteAsStreamed()
    {
        QFETCH(QString, text);
        QLOG_INFO() << text;
        QCOMPARE(capture->lines.size(), 1);
        // takeFirst also empties the recorder, so the next count starts from zero.
        const QString single = capture->lines.takeFirst();
        writeStatements(InfoLevel, {text, text});
        QCOMPARE(capture->lines.size(), 2);
        for (const QString& line : capture->lines)
            QCOMPARE(line.mid(29), single.mid(29));
        capture->lines.clear();
        // The text cut anywhere into before, middle and after reads the same.
        for (int from = 0; from <= text.size(); ++from) {
            // Every pair with from <= to is tried, empty parts included: a text of one character
            // gives the three cuts 0-0, 0-1 and 1-1.
            for (int to = from; to <= text.size(); ++to) {
                // One line is written for each middle, with the same text before and after it. For
                // "abc" cut at 1 and 2, the lines hold "abc" and, for the empty middle, "ac".
                writeStatements(InfoLevel, text.left(from), {text.mid(from, to - from), QString()},
                                text.mid(to));
                QCOMPARE(capture->lines.size(), 2);
                QCOMPARE(capture->lines.at(0).mid(29), single.mid(29));
                QLOG_INFO() << (text.left(from) + text.mid(to));
                // The statement just streamed is the third line. Taking it off gives the model for
                // the second one.
                const QString withoutMiddle = capture->lines.takeLast();
                QCOMPARE(capture->lines.at(1).mid(29), withoutMiddle.mid(29));
                capture->lines.clear();
            }
        }
    }

    // Lines written together reach the log file as the same lines written
    // one by one would, in order, whatever they hold.
    void fileTakesLinesTogetherAsOneByOne()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty line, accents, a quote, percent signs and a line of 70000 characters: none of
        // them may be lost, cut or replaced.
        const QStringList lines{QStringLiteral("INFO  first"), QString(), QStringLiteral("été \" 100% %1"),
                                QString(70000, QLatin1Char('x')), QStringLiteral("last")};
        {
            // The block closes both destinations before the two files are compared.
            FileDestination together(dir.filePath(QStringLiteral("together.log")));
            FileDestination oneByOne(dir.filePath(QStringLiteral("one.log")));
            QVERIFY(together.isOpen() && oneByOne.isOpen());
            together.outputLines(lines);
            for (const QString& line : lines)
                oneByOne.output(line);
            // Written when it returns, not at close.
            QFile written(dir.filePath(QStringLiteral("together.log")));
            QVERIFY(written.open(QIODevice::ReadOnly));
            // Joining puts a line feed only between the lines, so one more is added for the last.
            // The empty text becomes an empty line.
            QCOMPARE(written.readAll(), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        }
        QFile together(dir.filePath(QStringLiteral("together.log")));
        QFile oneByOne(dir.filePath(QStringLiteral("one.log")));
        QVERIFY(together.open(QIODevice::ReadOnly) && oneByOne.open(QIODevice::ReadOnly));
        QCOMPARE(together.readAll(), oneByOne.readAll());
    }

    void percentPlaceholderKept()
    {
        // A formatter that passed the text through QString::arg would replace the placeholders. As
        // a C string, the text comes out without quotes.
        QLOG_ERROR() << "50%1 done %2 %3";
        QCOMPARE(capture->lines.size(), 1);
        QVERIFY2(capture->lines.at(0).endsWith(QStringLiteral(" 50%1 done %2 %3 ")),
                 qPrintable(capture->lines.at(0)));
        QVERIFY(capture->lines.at(0).startsWith(QStringLiteral("ERROR ")));
    }

    void filtering_data()
    {
        QTest::addColumn<int>("loggerLevel");
        QTest::addColumn<int>("statementLevel");
        QTest::addColumn<bool>("written");
        // Seven logger levels by six statement levels make 42 rows, of which 21 are written.
        // Logger level 6 lies above every statement and silences them all.
        for (int logger = 0; logger <= 6; ++logger)
            for (int statement = 0; statement <= 5; ++statement)
                QTest::addRow("logger%d-statement%d", logger, statement)
                        << logger << statement << (statement >= logger);
    }
    void filtering()
    {
        QFETCH(int, loggerLevel);
        QFETCH(int, statementLevel);
        QFETCH(bool, written);
        Logger::getInstance().setLevel(loggerLevel);
        g_evaluations = 0;
        switch (statementLevel) {
        case 0:
            QLOG_TRACE() << countedItem();
            break;
        case 1:
            QLOG_DEBUG() << countedItem();
            break;
        case 2:
            QLOG_INFO() << countedItem();
            break;
        case 3:
            QLOG_WARN() << countedItem();
            break;
        case 4:
            QLOG_ERROR() << countedItem();
            break;
        case 5:
            QLOG_FATAL() << countedItem();
            break;
        }
        QCOMPARE(capture->lines.size(), written ? 1 : 0);
        // A filtered statement must not even evaluate its operands, so a costly expression in one
        // costs nothing.
        QCOMPARE(g_evaluations, written ? 1 : 0);
        // The level name is padded here as in the line itself: "INFO" becomes " INFO".
        if (written)
            QVERIFY(capture->lines.at(0).startsWith(LogLine::levelName(statementLevel).rightJustified(5)));
    }

    void statementInUnbracedIfElse()
    {
        // The macro must not steal an else that follows it.
        bool elseTaken = false;
        const bool condition = false;
        // If the macro ended in an open if, the else below would belong to it. With a false
        // condition neither branch would then run, and elseTaken would stay false.
        if (condition)
            QLOG_INFO() << "never";
        else
            elseTaken = true;
        QVERIFY(elseTaken);
        QCOMPARE(capture->lines.size(), 0);
    }

    void fileDestination()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("run.log"));
        {
            // Prepares a file that already has content and that group and others may read (0644),
            // so the test can see both kept lines and narrowed rights.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            QVERIFY(old.write("line of an earlier run\n") > 0);
            old.close();
            QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        // A run started within the same second takes the same name: the
        // earlier run's lines stay, this run's follow.
        Destination* dest = createFileDestination(path);
        dest->output(QStringLiteral("first line"));
        // Every line is on disk when output() returns.
        {
            // Read through a second handle while the destination is still open, so a line held
            // back in a buffer would be missing here.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("line of an earlier run\nfirst line\n"));
        }
        // Emptied by another hand: lines go on from the start,
        // not after a hole of zeros.
        QVERIFY(QFile::resize(path, 0));
        dest->output(QStringLiteral("second é"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The accent takes two bytes in UTF-8. The file holds nothing else, since the earlier
            // lines went with the resize.
            QCOMPARE(f.readAll(), QByteArray("second \xc3\xa9\n"));
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Opening has narrowed the existing file from 0644 to 0600. The mask leaves only the
        // permission bits of the mode.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        delete dest;

        // A fresh file is created owner-only as well.
        const QString fresh = dir.filePath(QStringLiteral("fresh.log"));
        // Creating the destination is enough to create the file, so it is deleted at once without
        // writing a line.
        delete createFileDestination(fresh);
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    void fileDestinationRefusesLinkAndBadPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("target.txt"));
        {
            // The block closes the file, so its seven bytes are on disk before the link to it is
            // opened.
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write("keep me") == 7);
        }
        const QString link = dir.filePath(QStringLiteral("link.log"));
        QVERIFY(QFile::link(target, link));
        FileDestination viaLink(link);
        QVERIFY(!viaLink.isOpen());
        // Writing to a destination that did not open must do nothing; the unchanged target below
        // shows that no byte came through the link.
        viaLink.output(QStringLiteral("nothing"));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep me"));

        // Missing folders are not created, so opening fails.
        FileDestination missing(dir.filePath(QStringLiteral("no/such/folder/x.log")));
        QVERIFY(!missing.isOpen());
        missing.output(QStringLiteral("nothing"));  // writes nothing, no crash
    }

    void fileDestinationGoesOnAfterFullDisk()
    {
        SmallFileSystem disk(256 * 1024);
        // Where the small file system cannot be mounted, the test is skipped with the reason and
        // does not fail.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString path = disk.filePath(QStringLiteral("run.log"));
        FileDestination dest(path);
        QVERIFY(dest.isOpen());
        dest.output(QStringLiteral("before"));
        QVERIFY(disk.fill());
        // A long spell of lines while the disk is full: those the file's
        // last page still takes stay, whole; the others are dropped, none
        // held back to land later, and the log goes on once there is room.
        const QByteArray line = "while full " + QByteArray(200, 'x');
        for (int i = 0; i < 400; ++i)
            dest.output(QString::fromLatin1(line));
        // Lines written together have to cope with the full disk as well as single ones.
        dest.outputLines({QString::fromLatin1(line), QString::fromLatin1(line)});
        QVERIFY(disk.grow(1024 * 1024));
        dest.output(QStringLiteral("after"));
        dest.outputLines({QStringLiteral("after 2"), QStringLiteral("after 3")});
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        // Five parts are the least possible: "before", the three lines written after the disk
        // grew, and the empty part that split() leaves behind the last line feed.
        QVERIFY(lines.size() >= 5);
        QCOMPARE(lines.takeFirst(), QByteArray("before"));
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.takeLast(), QByteArray("after 3"));
        QCOMPARE(lines.takeLast(), QByteArray("after 2"));
        QCOMPARE(lines.takeLast(), QByteArray("after"));
        // Far fewer than were sent: the full disk took the rest.
        QVERIFY2(lines.size() < 100, qPrintable(QString::number(lines.size())));
        // What remains was written on the full disk, and each line must be whole. With pages of
        // 4096 bytes, about 19 of them fit after "before".
        for (const QByteArray& kept : qAsConst(lines))
            QCOMPARE(kept, line);
    }

    void fileDestinationDropsTornLine()
    {
        SmallFileSystem disk(64 * 1024);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString path = disk.filePath(QStringLiteral("run.log"));
        FileDestination dest(path);
        QVERIFY(dest.isOpen());
        dest.output(QStringLiteral("first"));
        // The file's page has room for a few bytes more: a longer line is
        // cut by the disk and must not stay as a fragment.
        QVERIFY(disk.fill());
        // Longer than the room left in the page, so only its beginning can reach the file.
        dest.output(QString(8192, QLatin1Char('y')));
        QVERIFY(disk.grow(1024 * 1024));
        dest.output(QStringLiteral("next"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // No "y" remains, and "next" starts on a line of its own instead of following a fragment.
        QCOMPARE(f.readAll(), QByteArray("first\nnext\n"));
    }

    void linesFromThreadsNeverInterleave()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        // The destination stays attached after this test and would get the lines of later ones.
        Logger::getInstance().attachDestination(createFileDestination(path));
        const int threads = 4;
        const int perThread = 300;
        QList<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value, because the loop variable changes while the
            // threads run. Thread 2 writes its number, a counter and fifty times "c".
            workers.append(QThread::create([t]() {
                for (int i = 0; i < perThread; ++i)
                    QLOG_INFO() << t << i << QString(50, QLatin1Char('a' + t));
            }));
            workers.last()->start();
        }
        for (QThread* w : workers) {
            // The limit of a minute turns a deadlock in the logger into a failed test.
            QVERIFY(w->wait(60000));
            delete w;
        }
        Logger::getInstance().setLevel(OffLevel);  // later tests must not write here
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * perThread);
        // The letter is captured once and has to repeat 49 times, so a line with letters of two
        // threads does not match.
        const QRegularExpression re(QStringLiteral("^ INFO ") + kTime +
                                    QStringLiteral(" (\\d) \\d+ \"([a-d])\\2{49}\" $"));
        QSet<QString> seen;
        for (const QString& line : lines) {
            const auto m = re.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // Ties the letter to the number: "c" minus "a" is 2, which must be the thread named in
            // the same line.
            QCOMPARE(m.captured(2).at(0).unicode() - 'a', m.captured(1).toInt());
            // From column 30 the line holds thread, counter and letters, a text that occurs once
            // only. 1200 different ones show that no line was lost or doubled.
            seen.insert(line.mid(30));
        }
        QCOMPARE(seen.size(), threads * perThread);
        QCOMPARE(capture->lines.size(), threads * perThread);
    }

    // Attaches for good, so it runs last.
    void twoDestinationsInAttachOrder()
    {
        QStringList journal;
        // The journal is local to this test, so the pointer is taken back below before the list
        // goes out of scope.
        capture->journal = &journal;
        auto* first = new Recorder(QStringLiteral("A"), &journal);
        auto* second = new Recorder(QStringLiteral("B"), &journal);
        // Compared with the count before, since earlier tests may have left destinations attached.
        const int before = Logger::getInstance().destinationCount();
        Logger::getInstance().attachDestination(first);
        Logger::getInstance().attachDestination(second);
        QCOMPARE(Logger::getInstance().destinationCount(), before + 2);
        logAt(InfoLevel, QStringLiteral("one"));
        logAt(ErrorLevel, QStringLiteral("two"));
        capture->journal = nullptr;
        // Two statements, each reaching three recorders that share the journal.
        QCOMPARE(journal.size(), 6);
        const QStringList order = {QStringLiteral("capture"), QStringLiteral("A"), QStringLiteral("B")};
        // The first three entries belong to "one", the rest to "two", each time in attach order.
        // Entry 4, for example, is recorder A (4 % 3 = 1) with "two".
        for (int i = 0; i < 6; ++i) {
            QVERIFY(journal.at(i).startsWith(order.at(i % 3) + QLatin1Char(':')));
            QVERIFY(journal.at(i).endsWith(i < 3 ? QStringLiteral("\"one\" ") : QStringLiteral("\"two\" ")));
        }
        QCOMPARE(first->lines, second->lines);
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestQsLog)
#include "tst_qslog.moc"
