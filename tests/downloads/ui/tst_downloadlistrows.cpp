// The download list offscreen: the rows one NZB gives, their icons, the
// binding between rows and model objects, the restore at start, the tree's
// keys, presses and header menu, the stored columns, and the progress cell
// as it is painted.
#include <QtTest>
#include <QtWidgets>

#include <algorithm>

#include "DownloadListModel.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListColumns.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/DownloadListWidgetDelegate.h"
#include "engine/DownloadNzbManager.h"

// Checks the code that turns NZB model objects into tree rows, by building rows from small made-up
// NZBs and comparing texts, icons, flags and bindings. Data goes from an NzbFiles object through
// addNzbToDownloadList or restoreDownloadList into a QTreeWidget, and the lookups are then tried
// from object to row and from row to object. The key, mouse and header tests drive a
// DownloadListTreeWidget with simulated input and count its signals, while the painting tests
// compare images pixel by pixel. The configuration and the download manager are singletons shared
// by the tests, so a test that changes them puts them back. The _data slots hold the tables that
// the slots of the same name fetch their cases from.
Q_DECLARE_METATYPE(QTreeWidgetItem*)

using Rows = DownloadListRows;
namespace M = DownloadListModel;

namespace {

// The cell shows the icon loaded from that resource (the rows share one
// loaded icon per resource).
bool showsIcon(const QTreeWidgetItem* row, int column, const QString& path)
{
    // Null is refused first because two null icons would have equal cache keys, and a missing
    // picture would then pass as a match.
    return !row->icon(column).isNull() &&
           row->icon(column).cacheKey() == DownloadListRows::icon(path).cacheKey();
}

// A header menu answered by the test: the first entry, or nothing.
class AnsweredList : public DownloadListTreeWidget
{
public:
    // True answers with the first menu entry; false stands for a menu closed without a choice.
    bool choose = true;
    // Gathers the entry texts over every opening of the menu and is never cleared, so a test must
    // compare it before opening the menu again.
    QStringList shownTexts;

protected:
    // Answers at once in place of a menu that waits for a person, so the test does not block. An
    // empty menu also gives null, because value(0) falls back to a default pointer.
    QAction* execHeaderMenu(QMenu* menu, const QPoint&) override
    {
        for (QAction* a : menu->actions())
            shownTexts << a->text();
        return choose ? menu->actions().value(0) : nullptr;
    }
};

// Paints one cell through the real delegate into a 120 by 20 image. Size, format and background
// must stay equal to those in paintBar, or the two images could never compare equal.
QImage paintCell(const QVariant& value, int column, QStyle::State state)
{
    // Two columns are enough for the callers, which ask for column 0 or column 1. An invalid
    // variant as value leaves the cell without data.
    QStandardItemModel model(1, 2);
    model.setData(model.index(0, column), value);
    DownloadListWidgetDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 120, 20);
    option.state = state;
    QImage image(120, 20, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without the fill two equal paintings could still
    // differ.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, column));
    return image;
}

// Draws the reference picture straight through the application style, without the delegate.
// Comparing against this instead of a stored picture keeps the painting test independent of the
// style in use.
QImage paintBar(int value, const QString& text)
{
    QStyleOptionProgressBar bar;
    bar.rect = QRect(0, 0, 120, 20);
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = value;
    bar.text = text;
    bar.textVisible = true;
    QImage image(120, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, &painter);
    return image;
}

}  // namespace

