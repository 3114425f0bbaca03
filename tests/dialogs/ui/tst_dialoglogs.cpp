#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "HeldRead.h"
#include "ProgramFolder.h"
#include "QsLog/QsLog.h"
#include "QsLog/QsLogDest.h"
#include "Screenshot.h"
#include "TestFiles.h"
#include "dialogs/ui/DialogLogs.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

struct Box
{
    MessageBoxSeam::Kind kind;
    QString title;
    QString text;
};

// A message as the logger streams it: a lone text is quoted, every item
// followed by a space.
QString streamed(const QString& text)
{
    QString buffer;
    QDebug(&buffer) << text;
    return buffer;
}

// A log file written through the logger's own file destination.
void writeLog(const QString& path, const QList<QPair<int, QString>>& lines)
{
    std::unique_ptr<QsLogging::Destination> file(QsLogging::createFileDestination(path));
    QDateTime when(QDate(2013, 12, 24), QTime(10, 30, 5, 7));
    for (const auto& l : lines) {
        file->output(QsLogging::LogLine::formatLine(l.first, when, l.second));
        when = when.addSecs(1);
    }
}

}  // namespace

class TestDialogLogs : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<AppConfiguration> store;
    QList<Box> boxes;
    bool answer = true;
    int questions = 0;
    QString logs;
    QString current;

    QComboBox* combo(DialogLogs& d) { return d.findChild<QComboBox*>(QStringLiteral("comboBoxLogName")); }
    QTableWidget* table(DialogLogs& d)
    {
        return d.findChild<QTableWidget*>(QStringLiteral("tableWidgetLogs"));
    }
    QLineEdit* refresh(DialogLogs& d)
    {
        return d.findChild<QLineEdit*>(QStringLiteral("lineEditRefreshTimeSecs"));
    }

    // The shown file is read on a thread of its own and the table filled in
    // steps: true once the look has ended.
    static bool settled(DialogLogs& d)
    {
        return QTest::qWaitFor([&d]() { return !d.isLoading(); }, 20000);
    }

    void select(DialogLogs& d, const QString& name)
    {
        const int i = combo(d)->findData(name);
        QVERIFY(i >= 0);
        combo(d)->setCurrentIndex(i);
        QVERIFY(settled(d));
    }

    // Runs the window's events until the table holds rows rows, the top
    // one filled: one step of the fill at a time.
    bool topFilled(DialogLogs& d, int rows)
    {
        QElapsedTimer clock;
        clock.start();
        while (!(table(d)->rowCount() == rows && table(d)->item(0, 1)) && clock.elapsed() < 20000)
            QCoreApplication::processEvents();
        return table(d)->rowCount() == rows && table(d)->item(0, 1);
    }

    // Every row as "time|message|r,g,b", top first; a row not filled yet
    // shows as "-".
    QStringList shown(DialogLogs& d)
    {
        QStringList rows;
        QTableWidget* t = table(d);
        for (int r = 0; r < t->rowCount(); ++r) {
            const QTableWidgetItem* time = t->item(r, 0);
            const QTableWidgetItem* message = t->item(r, 1);
            if (!time || !message) {
                rows << QStringLiteral("-");
                continue;
            }
            const QColor c = message->foreground().color();
            rows << QStringLiteral("%1|%2|%3,%4,%5")
                            .arg(time->text(), message->text())
                            .arg(c.red())
                            .arg(c.green())
                            .arg(c.blue());
            if (time->foreground().color() != c)
                rows.last() += QStringLiteral("|time coloured apart");
        }
        return rows;
    }

    // A log of count lines of every level in turn, from the second given,
    // and the rows the viewer shows of it (last line first).
    static QList<QPair<int, QString>> mixedLines(int count, int from, QStringList* rows)
    {
        QList<QPair<int, QString>> lines;
        QDateTime when(QDate(2013, 12, 24), QTime(10, 30, 5, 7));
        when = when.addSecs(from);
        const char* colours[] = {nullptr, nullptr, "0,0,0", "255,108,40", "255,40,25", nullptr};
        for (int i = 0; i < count; ++i) {
            const int level = (from + i) % 6;
            const QString text = QStringLiteral("line %1 of level %2").arg(from + i).arg(level);
            lines << qMakePair(level, streamed(text));
            if (colours[level])
                rows->prepend(QStringLiteral("%1|%2|%3")
                                      .arg(when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")), text,
                                           QLatin1String(colours[level])));
            when = when.addSecs(1);
        }
        return lines;
    }

    // writeLog with the lines' times going on from the second given; the
    // lines go after what the file holds.
    static void writeLogFrom(const QString& path, const QList<QPair<int, QString>>& lines, int from)
    {
        std::unique_ptr<QsLogging::Destination> file(QsLogging::createFileDestination(path));
        QDateTime when(QDate(2013, 12, 24), QTime(10, 30, 5, 7));
        when = when.addSecs(from);
        for (const auto& l : lines) {
            file->output(QsLogging::LogLine::formatLine(l.first, when, l.second));
            when = when.addSecs(1);
        }
    }

    void removeOthers()
    {
        for (const QString& name : QDir(logs).entryList(QDir::Files))
            if (name != current)
                QFile::remove(QDir(logs).filePath(name));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QVERIFY(dir.isValid());
        store = ProgramFolder::makeStore(dir.filePath(QStringLiteral("program")));
        store->loadConfiguration();
        // This run's log, written by the logger itself.
        QVERIFY(store->initLogs());
        logs = store->getLogsFolder();
        current = store->getCurrentLogFileName();
        QLOG_INFO() << QStringLiteral("Started");
        QVERIFY(QFileInfo::exists(QDir(logs).filePath(current)));
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes.append({kind, title, text});
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString&) {
            ++questions;
            return answer;
        });
    }

    void cleanup() { HeldRead::instance().release(); }

    void init()
    {
        boxes.clear();
        questions = 0;
        answer = true;
        removeOthers();
        store->setLogLevel(QsLogging::InfoLevel);
    }

    // Newest name first, shown as a date; this run's log is chosen even when
    // a newer-named file exists; a name of another form shows as it is.
    void listing()
    {
        writeLog(QDir(logs).filePath(QStringLiteral("2013.12.24-10.30.05.log")), {{2, streamed("old")}});
        writeLog(QDir(logs).filePath(QStringLiteral("2099.01.01-00.00.00.log")), {{2, streamed("future")}});
        writeLog(QDir(logs).filePath(QStringLiteral("notes.log")), {{2, streamed("n")}});
        TestFiles::writeFile(QDir(logs).filePath(QStringLiteral("other.txt")), "x");
        DialogLogs d(nullptr, store.get());
        QStringList names, shown;
        for (int i = 0; i < combo(d)->count(); ++i) {
            names << combo(d)->itemData(i).toString();
            shown << combo(d)->itemText(i);
        }
        QCOMPARE(names, (QStringList{QStringLiteral("notes.log"), QStringLiteral("2099.01.01-00.00.00.log"),
                                     current, QStringLiteral("2013.12.24-10.30.05.log")}));
        QCOMPARE(shown.value(0), QStringLiteral("notes.log"));
        QCOMPARE(shown.value(3), QStringLiteral("24-12-2013 10:30:05"));
        QCOMPARE(combo(d)->currentData().toString(), current);
        QCOMPARE(d.getCurrentFile(), QDir(logs).filePath(current));
        QVERIFY(d.isFollowing());
        QVERIFY(boxes.isEmpty());
    }

    // The file's kept lines with the last on top, coloured by level; trace,
    // debug and fatal lines are left out.
    void rowsAndColours()
    {
        const QString name = QStringLiteral("2013.12.24-10.30.05.log");
        writeLog(QDir(logs).filePath(name),
                 {{0, streamed("trace")},
                  {1, streamed("debug")},
                  {2, streamed("info line")},
                  {3, streamed("warn line")},
                  {4, QStringLiteral("Failed to send Mail Notification : ") + streamed("535 refused")},
                  {5, streamed("fatal")}});
        DialogLogs d(nullptr, store.get());
        select(d, name);
        QTableWidget* t = table(d);
        QCOMPARE(t->rowCount(), 3);
        const QColor red(255, 40, 25), orange(255, 108, 40), black(0, 0, 0);
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("Failed to send Mail Notification : \"535 refused\""));
        QCOMPARE(t->item(0, 0)->text(), QStringLiteral("2013-12-24 10:30:09.007"));
        QCOMPARE(t->item(0, 0)->foreground().color(), red);
        QCOMPARE(t->item(0, 1)->foreground().color(), red);
        QCOMPARE(t->item(1, 1)->text(), QStringLiteral("warn line"));
        QCOMPARE(t->item(1, 1)->foreground().color(), orange);
        QCOMPARE(t->item(2, 1)->text(), QStringLiteral("info line"));
        QCOMPARE(t->item(2, 1)->foreground().color(), black);
    }

    // Lines at the edge of the layout: 30 characters hold no message at all.
    void lineLengths_data()
    {
        QTest::addColumn<QString>("message");  // what follows the 30-character prefix
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("shown");
        QTest::newRow("30 characters") << QString() << false << QString();
        QTest::newRow("31 characters") << QStringLiteral("X") << true << QStringLiteral("X");
        QTest::newRow("32 characters") << QStringLiteral("X ") << true << QStringLiteral("X");
        QTest::newRow("33 characters: empty text") << QStringLiteral("\"\" ") << true << QString();
        QTest::newRow("quoted text") << QStringLiteral("\"a b\" ") << true << QStringLiteral("a b");
        QTest::newRow("text, then a quoted item")
                << QStringLiteral("Saved \"/tmp/x\" ") << true << QStringLiteral("Saved \"/tmp/x\"");
    }

    void lineLengths()
    {
        QFETCH(QString, message);
        QFETCH(bool, kept);
        QFETCH(QString, shown);
        const QString name = QStringLiteral("2013.12.24-10.30.05.log");
        const QString line =
                QsLogging::LogLine::formatLine(2, QDateTime(QDate(2013, 12, 24), QTime(10, 30, 5)), message);
        QCOMPARE(line.size(), 30 + message.size());
        TestFiles::writeFile(QDir(logs).filePath(name), line.toUtf8() + "\n");
        DialogLogs d(nullptr, store.get());
        select(d, name);
        QCOMPARE(table(d)->rowCount(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(table(d)->item(0, 1)->text(), shown);
    }

    // The running process's log is never deleted; the others go on request.
    void deleting()
    {
        const QString old = QStringLiteral("2013.12.24-10.30.05.log");
        const QString older = QStringLiteral("2012.01.02-03.04.05.log");
        writeLog(QDir(logs).filePath(old), {{2, streamed("old")}});
        writeLog(QDir(logs).filePath(older), {{2, streamed("older")}});
        DialogLogs d(nullptr, store.get());
        auto* deleteOne = d.findChild<QPushButton*>(QStringLiteral("pushButtonDeleteLog"));
        auto* deleteAll = d.findChild<QPushButton*>(QStringLiteral("pushButtonDeleteAllLogs"));
        QVERIFY(deleteOne->isEnabled() && deleteAll->isEnabled());

        deleteOne->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Cannot delete current log file"));
        QCOMPARE(questions, 0);
        QVERIFY(QFileInfo::exists(QDir(logs).filePath(current)));

        select(d, old);
        answer = false;
        deleteOne->click();
        QCOMPARE(questions, 1);
        QVERIFY(QFileInfo::exists(QDir(logs).filePath(old)));
        answer = true;
        deleteOne->click();
        QVERIFY(!QFileInfo::exists(QDir(logs).filePath(old)));
        QCOMPARE(combo(d)->count(), 2);
        QCOMPARE(combo(d)->currentData().toString(), current);

        deleteAll->click();
        QCOMPARE(questions, 3);
        QCOMPARE(QDir(logs).entryList(QDir::Files), QStringList{current});
        QCOMPARE(combo(d)->count(), 1);
        // With one entry left there is nothing to ask.
        deleteAll->click();
        QCOMPARE(questions, 3);
        QVERIFY(QFileInfo::exists(QDir(logs).filePath(current)));
    }

    // New lines of the running log come on top at the next tick; a switch to
    // a file of the same size loads it.
    void followingAndSwitching()
    {
        DialogLogs d(nullptr, store.get());
        QLOG_WARN() << QStringLiteral("late warning");
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("late warning"));
        QCOMPARE(table(d)->item(0, 1)->foreground().color(), QColor(255, 108, 40));

        const QString a = QStringLiteral("2013.12.24-10.30.05.log");
        const QString b = QStringLiteral("2013.12.25-10.30.05.log");
        writeLog(QDir(logs).filePath(a), {{2, streamed("aaaa")}});
        writeLog(QDir(logs).filePath(b), {{4, streamed("bbbb")}});
        QCOMPARE(QFileInfo(QDir(logs).filePath(a)).size(), QFileInfo(QDir(logs).filePath(b)).size());
        d.listLogFiles();
        select(d, a);
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("aaaa"));
        select(d, b);
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("bbbb"));

        // The shown file disappears: the follow stops with a message.
        QFile::remove(QDir(logs).filePath(b));
        d.loadLogFile();
        QVERIFY(settled(d));
        QVERIFY(!d.isFollowing());
        QCOMPARE(boxes.last().text, QStringLiteral("Log file not found: %1").arg(QDir(logs).filePath(b)));
    }

    // Following a growing log reads only the lines added since the last
    // look (a line already shown is not read again), newest on top; a line
    // still being written waits for its end; a file that shrank or was
    // replaced is read again from the start.
    void followingReadsOnlyNewLines()
    {
        const QString name = QStringLiteral("2013.12.26-10.30.05.log");
        const QString path = QDir(logs).filePath(name);
        QFile::remove(path);
        writeLog(path, {{2, streamed("first")}, {3, streamed("second")}});
        DialogLogs d(nullptr, store.get());
        d.listLogFiles();
        select(d, name);
        QCOMPARE(table(d)->rowCount(), 2);
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("second"));

        // The first line changed in place (same length) and lines added:
        // only the added lines are read.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes.replace("first", "FIRST");
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        const QString added = QsLogging::LogLine::formatLine(4, QDateTime(QDate(2013, 12, 26), QTime(11, 0)),
                                                             streamed("third"));
        QVERIFY(file.open(QIODevice::Append));
        const QByteArray addedBytes = added.toUtf8() + "\n";
        // Half a line first: it waits for its end.
        file.write(addedBytes.left(addedBytes.size() / 2));
        file.flush();
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(table(d)->rowCount(), 2);
        file.write(addedBytes.mid(addedBytes.size() / 2));
        file.close();
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(table(d)->rowCount(), 3);
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("third"));
        QCOMPARE(table(d)->item(0, 1)->foreground().color(), QColor(255, 40, 25));
        QCOMPARE(table(d)->item(2, 1)->text(), QStringLiteral("first"));

        // Rotated: the log moved away and a new, longer one took its name;
        // it is read from its start.
        QFile::remove(path + ".1");
        QVERIFY(QFile::rename(path, path + ".1"));
        writeLog(path, {{2, streamed("rotated one, longer than any line before it")},
                        {2, streamed("rotated two, longer than any line before it")},
                        {3, streamed("rotated three, longer than any line before it")},
                        {2, streamed("rotated four, longer than any line before it")}});
        QVERIFY(QFileInfo(path).size() > QFileInfo(path + ".1").size());
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(table(d)->rowCount(), 4);
        QCOMPARE(table(d)->item(0, 1)->text(),
                 QStringLiteral("rotated four, longer than any line before it"));
        QCOMPARE(table(d)->item(3, 1)->text(), QStringLiteral("rotated one, longer than any line before it"));
        QFile::remove(path + ".1");

        // Shrunk: read again whole.
        QVERIFY(QFile::remove(path));
        writeLog(path, {{2, streamed("anew")}});
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(table(d)->rowCount(), 1);
        QCOMPARE(table(d)->item(0, 1)->text(), QStringLiteral("anew"));
    }

    void readDoesNotFreezeTheWindow_data()
    {
        QTest::addColumn<bool>("following");
        QTest::newRow("a file chosen") << false;
        QTest::newRow("lines added while following") << true;
    }
    // The log is read off the GUI thread: while its read waits (a disk busy
    // with a download's data) the window's timers go on, and then the table
    // shows the same lines, in the same order and colours.
    void readDoesNotFreezeTheWindow()
    {
        QFETCH(bool, following);
        const QString path = QDir(logs).filePath(QStringLiteral("2013.12.27-10.30.05.log"));
        QFile::remove(path);
        QStringList rows;
        writeLogFrom(path, mixedLines(300, 0, &rows), 0);
        DialogLogs d(nullptr, store.get());
        QVERIFY(settled(d));
        if (following) {
            select(d, QFileInfo(path).fileName());
            QCOMPARE(shown(d), rows);
            writeLogFrom(path, mixedLines(200, 300, &rows), 300);
        }
        HeldRead::instance().hold(QFile::encodeName(path));
        HeldReadTicks ticks(10);
        if (following)
            d.loadLogFile();
        else
            combo(d)->setCurrentIndex(combo(d)->findData(QFileInfo(path).fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(shown(d), rows, 20000);
        QVERIFY(HeldRead::instance().heldCount() > 0);
        QVERIFY(!HeldRead::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
    }

    // A huge log (a long run with verbose logging): only its last
    // tailBytes are read, whether the file is chosen so or grows past the
    // bound while followed, and whether the bound falls inside a line (left
    // out) or at a line's start. The rows are the file's last lines, newest
    // on top; lines added later go on top of them as before.
    void hugeLogShowsItsTail_data()
    {
        QTest::addColumn<bool>("following");
        QTest::addColumn<int>("lineBytes");
        QTest::newRow("chosen, bound inside a line") << false << 100;
        QTest::newRow("chosen, bound at a line's start") << false << 128;
        QTest::newRow("grown while followed") << true << 100;
    }

    void hugeLogShowsItsTail()
    {
        QFETCH(bool, following);
        QFETCH(int, lineBytes);
        const QString name = QStringLiteral("2013.12.30-10.30.05.log");
        const QString path = QDir(logs).filePath(name);
        QFile::remove(path);
        const auto removeLog = qScopeGuard([path]() { QFile::remove(path); });

        // Lines of one length, so the line the bound falls in is known; the
        // row of each line the viewer shows, empty for the others.
        const QDateTime start(QDate(2013, 12, 30), QTime(10, 30, 5, 7));
        const char* colours[] = {nullptr, nullptr, "0,0,0", "255,108,40", "255,40,25", nullptr};
        QStringList rowOf;
        auto lines = [&](int from, int to) {
            QByteArray bytes;
            for (int i = from; i < to; ++i) {
                const int level = i % 6;
                const QDateTime when = start.addSecs(i);
                QString text =
                        QStringLiteral("line %1 of level %2 ").arg(i, 7, 10, QLatin1Char('0')).arg(level);
                text += QString(lineBytes - 34 - text.size(), QLatin1Char('x'));
                const QByteArray line =
                        QsLogging::LogLine::formatLine(level, when, streamed(text)).toUtf8() + '\n';
                if (line.size() != lineBytes)
                    return QByteArray();
                bytes += line;
                rowOf << (colours[level]
                                  ? QStringLiteral("%1|%2|%3")
                                            .arg(when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                                                 text, QLatin1String(colours[level]))
                                  : QString());
            }
            return bytes;
        };
        auto append = [&path](const QByteArray& bytes) {
            QFile file(path);
            return !bytes.isEmpty() && file.open(QIODevice::Append) && file.write(bytes) == bytes.size() &&
                   file.flush();
        };
        // Rows shown of lines from..to-1: the last first.
        auto rowsOf = [&rowOf](int from, int to) {
            QStringList rows;
            for (int i = from; i < to; ++i) {
                if (!rowOf.at(i).isEmpty())
                    rows.prepend(rowOf.at(i));
            }
            return rows;
        };

        const int total = int(DialogLogs::tailBytes * 2 / lineBytes) + 7;
        const int before = following ? 40 : 0;  // lines there before it grows
        DialogLogs d(nullptr, store.get());
        QVERIFY(settled(d));
        if (following) {
            QVERIFY(append(lines(0, before)));
            d.listLogFiles();
            select(d, name);
            QCOMPARE(shown(d), rowsOf(0, before));
        }
        QVERIFY(append(lines(before, total)));
        const qint64 size = QFileInfo(path).size();
        QCOMPARE(size, qint64(total) * lineBytes);
        if (following) {
            d.loadLogFile();
            QVERIFY(settled(d));
        } else {
            d.listLogFiles();
            select(d, name);
        }
        const qint64 bound = size - DialogLogs::tailBytes;
        const int firstWhole = int((bound + lineBytes - 1) / lineBytes);
        QCOMPARE(bound % lineBytes == 0, lineBytes == 128);
        const QStringList tail = rowsOf(firstWhole, total);
        QVERIFY(tail.size() > 1000);
        QCOMPARE(shown(d), tail);

        // Followed on from there: only the lines added since.
        QVERIFY(append(lines(total, total + 6)));
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(shown(d), rowsOf(firstWhole, total + 6));
    }

    // A large log fills the table in steps, top first; a follow tick during
    // the fill looks again once it has ended; a switch during the fill
    // shows only the file switched to.
    void fillInSteps()
    {
        const QString first = QStringLiteral("2013.12.28-10.30.05.log");
        const QString second = QStringLiteral("2013.12.29-10.30.05.log");
        QFile::remove(QDir(logs).filePath(first));
        QFile::remove(QDir(logs).filePath(second));
        QStringList firstRows, secondRows;
        writeLogFrom(QDir(logs).filePath(first), mixedLines(3000, 0, &firstRows), 0);
        writeLogFrom(QDir(logs).filePath(second), mixedLines(2000, 7, &secondRows), 7);
        DialogLogs d(nullptr, store.get());
        QVERIFY(settled(d));
        d.setRowsPerStep(1);

        combo(d)->setCurrentIndex(combo(d)->findData(first));
        QVERIFY(topFilled(d, firstRows.size()));
        QVERIFY(d.isLoading());
        QVERIFY(shown(d).contains(QStringLiteral("-")));
        d.setRowsPerStep(0);
        writeLogFrom(QDir(logs).filePath(first), mixedLines(30, 3000, &firstRows), 3000);
        d.loadLogFile();
        QVERIFY(settled(d));
        QCOMPARE(shown(d), firstRows);

        // The first file again from its start, then the second before the
        // first's rows are all in.
        combo(d)->setCurrentIndex(combo(d)->findData(second));
        QVERIFY(settled(d));
        d.setRowsPerStep(1);
        combo(d)->setCurrentIndex(combo(d)->findData(first));
        QVERIFY(topFilled(d, firstRows.size()));
        QVERIFY(d.isLoading());
        d.setRowsPerStep(0);
        combo(d)->setCurrentIndex(combo(d)->findData(second));
        QVERIFY(settled(d));
        QCOMPARE(shown(d), secondRows);
    }

    void refreshValue_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QString>("shown");
        QTest::newRow("0 puts the value back") << "0" << 5000 << "5";
        QTest::newRow("blank puts the value back") << " " << 5000 << "5";
        QTest::newRow("3 seconds") << "3" << 3000 << "3";
    }

    void refreshValue()
    {
        QFETCH(QString, typed);
        QFETCH(int, interval);
        QFETCH(QString, shown);
        DialogLogs d(nullptr, store.get());
        refresh(d)->setText(typed);
        d.refreshTimeEditFinished();
        QCOMPARE(d.getInterval(), interval);
        QCOMPARE(refresh(d)->text().trimmed(), shown);
        QVERIFY(d.isFollowing());
    }

    // After Ok the viewer stops; the refresh field does nothing until it is
    // shown again.
    void okStopsUntilShownAgain()
    {
        DialogLogs d(nullptr, store.get());
        d.show();
        d.buttonOkClicked();
        QVERIFY(!d.isFollowing());
        refresh(d)->setText(QStringLiteral("7"));
        d.refreshTimeEditFinished();
        QCOMPARE(d.getInterval(), 5000);
        d.prepareShow();
        QVERIFY(d.isFollowing());
        refresh(d)->setText(QStringLiteral("7"));
        d.refreshTimeEditFinished();
        QCOMPARE(d.getInterval(), 7000);
    }

    // Logging off: the notice comes at the first show only.
    void loggingOffNotice()
    {
        store->setLogLevel(QsLogging::OffLevel);
        DialogLogs d(nullptr, store.get());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QVERIFY(boxes.at(0).text.startsWith(QLatin1String("Logs are not enabled.")));
        d.hide();
        d.prepareShow();
        d.show();
        QCOMPARE(boxes.size(), 1);
    }

    void missingFolder()
    {
        QTemporaryDir other;
        auto empty = ProgramFolder::makeStore(other.filePath(QStringLiteral("program")));
        DialogLogs d(nullptr, empty.get());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text, QStringLiteral("No log found in %1").arg(empty->getLogsFolder()));
        QCOMPARE(combo(d)->count(), 0);
        QVERIFY(!d.findChild<QPushButton*>(QStringLiteral("pushButtonDeleteLog"))->isEnabled());
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        const QString name = QStringLiteral("2013.12.24-10.30.05.log");
        writeLog(QDir(logs).filePath(name),
                 {{2, streamed("Gravelwick+ started")},
                  {2, QStringLiteral("Server news.example.org : ") + streamed("8 connections")},
                  {3, streamed("Segment 12 of Holiday.part01.rar is missing on news.example.org")},
                  {2, streamed("Holiday.nzb downloaded")},
                  {4, QStringLiteral("Failed to send Mail Notification : ") + streamed("535 5.7.8 refused")},
                  {2, streamed("PAR2 verification of Holiday.nzb: all files are complete")}});
        DialogLogs d(nullptr, store.get());
        select(d, name);
        Screenshot::showAndSave(d, QStringLiteral("dialog-logs.png"));
    }
};

QTEST_MAIN(TestDialogLogs)
#include "tst_dialoglogs.moc"
