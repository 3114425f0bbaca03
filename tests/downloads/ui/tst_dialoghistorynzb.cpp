// The NZB history window on real history files: the dates and the name
// filter, the entries and files tables, delete, export (a short write among
// them), the download of a selection handed to the window, and what a failed
// load leaves to export and download.
#include <QtTest>
#include <QtWidgets>

#include <atomic>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

#include "ConfigurationFileTaken.h"
#include "HeldMkdir.h"
#include "HeldRead.h"
#include "HeldSync.h"
#include "HeldUnlink.h"
#include "ShownBox.h"
#include "app/AppConfiguration.h"
#include "downloads/HistoryEntries.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "downloads/ui/DialogHistoryNzb.h"
#include "downloads/ui/PopupCalendar.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "ui_DialogHistoryNzb.h"
#include "uicommon/MessageBoxSeam.h"

using Box = ShownBox;

namespace {

// One file element of a generated NZB. Segments are numbered from 1, so a count of 5 gives numbers
// 1 to 5, and a count of 0 gives a file with an empty segments element.
struct FileSpec
{
    QString subject;
    int segments;
    // Kept as text because it is copied as it stands into the bytes attribute, so a test can write
    // sizes that a signed 64-bit number could not hold. At the default, a file of 5 segments has
    // 5000 bytes.
    QByteArray segmentBytes = "1000";
};

// An NZB whose files have the given subjects and segment sizes.
QByteArray nzbText(const QList<FileSpec>& files)
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    // Runs on across the files instead of restarting with each one, so no two segments of a
    // document share a message id: the three files of kSet get s1 to s5, s6 to s8 and s9.
    int id = 0;
    for (const FileSpec& f : files) {
        // The subjects hold double quotes, which would end the attribute early if they were not
        // escaped. An empty list never gets here and gives a well-formed NZB without files, which
        // downloadOfAnEmptyNzbRefused() uses.
        text += " <file poster=\"p@x\" date=\"1300000000\" subject=\"" + f.subject.toHtmlEscaped().toUtf8() +
                "\">\n  <groups><group>alt.binaries.test</group></groups>\n  <segments>\n";
        for (int i = 1; i <= f.segments; ++i)
            text += "   <segment bytes=\"" + f.segmentBytes + "\" number=\"" + QByteArray::number(i) +
                    "\">s" + QByteArray::number(++id) + "@example.invalid</segment>\n";
        text += "  </segments>\n </file>\n";
    }
    return text + "</nzb>\n";
}

// True only if every byte was taken and flushed. WriteOnly truncates, so an older file at path is
// replaced; the file is closed on return, which lets callers set its time or read it straight
// away.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

// Nine segments of 1000 bytes, 9000 bytes in all. The PAR2 file stands last here but comes first
// once the NZB has been read, so the tables and the written files follow the order at(2), at(0),
// at(1). Table row 1 is therefore at(0), the 5000-byte file that many tests uncheck.
const QList<FileSpec> kSet = {{"[1/3] \"show.part01.rar\" yEnc (1/5)", 5},
                              {"[2/3] \"show.part02.rar\" yEnc (1/3)", 3},
                              {"[3/3] \"show.par2\" yEnc (1/1)", 1}};

// The subjects of the NZB written at path, in order, or the reader's error.
QStringList writtenSubjects(const QString& path)
{
    QString error;
    std::unique_ptr<NzbFiles> written(NzbParser::parseFile(path, error));
    // The error comes back as a one-item list, so that a comparison with the expected subjects
    // fails and prints the reason, instead of a null pointer being used.
    if (!written)
        return {QStringLiteral("unreadable: ") + error};
    QStringList subjects;
    for (qint64 i = 0; i < written->getNbFiles(); ++i)
        subjects << written->getFile(quint64(i))->getSubject();
    return subjects;
}

}  // namespace

