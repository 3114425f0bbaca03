// The preview choice dialog: its form, the list it shows and the row chosen.
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "postprocess/ui/DialogStreamingChoice.h"

// Checks the dialog from outside, through its public flags and calls and through child widgets
// looked up by object name. Qt Test runs each private slot as a test, and a slot with a matching
// _data slot runs once per row of that table. Every run builds its own dialog on the stack, so no
// flag, entry or selection carries over to the next.
class TestDialogStreamingChoice : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        DialogStreamingChoice dialog;
        QCOMPARE(dialog.objectName(), QString("DialogStreamingChoice"));
        QCOMPARE(dialog.windowTitle(), QString("Video Preview"));
        QCOMPARE(dialog.size(), QSize(417, 313));
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.font().family(), QString("Arial"));
        QVERIFY(!dialog.rarMode && !dialog.videoMode && !dialog.splitMode);
        // The lookup goes by object name, so renaming the widget in the form yields null here; the
        // QVERIFY then ends the test before the pointer is used.
        auto* label = dialog.findChild<QLabel*>("labelComment");
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Explanation..."));
        dialog.setLabelText("Several RAR volumes found: please choose one volume to process.");
        QCOMPARE(label->text(), QString("Several RAR volumes found: please choose one volume to process."));
        auto* list = dialog.findChild<QListWidget*>("listWidget");
        QVERIFY(list);
        QCOMPARE(list->font().pointSize(), 8);
        QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!list->showDropIndicator());
        QVERIFY(list->alternatingRowColors());
        QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(list->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        // Only the beginning of the style sheet is compared, but exactly: the tab before "border"
        // and the four spaces before "border-radius" both count.
        QVERIFY(list->styleSheet().startsWith(
                "QListWidget#listWidget\n{\n\tborder: 0px solid gray;\n    border-radius: 10px;"));
        auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(box);
        QCOMPARE(box->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    void choices_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("rar volumes by name")
                << "rar" << QStringList{"/d/a.part01.rar", "/d/b.rar", "/d/sub/c.001"}
                << QStringList{"a.part01.rar", "b.rar", "c.001"};
        // The folder stays in the text here, whereas a rar entry such as "/d/sub/c.001" is cut
        // down to "c.001".
        QTest::newRow("videos keep their inner path") << "video" << QStringList{"dir/movie.avi", "other.mkv"}
                                                      << QStringList{"dir/movie.avi", "other.mkv"};
        QTest::newRow("split parts by name") << "split" << QStringList{"/d/v.avi.001", "/d/w.mkv.001.xtm"}
                                             << QStringList{"v.avi.001", "w.mkv.001.xtm"};
        // With all three flags false the entry is expected unchanged, full path included.
        QTest::newRow("no mode") << "" << QStringList{"/d/x"} << QStringList{"/d/x"};
        QTest::newRow("nothing") << "rar" << QStringList{} << QStringList{};
    }

    void choices()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, shown);
        DialogStreamingChoice dialog;
        // At most one flag ends up true: "video" sets videoMode alone, and an empty mode leaves
        // all three false.
        dialog.rarMode = mode == "rar";
        dialog.videoMode = mode == "video";
        dialog.splitMode = mode == "split";
        dialog.setChoices(entries);
        auto* list = dialog.findChild<QListWidget*>("listWidget");
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        QCOMPARE(texts, shown);
        // Row 0 is expected for the empty list too, so a result of 0 does not prove that there is
        // an entry.
        QCOMPARE(dialog.selectedIndex(), 0);
        // An empty list has no item 0, and item(0) would return null.
        if (!shown.isEmpty())
            QVERIFY(list->item(0)->isSelected());
    }

    void selectedIndex()
    {
        DialogStreamingChoice dialog;
        dialog.rarMode = true;
        dialog.setChoices({"/a/1.rar", "/a/2.rar", "/a/3.rar"});
        auto* list = dialog.findChild<QListWidget*>("listWidget");
        list->setCurrentRow(2);
        QCOMPARE(dialog.selectedIndex(), 2);
        // This drops the selection but leaves the current row at 2, so the 0 expected next shows
        // that the answer depends on the selected row.
        list->clearSelection();
        QCOMPARE(dialog.selectedIndex(), 0);
    }

    void okAndCancel_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << int(QDialog::Accepted);
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << int(QDialog::Rejected);
    }

    void okAndCancel()
    {
        QFETCH(int, button);
        QFETCH(int, result);
        DialogStreamingChoice dialog;
        // A new dialog's result is already 0, the value of Rejected; starting from -1 makes the
        // cancel row fail unless the click really sets a result.
        dialog.setResult(-1);
        dialog.show();
        auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
        box->button(QDialogButtonBox::StandardButton(button))->click();
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestDialogStreamingChoice)
#include "tst_dialogstreamingchoice.moc"
