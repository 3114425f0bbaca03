/*
 * Drives the NZB download dialog and the disk save that goes with it, using Qt Test. Most dialog
 * tests build a small NZB or configuration, construct the dialog, work its widgets by object name
 * and then look at the dialog's answers, the NZB or the stored settings. Message boxes and
 * questions go to handlers that record them in members of the test class, which the checks read
 * afterwards. The configuration is shared by the whole process, so it is put back to known values
 * before each test row. The slow-disk tests also count timer ticks, to show that the window's
 * thread keeps running during a wait.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <memory>

#include "HeldStat.h"
#include "HeldSync.h"
#include "Screenshot.h"
#include "ShownBox.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/NzbSaveToDisk.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "uicommon/MessageBoxSeam.h"

using Box = ShownBox;

namespace {

// One file of a test NZB: subject, size, paused by the engine.
struct FileSpec
{
    QString subject;
    quint64 size;
    bool paused;
};

// Files are added in the order of the specs, so a position in the spec list is also the file's
// index in the NZB. The tests rely on this when they compare indexes. The caller keeps the NZB
// through the unique_ptr and gives the dialog a raw pointer, so the NZB is declared before the
// dialog and outlives it.
std::unique_ptr<NzbFiles> makeNzb(const QList<FileSpec>& specs)
{
    std::unique_ptr<NzbFiles> nzb(new NzbFiles());
    for (const FileSpec& s : specs) {
        auto* f = new NzbFile();
        f->setSubject(s.subject);
        f->totalSize = s.size;
        f->paused = s.paused;
        nzb->addFile(f);
    }
    return nzb;
}

// Gives the subjects in NZB order, whatever order the dialog's table shows. Comparing it after OK
// tells which files were removed and that the rest kept their order.
QStringList subjectsOf(const NzbFiles* nzb)
{
    QStringList list;
    for (const NzbFile* f : nzb->getFilesList())
        list << f->getSubject();
    return list;
}

// Like subjectsOf(), but limited to files whose paused flag is set at the time of the call, so it
// shows what OK did to the flags.
QStringList pausedOf(const NzbFiles* nzb)
{
    QStringList list;
    for (const NzbFile* f : nzb->getFilesList()) {
        if (f->paused)
            list << f->getSubject();
    }
    return list;
}

// Looks a row up by its shown name, because sorting moves rows and a row number says nothing
// lasting about a file. The first match wins, and the result is null when no row has that name.
// The item still belongs to the table.
QTableWidgetItem* rowNamed(QTableWidget* table, const QString& name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == name)
            return table->item(row, 0);
    }
    return nullptr;
}

// Two data files, one index file and two PAR2 volumes; only the volumes start paused. One volume
// has its extension in capitals, so a case-sensitive match on "par2" would miss it. The rows of
// okInDownloadMode_data() refer to these entries by index, so inserting or reordering entries
// changes what those rows mean.
const QList<FileSpec> kSet = {
        {QStringLiteral("[1/4] \"movie.part01.rar\" yEnc (1/10)"), 1000, false},
        {QStringLiteral("[2/4] \"movie.part02.rar\" yEnc (1/10)"), 2000, false},
        {QStringLiteral("[3/4] \"movie.par2\" yEnc (1/1)"), 30, false},
        {QStringLiteral("[4/4] \"movie.vol00+01.PAR2\" yEnc (1/2)"), 400, true},
        {QStringLiteral("[5/5] \"movie.vol01+02.par2\" yEnc (1/3)"), 800, true},
};

}  // namespace

// Qt Test runs the private slots as tests, calling init() before and cleanup() after each data
// row. A slot whose name ends in _data supplies the rows for the slot named without that ending.
class TestDialogDownloadNzb : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Boxes recorded by the handler since init(), in the order they came. A test that expects no
    // box checks that this is empty.
    QList<Box> boxes;
    QStringList questions;
    // What the question handler returns. It has to be set before the click that leads to the
    // question, since the answer is given while that click is still being handled.
    bool questionAnswer = false;

    // Finds a widget at any depth by type and object name. A missing widget ends the whole run
    // through qFatal(), so callers use the result without a null check. T may be a base class:
    // modeSwitches() asks for QWidget to treat labels, tables and buttons alike.
    template <class T>
    static T* child(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(QString::fromLatin1(name));
        if (!c)
            qFatal("missing widget %s", name);
        return c;
    }
    // Clicks the real OK button rather than calling accept(), so the dialog's own checks run. The
    // click is handled before this returns, and result() can be read straight after.
    static void pressOk(DialogDownloadNzb& d)
    {
        child<QDialogButtonBox>(&d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    }

private slots:
    // Runs once, before the first test. If the check on the temporary folder fails, Qt Test skips
    // the test functions, so nothing runs without that folder.
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set ahead of the first AppConfiguration::getInstance() call made here, which is in
        // init(). A value set later could come after the configuration had already looked for its
        // folder.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        Q_INIT_RESOURCE(resources);
        // This handler and the question handler stay installed for the whole run and write into
        // this object. init() empties what they recorded but does not install them again.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes.append({kind, title, text});
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return questionAnswer;
        });
    }

    // Runs even when a check failed. A failed QCOMPARE returns from the test at once and skips the
    // release() written further down, and a hold left in place would then reach into the next
    // test.
    void cleanup() { HeldSync::instance().release(); }

    // Undoes what earlier rows may have changed: dontShowAgain() can turn automatic download on,
    // modeSwitches() can turn destinations off, and other tests add named destinations. Without
    // this, results would depend on the order of the tests.
    void init()
    {
        boxes.clear();
        questions.clear();
        questionAnswer = false;
        AppConfiguration* c = AppConfiguration::getInstance();
        c->setDestinationFolder(QStringLiteral("/home/u/Downloads"));
        c->setDestinationEnabled(true);
        c->setAutoDownloadNzb(false);
        // getDestinations() gives a reference to the stored collection, so clear() empties the
        // configuration itself and not a copy.
        c->getDestinationConfiguration()->getDestinations().clear();
        // The runner set in configureDestinations() captures that function's locals by reference.
        // It must be gone before another test can open the nested dialog, or it would use
        // variables that no longer exist.
        DialogDownloadNzb::setDestinationFoldersRunner(nullptr);
    }

    // Units step by 1024, with at most two decimals and no trailing zeros. For example 1234567 /
    // 1048576 = 1.177, shown as "1.18 Mb", while 1536 / 1024 gives "1.5 Kb" and not "1.50 Kb".
    void formatSize_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 bytes";
        QTest::newRow("512") << 512.0 << "512 bytes";
        QTest::newRow("1023") << 1023.0 << "1023 bytes";
        QTest::newRow("1024") << 1024.0 << "1 Kb";
        QTest::newRow("1536") << 1536.0 << "1.5 Kb";
        // The unit is chosen from the unrounded value: 1048575 is below 1048576, so it stays in
        // Kb, and 1023.999 then rounds to 1024.
        QTest::newRow("just below 1 Mb") << 1048575.0 << "1024 Kb";
        QTest::newRow("1048576") << 1048576.0 << "1 Mb";
        QTest::newRow("two decimals") << 1234567.0 << "1.18 Mb";
        // 1.125 has an exact binary form, so this is a true tie between 1.12 and 1.13 and not an
        // effect of floating-point error.
        QTest::newRow("half rounds up") << 1024.0 * 1.125 << "1.13 Kb";
        QTest::newRow("1 Gb") << 1073741824.0 << "1 Gb";
        // Gb is the largest unit expected: 1649267441664 / 1073741824 = 1536, with no step up to
        // Tb.
        QTest::newRow("1.5 Tb in Gb") << 1649267441664.0 << "1536 Gb";
    }
    void formatSize()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(DialogDownloadNzb::formatSize(bytes), text);
    }

    // Looks at a dialog that has been given no NZB, so what it sees comes from the form and from
    // the configuration that init() set.
    void formAndInitialStates()
    {
        DialogDownloadNzb d;
        QCOMPARE(d.objectName(), QStringLiteral("DialogDownloadNzb"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Download NZB"));
        QCOMPARE(d.minimumWidth(), 586);
        QVERIFY(d.isSizeGripEnabled());
        QVERIFY(child<QRadioButton>(&d, "radioButtonDownloadNzb")->isChecked());
        QVERIFY(!child<QRadioButton>(&d, "radioButtonSaveNzb")->isChecked());
        // The dialog starts in download mode, so the widgets that belong to saving have to start
        // disabled.
        QVERIFY(!child<QLineEdit>(&d, "lineEditSaveNzbPath")->isEnabled());
        QVERIFY(!child<QPushButton>(&d, "pushButtonChooseSaveNzb")->isEnabled());
        QVERIFY(!child<QLabel>(&d, "labelSaveFileTo")->isEnabled());
        QCOMPARE(child<QCheckBox>(&d, "checkBoxDontShowWindow")->text(),
                 QStringLiteral("Do not show this window next time"));
        QCOMPARE(child<QCheckBox>(&d, "checkBoxSelectNzbFiles")->text(),
                 QStringLiteral("Only select PAR2 files"));
        QCOMPARE(child<QPushButton>(&d, "pushButtonConfigDestinations")->text(),
                 QStringLiteral("Configure Destination folders"));
        QCOMPARE(child<QPushButton>(&d, "pushButtonChooseDownloadNzb")->toolTip(),
                 QStringLiteral("Choose donwload folder..."));
        QTableWidget* files = child<QTableWidget>(&d, "tableWidgetNzbFilesList");
        QCOMPARE(files->horizontalHeaderItem(0)->text(), QStringLiteral("File name"));
        QCOMPARE(files->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
        QCOMPARE(d.getDestinationPath(), QStringLiteral("/home/u/Downloads"));
        QVERIFY(d.isDownloadSelected());
        QVERIFY(!d.isSaveSelected());
    }

    // An empty path leaves the configured folder in place, while other text is taken as it is.
    // Blanks at the ends are not trimmed, since they can be part of a folder's name.
    void setDestinationPath_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty keeps the default") << ""
                                                 << "/home/u/Downloads";
        QTest::newRow("a folder") << "/mnt/last"
                                  << "/mnt/last";
        QTest::newRow("blanks are kept as typed") << " /x "
                                                  << " /x ";
    }
    void setDestinationPath()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        DialogDownloadNzb d;
        d.setDestinationPath(given);
        QCOMPARE(d.getDestinationPath(), shown);
        // Checks the field as well as the getter, because the field is what the user sees and can
        // edit.
        QCOMPARE(child<QLineEdit>(&d, "lineEditDownloadNzbPath")->text(), shown);
    }

    // Each row shows its own file's name and size, checked, with the file's
    // index, sorted by name descending.
    void filesTableRows()
    {
        // The shown name is the text between a pair of double quotes. A subject with no quotes, or
        // with just one, is shown whole, which is what the second and third specs are for.
        auto nzb = makeNzb({{QStringLiteral("b \"alpha.rar\" yEnc"), 1536, false},
                            {QStringLiteral("no quotes here"), 1048576, false},
                            {QStringLiteral("one \" quote"), 10, false},
                            {QStringLiteral("\"zulu.nfo\""), 1023, false}});
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        QTableWidget* t = child<QTableWidget>(&d, "tableWidgetNzbFilesList");
        QCOMPARE(t->rowCount(), 4);
        // Descending by name gives zulu, one, no, alpha. The specs are listed in the opposite
        // order, so row 0 must carry file index 3 and row 3 index 0.
        const QStringList names = {"zulu.nfo", "one \" quote", "no quotes here", "alpha.rar"};
        const QStringList sizes = {"1023 bytes", "10 bytes", "1 Mb", "1.5 Kb"};
        const QList<int> indexes = {3, 2, 1, 0};
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(t->item(row, 0)->text(), names.at(row));
            QCOMPARE(t->item(row, 1)->text(), sizes.at(row));
            QCOMPARE(t->item(row, 0)->checkState(), Qt::Checked);
            // The file's index is stored in the name item and moves with it when rows are sorted.
            // It is the link from a row back to its file in the NZB.
            QCOMPARE(t->item(row, 0)->data(Qt::UserRole).toInt(), indexes.at(row));
            QVERIFY(t->item(row, 1)->textAlignment() & Qt::AlignRight);
        }
        QVERIFY(child<QCheckBox>(&d, "checkBoxSelectUnselectAll")->isChecked());
        QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(t->isSortingEnabled());
    }

    // A click on "Size" orders the files by their sizes, not by the texts
    // that show them; the checks still name the right files afterwards.
    void filesSortedBySize_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("names");
        // The sizes read 512 bytes, 1.5 Kb, 2 Mb, 10 Mb and 5 Gb. Sorted as text they would come
        // out as 1.5 Kb, 10 Mb, 2 Mb, 5 Gb, 512 bytes, so a comparison of texts fails both rows.
        QTest::newRow("ascending") << int(Qt::AscendingOrder)
                                   << QStringList{"tiny.nfo", "small.sfv", "two.rar", "ten.rar", "big.mkv"};
        QTest::newRow("descending") << int(Qt::DescendingOrder)
                                    << QStringList{"big.mkv", "ten.rar", "two.rar", "small.sfv", "tiny.nfo"};
    }
    void filesSortedBySize()
    {
        QFETCH(int, order);
        QFETCH(QStringList, names);
        // The ull suffix makes the products 64 bits wide; 5 * 1073741824 = 5368709120 does not fit
        // in 32 bits.
        auto nzb = makeNzb({{QStringLiteral("\"ten.rar\""), 10 * 1048576ull, false},
                            {QStringLiteral("\"tiny.nfo\""), 512, false},
                            {QStringLiteral("\"big.mkv\""), 5 * 1073741824ull, false},
                            {QStringLiteral("\"two.rar\""), 2 * 1048576ull, false},
                            {QStringLiteral("\"small.sfv\""), 1536, false}});
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        QTableWidget* t = child<QTableWidget>(&d, "tableWidgetNzbFilesList");
        t->sortByColumn(1, Qt::SortOrder(order));
        QStringList shown;
        for (int row = 0; row < t->rowCount(); ++row)
            shown << t->item(row, 0)->text();
        QCOMPARE(shown, names);

        // Unchecked after the sort on purpose. ten.rar is file 0 but stands in row 3 when
        // ascending; if OK took the row number for the file index, it would drop two.rar instead.
        rowNamed(t, QStringLiteral("ten.rar"))->setCheckState(Qt::Unchecked);
        pressOk(d);
        // The remaining files are expected in NZB order, not in the order of the sorted table.
        QCOMPARE(subjectsOf(nzb.get()),
                 (QStringList{"\"tiny.nfo\"", "\"big.mkv\"", "\"two.rar\"", "\"small.sfv\""}));
    }

    // The user's choice in the files table, then OK: what stays in the NZB and
    // which of its files stay paused.
    void okInDownloadMode_data()
    {
        // An action is a comma-separated list of check box clicks, done before the rows named in
        // "unchecked" are cleared by hand. A refused OK expects all five files and the original
        // paused flags, so a refusal must leave the NZB untouched.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("unchecked");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("kept");    // indexes into kSet
        QTest::addColumn<QList<int>>("paused");  // indexes into kSet
        QTest::addColumn<QString>("box");
        QTest::newRow("all files") << "" << QStringList() << true << QList<int>{0, 1, 2, 3, 4}
                                   << QList<int>{3, 4} << "";
        QTest::newRow("two unchecked") << "" << QStringList{"movie.part01.rar", "movie.vol01+02.par2"} << true
                                       << QList<int>{1, 2, 3} << QList<int>{3} << "";
        // Only the two paused volumes remain checked here, and both come out unpaused; otherwise
        // the accepted download would have nothing to fetch. In the next row the index file is
        // also kept and is not paused, so the volumes stay paused.
        QTest::newRow("only PAR2, any case, unpaused")
                << "par2" << QStringList{"movie.par2"} << true << QList<int>{3, 4} << QList<int>{} << "";
        QTest::newRow("only PAR2 with the index file")
                << "par2" << QStringList() << true << QList<int>{2, 3, 4} << QList<int>{3, 4} << "";
        QTest::newRow("unselect all")
                << "none" << QStringList() << false << QList<int>{0, 1, 2, 3, 4} << QList<int>{3, 4}
                << "Please check at least one file in the files list";
        // The PAR2 choice leaves the select-all box unticked, so a single click ticks it and
        // brings the data files back. The PAR2 box must then lose its own tick.
        QTest::newRow("PAR2 choice then select all")
                << "par2,all" << QStringList() << true << QList<int>{0, 1, 2, 3, 4} << QList<int>{3, 4} << "";
        // Reaches an empty choice without touching the select-all box, so the refusal has to come
        // from the rows themselves and not from that box.
        QTest::newRow("everything unchecked by hand")
                << ""
                << QStringList{"movie.part01.rar", "movie.part02.rar", "movie.par2", "movie.vol00+01.PAR2",
                               "movie.vol01+02.par2"}
                << false << QList<int>{0, 1, 2, 3, 4} << QList<int>{3, 4}
                << "Please check at least one file in the files list";
    }
    void okInDownloadMode()
    {
        QFETCH(QString, action);
        QFETCH(QStringList, unchecked);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, kept);
        QFETCH(QList<int>, paused);
        QFETCH(QString, box);

        auto nzb = makeNzb(kSet);
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        QTableWidget* t = child<QTableWidget>(&d, "tableWidgetNzbFilesList");
        QCheckBox* all = child<QCheckBox>(&d, "checkBoxSelectUnselectAll");
        QCheckBox* par2 = child<QCheckBox>(&d, "checkBoxSelectNzbFiles");
        // SkipEmptyParts makes an empty action give no steps; without it the loop would run once
        // with an empty string. The boxes are worked with click(), as a user would, so handlers
        // for clicked run as well as those for toggled.
        for (const QString& step : action.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("par2")) {
                par2->click();
                QVERIFY(!all->isChecked());
            } else if (step == QLatin1String("none")) {
                all->click();
                QVERIFY(!all->isChecked());
            } else if (step == QLatin1String("all")) {
                all->click();
                QVERIFY(!par2->isChecked());
            }
        }
        // Done after the check boxes, because clicking those sets the marks of the rows and would
        // undo a choice made by hand.
        for (const QString& name : unchecked) {
            QTableWidgetItem* item = rowNamed(t, name);
            // rowNamed() may return null, and stopping here names the missing row instead of
            // crashing on the next statement.
            QVERIFY2(item, qPrintable(name));
            item->setCheckState(Qt::Unchecked);
        }
        pressOk(d);

        // A QDialog's result starts as Rejected, so a refused OK that leaves the dialog open reads
        // as not accepted.
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        QStringList keptSubjects, pausedSubjects;
        for (int i : kept)
            keptSubjects << kSet.at(i).subject;
        for (int i : paused)
            pausedSubjects << kSet.at(i).subject;
        QCOMPARE(subjectsOf(nzb.get()), keptSubjects);
        QCOMPARE(pausedOf(nzb.get()), pausedSubjects);
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Gravelwick+"));
            QCOMPARE(boxes.at(0).text, box);
        }
        // The "do not show" box was not ticked, so OK must leave the setting off.
        QVERIFY(!AppConfiguration::getInstance()->getAutoDownloadNzb());
    }

    // The save path on a slow mount: whether a file is already there is
    // asked off the window's thread, whose timers go on meanwhile; once the
    // disk answers, OK goes on as before.
    void saveFileLookedAtAside_data()
    {
        // The answer has a meaning only when the file exists. With a new file no question is
        // expected.
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("answer");
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing, keep it") << true << false;
        QTest::newRow("existing, replace it") << true << true;
    }
    void saveFileLookedAtAside()
    {
        QFETCH(bool, existing);
        QFETCH(bool, answer);
        QTemporaryDir dir;
        // The folder's name is what the hold below matches: the typed path contains "/slowmount/".
        // Renaming one without the other would leave nothing held.
        const QString folder = dir.filePath(QStringLiteral("slowmount"));
        QVERIFY(QDir().mkpath(folder));
        const QString typed = folder + QStringLiteral("/mine.nzb");
        if (existing) {
            QFile f(typed);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write("user's file"), qint64(11));
        }
        questionAnswer = answer;

        auto nzb = makeNzb(kSet);
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        d.show();
        child<QRadioButton>(&d, "radioButtonSaveNzb")->click();
        child<QLineEdit>(&d, "lineEditSaveNzbPath")->setText(typed);

        // Set after the file has been created and the path typed, so the hold is there for the
        // look at the disk that OK brings about.
        HeldStat::instance().hold("/slowmount/");
        bool held = false;
        bool heldOnGuiThread = false;
        {
            HeldStatTicks ticks(3);
            pressOk(d);
            // The findings are copied and the hold released before anything is checked, since a
            // failing QVERIFY returns from the function at once and would leave the hold on.
            held = HeldStat::instance().heldCount() > 0;
            heldOnGuiThread = HeldStat::instance().heldOnGuiThread();
            HeldStat::instance().release();
            QVERIFY(ticks.count() >= 3);
        }
        // Proves that the disk was really waited for. Without it the tick count and the thread
        // check could pass on a path that was never held.
        QVERIFY(held);
        QVERIFY(!heldOnGuiThread);

        // OK is turned down just when the file exists and the user declines: the three rows give
        // true, false and true.
        const bool accepted = !existing || answer;
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        QCOMPARE(questions.size(), existing ? 1 : 0);
        if (existing)
            QCOMPARE(questions.at(0),
                     QStringLiteral("The file %1 already exists.\nDo you want to replace it?").arg(typed));
        QCOMPARE(d.isReplaceConfirmed(), existing && answer);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(d.getSavePath(), typed);
        // Agreeing to replace is only recorded by the dialog. The old content must still be there
        // after OK, because the writing is a separate step that takes the agreement as its replace
        // argument, as in saveToDisk().
        if (existing) {
            QFile f(typed);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("user's file"));
        }
    }

    // Save mode: the path checks on OK.
    void okInSaveMode_data()
    {
        // "NEW" and "EXISTING" are turned into paths inside a temporary folder by the test; other
        // values are typed into the field as they stand. A path of blanks counts as no path at
        // all.
        QTest::addColumn<QString>("path");  // "EXISTING" names a file that exists
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("box");
        const QString blank = "Please enter the path where the file will be saved";
        QTest::newRow("empty") << "" << false << false << false << false << blank;
        QTest::newRow("blanks") << "   " << false << false << false << false << blank;
        QTest::newRow("new file") << "NEW" << false << true << false << false << "";
        QTest::newRow("existing, keep it") << "EXISTING" << false << false << true << false << "";
        QTest::newRow("existing, replace it") << "EXISTING" << true << true << true << true << "";
    }
    void okInSaveMode()
    {
        QFETCH(QString, path);
        QFETCH(bool, answer);
        QFETCH(bool, accepted);
        QFETCH(bool, asked);
        QFETCH(bool, replace);
        QFETCH(QString, box);
        QTemporaryDir dir;
        QString typed = path;
        if (path == QLatin1String("EXISTING")) {
            typed = dir.filePath(QStringLiteral("mine.nzb"));
            QFile f(typed);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("user's file");
        } else if (path == QLatin1String("NEW")) {
            typed = dir.filePath(QStringLiteral("new.nzb"));
        }
        questionAnswer = answer;

        auto nzb = makeNzb(kSet);
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        d.show();
        d.activateWindow();
        // The focus check further down can succeed only in an active window, so the test waits for
        // that before it does anything else.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        child<QRadioButton>(&d, "radioButtonSaveNzb")->click();
        QLineEdit* edit = child<QLineEdit>(&d, "lineEditSaveNzbPath");
        QVERIFY(edit->isEnabled());
        edit->setText(typed);
        pressOk(d);

        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        QCOMPARE(!questions.isEmpty(), asked);
        // The question must show the path exactly as typed, so the user can see which file would
        // be lost.
        if (asked)
            QCOMPARE(questions.at(0),
                     QStringLiteral("The file %1 already exists.\nDo you want to replace it?").arg(typed));
        QCOMPARE(d.isReplaceConfirmed(), replace);
        QVERIFY(d.isSaveSelected());
        QVERIFY(!d.isDownloadSelected());
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            if (accepted)
                QCOMPARE(d.getSavePath(), typed);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
            QCOMPARE(boxes.at(0).title, QStringLiteral("Gravelwick+"));
            QCOMPARE(boxes.at(0).text, box);
            // After a refused path the field is emptied, even of blanks, and gets the focus, so
            // the user can type straight away.
            QCOMPARE(edit->text(), QString());
            QVERIFY(edit->hasFocus());
        }
        // The save mode never touches the NZB's files.
        QCOMPARE(nzb->getNbFiles(), qint64(5));
    }

    // The setting is stored only when the box is ticked and OK is accepted, in either mode. Cancel
    // and a refused OK both leave it off, so a closed or corrected dialog does not hide itself
    // next time.
    void dontShowAgain_data()
    {
        QTest::addColumn<bool>("saveMode");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("autoDownload");
        QTest::newRow("download, ticked, OK") << false << true << true << true;
        QTest::newRow("save, ticked, OK") << true << true << true << true;
        QTest::newRow("download, ticked, Cancel") << false << true << false << false;
        QTest::newRow("download, not ticked, OK") << false << false << true << false;
        QTest::newRow("save, ticked, OK refused (blank path)") << true << true << true << false;
    }
    void dontShowAgain()
    {
        QFETCH(bool, saveMode);
        QFETCH(bool, ticked);
        QFETCH(bool, ok);
        QFETCH(bool, autoDownload);
        QTemporaryDir dir;
        auto nzb = makeNzb(kSet);
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        if (saveMode) {
            child<QRadioButton>(&d, "radioButtonSaveNzb")->click();
            // The expected result also decides whether a path is typed. The accepted save row gets
            // "a.nzb"; the refused one expects false, so its field stays blank and OK is turned
            // down.
            if (autoDownload)
                child<QLineEdit>(&d, "lineEditSaveNzbPath")->setText(dir.filePath(QStringLiteral("a.nzb")));
        }
        if (ticked)
            child<QCheckBox>(&d, "checkBoxDontShowWindow")->click();
        child<QDialogButtonBox>(&d, "buttonBox")
                ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
                ->click();
        QCOMPARE(AppConfiguration::getInstance()->getAutoDownloadNzb(), autoDownload);
        // Cancel must leave all five files in the NZB.
        if (!ok)
            QCOMPARE(nzb->getNbFiles(), qint64(5));
    }

    // Which widgets each mode enables, with and without named destinations.
    void modeSwitches_data()
    {
        // The file list is on whenever saving is off. The destination widgets need both download
        // mode and the destination setting, so "off: save, download" ends with the files enabled
        // and the destinations still disabled.
        QTest::addColumn<bool>("destinationEnabled");
        QTest::addColumn<QString>("clicks");
        QTest::addColumn<bool>("saveOn");
        QTest::addColumn<bool>("filesOn");
        QTest::addColumn<bool>("destinationOn");
        QTest::newRow("start") << true << "" << false << true << true;
        QTest::newRow("save") << true << "save" << true << false << false;
        QTest::newRow("save, download") << true << "save,download" << false << true << true;
        QTest::newRow("off: start") << false << "" << false << true << false;
        QTest::newRow("off: save") << false << "save" << true << false << false;
        QTest::newRow("off: save, download") << false << "save,download" << false << true << false;
        // Repeated switching must not turn the destination widgets on by going back to download
        // mode while the setting is off.
        QTest::newRow("off: twice back and forth")
                << false << "save,download,save,download" << false << true << false;
    }
    void modeSwitches()
    {
        QFETCH(bool, destinationEnabled);
        QFETCH(QString, clicks);
        QFETCH(bool, saveOn);
        QFETCH(bool, filesOn);
        QFETCH(bool, destinationOn);
        // Set before the dialog is constructed, so that the row without clicks already shows its
        // effect.
        AppConfiguration::getInstance()->setDestinationEnabled(destinationEnabled);
        DialogDownloadNzb d;
        for (const QString& c : clicks.split(QLatin1Char(','), Qt::SkipEmptyParts))
            child<QRadioButton>(&d,
                                c == QLatin1String("save") ? "radioButtonSaveNzb" : "radioButtonDownloadNzb")
                    ->click();
        // The widget's name doubles as the failure message, which tells which one of the group is
        // wrong.
        for (const char* n : {"labelSaveFileTo", "lineEditSaveNzbPath", "pushButtonChooseSaveNzb"})
            QVERIFY2(child<QWidget>(&d, n)->isEnabled() == saveOn, n);
        // The "download to" label follows the mode alone and stays enabled with destinations off,
        // unlike the path field and its button in the next group.
        for (const char* n : {"labelDownloadFilesList", "tableWidgetNzbFilesList",
                              "checkBoxSelectUnselectAll", "labelDownloadTo"})
            QVERIFY2(child<QWidget>(&d, n)->isEnabled() == filesOn, n);
        for (const char* n :
             {"labelChooseDestination", "tableWidgetDestinations", "pushButtonConfigDestinations",
              "lineEditDownloadNzbPath", "pushButtonChooseDownloadNzb"})
            QVERIFY2(child<QWidget>(&d, n)->isEnabled() == destinationOn, n);
        // The PAR2 box is expected to stay enabled in every row, save mode included.
        QVERIFY(child<QWidget>(&d, "checkBoxSelectNzbFiles")->isEnabled());
    }

    // Default destination among the labels in alphabetical order; a click on
    // a row puts its path into the destination field.
    void destinationsTable()
    {
        // A reference into the stored configuration, filled before the dialog is built. The labels
        // go in out of order, and the default folder has to be sorted in among them, not placed
        // first or last.
        auto& dest = AppConfiguration::getInstance()->getDestinationConfiguration()->getDestinations();
        dest.insert(QStringLiteral("Zed"), QStringLiteral("/srv/zed"));
        dest.insert(QStringLiteral("Archive"), QStringLiteral("/srv/archive"));
        dest.insert(QStringLiteral("Films"), QStringLiteral("/srv/films"));
        DialogDownloadNzb d;
        // The table has to be laid out before visualItemRect() can give positions worth clicking.
        d.show();
        QTableWidget* t = child<QTableWidget>(&d, "tableWidgetDestinations");
        QCOMPARE(t->horizontalHeaderItem(0)->text(), QStringLiteral("Label"));
        QCOMPARE(t->horizontalHeaderItem(1)->text(), QStringLiteral("Path"));
        const QStringList labels = {"Archive", "Default Destination", "Films", "Zed"};
        const QStringList paths = {"/srv/archive", "/home/u/Downloads", "/srv/films", "/srv/zed"};
        QCOMPARE(t->rowCount(), 4);
        for (int row = 0; row < 4; ++row) {
            QCOMPARE(t->item(row, 0)->text(), labels.at(row));
            QCOMPARE(t->item(row, 1)->text(), paths.at(row));
        }
        // The field starts with the default folder, which is row 1, so that row is clicked last.
        // Clicked first, it would pass even if clicks did nothing; in this order each click has to
        // change the path.
        for (int row : {2, 0, 1}) {
            const QRect r = t->visualItemRect(t->item(row, 0));
            // Sent to the viewport, which is the widget that receives a table's mouse events; the
            // item rectangles are in its coordinates.
            QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
            QCOMPARE(d.getDestinationPath(), paths.at(row));
        }
    }

    // The table may be refilled only after the nested dialog is accepted. In the cancelled row
    // with the hook the store already holds "Books", yet the table must go on showing "Old".
    void configureDestinations_data()
    {
        QTest::addColumn<bool>("hook");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("accepted: refilled") << true << true << QStringList{"Books", "Default Destination"};
        QTest::newRow("cancelled: unchanged") << true << false << QStringList{"Default Destination", "Old"};
        // The real nested dialog, its first label edited, then OK.
        QTest::newRow("real dialog accepted")
                << false << true << QStringList{"Default Destination", "Renamed"};
        QTest::newRow("real dialog cancelled") << false << false << QStringList{"Default Destination", "Old"};
    }
    void configureDestinations()
    {
        QFETCH(bool, hook);
        QFETCH(bool, accepted);
        QFETCH(QStringList, labels);
        auto& dest = AppConfiguration::getInstance()->getDestinationConfiguration()->getDestinations();
        dest.insert(QStringLiteral("Old"), QStringLiteral("/srv/old"));
        QWidget* seenParent = nullptr;
        DialogDownloadNzb d;
        if (hook) {
            DialogDownloadNzb::setDestinationFoldersRunner([&](QWidget* parent) {
                seenParent = parent;
                // The nested dialog edits the store before it answers.
                dest.clear();
                dest.insert(QStringLiteral("Books"), QStringLiteral("/srv/books"));
                return accepted;
            });
        }
        // Clicking the button runs the nested dialog's own event loop, and click() does not return
        // until that dialog closes. The timer is therefore started beforehand and answers from
        // inside that loop, trying every 10 ms until the nested dialog is the active modal widget.
        QTimer answer;
        if (!hook) {
            connect(&answer, &QTimer::timeout, this, [&]() {
                auto* nested = qobject_cast<DialogDestinationFolders*>(QApplication::activeModalWidget());
                if (!nested)
                    return;
                // Stopped before the button is clicked, so the answer is given once and no later
                // tick meets a dialog that is closing.
                answer.stop();
                seenParent = nested->parentWidget();
                QTableWidget* rows = child<QTableWidget>(nested, "tableWidgetDestinations");
                // Just "Old" is listed: the nested dialog edits the named destinations and does
                // not show the default one, which the outer table adds.
                QCOMPARE(rows->rowCount(), 1);
                rows->item(0, 0)->setText(QStringLiteral("Renamed"));
                auto* box = child<QDialogButtonBox>(nested, "buttonBox");
                box->button(accepted ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
            });
            answer.start(10);
        }
        child<QPushButton>(&d, "pushButtonConfigDestinations")->click();
        QCOMPARE(seenParent, &d);
        QTableWidget* t = child<QTableWidget>(&d, "tableWidgetDestinations");
        QStringList shown;
        for (int row = 0; row < t->rowCount(); ++row)
            shown << t->item(row, 0)->text();
        QCOMPARE(shown, labels);
    }

    // A cancelled chooser answers with an empty string. That and an answer of blanks both leave
    // the field as it was: the default folder in download mode, empty in save mode.
    void choosers_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("field");
        QTest::newRow("folder chosen") << false << "/mnt/new"
                                       << "/mnt/new";
        QTest::newRow("folder cancelled") << false << ""
                                          << "/home/u/Downloads";
        QTest::newRow("folder blank") << false << "  "
                                      << "/home/u/Downloads";
        QTest::newRow("file chosen") << true << "/tmp/x/a.nzb"
                                     << "/tmp/x/a.nzb";
        QTest::newRow("file cancelled") << true << ""
                                        << "";
        QTest::newRow("file blank") << true << " "
                                    << "";
    }
    void choosers()
    {
        QFETCH(bool, save);
        QFETCH(QString, answer);
        QFETCH(QString, field);
        QStringList asked;
        // Records the title and the starting place, then gives the row's answer. Both chooser
        // handlers capture locals by reference, which is why they are taken out again at the end
        // of the function.
        MessageBoxSeam::setFolderHandler([&](QWidget*, const QString& title, const QString& start) {
            asked << title << start;
            return answer;
        });
        MessageBoxSeam::setSaveFileHandler(
                [&](QWidget*, const QString& title, const QString& start, const QString& filter) {
                    asked << title << start << filter;
                    return answer;
                });
        DialogDownloadNzb d;
        if (save) {
            // The chooser button for saving is disabled in download mode, and click() on a
            // disabled button does nothing, so the mode has to be switched first.
            child<QRadioButton>(&d, "radioButtonSaveNzb")->click();
            child<QPushButton>(&d, "pushButtonChooseSaveNzb")->click();
            QCOMPARE(asked, (QStringList{"Save NZB File", "", "Nzb files (*.nzb)"}));
            QCOMPARE(d.getSavePath(), field);
        } else {
            child<QPushButton>(&d, "pushButtonChooseDownloadNzb")->click();
            // The folder chooser must open at the path now in the field, so the user starts from
            // the current choice.
            QCOMPARE(asked, (QStringList{"Choose Destination directory", "/home/u/Downloads"}));
            QCOMPARE(d.getDestinationPath(), field);
        }
        MessageBoxSeam::setFolderHandler(nullptr);
        MessageBoxSeam::setSaveFileHandler(nullptr);
    }

    // The save of intake's save mode: never replaces a file silently, and a
    // failure shows an error box.
    void saveToDisk_data()
    {
        // Without consent to replace, an existing target is kept and a number goes before the
        // suffix: out.nzb becomes out1.nzb. A target that is a folder fails with or without
        // consent, and gets no collision name.
        QTest::addColumn<QString>("target");  // relative to the folder
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("written");  // "" when it fails
        QTest::newRow("new file") << "out.nzb" << false << false << "out.nzb";
        QTest::newRow("new folder made") << "sub/out.nzb" << false << false << "sub/out.nzb";
        QTest::newRow("existing kept, collision name") << "out.nzb" << true << false << "out1.nzb";
        QTest::newRow("existing replaced as agreed") << "out.nzb" << true << true << "out.nzb";
        QTest::newRow("a folder") << "folder" << false << false << "";
        QTest::newRow("a folder, replace") << "folder" << false << true << "";
    }
    void saveToDisk()
    {
        QFETCH(QString, target);
        QFETCH(bool, existing);
        QFETCH(bool, replace);
        QFETCH(QString, written);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.nzb"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<nzb>payload</nzb>");
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString path = dir.filePath(target);
        if (existing) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("user's own");
        }
        // Returns the path really written, which may differ from the one asked for, or an empty
        // string on failure. Either way exactly one box is expected.
        const QString result = NzbSaveToDisk::save(nullptr, source, QStringLiteral("My NZB"), path, replace);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).title, QStringLiteral("Gravelwick+"));
        if (written.isEmpty()) {
            QCOMPARE(result, QString());
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
            // On failure the box names the path that was asked for, while the success text below
            // names the path that was written.
            QCOMPARE(boxes.at(0).text, QStringLiteral("Error while saving NZB My NZB to disk: %1").arg(path));
            // The folder must survive the failed save, even when replacing was allowed.
            QVERIFY(QFileInfo(path).isDir());
            return;
        }
        QCOMPARE(result, dir.filePath(written));
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.at(0).text, QStringLiteral("NZB My NZB successfully saved to disk : %1").arg(result));
        QFile out(result);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("<nzb>payload</nzb>"));
        // When the copy went to a collision name, the user's own file must still hold its old
        // bytes.
        if (existing && !replace) {
            QFile mine(path);
            QVERIFY(mine.open(QIODevice::ReadOnly));
            QCOMPARE(mine.readAll(), QByteArray("user's own"));
        }
    }

    // The copy is written and synced off the GUI thread: a disk slow to sync
    // it does not freeze the window; the box still tells the outcome.
    void saveToDiskWithoutFreezingTheWindow()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.nzb"));
        {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<nzb>payload</nzb>");
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("held")));
        const QString path = dir.filePath(QStringLiteral("held/out.nzb"));
        // Only the target's folder is named for the hold; the source lies outside it. The hold is
        // set before save() so that the sync of the new copy meets it.
        HeldSync::instance().hold(QFile::encodeName(dir.filePath(QStringLiteral("held"))));
        HeldSyncTicks ticks(10);
        // save() still returns the final path, so it waits for the work to end. The ticks counted
        // meanwhile show that it keeps handling events during that wait.
        QCOMPARE(NzbSaveToDisk::save(nullptr, source, QStringLiteral("My NZB"), path, false), path);
        HeldSync::instance().release();
        // Without a hold that was actually met, the test would say nothing about a slow disk.
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QFile out(path);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("<nzb>payload</nzb>"));
    }

    // A source that cannot be read must give the error box and an empty result, and must not leave
    // an empty or partial file at the target.
    void saveToDiskMissingSource()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.nzb"));
        QCOMPARE(NzbSaveToDisk::save(nullptr, dir.filePath(QStringLiteral("gone.nzb")), QStringLiteral("T"),
                                     path, false),
                 QString());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Error while saving NZB T to disk: %1").arg(path));
        QVERIFY(!QFileInfo::exists(path));
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        // Named destinations and an NZB are set up so that both tables have rows in the picture.
        // The test compares nothing itself.
        auto& dest = AppConfiguration::getInstance()->getDestinationConfiguration()->getDestinations();
        dest.insert(QStringLiteral("Films"), QStringLiteral("/srv/films"));
        dest.insert(QStringLiteral("Archive"), QStringLiteral("/srv/archive"));
        auto nzb = makeNzb(kSet);
        DialogDownloadNzb d;
        d.setNzb(nzb.get());
        Screenshot::showAndSave(d, QStringLiteral("dialog-download-nzb.png"));
    }
};

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestDialogDownloadNzb)
#include "tst_dialogdownloadnzb.moc"