// Each test builds its history with addEntry(), opens a window on it and looks at the window's
// widgets. Message boxes, questions and the save chooser are replaced by handlers that record what
// was asked and reply from answer and saveAnswer, so a test sets the reply before the click that
// needs it. init() clears that state before each test, and cleanup() undoes the holds and hooks
// after it, even when the test stopped at a failed check.
class TestDialogHistoryNzb : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // This folder and cacheNzb are read from the configuration in initTestCase(), after the
    // program folder has been pointed at programDir. init() deletes both with all they hold, so
    // they must never be taken from a configuration loaded earlier.
    QString histo;
    QString cacheNzb;
    // The boxes shown since init(), in order. Tests check the size as well as the content, so an
    // unexpected extra box fails them too.
    QList<Box> boxes;
    QStringList questions;
    bool answer = true;
    // What the save chooser returns next. A blank text stands for a cancelled chooser; saveAsked
    // tells whether the chooser was opened at all.
    QString saveAnswer;
    int saveAsked = 0;
    // Not reset by init(), so the stamps keep rising over the whole run.
    int stampCounter = 0;

    // A real entry through the store, dated (by its modification time,
    // which the dialog is told to use) at the given local time.
    QString addEntry(const QString& title, const QDateTime& added, const QList<FileSpec>& files = kSet)
    {
        // The same source file is overwritten by each call.
        const QString nzb = programDir.filePath(QStringLiteral("in.nzb"));
        if (!writeFile(nzb, nzbText(files)))
            return QString();
        // Each entry gets its own clock time, 20 ms after the one before: the first at
        // 00:00:00.020, the second at 00:00:00.040. The real clock could give two quick saves the
        // same time, and the lookup below counts on the latest save being listed first.
        const QDateTime stampTime = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addMSecs(++stampCounter * 20);
        UtilsNzbCompressUncompress::setClock([stampTime] { return stampTime; });
        QString error;
        const bool saved = UtilsNzbCompressUncompress::saveNzbHistory(nzb, title, error);
        // Put back before the result is looked at, so that a failed save cannot leave the fixed
        // time in force for later code.
        UtilsNzbCompressUncompress::setClock(nullptr);
        if (!saved)
            return QString();
        const QString path = UtilsNzbCompressUncompress::listNzbHistory().first().absoluteFilePath();
        // Qt sets a file time only on an open file. ReadWrite keeps the content, where WriteOnly
        // alone would empty the entry. This comes after the save because writing the entry sets
        // the modification time itself.
        QFile entry(path);
        if (!entry.open(QIODevice::ReadWrite) || !entry.setFileTime(added, QFileDevice::FileModificationTime))
            return QString();
        // An empty path stands for a failure at any step, so callers check it with isEmpty()
        // before they go on.
        return path;
    }

    // The texts of one column, one for each row. A row whose cell has not been filled yet gives an
    // empty text instead of a crash, which lets longListFilledAcrossTurns() look at a half-filled
    // table.
    static QStringList column(QTableWidget* table, int col)
    {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r)
            out << (table->item(r, col) ? table->item(r, col)->text() : QString());
        return out;
    }

    // Sends a real mouse click. The item's rectangle is in viewport coordinates, so the click goes
    // to the viewport, not to the table. The row must be filled already, and callers show the
    // window first so that the rows are laid out. The other tests select a row and call
    // historyNzbClicked() themselves.
    static void clickEntry(DialogHistoryNzb& d, int row)
    {
        QTableWidget* table = d.form->tableWidgetListNzb;
        const QRect rect = table->visualItemRect(table->item(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    // Gives -1 if no row shows exactly this name. The name is the shown one, without stamp or
    // extension.
    static int rowOf(DialogHistoryNzb& d, const QString& name)
    {
        return column(d.form->tableWidgetListNzb, 1).indexOf(name);
    }

    // Hidden files are included so that a temporary file left behind under a dot name is noticed
    // too. A folder that does not exist gives an empty list.
    QStringList cacheFiles() const { return QDir(cacheNzb).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        // Resources linked in from a static library are not registered by themselves; this call
        // does it before the first window is made.
        Q_INIT_RESOURCE(resources);
        QVERIFY(programDir.isValid());
        // Has to come before loadConfiguration(), and the two folders below are read only after
        // that.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        histo = AppConfiguration::getInstance()->getHistoNzbFolder();
        cacheNzb = AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB");
        // A real modal box would wait for a person and hang the run. The handlers capture this,
        // which lives as long as the tests do.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes.append({kind, title, text});
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
        MessageBoxSeam::setSaveFileHandler([this](QWidget*, const QString&, const QString&, const QString&) {
            ++saveAsked;
            return saveAnswer;
        });
        // Tests can set a modification time to whatever they need. The birth time, which
        // HistoryEntries::dateAdded() prefers, would be the moment the test made the file, so
        // every entry would fall on today.
        DialogHistoryNzb::setDateFunction([](const QFileInfo& f) { return f.lastModified(); });
    }

    // Runs after a failed test as well. A failed check returns from the test at once, so a hold
    // still in force there would slow or block the tests that follow.
    void cleanup()
    {
        HeldSync::instance().release();
        HeldUnlink::instance().release();
        HeldRead::instance().release();
        HeldMkdir::instance().release();
        // listedAndDatedAside() installs a function that refers to its own local variables; it
        // must not stay in use once that test has returned.
        DialogHistoryNzb::setDateFunction([](const QFileInfo& f) { return f.lastModified(); });
        DialogHistoryNzb::setRowsPerTurn(0);
    }

    void init()
    {
        // With the setting off, showing a window asks a question, which would add to questions in
        // tests that are about something else. The language is fixed because the tests compare
        // English texts.
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(true);
        AppConfiguration::getInstance()->setLanguage(QStringLiteral("en"));
        // The folder itself goes as well, not just its entries. Tests that write a file straight
        // into it therefore call addEntry() first, which makes the store create it again.
        QDir(histo).removeRecursively();
        QDir(cacheNzb).removeRecursively();
        boxes.clear();
        questions.clear();
        answer = true;
        saveAnswer.clear();
        saveAsked = 0;
    }

    // The rule itself: the birth time where the file system has one, else
    // the modification time, which a rename keeps.
    void dateAddedRule()
    {
        const QString path = programDir.filePath(QStringLiteral("dated.gwz"));
        QVERIFY(writeFile(path, "x"));
        const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        // Made only after the file was closed with its new time, because QFileInfo caches what it
        // has read.
        const QFileInfo info(path);
        const QDateTime added = HistoryEntries::dateAdded(info);
        // Which branch runs depends on the file system of the temporary folder. Where there is a
        // birth time it is the moment of writing, so the added date must also be later than the
        // 2001 date just set; this shows the modification time was not used.
        if (info.birthTime().isValid()) {
            QCOMPARE(added, info.birthTime());
            QVERIFY(added.date() > old.date());
        } else {
            QCOMPARE(added, old);
        }
    }

    void select_data()
    {
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        // Must be the same day as in select(). Counted from it, the three entries date from 19
        // February 23:59, 5 March 00:00 and 10 March 12:00, and a start 30 days back is 9
        // February.
        const QDate d(2024, 3, 10);
        QTest::newRow("all, newest first")
                << d.addDays(-30) << d << "" << QStringList{"Cc", "Bb Show", "Aa.Movie"};
        // A range of the single day 5 March. The entry lies on its first instant, midnight, so a
        // start compared with "later than" would lose it.
        QTest::newRow("both days included") << d.addDays(-5) << d.addDays(-5) << "" << QStringList{"Bb Show"};
        QTest::newRow("filter any case") << d.addDays(-30) << d << "bB s" << QStringList{"Bb Show"};
        // Each file name holds 2024, but only in its stamp, so a filter run on the whole file name
        // would list all three. The next row does the same with the extension.
        QTest::newRow("filter never sees the stamp") << d.addDays(-30) << d << "2024" << QStringList{};
        QTest::newRow("filter never sees the extension") << d.addDays(-30) << d << "gwz" << QStringList{};
        // From 10 January to 8 February, which ends before the oldest entry of 19 February.
        QTest::newRow("range before all") << d.addDays(-60) << d.addDays(-31) << "" << QStringList{};
    }

    void select()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        const QDate d(2024, 3, 10);
        // The dates come from this table through the function handed to select(), so no file has
        // to exist: the /h/ paths are only names.
        QHash<QString, QDateTime> dates;
        dates.insert("Aa.Movie.20240101000000001.gwz", QDateTime(d.addDays(-20), QTime(23, 59)));
        dates.insert("Bb Show.20240101000000002.gwz", QDateTime(d.addDays(-5), QTime(0, 0)));
        dates.insert("Cc.20240101000000003.gwz", QDateTime(d, QTime(12, 0)));
        QFileInfoList entries;
        // A QHash gives its keys in no fixed order, so the expected order can only come from the
        // sorting in HistoryEntries::select().
        for (const QString& name : dates.keys())
            entries << QFileInfo(QStringLiteral("/h/") + name);
        const QFileInfoList kept = HistoryEntries::select(
                entries, from, to, filter, [&](const QFileInfo& f) { return dates.value(f.fileName()); });
        QStringList names;
        for (const QFileInfo& f : kept)
            names << HistoryEntries::shownName(f.fileName());
        QCOMPARE(names, shown);
    }

    // A new window lists the last month up to today from the files on disk.
    void newDialogListsLastMonth()
    {
        const QDate today = QDate::currentDate();
        // The entries sit on the edges of the default range: "Month Ago" one minute into its first
        // day, "Too Old" an hour before that day begins, "Newest" one second into today so that it
        // is never in the future.
        const QString inside =
                addEntry(QStringLiteral("Inside.Range.mkv"), QDateTime(today.addDays(-3), QTime(9, 30)));
        QVERIFY(!addEntry(QStringLiteral("Month Ago"), QDateTime(today.addMonths(-1), QTime(0, 1)))
                         .isEmpty());
        QVERIFY(!addEntry(QStringLiteral("Too Old"), QDateTime(today.addMonths(-1).addDays(-1), QTime(23, 0)))
                         .isEmpty());
        QVERIFY(!addEntry(QStringLiteral("Newest"), QDateTime(today, QTime(0, 0, 1))).isEmpty());
        // Written past the store to get a name without a stamp, which the store would have added.
        // The content is still a compressed NZB, so only the name is unusual.
        QVERIFY(writeFile(histo + QStringLiteral("/short.gwz"), qCompress(nzbText(kSet))));
        {
            QFile f(histo + QStringLiteral("/short.gwz"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(today.addDays(-1), QTime(1, 2, 3)),
                                  QFileDevice::FileModificationTime));
        }

        // The constructor reads and fills the list by itself: the rows are checked without the
        // window ever being shown.
        DialogHistoryNzb d;
        QCOMPARE(d.form->dateEditTo->date(), today);
        // addMonths() goes to the last day of a shorter month, so 31 March gives 28 or 29
        // February. The entries above use the same call and stay on the edges on such days.
        QCOMPARE(d.form->dateEditFrom->date(), today.addMonths(-1));
        QCOMPARE(d.form->dateEditFrom->displayFormat(), QStringLiteral("MM/dd/yyyy"));
        QTableWidget* table = d.form->tableWidgetListNzb;
        // The title rule cut "Inside.Range.mkv" before its last '.'; a name
        // shorter than the suffix is shown whole.
        QCOMPARE(column(table, 1), (QStringList{"Newest", "short.gwz", "Inside.Range", "Month Ago"}));
        QCOMPARE(table->item(2, 0)->text(),
                 QDateTime(today.addDays(-3), QTime(9, 30)).toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        // The name cell carries the full path of its file. The shown name could not lead back to
        // it, since stamp and extension are cut off.
        QCOMPARE(table->item(2, 1)->data(Qt::UserRole).toString(), inside);
        QVERIFY(!d.form->pushButtonDeleteSelNzb->isEnabled());
        QVERIFY(!d.form->pushButtonExportNzb->isEnabled());
        QVERIFY(!d.form->pushButtonDownload->isEnabled());

        // Another language reads day first.
        AppConfiguration::getInstance()->setLanguage(QStringLiteral("fr"));
        // A second window is needed because the first one was built while the language was
        // English. init() sets the language back for the next test.
        DialogHistoryNzb fr;
        QCOMPARE(fr.form->dateEditTo->displayFormat(), QStringLiteral("dd/MM/yyyy"));
    }

    // A large history, a damaged entry among them, is listed and dated off
    // the window's thread (the window goes on meanwhile), in the same order
    // and texts; the filter reads no date again; the damaged entry shows
    // its error when clicked.
    void listedAndDatedAside()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QStringList expected;
        // Ten seconds apart, from 600 seconds ago for Entry 00 to 410 seconds ago for Entry 19.
        // Each is put in front because the window lists the newest first; the damaged entry, 605
        // seconds old, is older than all of them and goes last.
        for (int i = 0; i < 20; ++i) {
            const QString title = QStringLiteral("Entry %1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(!addEntry(title, now.addSecs(-600 + i * 10)).isEmpty());
            expected.prepend(title);
        }
        const QString bad = histo + QStringLiteral("/Damaged.20240101000000000.gwz");
        QVERIFY(writeFile(bad, "not compressed at all"));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now.addSecs(-605), QFileDevice::FileModificationTime));
        }
        expected.append(QStringLiteral("Damaged"));

        // Atomic because the date function, which counts in them, is called from another thread
        // than the one that reads them.
        std::atomic<int> onWindowThread{0};
        std::atomic<int> calls{0};
        QThread* const windowThread = QThread::currentThread();
        DialogHistoryNzb::setDateFunction([&](const QFileInfo& f) {
            ++calls;
            if (QThread::currentThread() == windowThread)
                ++onWindowThread;
            // Makes the dating slow enough to notice: 21 entries at 10 ms take about 210 ms when
            // dated one after another. A 5 ms timer could fire some 40 times in that span; the
            // check below asks for only 5, to leave room for a busy machine.
            QThread::msleep(10);
            return f.lastModified();
        });
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(5);
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start();
        // The test runs no event loop of its own between start() and stop(), so the ticks counted
        // can only come from a loop that the constructor runs while it waits. It returns with all
        // 21 entries dated.
        DialogHistoryNzb d;
        ticker.stop();
        QCOMPARE(onWindowThread.load(), 0);
        QCOMPARE(calls.load(), 21);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QTableWidget* table = d.form->tableWidgetListNzb;
        QCOMPARE(column(table, 1), expected);
        QCOMPARE(table->item(0, 0)->text(),
                 now.addSecs(-600 + 19 * 10).toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));

        // Matches Entry 01 and Entry 10 to 19. "Damaged" stays out although the stamp in its file
        // name holds a 1. The count of date calls must still be 21 afterwards.
        QTest::keyClicks(d.form->lineEditNameFilter, QStringLiteral("1"));
        QCOMPARE(column(table, 1), expected.filter(QStringLiteral("1")));
        QCOMPARE(calls.load(), 21);
        d.form->lineEditNameFilter->clear();

        d.form->tableWidgetListNzb->selectRow(rowOf(d, "Damaged"));
        // The window goes by the selected row, so the tests can pass a null item here.
        d.historyNzbClicked(nullptr);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Error : NZB History file %1: data is corrupt").arg(bad));
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 0);

        // Deleted, it is gone from the list read again.
        QVERIFY(d.form->pushButtonDeleteSelNzb->isEnabled() == false);
        d.form->tableWidgetListNzb->selectRow(rowOf(d, "Entry 05"));
        // Called directly because the button is disabled after the failed load. Deleting goes by
        // the selected row too: Entry 05 was selected but its files were never loaded.
        d.slotDeleteNzbSelected();
        expected.removeOne(QStringLiteral("Entry 05"));
        QCOMPARE(column(table, 1), expected);
        QCOMPARE(onWindowThread.load(), 0);
    }

    // An entry's files are read off the window's thread: a disk slow to
    // give the file back does not freeze the window.
    void entryReadAside()
    {
        const QString path = addEntry(QStringLiteral("Show"), QDateTime::currentDateTime());
        QVERIFY(!path.isEmpty());
        DialogHistoryNzb d;
        d.form->tableWidgetListNzb->selectRow(0);
        // Set only now, so that reading the list in the constructor is over and the reads held are
        // those of the entry.
        HeldRead::instance().hold(QFile::encodeName(histo));
        HeldReadTicks ticks(10);
        d.historyNzbClicked(nullptr);
        HeldRead::instance().release();
        // Without this the next check would prove nothing: if no read had been held, none would
        // have been held on the GUI thread either. The other tests with a hold check the count
        // first for the same reason.
        QVERIFY(HeldRead::instance().heldCount() > 0);
        QVERIFY(!HeldRead::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 3);
        QVERIFY(d.form->pushButtonDownload->isEnabled());
        QVERIFY(boxes.isEmpty());
    }

    // The filter works on the list last read; only Refresh reads the folder.
    void filterDatesAndRefresh()
    {
        const QDate today = QDate::currentDate();
        QVERIFY(!addEntry(QStringLiteral("Alpha Show"), QDateTime(today.addDays(-2), QTime(8, 0))).isEmpty());
        QVERIFY(!addEntry(QStringLiteral("beta film"), QDateTime(today.addDays(-1), QTime(8, 0))).isEmpty());
        DialogHistoryNzb d;
        QTableWidget* table = d.form->tableWidgetListNzb;
        QCOMPARE(column(table, 1), (QStringList{"beta film", "Alpha Show"}));

        QTest::keyClicks(d.form->lineEditNameFilter, QStringLiteral("SHOW"));
        QCOMPARE(column(table, 1), QStringList{"Alpha Show"});

        // Dated today and matching the typed filter, so the only thing that keeps it out of the
        // table is that the folder has not been read again.
        QVERIFY(!addEntry(QStringLiteral("Gamma show"), QDateTime(today, QTime(8, 0))).isEmpty());
        QCOMPARE(column(table, 1), QStringList{"Alpha Show"});
        d.form->pushButtonRefresh->click();
        QCOMPARE(column(table, 1), (QStringList{"Gamma show", "Alpha Show"}));

        // Drops "Gamma show", which is from today, and keeps "Alpha Show" from two days ago. Each
        // date also limits the other field, so From cannot be set after To.
        d.form->dateEditTo->setDate(today.addDays(-1));
        QCOMPARE(column(table, 1), QStringList{"Alpha Show"});
        QCOMPARE(d.form->dateEditFrom->maximumDate(), today.addDays(-1));
        // Both dates are now yesterday. "Alpha Show" is too old and "beta film" does not match the
        // filter still typed, so nothing is left; clearing the filter below brings "beta film"
        // back.
        d.form->dateEditFrom->setDate(today.addDays(-1));
        QCOMPARE(column(table, 1), QStringList{});
        QCOMPARE(d.form->dateEditTo->minimumDate(), today.addDays(-1));

        d.form->lineEditNameFilter->clear();
        QCOMPARE(column(table, 1), QStringList{"beta film"});
    }

    // A long list is filled across turns of the event loop, in its order
    // and texts; a filter typed meanwhile ends the old fill, whose entries
    // never land in the new rows; an entry clicked once filled loads.
    void longListFilledAcrossTurns()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QStringList expected;
        QStringList dates;
        // Numbers 0, 3, 6 and 9 become "Odd" and the other eight "Even", so the filter later
        // leaves 8 of 12 rows, which is still more than one turn fills.
        for (int i = 0; i < 12; ++i) {
            const QString title = QStringLiteral("%1 Entry %2")
                                          .arg(i % 3 == 0 ? QStringLiteral("Odd") : QStringLiteral("Even"))
                                          .arg(i, 2, 10, QLatin1Char('0'));
            const QDateTime added = now.addSecs(-1200 + i * 60);
            QVERIFY(!addEntry(title, added).isEmpty());
            expected.prepend(title);
            dates.prepend(added.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")));
        }
        // Has to be set before the window is built, because the constructor starts the fill.
        // Twelve rows at five a turn take three turns, of 5, 5 and 2 rows.
        DialogHistoryNzb::setRowsPerTurn(5);
        DialogHistoryNzb d;
        QTableWidget* table = d.form->tableWidgetListNzb;
        // Every row is there at once; the last ones wait for a later turn.
        QCOMPARE(table->rowCount(), 12);
        QCOMPARE(column(table, 1).mid(0, 5), expected.mid(0, 5));
        // Row 11 is the last one. No event loop has run since the constructor returned, so it must
        // still be without an item.
        QVERIFY(!table->item(11, 1));
        QTRY_COMPARE_WITH_TIMEOUT(column(table, 1), expected, 5000);
        QCOMPARE(column(table, 0), dates);

        // Typed while the refreshed list is still being filled.
        d.form->pushButtonRefresh->click();
        // Makes sure the refreshed list is not complete yet. If it were, the filter typed next
        // would not interrupt anything and the test would pass without testing its case.
        QVERIFY(!table->item(11, 1));
        QTest::keyClicks(d.form->lineEditNameFilter, QStringLiteral("even"));
        const QStringList even = expected.filter(QStringLiteral("Even"));
        QCOMPARE(even.size(), 8);
        QCOMPARE(table->rowCount(), even.size());
        QTRY_COMPARE_WITH_TIMEOUT(column(table, 1), even, 5000);
        // Gives an ended fill time to do harm if it were still running: its rows would show up
        // after the new list had already compared equal.
        QTest::qWait(50);
        QCOMPARE(table->rowCount(), even.size());
        QCOMPARE(column(table, 1), even);

        // The last row is "Even Entry 01", which is filled in a later turn than the first five.
        // Loading it shows that such rows carry their path as well.
        table->selectRow(even.size() - 1);
        d.historyNzbClicked(nullptr);
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 3);
        QVERIFY(boxes.isEmpty());
    }

    void entryFilesAndCounts()
    {
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        DialogHistoryNzb d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        clickEntry(d, 0);
        QTableWidget* files = d.form->tableWidgetListNzbFiles;
        // The quoted part of each subject, in the engine's order: the main
        // PAR2 file first.
        QCOMPARE(column(files, 0), (QStringList{"show.par2", "show.part01.rar", "show.part02.rar"}));
        // Whole KiB, rounded down: 1000 bytes give 0, 5000 give 4 and 3000 give 2.
        QCOMPARE(column(files, 1), (QStringList{"0", "4", "2"}));
        QCOMPARE(files->item(0, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
        for (int r = 0; r < 3; ++r)
            QCOMPARE(files->item(r, 0)->checkState(), Qt::Checked);
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 3"));
        // Worked out from the bytes and not from the rounded rows: 9000 bytes are 8 KiB, while 0 +
        // 4 + 2 would give 6.
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 8 KiB"));
        QVERIFY(d.form->pushButtonDeleteSelNzb->isEnabled());
        QVERIFY(d.form->pushButtonExportNzb->isEnabled());
        QVERIFY(d.form->checkBoxSelectAllFiles->isEnabled());

        files->item(1, 0)->setCheckState(Qt::Unchecked);
        // Stands for the click that would follow a change made by hand and has the window count
        // again. Without the 5000-byte file 4000 bytes are left, shown as 3 KiB.
        d.nzbFileClicked(files->item(1, 0));
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 2"));
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 3 KiB"));

        // Select-all off: nothing to export or download.
        d.form->checkBoxSelectAllFiles->click();
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 0"));
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 0 KiB"));
        QVERIFY(!d.form->pushButtonExportNzb->isEnabled());
        QVERIFY(!d.form->pushButtonDownload->isEnabled());
        // Checks row 1 again as well, which had been unchecked alone before: the box sets every
        // row and does not bring back an earlier choice.
        d.form->checkBoxSelectAllFiles->click();
        QCOMPARE(files->item(1, 0)->checkState(), Qt::Checked);
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 3"));
        QVERIFY(d.form->pushButtonDownload->isEnabled());

        // The entry already shown is not loaded again (checks stay).
        files->item(1, 0)->setCheckState(Qt::Unchecked);
        // A fresh load checks every file, so the box still being clear shows that the entry was
        // not read again.
        clickEntry(d, 0);
        QCOMPARE(files->item(1, 0)->checkState(), Qt::Unchecked);
        QVERIFY(boxes.isEmpty());
    }

    // Two files of 19-digit sizes hold more bytes than one 64-bit counter:
    // the size shown is their sum, not what is left after a wrap.
    void hugeFilesTotalSize()
    {
        // Each size alone fits an unsigned 64-bit number, whose limit is about 1.84e19, but the
        // sum of 1.98e19 does not.
        const QList<FileSpec> huge = {{"[1/2] \"big.part1.rar\" yEnc (1/1)", 1, "9900000000000000000"},
                                      {"[2/2] \"big.part2.rar\" yEnc (1/1)", 1, "9900000000000000000"}};
        QVERIFY(!addEntry(QStringLiteral("Huge"), QDateTime::currentDateTime(), huge).isEmpty());
        DialogHistoryNzb d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        clickEntry(d, 0);
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 2"));
        // 1.98e19 bytes divided by 2^40 are about 18008000 TiB. A sum that wrapped at 2^64 would
        // leave about 1.35e18 bytes and show roughly 1.2308e+06 TiB.
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 1.8008e+07 TiB"));
        // Cleared and checked again, the box must lead back to the same total.
        d.form->tableWidgetListNzbFiles->item(0, 0)->setCheckState(Qt::Unchecked);
        d.form->tableWidgetListNzbFiles->item(0, 0)->setCheckState(Qt::Checked);
        d.nzbFileClicked(d.form->tableWidgetListNzbFiles->item(0, 0));
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 1.8008e+07 TiB"));
        QVERIFY(boxes.isEmpty());
    }

    void deleteSelectedAndAll()
    {
        const QDateTime now = QDateTime::currentDateTime();
        const QString keep = addEntry(QStringLiteral("Keep"), now.addSecs(-60));
        const QString drop = addEntry(QStringLiteral("Drop"), now);
        QVERIFY(!keep.isEmpty() && !drop.isEmpty());
        DialogHistoryNzb d;
        d.form->tableWidgetListNzb->selectRow(rowOf(d, "Drop"));
        // Selecting the row alone is not the click a user makes; this call loads the entry and
        // enables the delete button.
        d.historyNzbClicked(nullptr);
        QVERIFY(d.form->pushButtonDeleteSelNzb->isEnabled());

        // A "no" must leave the file alone. The comparison with a one-item list also shows that
        // the question was asked exactly once.
        answer = false;
        d.form->pushButtonDeleteSelNzb->click();
        QCOMPARE(questions, QStringList{"Do you really want to delete the selected NZB?"});
        QVERIFY(QFileInfo::exists(drop));

        answer = true;
        d.form->pushButtonDeleteSelNzb->click();
        QVERIFY(!QFileInfo::exists(drop));
        QVERIFY(QFileInfo::exists(keep));
        QCOMPARE(column(d.form->tableWidgetListNzb, 1), QStringList{"Keep"});
        // The entry shown on the right is the one just deleted, so its files have to leave the
        // table and the button has to wait for a new choice.
        QVERIFY(!d.form->pushButtonDeleteSelNzb->isEnabled());
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 0);

        d.form->pushButtonDeleteAllNzbHisto->click();
        QCOMPARE(questions.last(), QStringLiteral("Do you really want to delete all your NZB history?"));
        QCOMPARE(UtilsNzbCompressUncompress::listNzbHistory().size(), 0);
        QCOMPARE(d.form->tableWidgetListNzb->rowCount(), 0);
    }

    // Entries are removed off the GUI thread, one or all: a busy disk does
    // not freeze the window; the list shows what is left once the click
    // returns.
    void deleteDoesNotFreezeTheWindow_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("selected") << false << QStringList{"One"};
        QTest::newRow("all") << true << QStringList();
    }
    void deleteDoesNotFreezeTheWindow()
    {
        QFETCH(bool, all);
        QFETCH(QStringList, left);
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(!addEntry(QStringLiteral("One"), now.addSecs(-60)).isEmpty());
        QVERIFY(!addEntry(QStringLiteral("Two"), now).isEmpty());
        DialogHistoryNzb d;
        QCOMPARE(d.form->tableWidgetListNzb->rowCount(), 2);
        // Only the first button needs a chosen entry; deleting all works without one.
        if (!all) {
            d.form->tableWidgetListNzb->selectRow(rowOf(d, "Two"));
            d.historyNzbClicked(nullptr);
        }
        // Set after the entries were added and the window built, so that only the deletion meets
        // the hold.
        HeldUnlink::instance().hold(QFile::encodeName(histo));
        HeldUnlinkTicks ticks(10);
        (all ? d.form->pushButtonDeleteAllNzbHisto : d.form->pushButtonDeleteSelNzb)->click();
        QVERIFY(HeldUnlink::instance().heldCount() > 0);
        QVERIFY(!HeldUnlink::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        // Asks the store as well as the table: the files must be gone from the disk, not just from
        // the list on the screen.
        QCOMPARE(UtilsNzbCompressUncompress::listNzbHistory().size(), left.size());
        QCOMPARE(column(d.form->tableWidgetListNzb, 1), left);
        QVERIFY(boxes.isEmpty());
    }

    // Only the checked files go out; a name already taken is never replaced.
    void exportCheckedFiles()
    {
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        DialogHistoryNzb d;
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        d.form->tableWidgetListNzbFiles->item(1, 0)->setCheckState(Qt::Unchecked);
        // Has the window count again after the change made in code; as the null item shows, it
        // reads the boxes from the table.
        d.nzbFileClicked(nullptr);

        QTemporaryDir out;
        saveAnswer = out.filePath(QStringLiteral("export.nzb"));
        d.form->pushButtonExportNzb->click();
        QCOMPARE(saveAsked, 1);
        QVERIFY(boxes.isEmpty());
        // Row 1 is kSet.at(0) and was unchecked, which leaves the PAR2 file and the second part,
        // in table order.
        QCOMPARE(writtenSubjects(saveAnswer), (QStringList{kSet.at(2).subject, kSet.at(1).subject}));

        // The user's file stays; the export takes the next free name.
        QVERIFY(writeFile(saveAnswer, "mine"));
        d.form->pushButtonExportNzb->click();
        QFile mine(saveAnswer);
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));
        const QString second = out.filePath(QStringLiteral("export1.nzb"));
        QVERIFY(QFileInfo::exists(second));
        // The only box so far, since the first export got the name asked for and said nothing.
        // This one names the file, because it is not the one the user chose.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QVERIFY(boxes.at(0).text.contains(second));

        // A cancelled chooser writes nothing.
        saveAnswer = QStringLiteral("  ");
        // A text of blanks counts as cancelled. The two files expected are the user's export.nzb
        // and the earlier export1.nzb; hidden ones are listed so that a leftover temporary file
        // would be counted.
        d.form->pushButtonExportNzb->click();
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // The exported file is written and synced off the GUI thread: a disk
    // slow to sync it does not freeze the window; the file is whole once the
    // click returns.
    void exportDoesNotFreezeTheWindow()
    {
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        DialogHistoryNzb d;
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        QTemporaryDir out;
        saveAnswer = out.filePath(QStringLiteral("export.nzb"));
        // Names the output folder, which is where the exported file is synced. Loading the entry
        // is already over.
        HeldSync::instance().hold(QFile::encodeName(out.path()));
        HeldSyncTicks ticks(10);
        d.form->pushButtonExportNzb->click();
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QVERIFY(boxes.isEmpty());
        QString error;
        // Reading the file straight after the click shows that the click returned only once
        // everything was written.
        std::unique_ptr<NzbFiles> written(NzbParser::parseFile(saveAnswer, error));
        QVERIFY2(written, qPrintable(error));
        QCOMPARE(written->getNbFiles(), qint64(kSet.size()));
    }

    // A write cut short by a full disk (a file-size limit here) is reported
    // and leaves no file, partial or whole.
    void exportShortWrite()
    {
        // Large enough to pass the limit below whatever the layout: 40 files of 20 segments are
        // 800 message ids of at least 18 characters, 14400 bytes against 4096.
        QList<FileSpec> many;
        for (int i = 0; i < 40; ++i)
            many.append(
                    {QStringLiteral("\"big.part%1.rar\" yEnc (1/20)").arg(i, 2, 10, QLatin1Char('0')), 20});
        QVERIFY(!addEntry(QStringLiteral("Big"), QDateTime::currentDateTime(), many).isEmpty());
        DialogHistoryNzb d;
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 40);

        QTemporaryDir out;
        saveAnswer = out.filePath(QStringLiteral("big.nzb"));
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When
        // it is ignored, the write fails with an error instead, and that is the case to be tested.
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Only the soft limit is lowered; with the hard limit untouched, the process may raise it
        // again afterwards.
        small.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit holds for the whole process, so nothing but the export stands between setting
        // and lifting it, and no check that could return early. The limit is lifted before the
        // signal handler comes back, since in the other order a large write in between could end
        // the process.
        d.slotExportToNzb();
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        // Only the start is compared; the whole text is printed if it differs.
        QVERIFY2(boxes.at(0).text.startsWith(QStringLiteral("Failed to export the NZB: Failed to write ")),
                 qPrintable(boxes.at(0).text));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void downloadName_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("name");
        // The counters outside the quotes are dropped, and only the last dot cuts:
        // "name.part01.rar" keeps its inner dot.
        QTest::newRow("quoted part, cut before its last dot") << "[1/9] \"name.part01.rar\" yEnc (1/5)"
                                                              << "name.part01";
        QTest::newRow("no quote, no dot: whole") << "Plain subject 42"
                                                 << "Plain subject 42";
        // The cut at the last dot takes ".nfo" away, then the slashes, the colon and the leading
        // dots go too, so the result names a file and never a path out of the cache folder.
        QTest::newRow("separators and dots in the quoted part") << "\"../../etc/pass:wd.nfo\""
                                                                << "etcpasswd";
        QTest::newRow("slashes without quotes") << "a/b\\c|d yEnc"
                                                << "abcd yEnc";
        // 70 letters and an extension: ".rar" goes with the last dot and the rest is cut from 70
        // to 50 characters.
        QTest::newRow("cut to 50") << QString(70, QLatin1Char('x')) + QStringLiteral(".rar")
                                   << QString(50, QLatin1Char('x'));
        // Nothing usable remains of two dots, so a fixed name steps in; an empty one would give a
        // file called just ".nzb".
        QTest::newRow("nothing left") << "\"..\""
                                      << "Unknown NZB Subject";
    }

    void downloadName()
    {
        QFETCH(QString, subject);
        QFETCH(QString, name);
        QCOMPARE(HistoryEntries::downloadName(subject), name);
    }

    // The checked files are written into cache/NZB under the cleaned title
    // and handed over; an existing file of that name is never replaced.
    void downloadSelectionHandedOver()
    {
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        // init() removed the folder, so it is made here for the file that already has the name the
        // download would take.
        QVERIFY(QDir().mkpath(cacheNzb));
        QVERIFY(writeFile(cacheNzb + QStringLiteral("/show.nzb"), "someone else's"));
        DialogHistoryNzb d;
        QSignalSpy spy(&d, &DialogHistoryNzb::historyNzbToDownload);
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        d.form->tableWidgetListNzbFiles->item(1, 0)->setCheckState(Qt::Unchecked);
        d.nzbFileClicked(nullptr);
        d.form->pushButtonDownload->click();

        QCOMPARE(spy.size(), 1);
        // The signal's first argument is the path of the NZB that was written, so the receiver
        // learns the name really used.
        const QString path = spy.at(0).at(0).toString();
        // The first file, "show.par2", names it, cut before its last '.'.
        QCOMPARE(path, cacheNzb + QStringLiteral("/show1.nzb"));
        QFile other(cacheNzb + QStringLiteral("/show.nzb"));
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("someone else's"));
        QCOMPARE(writtenSubjects(path), (QStringList{kSet.at(2).subject, kSet.at(1).subject}));
        QVERIFY(boxes.isEmpty());
    }

    // The cache folder the selection goes to is made off the GUI thread: a
    // slow or hung mount there does not freeze the window.
    void downloadDoesNotFreezeTheWindow()
    {
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        // The folder has to be absent, otherwise nothing would need to be made and the hold would
        // not be met.
        QVERIFY(!QFileInfo::exists(cacheNzb));
        DialogHistoryNzb d;
        QSignalSpy spy(&d, &DialogHistoryNzb::historyNzbToDownload);
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        HeldMkdir::instance().hold(QFile::encodeName(cacheNzb));
        HeldMkdirTicks ticks(10);
        d.form->pushButtonDownload->click();
        QVERIFY(HeldMkdir::instance().heldCount() > 0);
        QVERIFY(!HeldMkdir::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(spy.size(), 1);
        // With no box cleared, all three files are written in the order the reader gives them, the
        // PAR2 file first.
        QCOMPARE(writtenSubjects(spy.at(0).at(0).toString()),
                 (QStringList{kSet.at(2).subject, kSet.at(0).subject, kSet.at(1).subject}));
        QVERIFY(boxes.isEmpty());
    }

    // A box ticked or cleared with the space bar counts as one clicked: the
    // counts follow it, and export and download write the files shown checked.
    void keyboardChecksDecideWhatIsWritten_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("export") << false;
    }

    void keyboardChecksDecideWhatIsWritten()
    {
        QFETCH(bool, download);
        QVERIFY(!addEntry(QStringLiteral("Show"), QDateTime::currentDateTime()).isEmpty());
        DialogHistoryNzb d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QSignalSpy spy(&d, &DialogHistoryNzb::historyNzbToDownload);
        clickEntry(d, 0);
        QTableWidget* files = d.form->tableWidgetListNzbFiles;
        QCOMPARE(files->rowCount(), 3);
        // Space acts on the current cell of the table that has the focus, hence both calls. The
        // test never calls nzbFileClicked() here: the window has to notice the change by itself.
        files->setFocus();
        files->setCurrentCell(1, 0);
        QTest::keyClick(files, Qt::Key_Space);
        QCOMPARE(files->item(1, 0)->checkState(), Qt::Unchecked);

        QString path;
        if (download) {
            d.form->pushButtonDownload->click();
            QCOMPARE(spy.size(), 1);
            path = spy.at(0).at(0).toString();
        } else {
            QTemporaryDir out;
            // The object ends with this block, but the exported file is read after it. The folder
            // is therefore kept and removed by hand at the end of the test.
            out.setAutoRemove(false);
            saveAnswer = out.filePath(QStringLiteral("export.nzb"));
            d.form->pushButtonExportNzb->click();
            path = saveAnswer;
        }
        QCOMPARE(writtenSubjects(path), (QStringList{kSet.at(2).subject, kSet.at(1).subject}));
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 2"));
        QCOMPARE(d.form->labelInfosTotalSize->text(), QStringLiteral("Size : 3 KiB"));

        // Every box cleared from the keyboard: nothing left to write.
        files->setCurrentCell(0, 0);
        QTest::keyClick(files, Qt::Key_Space);
        // Row 1 is left out because it is clear already: space toggles, so pressing it there would
        // check the file again.
        files->setCurrentCell(2, 0);
        QTest::keyClick(files, Qt::Key_Space);
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 0"));
        QVERIFY(!d.form->pushButtonExportNzb->isEnabled());
        QVERIFY(!d.form->pushButtonDownload->isEnabled());
        if (!download)
            QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }

    void downloadOfAnEmptyNzbRefused()
    {
        QVERIFY(!addEntry(QStringLiteral("Empty"), QDateTime::currentDateTime(), {}).isEmpty());
        DialogHistoryNzb d;
        QSignalSpy spy(&d, &DialogHistoryNzb::historyNzbToDownload);
        d.form->tableWidgetListNzb->selectRow(0);
        d.historyNzbClicked(nullptr);
        // An NZB without files is valid, so it loads without an error box; only the attempt to
        // download it is refused.
        QVERIFY(boxes.isEmpty());
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 0);
        QVERIFY(!d.form->pushButtonDownload->isEnabled());
        // Called directly because a disabled button takes no click. The slot has to refuse by
        // itself and not rely on the button.
        d.slotDownloadSelection();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text,
                 QStringLiteral("The NZB you wish to download does not contain any file to download"));
    }

    // After a failed load nothing of the entry shown before can be written.
    void failedLoadRefusesExportAndDownload()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(!addEntry(QStringLiteral("Good"), now.addSecs(-60)).isEmpty());
        const QString bad = histo + QStringLiteral("/Bad.20240101000000000.gwz");
        QVERIFY(writeFile(bad, "not compressed at all"));
        {
            QFile f(bad);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(now, QFileDevice::FileModificationTime));
        }
        DialogHistoryNzb d;
        QSignalSpy spy(&d, &DialogHistoryNzb::historyNzbToDownload);
        // The good entry is loaded first so that there is something left over to write by mistake
        // once the next load fails.
        d.form->tableWidgetListNzb->selectRow(rowOf(d, "Good"));
        d.historyNzbClicked(nullptr);
        QVERIFY(d.form->pushButtonDownload->isEnabled());

        d.form->tableWidgetListNzb->selectRow(rowOf(d, "Bad"));
        d.historyNzbClicked(nullptr);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Error"));
        QCOMPARE(boxes.at(0).text, QStringLiteral("Error : NZB History file %1: data is corrupt").arg(bad));
        QCOMPARE(d.form->tableWidgetListNzbFiles->rowCount(), 0);
        QVERIFY(!d.form->checkBoxSelectAllFiles->isEnabled());
        QVERIFY(!d.form->pushButtonExportNzb->isEnabled());
        QVERIFY(!d.form->pushButtonDownload->isEnabled());
        QCOMPARE(d.form->labelInfosNbFilesSelected->text(), QStringLiteral("Selected files : 0"));

        QTemporaryDir out;
        saveAnswer = out.filePath(QStringLiteral("stale.nzb"));
        // Both buttons are disabled, so the slots are called directly to show that each one
        // refuses by itself. The export has to do so before it opens the chooser, which is why
        // saveAsked stays 0.
        d.slotExportToNzb();
        d.slotDownloadSelection();
        QCOMPARE(saveAsked, 0);
        QVERIFY(!QFileInfo::exists(saveAnswer));
        QCOMPARE(spy.size(), 0);
        QCOMPARE(cacheFiles(), QStringList());
        // One box from the failed load, then one from each refusal.
        QCOMPARE(boxes.size(), 3);
        QCOMPARE(boxes.at(1).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(2).kind, MessageBoxSeam::Critical);

        // A second click on the failed entry does not retry.
        d.historyNzbClicked(nullptr);
        QCOMPARE(boxes.size(), 3);
    }

    void showAsksForTheHistorySetting()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoSaveHistoNzb(false);
        answer = false;
        {
            DialogHistoryNzb d;
            d.show();
            // show() asks before it returns. A "no" leaves the setting off, so the next window
            // asks again.
            QCOMPARE(questions.size(), 1);
            QVERIFY(questions.first().startsWith(
                    QStringLiteral("Automatic save of your NZB history is not activated")));
            QVERIFY(!config->getAutoSaveHistoNzb());
        }
        answer = true;
        DialogHistoryNzb d;
        d.show();
        QCOMPARE(questions.size(), 2);
        QVERIFY(config->getAutoSaveHistoNzb());
        // Hidden and shown once more, the window finds the setting on and stays quiet, so the
        // count does not move.
        d.hide();
        d.show();
        QCOMPARE(questions.size(), 2);
    }

    // Switched on for this run, but a file that could not be written has it
    // off again at the next start: the user is told.
    void historySwitchedOnButNotWrittenIsTold()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoSaveHistoNzb(false);
        // Puts the setting on disk as off before the file is taken, so that what a later start
        // would read differs from this run.
        QVERIFY(config->saveConfiguration());
        const QString path = config->getConfigurationFilePath();
        // Declared before the window, so it is destroyed after it and the file stays taken as long
        // as the window lives.
        ConfigurationFileTaken taken(path);
        QVERIFY(taken.take());
        DialogHistoryNzb d;
        d.show();
        QCOMPARE(questions.size(), 1);
        QVERIFY(config->getAutoSaveHistoNzb());
        const QString told =
                QStringLiteral("Failed to write configuration file ") + QDir::toNativeSeparators(path);
        // Counts exact matches of kind, title and text instead of looking at a fixed position,
        // because the report may arrive only after show() has returned.
        const auto toldTexts = [this, &told]() {
            int n = 0;
            for (const Box& b : qAsConst(boxes))
                n += b.kind == MessageBoxSeam::Critical && b.title == QLatin1String("Gravelwick+") &&
                     b.text == told;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(toldTexts(), 1, 5000);
        // Waits until no save is pending, so that a second report, if there were one, would
        // already be in boxes when they are counted.
        QVERIFY(config->waitForSaves(5000));
        QCOMPARE(boxes.size(), 1);
    }

    // The calendar buttons: a "From" later than "To" becomes "To".
    void calendarButtons()
    {
        const QDate today = QDate::currentDate();
        DialogHistoryNzb d;
        d.show();
        // The keys are sent from a timer, once the calendar has opened and events are handled
        // again; the checks after the click rely on the calendar being closed by then. With the
        // calendar as the timer's context, nothing is sent to one already destroyed.
        PopupCalendar::setOpenedHook([](PopupCalendar* c) {
            QTimer::singleShot(0, c, [c] {
                QTest::keyClick(c, Qt::Key_End);  // a year later
                QTest::keyClick(c, Qt::Key_Return);
            });
        });
        // From starts a month ago, so a year later lies about eleven months after To and is
        // brought back to today.
        d.form->pushButtonPopupFrom->click();
        QCOMPARE(d.form->dateEditFrom->date(), today);

        PopupCalendar::setOpenedHook([](PopupCalendar* c) {
            QTimer::singleShot(0, c, [c] {
                QTest::keyClick(c, Qt::Key_Left);
                QTest::keyClick(c, Qt::Key_Escape);  // back to the first date
            });
        });
        // Left moves the choice to yesterday; Escape has to drop that again, so the field still
        // shows today.
        d.form->pushButtonPopupTo->click();
        QCOMPARE(d.form->dateEditTo->date(), today);
        PopupCalendar::setOpenedHook(nullptr);
    }

    // Pictures for a person to look at, written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(!addEntry(QStringLiteral("\"Big.Buck.Bunny.2008.part01.rar\""), now.addDays(-9)).isEmpty());
        QVERIFY(!addEntry(QStringLiteral("Sintel.2010.1080p.mkv"), now.addDays(-4)).isEmpty());
        QVERIFY(!addEntry(QStringLiteral("Tears of Steel"), now.addSecs(-3600)).isEmpty());
        DialogHistoryNzb d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Row 1 is the second newest of the three entries, the one from four days ago.
        d.form->tableWidgetListNzb->selectRow(1);
        d.historyNzbClicked(nullptr);
        d.form->tableWidgetListNzbFiles->item(2, 0)->setCheckState(Qt::Unchecked);
        d.nzbFileClicked(nullptr);
        QCoreApplication::processEvents();
        const QPixmap dialog = d.grab();
        QVERIFY(!dialog.isNull());

        PopupCalendar calendar(now.date(), QPoint(), &d);
        calendar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&calendar));
        // The calendar is a window of its own and does not appear in a picture taken of the
        // dialog. It is painted onto a copy, with its top left corner at the lower left corner of
        // the From field.
        QPixmap withCalendar = dialog;
        {
            QPainter painter(&withCalendar);
            const QPoint at = d.form->dateEditFrom->mapTo(&d, QPoint(0, d.form->dateEditFrom->height()));
            painter.drawPixmap(at, calendar.grab());
        }
        // Without the variable no picture is saved, and the test only checks that both windows can
        // be shown and drawn.
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            QVERIFY(dialog.save(out + QStringLiteral("/dialog-history-nzb.png")));
            QVERIFY(withCalendar.save(out + QStringLiteral("/dialog-history-nzb-calendar.png")));
        }
    }
};

// Builds the application object and runs the private slots in the order they are declared. As the
// class is declared in a .cpp file, the generated moc file has to be included after it.
QTEST_MAIN(TestDialogHistoryNzb)
#include "tst_dialoghistorynzb.moc"