// QTest runs the private slots in the order they are declared, with initTestCase before the
// others. A failed QVERIFY or QCOMPARE leaves only the current slot, and later slots still run.
class TestDownloadListRows : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;

    AppConfiguration* config() { return AppConfiguration::getInstance(); }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set before a test first asks for the configuration or the manager. The directory belongs
        // to the test object, so it lasts through all the slots and is removed with it.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        // Resources linked in from a static library are not registered by themselves; without this
        // call the icon paths could fail to resolve.
        Q_INIT_RESOURCE(resources);
        // QSignalSpy stores signal arguments as variants and needs the type registered to do so;
        // headerMenuAndRelays reads an item back that way.
        qRegisterMetaType<QTreeWidgetItem*>();
        // The icon checks below mean something only when the states' images differ.
        QTreeWidgetItem probe;
        // The probe gets the waiting icon and must match it but neither of the two others. If two
        // states shared one picture, the fileIcon test would pass with the wrong state shown.
        DownloadListRows::setIcon(&probe, QStringLiteral(":/images/download_wait.png"));
        QVERIFY(showsIcon(&probe, 0, QStringLiteral(":/images/download_wait.png")));
        QVERIFY(!showsIcon(&probe, 0, QStringLiteral(":/images/download_pause.png")));
        QVERIFY(!showsIcon(&probe, 0, QStringLiteral(":/images/download_downloading.png")));
        QVERIFY(QFile::exists(QStringLiteral(":/images/download_nzb.png")));
    }

    void rowsOfOneNzb()
    {
        // The two files have 4 and 2 articles, one of them fetched. The expected values below
        // follow from 1000 bytes an article: 6000 in all, 4000 for the first file and 1000 done.
        std::unique_ptr<NzbFiles> nzb(M::nzb(QStringLiteral("Holiday"),
                                             {M::file(QStringLiteral("[1/2] \"holiday.rar\" yEnc"), 4, 1),
                                              M::file(QStringLiteral("no quotes here"), 2, 0)}));
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        Rows::addNzbToDownloadList(&list, nzb.get());

        QCOMPARE(list.topLevelItemCount(), 1);
        QTreeWidgetItem* row = list.topLevelItem(0);
        // The object side of the binding: adding the NZB records its new row, so later updates can
        // reach the row from the object.
        QCOMPARE(Rows::rowOf(nzb.get()), row);
        QCOMPARE(row->childCount(), 2);
        QCOMPARE(row->text(0), QStringLiteral("Holiday"));
        QCOMPARE(Rows::warningMark(row), 0);
        QCOMPARE(row->data(0, Qt::UserRole), QVariant(0));
        // The progress is a number under the display role, not a text, and the division drops the
        // fraction: 100 * 1000 / 6000 is 16.67 and shows as 16.
        QCOMPARE(row->data(1, Qt::DisplayRole).toULongLong(), quint64(16));  // 1000 of 6000 bytes
        QCOMPARE(row->text(2), QStringLiteral("5 KiB"));                     // 6000 >> 10
        QVERIFY(row->textAlignment(2) & Qt::AlignRight);
        // Columns 3, 5 and 6 start empty on an NZB row: the date belongs to file rows, and
        // messages and the estimated time come later.
        QCOMPARE(row->text(3), QString());
        QCOMPARE(row->text(4), QStringLiteral("/dest/Holiday"));
        QCOMPARE(row->text(5), QString());
        QCOMPARE(row->text(6), QString());
        QVERIFY(row->textAlignment(6) & Qt::AlignRight);
        // QTreeWidgetItem allows drag and drop by default, so both flags have to be cleared
        // explicitly. Otherwise a view with dragging enabled could move a row out of its place
        // under its NZB.
        QVERIFY(!(row->flags() & Qt::ItemIsDragEnabled));
        QVERIFY(!(row->flags() & Qt::ItemIsDropEnabled));
        QVERIFY(!row->isExpanded());
        QVERIFY(!row->isSelected());

        QTreeWidgetItem* first = row->child(0);
        QCOMPARE(Rows::rowOf(nzb->getFile(0)), first);
        // File rows are bound one by one, in file order: file 1 belongs to child 1.
        QCOMPARE(Rows::rowOf(nzb->getFile(1)), row->child(1));
        // The text between the quotes becomes the title, so [1/2] "holiday.rar" yEnc gives
        // holiday.rar. A subject without quotes is shown whole, as the next check expects.
        QCOMPARE(first->text(0), QStringLiteral("holiday.rar"));
        QCOMPARE(row->child(1)->text(0), QStringLiteral("no quotes here"));
        // Each file row counts its own articles: 1 of 4 fetched is 25, although the NZB as a whole
        // stands at 16.
        QCOMPARE(first->data(1, Qt::DisplayRole).toULongLong(), quint64(25));
        QCOMPARE(first->text(2), QStringLiteral("3 KiB"));  // 4000 >> 10
        // The expected text is put together from the file's own getters, so the test does not
        // depend on a fixed wording or age.
        QCOMPARE(first->text(3), nzb->getFile(0)->getDateText() + " " + nzb->getFile(0)->getAgeText());
        QVERIFY(first->textAlignment(3) & Qt::AlignRight);
        QCOMPARE(Rows::warningMark(first), 0);
        QVERIFY(first->flags() & Qt::ItemIsSelectable);
        QVERIFY(!(first->flags() & Qt::ItemIsDragEnabled));
        QVERIFY(!(first->flags() & Qt::ItemIsDropEnabled));
        QVERIFY(Rows::isFileRow(first));
        QVERIFY(!Rows::isFileRow(row));
        // Asking for the NZB row of the second file climbs from the file's row to its parent.
        QCOMPARE(Rows::nzbRowOfFile(nzb->getFile(1)), row);

        // A second NZB goes after the first.
        std::unique_ptr<NzbFiles> second(M::nzb(QStringLiteral("Second"), {M::file("s", 1)}));
        Rows::addNzbToDownloadList(&list, second.get());
        QCOMPARE(list.topLevelItem(1), Rows::rowOf(second.get()));

        // Null is ignored.
        Rows::addNzbToDownloadList(&list, nullptr);
        QCOMPARE(list.topLevelItemCount(), 2);
    }

    // Going from a row to its object means searching a given list of NZBs for the one bound to
    // that row. The lookup therefore finds only objects that are in the list and still bound.
    void rowToObjectIsAWalk()
    {
        std::unique_ptr<NzbFiles> a(M::nzb("A", {M::file("a1", 1), M::file("a2", 1)}));
        std::unique_ptr<NzbFiles> b(M::nzb("B", {M::file("b1", 1)}));
        QTreeWidget list;
        Rows::addNzbToDownloadList(&list, a.get());
        Rows::addNzbToDownloadList(&list, b.get());
        // The search range for the lookups below. Two NZBs are needed to show that the search goes
        // past the first one.
        const QList<NzbFiles*> nzbs = {a.get(), b.get()};

        QCOMPARE(Rows::nzbOfRow(list.topLevelItem(1), nzbs), b.get());
        // Both levels are searched: the second child of the first row must give file 1 of A, and
        // not its first file.
        QCOMPARE(Rows::fileOfRow(list.topLevelItem(0)->child(1), nzbs), a->getFile(1));
        QCOMPARE(Rows::fileOfRow(list.topLevelItem(1)->child(0), nzbs), b->getFile(0));
        // A file row is no NZB row and the other way round.
        QCOMPARE(Rows::nzbOfRow(list.topLevelItem(0)->child(0), nzbs), nullptr);
        QCOMPARE(Rows::fileOfRow(list.topLevelItem(0), nzbs), nullptr);
        QCOMPARE(Rows::nzbOfRow(nullptr, nzbs), nullptr);

        // Rows hold nothing that leads back to the objects.
        for (QTreeWidgetItem* item : {list.topLevelItem(0), list.topLevelItem(0)->child(0)}) {
            // Goes through each column of one NZB row and one file row. A pointer kept here could
            // outlast its object, whereas the search through the live NZBs cannot return a deleted
            // one.
            for (int c = 0; c < Rows::ColumnCount; ++c)
                QVERIFY(item->data(c, Qt::UserRole + 1).isNull());
        }

        // Unbinding clears only the link: the row stays in the tree and b stays in the list, yet
        // neither can be found from the other any more.
        Rows::unbind(b.get());
        QCOMPARE(Rows::rowOf(b.get()), nullptr);
        QCOMPARE(Rows::nzbOfRow(list.topLevelItem(1), nzbs), nullptr);
    }

    // The rows fix the order of precedence: password first, then paused, then video, then the
    // plain icon. A red title goes with the password alone.
    void nzbIcon_data()
    {
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("red");
        QTest::newRow("plain") << false << false << false << ":/images/download_nzb.png" << false;
        QTest::newRow("password wins over pause") << true << true << false << ":/images/Key.png" << true;
        QTest::newRow("password and video") << true << false << true << ":/images/Key.png" << true;
        QTest::newRow("paused") << false << true << false << ":/images/download_pause.png" << false;
        QTest::newRow("paused video") << false << true << true << ":/images/download_pause.png" << false;
        QTest::newRow("video") << false << false << true << ":/images/play_video.png" << false;
    }
    // Each case is tried twice, once on the function that picks the path and once on a finished
    // row, so a right choice that never reached the row would be noticed.
    void nzbIcon()
    {
        QFETCH(bool, password);
        QFETCH(bool, paused);
        QFETCH(bool, video);
        QFETCH(QString, icon);
        QFETCH(bool, red);
        std::unique_ptr<NzbFiles> nzb(M::nzb("N", {M::file("f", 1)}));
        // The flags are set before the row is built, because the row takes its icon and colour
        // from them at that moment.
        nzb->encrypted = password;
        nzb->paused = paused;
        nzb->previewAvailable = video;
        QCOMPARE(Rows::nzbStateIcon(nzb.get()), icon);
        QTreeWidget list;
        Rows::addNzbToDownloadList(&list, nzb.get());
        QVERIFY(showsIcon(list.topLevelItem(0), 0, icon));
        // Compares two booleans: the cases without a password only need a title that is not red,
        // whatever the normal colour is.
        QCOMPARE(list.topLevelItem(0)->foreground(0).color() == QColor(Qt::red), red);
    }

    // Decoded wins over fetched, fetched over paused, and paused over waiting. A paused file whose
    // articles are all here thus still shows the downloading icon.
    void fileIcon_data()
    {
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("icon");
        QTest::newRow("waiting") << false << false << false << ":/images/download_wait.png";
        QTest::newRow("paused") << false << false << true << ":/images/download_pause.png";
        QTest::newRow("paused and fetched") << false << true << true << ":/images/download_downloading.png";
        QTest::newRow("fetched") << false << true << false << ":/images/download_downloading.png";
        QTest::newRow("decoded") << true << true << true << ":/images/download_ok.png";
    }
    void fileIcon()
    {
        QFETCH(bool, decoded);
        QFETCH(bool, fetched);
        QFETCH(bool, paused);
        QFETCH(QString, icon);
        // Fetched means 2 of 2 articles, not fetched means none.
        NzbFile* f = M::file("f", 2, fetched ? 2 : 0);
        f->decoded = decoded;
        f->paused = paused;
        std::unique_ptr<NzbFiles> nzb(M::nzb("N", {f}));
        QCOMPARE(Rows::fileStateIcon(f), icon);
        QTreeWidget list;
        Rows::addNzbToDownloadList(&list, nzb.get());
        QVERIFY(showsIcon(list.topLevelItem(0)->child(0), 0, icon));
    }

    // An own choice on the NZB decides alone; without one, either setting being on is enough. The
    // third and fourth cases leave notToDo true without an own choice, to show that it is then
    // ignored.
    void uncompressIcon_data()
    {
        QTest::addColumn<bool>("ownChoice");
        QTest::addColumn<bool>("notToDo");
        QTest::addColumn<bool>("autoUnrar");
        QTest::addColumn<bool>("autoUnsplit");
        QTest::addColumn<QString>("icon");
        QTest::newRow("own: do not, settings on") << true << true << true << true << ":/images/notwinrar.png";
        QTest::newRow("own: do, settings off") << true << false << false << false << ":/images/winrar.png";
        QTest::newRow("settings both on") << false << true << true << true << ":/images/winrar.png";
        QTest::newRow("unsplit only") << false << true << false << true << ":/images/winrar.png";
        QTest::newRow("settings both off") << false << false << false << false << ":/images/notwinrar.png";
    }
    void uncompressIcon()
    {
        QFETCH(bool, ownChoice);
        QFETCH(bool, notToDo);
        QFETCH(bool, autoUnrar);
        QFETCH(bool, autoUnsplit);
        QFETCH(QString, icon);
        std::unique_ptr<NzbFiles> nzb(M::nzb("N", {M::file("f", 1)}));
        nzb->unrarChosen = ownChoice;
        nzb->unrarNotToDo = notToDo;
        // The settings are passed in here, so this check does not touch the configuration.
        QCOMPARE(Rows::uncompressIcon(nzb.get(), autoUnrar, autoUnsplit), icon);
        // The row builder gets no settings from its caller, so they have to be in the
        // configuration before the row is added.
        config()->setAutoUnrar(autoUnrar);
        config()->setAutoUnsplit(autoUnsplit);
        QTreeWidget list;
        Rows::addNzbToDownloadList(&list, nzb.get());
        // This icon sits in column 4 beside the destination folder, not in column 0 with the state
        // icon.
        QVERIFY(showsIcon(list.topLevelItem(0), 4, icon));
        // The configuration outlives this test, so both settings are switched on again for the
        // tests after it.
        config()->setAutoUnrar(true);
        config()->setAutoUnsplit(true);
    }

    void folderAndProgressEdges()
    {
        // Destination off: the download folder. Every file paused: 100.
        NzbFile* f = M::file("f", 4, 0);
        // Paused before the NZB is put together, so the file's bytes are left out of the amount to
        // download. The check on bytesToDownload confirms this starting point.
        f->paused = true;
        std::unique_ptr<NzbFiles> nzb(M::nzb("N", {f}));
        // Set before the row is added, since the folder text is made then: the result is
        // /download/N, where an NZB with its destination on gets a path under /dest.
        nzb->useDestination = false;
        QCOMPARE(nzb->bytesToDownload, quint64(0));
        QTreeWidget list;
        Rows::addNzbToDownloadList(&list, nzb.get());
        QTreeWidgetItem* row = list.topLevelItem(0);
        QCOMPARE(row->text(4), QStringLiteral("/download/N"));
        // With 0 bytes to download there is nothing to divide by, so the row must show the fixed
        // value 100.
        QCOMPARE(row->data(1, Qt::DisplayRole).toULongLong(), quint64(100));
        // toULongLong would also accept an int or a numeric string, so the stored type is checked
        // on its own.
        QCOMPARE(row->data(1, Qt::DisplayRole).userType(), int(QMetaType::ULongLong));
        // A file without articles shows 100.
        std::unique_ptr<NzbFiles> empty(M::nzb("E", {M::file("no articles", 0)}));
        Rows::addNzbToDownloadList(&list, empty.get());
        QCOMPARE(list.topLevelItem(1)->child(0)->data(1, Qt::DisplayRole).toULongLong(), quint64(100));
    }

    void restoreKeepsTheStoreOrder()
    {
        // The first NZB is complete and the second is paused, so their rows differ in icon and
        // progress and a swap would show.
        NzbFile* done = M::file("done", 2, 2);
        done->decoded = true;
        auto* first = M::nzb("first", {done});
        auto* second = M::nzb("second", {M::file("waiting", 2)});
        second->paused = true;
        QList<NzbFiles*> queued = {first, second};
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        // The manager is shared and may already hold NZBs, so the counts and positions below are
        // relative to this number.
        const int before = manager->getNzbCount();
        Rows::restoreDownloadList(&list, queued, manager);

        QCOMPARE(list.topLevelItemCount(), 2);
        QCOMPARE(list.topLevelItem(0)->text(0), QStringLiteral("first"));
        QCOMPARE(list.topLevelItem(1)->text(0), QStringLiteral("second"));
        QCOMPARE(list.topLevelItem(0)->data(1, Qt::DisplayRole).toULongLong(), quint64(100));
        QVERIFY(showsIcon(list.topLevelItem(0)->child(0), 0, ":/images/download_ok.png"));
        QVERIFY(showsIcon(list.topLevelItem(1), 0, ":/images/download_pause.png"));
        QCOMPARE(list.topLevelItem(0)->text(5), QString());
        QCOMPARE(list.topLevelItem(0)->text(6), QString());
        // The manager holds them in the same order, and finds them by row.
        const QList<NzbFiles*> held = manager->getNzbList();
        QCOMPARE(held.size(), before + 2);
        QCOMPARE(held.at(before), first);
        QCOMPARE(held.at(before + 1), second);
        // No list is passed this time; the row alone must lead to the NZB.
        QCOMPARE(Rows::nzbOfRow(list.topLevelItem(1)), second);

        // A second list (a window made again) rebinds the rows but does not
        // hand the NZBs over twice.
        QTreeWidget again;
        // The same NZBs go in again with a new tree. An object has one row at a time, so the
        // binding moves to the new tree while the manager's count stays the same.
        Rows::restoreDownloadList(&again, queued, manager);
        QCOMPARE(manager->getNzbCount(), before + 2);
        QCOMPARE(Rows::rowOf(first), again.topLevelItem(0));

        // The manager is given rows, not NZBs. They must be rows of the second tree, because the
        // rows of the first are no longer bound.
        manager->deleteNzbList({again.topLevelItem(0), again.topLevelItem(1)});
        QCOMPARE(Rows::rowOf(first), nullptr);
        QCOMPARE(manager->getNzbCount(), before);
    }

    // The subject column fits the rows once at start; in a long list an
    // added row widens it as far as it needs, and never narrows it.
    void subjectColumnFollowsTheRows()
    {
        // Owns the NZBs while queued only borrows them. Growth of the vector moves the unique_ptrs
        // and not the objects, so the borrowed pointers stay valid.
        std::vector<std::unique_ptr<NzbFiles>> owned;
        QList<NzbFiles*> queued;
        for (int i = 0; i < 300; ++i) {
            owned.emplace_back(M::nzb(QStringLiteral("n%1").arg(i), {M::file("f", 1)}));
            queued << owned.back().get();
        }
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        // With a null manager the rows are built and no NZB is handed over, so this test leaves
        // the shared manager as it was.
        Rows::restoreDownloadList(&list, queued, nullptr);
        QCOMPARE(list.topLevelItemCount(), 300);
        const int fitted = list.columnWidth(Rows::ColumnSubject);
        // Fitting the column once more must not change the width, which proves that it was already
        // fitted.
        list.resizeColumnToContents(Rows::ColumnSubject);
        QCOMPARE(list.columnWidth(Rows::ColumnSubject), fitted);

        const QString longTitle(120, QLatin1Char('W'));
        owned.emplace_back(M::nzb(longTitle, {M::file("g", 1)}));
        Rows::addNzbToDownloadList(&list, owned.back().get());
        // A tree with only the long row serves as the measure of how wide that row needs to be.
        QTreeWidget alone;
        alone.setColumnCount(Rows::ColumnCount);
        Rows::addNzbToDownloadList(&alone, owned.back().get());
        // Makes sure the long title really needs more room than the first 300. Without this the
        // next comparison could hold though nothing had been widened.
        QVERIFY(alone.columnWidth(Rows::ColumnSubject) > fitted);
        QCOMPARE(list.columnWidth(Rows::ColumnSubject), alone.columnWidth(Rows::ColumnSubject));

        const int wide = list.columnWidth(Rows::ColumnSubject);
        // A short title needs less than the present width, so it must leave the column alone.
        owned.emplace_back(M::nzb(QStringLiteral("s"), {M::file("h", 1)}));
        Rows::addNzbToDownloadList(&list, owned.back().get());
        QCOMPARE(list.columnWidth(Rows::ColumnSubject), wide);
        for (NzbFiles* nzb : queued)
            Rows::unbind(nzb);
    }

    // Each row gives a key with its modifiers and the number of delete and rename signals
    // expected. Modifiers make no difference for Delete and F2, and Down sends neither signal.
    void keysBecomeSignals_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("deletes");
        QTest::addColumn<int>("renames");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << 1 << 0;
        QTest::newRow("Shift+Delete") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << 1 << 0;
        QTest::newRow("F2") << int(Qt::Key_F2) << int(Qt::NoModifier) << 0 << 1;
        QTest::newRow("Ctrl+F2") << int(Qt::Key_F2) << int(Qt::ControlModifier) << 0 << 1;
        QTest::newRow("Down") << int(Qt::Key_Down) << int(Qt::NoModifier) << 0 << 0;
    }
    void keysBecomeSignals()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, deletes);
        QFETCH(int, renames);
        DownloadListTreeWidget list;
        list.setColumnCount(1);
        auto* a = new QTreeWidgetItem(&list, {"a"});
        // Gives the Down key a row to move to. The tree owns both items, so neither is deleted
        // here.
        new QTreeWidgetItem(&list, {"b"});
        // The item is made editable and the tree is told to edit on the edit key. Otherwise no
        // editor could open anyway, and its absence after F2 would prove nothing.
        a->setFlags(a->flags() | Qt::ItemIsEditable);
        list.setEditTriggers(QAbstractItemView::EditKeyPressed);
        list.setCurrentItem(a);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QSignalSpy del(&list, &DownloadListTreeWidget::signalItemDelete);
        QSignalSpy ren(&list, &DownloadListTreeWidget::signalItemRename);
        QTest::keyClick(&list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(del.count(), deletes);
        QCOMPARE(ren.count(), renames);
        // F2 never reaches the tree: no editor opens.
        if (key == Qt::Key_F2)
            QVERIFY(list.findChildren<QLineEdit*>().isEmpty());
        // Other keys do: Down moves the current row.
        if (key == Qt::Key_Down)
            QCOMPARE(list.currentItem()->text(0), QStringLiteral("b"));
    }

    void pressesKeepTheSelection()
    {
        DownloadListTreeWidget list;
        list.setColumnCount(1);
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        auto* a = new QTreeWidgetItem(&list, {"a"});
        auto* b = new QTreeWidgetItem(&list, {"b"});
        list.resize(200, 200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        a->setSelected(true);
        // NoUpdate makes the row current without touching the selection, so the two are set
        // separately and can be checked separately.
        list.setCurrentItem(a, 0, QItemSelectionModel::NoUpdate);

        // A right press on an unselected row changes nothing.
        const QPoint onB = list.visualItemRect(b).center();
        // visualItemRect gives viewport coordinates, so the mouse events go to the viewport and
        // not to the tree itself.
        QTest::mousePress(list.viewport(), Qt::RightButton, Qt::NoModifier, onB);
        QTest::mouseRelease(list.viewport(), Qt::RightButton, Qt::NoModifier, onB);
        QVERIFY(a->isSelected());
        QVERIFY(!b->isSelected());
        QCOMPARE(list.currentItem(), a);

        // A Ctrl press on a selected row keeps it selected.
        const QPoint onA = list.visualItemRect(a).center();
        // In extended selection a Ctrl press normally toggles the row, which would deselect this
        // one. The check stands between press and release, so it is about the press.
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::ControlModifier, onA);
        QVERIFY(a->isSelected());
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::ControlModifier, onA);

        // A left press on another row still selects it.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, onB);
        QVERIFY(b->isSelected());
    }

    void headerMenuAndRelays()
    {
        AnsweredList list;
        list.setColumnCount(2);
        // The custom policy is what makes a header report a right click as a signal instead of
        // handling it itself.
        QCOMPARE(list.header()->contextMenuPolicy(), Qt::CustomContextMenu);
        QSignalSpy columns(&list, &DownloadListTreeWidget::signalHideShowColumns);
        // Emitted directly, so no mouse event and no visible window are needed. AnsweredList picks
        // the first entry, which must give one signal.
        emit list.header()->customContextMenuRequested(QPoint(5, 5));
        QCOMPARE(columns.count(), 1);
        QCOMPARE(list.shownTexts, QStringList{QStringLiteral("Show / Hide columns ...")});
        list.choose = false;
        emit list.header()->customContextMenuRequested(QPoint(5, 5));
        // The count is still 1: closing the menu without a choice sends nothing.
        QCOMPARE(columns.count(), 1);

        auto* parent = new QTreeWidgetItem(&list, {"p"});
        new QTreeWidgetItem(parent, {"c"});
        QSignalSpy expanded(&list, &DownloadListTreeWidget::signalItemExpanded);
        QSignalSpy collapsed(&list, &DownloadListTreeWidget::signalItemCollapsed);
        list.expandItem(parent);
        list.collapseItem(parent);
        QCOMPARE(expanded.count(), 1);
        // The relayed signal must carry the very item that was expanded, not just report that
        // something was.
        QCOMPARE(expanded.at(0).at(0).value<QTreeWidgetItem*>(), parent);
        QCOMPARE(collapsed.count(), 1);
    }

    // The lists shown, positions and visual are indexed by the column's own number, and positions
    // tells where that column stands on screen. The list hidden holds column numbers.
    void columnState_data()
    {
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QList<int>>("visual");
        // By default column 6 stands at place 3, directly after the size, and columns 3, 4 and 5
        // each move one place to the right.
        QTest::newRow("defaults") << QList<bool>{true, true, true, true, true, true, true}
                                  << QList<int>{0, 1, 2, 4, 5, 6, 3} << QList<int>{}
                                  << QList<int>{0, 1, 2, 4, 5, 6, 3};
        // Hiding does not close the gap in the numbering: columns 1 and 5 keep places 1 and 5
        // while hidden.
        QTest::newRow("two hidden") << QList<bool>{true, false, true, true, true, false, true}
                                    << QList<int>{0, 1, 2, 3, 4, 5, 6} << QList<int>{1, 5}
                                    << QList<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("short flag list hides the rest")
                << QList<bool>{true, true, true} << QList<int>{0, 1, 2, 3, 4, 5, 6} << QList<int>{3, 4, 5, 6}
                << QList<int>{0, 1, 2, 3, 4, 5, 6};
        QTest::newRow("reversed") << QList<bool>{true, true, true, true, true, true, true}
                                  << QList<int>{6, 5, 4, 3, 2, 1, 0} << QList<int>{}
                                  << QList<int>{6, 5, 4, 3, 2, 1, 0};
        // Subject, Progress, Size, Estimated time, Messages, File date, Destination.
        QTest::newRow("two moved behind the end") << QList<bool>{true, true, true, true, true, true, true}
                                                  << QList<int>{0, 1, 2, 5, 6, 4, 3} << QList<int>{}
                                                  << QList<int>{0, 1, 2, 5, 6, 4, 3};
    }
    void columnState()
    {
        QFETCH(QList<bool>, shown);
        QFETCH(QList<int>, positions);
        QFETCH(QList<int>, hidden);
        QFETCH(QList<int>, visual);
        QTreeWidget list;
        // The titles come first because they give the tree its seven columns; before that there
        // would be no sections to hide or move.
        DownloadListColumns::setHeaderTitles(&list, DownloadListColumns::titles());
        QCOMPARE(list.headerItem()->text(6), QStringLiteral("Estimated time"));
        const QVector<int> wanted = positions.toVector();
        DownloadListColumns::apply(&list, shown, wanted.constData(), wanted.size());
        for (int i = 0; i < Rows::ColumnCount; ++i) {
            QCOMPARE(list.isColumnHidden(i), hidden.contains(i));
            QCOMPARE(list.header()->visualIndex(i), visual.at(i));
        }
        // What the close writes back is what apply reads: a round trip.
        int stored[7] = {-1, -1, -1, -1, -1, -1, -1};
        // The array was filled with -1, which is no valid place, so an entry that storePositions
        // left out would fail below.
        DownloadListColumns::storePositions(&list, stored, 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(stored[i], visual.at(i));
    }

    // Whatever order the user left, the next start shows it again, from
    // whatever order the header had before.
    void everyColumnOrderComesBack()
    {
        QTreeWidget list;
        DownloadListColumns::setHeaderTitles(&list, DownloadListColumns::titles());
        const QList<bool> shown{true, true, true, true, true, true, true};
        // next_permutation visits every order only when it starts from the sorted one: 7! gives
        // 5040 orders.
        int order[7] = {0, 1, 2, 3, 4, 5, 6};
        int wrong = 0;
        do {
            // The same tree is used throughout, so each order is applied on top of the one before
            // and not on a fresh header.
            DownloadListColumns::apply(&list, shown, order, 7);
            for (int i = 0; i < 7; ++i) {
                if (list.header()->visualIndex(i) != order[i]) {
                    ++wrong;
                    // One misplaced column is enough, so an order is counted once at most and
                    // wrong is the number of failed orders.
                    break;
                }
            }
        } while (std::next_permutation(order, order + 7));
        QCOMPARE(wrong, 0);
    }

    void movedColumnIsStored()
    {
        QTreeWidget list;
        DownloadListColumns::setHeaderTitles(&list, DownloadListColumns::titles());
        const int defaults[7] = {0, 1, 2, 4, 5, 6, 3};
        DownloadListColumns::apply(&list, QList<bool>{true, true, true, true, true, true, true}, defaults, 7);
        // The user drags "Messages" to the front.
        list.header()->moveSection(list.header()->visualIndex(5), 0);
        // Starts with the places from before the drag, which must all be overwritten. Column 5
        // went from place 6 to 0 and pushed the others right, so the result is 1, 2, 3, 5, 6, 0,
        // 4.
        int stored[7] = {0, 1, 2, 4, 5, 6, 3};
        DownloadListColumns::storePositions(&list, stored, 7);
        QCOMPARE(stored[5], 0);
        QCOMPARE(stored[0], 1);
        QTreeWidget again;
        DownloadListColumns::setHeaderTitles(&again, DownloadListColumns::titles());
        DownloadListColumns::apply(&again, QList<bool>{true, true, true, true, true, true, true}, stored, 7);
        for (int i = 0; i < 7; ++i)
            QCOMPARE(again.header()->visualIndex(i), list.header()->visualIndex(i));
    }

    // Both ends of the range are covered, and a cell without a value must be painted as 0%.
    void progressCellPainting_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("shown");
        QTest::newRow("42") << QVariant::fromValue<quint64>(42) << 42;
        QTest::newRow("0") << QVariant::fromValue<quint64>(0) << 0;
        QTest::newRow("100") << QVariant::fromValue<quint64>(100) << 100;
        QTest::newRow("no value") << QVariant() << 0;
    }
    void progressCellPainting()
    {
        QFETCH(QVariant, value);
        QFETCH(int, shown);
        // The number appears twice in the picture, as the length of the bar and as the text, for
        // example 42 and 42%.
        const QImage expected = paintBar(shown, QString::number(shown) + QLatin1Char('%'));
        QCOMPARE(paintCell(value, 1, QStyle::State_Enabled), expected);
        // Selected or not, the bar is the same.
        QCOMPARE(paintCell(value, 1, QStyle::State_Enabled | QStyle::State_Selected), expected);
    }

    // Shows that the image comparison can tell neighbouring values apart, without which the
    // equalities in progressCellPainting would mean little.
    void progressBarFollowsTheValue()
    {
        // A bar that ignored its value would paint 42 like 43.
        QVERIFY(paintCell(QVariant::fromValue<quint64>(42), 1, QStyle::State_Enabled) !=
                paintCell(QVariant::fromValue<quint64>(43), 1, QStyle::State_Enabled));
        // Other columns are plain cells: no bar.
        QVERIFY(paintCell(QVariant::fromValue<quint64>(42), 0, QStyle::State_Enabled) != paintBar(42, "42%"));
    }

    // A picture for a person to look at, written where GW_SCREENSHOT_DIR says:
    // NZBs downloading, paused, finished and failed, from real model objects.
    void screenshot()
    {
        // Empty when the variable is not set; the list is then still built, shown and grabbed, and
        // only the saving is left out.
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        DownloadListTreeWidget list;
        // A view does not take ownership of its delegate, so the list is made its parent and
        // deletes it.
        list.setItemDelegate(new DownloadListWidgetDelegate(&list));
        DownloadListColumns::setHeaderTitles(&list, DownloadListColumns::titles());
        const int positions[7] = {0, 1, 2, 4, 5, 6, 3};
        DownloadListColumns::apply(&list, QList<bool>{true, true, true, true, true, true, true}, positions,
                                   7);

        NzbFile* part1 = M::file(QStringLiteral("[1/3] - \"Holiday.2019.part1.rar\" yEnc (1/40)"), 40, 40);
        part1->decoded = true;
        // 17 of 40 articles is 42.5%, which gives a half-filled bar between the finished part and
        // the paused one.
        NzbFile* part2 = M::file(QStringLiteral("[2/3] - \"Holiday.2019.part2.rar\" yEnc (1/40)"), 40, 17);
        NzbFile* par2 = M::file(QStringLiteral("[3/3] - \"Holiday.2019.vol00+01.par2\" yEnc (1/4)"), 4);
        par2->paused = true;
        std::unique_ptr<NzbFiles> downloading(M::nzb(QStringLiteral("Holiday.2019"), {part1, part2, par2}));
        std::unique_ptr<NzbFiles> paused(
                M::nzb(QStringLiteral("Concert.Live"), {M::file("\"concert.rar\"", 30, 6)}));
        paused->paused = true;
        std::unique_ptr<NzbFiles> finished(
                M::nzb(QStringLiteral("Documentary"), {M::file("\"docu.mkv\"", 20, 20)}));
        // Set before the rows are added, so the file row gets its finished icon when it is built.
        finished->getFile(0)->decoded = true;
        std::unique_ptr<NzbFiles> failed(
                M::nzb(QStringLiteral("Old.Archive"), {M::file("\"old.rar\"", 10, 10)}));
        failed->getFile(0)->decoded = true;
        for (NzbFiles* n : {downloading.get(), paused.get(), finished.get(), failed.get()})
            Rows::addNzbToDownloadList(&list, n);

        // Building a row leaves these columns empty, so the texts are written by hand, with the
        // binding used to find the rows.
        Rows::rowOf(downloading.get())->setText(Rows::ColumnEstimatedTime, QStringLiteral("00:03:12"));
        Rows::rowOf(part2)->setText(Rows::ColumnMessages, QStringLiteral("Decoding progress : 42%"));
        // Decoded files alone do not change the icon or colour of the NZB row, so the finished
        // look is set here step by step, and the failed one after it.
        QTreeWidgetItem* done = Rows::rowOf(finished.get());
        Rows::setTitleColour(done, Qt::darkGreen);
        Rows::setIcon(done, QStringLiteral(":/images/download_ok.png"));
        Rows::setProgress(done, 100);
        done->setText(Rows::ColumnMessages, QStringLiteral("Documentary has been successfully downloaded"));
        QTreeWidgetItem* bad = Rows::rowOf(failed.get());
        Rows::setIcon(bad, QStringLiteral(":/images/download_warning.png"));
        Rows::setProgress(bad, 100);
        bad->setText(Rows::ColumnMessages, QStringLiteral("Old.Archive has been downloaded with error(s)"));
        Rows::rowOf(downloading.get())->setExpanded(true);

        // Fits the columns from 2 on to their texts; the first two get fixed widths below.
        for (int c = 2; c < Rows::ColumnCount; ++c)
            list.resizeColumnToContents(c);
        list.setColumnWidth(0, 300);
        list.setColumnWidth(1, 110);
        list.resize(1400, 220);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Renders the widget and its children into a pixmap, so nothing has to be read from a
        // screen.
        const QPixmap pixmap = list.grab();
        QVERIFY(!pixmap.isNull());
        if (!out.isEmpty()) {
            // Creates missing parent directories too and does no harm when the directory exists.
            QDir().mkpath(out);
            QVERIFY(pixmap.save(out + QStringLiteral("/page-download-list.png")));
        }
    }
};

// Supplies a main function with a QApplication, which widgets and styles need. The moc file is
// included after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestDownloadListRows)
#include "tst_downloadlistrows.moc"
