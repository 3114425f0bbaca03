// The browser's option and favourite dialogs: rows deleted from the
// highest number down, the checks that keep the dialog open, cancelling
// that changes nothing, and accepted values that come back from the saved
// configuration file.
#include <QtTest>
#include <QtWidgets>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"
#include "app/WebConfiguration.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/ui/DialogWebFavourite.h"
#include "web/ui/DialogWebOptions.h"

// The option dialog tests share one path: a WebConfiguration gets five known favourites, a
// DialogWebOptions is built from it, its widgets are edited directly, and onOkClicked is called in
// place of a button press. Accepted favourites then sit in the dialog's own favourites until
// storeInto writes them to a configuration. Message boxes go to a handler installed once for the
// whole run, which collects their texts in boxes; that list is emptied before each test, so a test
// can compare it whole.
class TestWebDialogs : public QObject
{
    Q_OBJECT

    QStringList boxes;

    // findChild gives null when no child has this type and object name, so the string must match
    // the widget's name in the dialog.
    static QTableWidget* table(DialogWebOptions& dialog)
    {
        return dialog.findChild<QTableWidget*>(QStringLiteral("tableWidgetFavourites"));
    }

    static void fiveFavourites(WebConfiguration* web)
    {
        web->getFavourites().clear();
        for (int i = 0; i < 5; ++i)
            web->getFavourites().insert(QStringLiteral("site%1").arg(i),
                                        QStringLiteral("http://s%1.example/").arg(i));
    }

    // Names come in row order, so comparing the list checks the order of the rows as well as which
    // ones are left.
    static QStringList names(QTableWidget* t)
    {
        QStringList result;
        for (int row = 0; row < t->rowCount(); ++row)
            result << t->item(row, 0)->text();
        return result;
    }

private slots:
    void initTestCase()
    {
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // A failed QCOMPARE returns from this lambda only: the test is marked as
                    // failed, and the text is not added to boxes.
                    QCOMPARE(kind, MessageBoxSeam::Critical);
                    QCOMPARE(title, QStringLiteral("Gravelwick+"));
                    boxes << text;
                });
    }

    // Qt Test runs this before every data row too, so one row's message can't show up in the next
    // row's list.
    void init() { boxes.clear(); }

    void deletesSelectedRows()
    {
        WebConfiguration web;
        fiveFavourites(&web);
        DialogWebOptions dialog(web);
        QTableWidget* t = table(dialog);
        QCOMPARE(names(t), (QStringList{"site0", "site1", "site2", "site3", "site4"}));
        QCOMPARE(t->item(2, 1)->text(), QStringLiteral("http://s2.example/"));
        t->selectRow(1);
        t->selectRow(3);  // multi-selection: both rows stay selected
        // The order of removal matters: taking row 1 out first would move site4 up to row 3, and
        // site4 would go instead of site3.
        dialog.deleteSelectedFavourites();
        QCOMPARE(names(t), (QStringList{"site0", "site2", "site4"}));
        dialog.onOkClicked();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.favourites.keys().size(), 3);
        QCOMPARE(dialog.favourites.value(QStringLiteral("site4")), QStringLiteral("http://s4.example/"));
        // Not stored until the caller does it.
        QCOMPARE(web.getFavourites().size(), 5);
    }

    void checksKeepTheDialogOpen_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        // Row 2 clashes with row 0 only once the trailing blank is gone, and the message quotes
        // the trimmed name.
        QTest::newRow("same name after trimming") << 2 << "site0 "
                                                  << "http://x/"
                                                  << "Favourite's name \"site0\" must be unique";
        QTest::newRow("empty address") << 3 << "site3"
                                       << "  "
                                       << "\"site3\" favourite's URL mustn't be empty";
    }

    void checksKeepTheDialogOpen()
    {
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(QString, message);
        WebConfiguration web;
        fiveFavourites(&web);
        DialogWebOptions dialog(web);
        QTableWidget* t = table(dialog);
        // In a table sorted by name, the new text could move the row at once: "site0 " would go
        // from row 2 to row 1, and the address would then land in another favourite's row.
        t->setSortingEnabled(false);
        t->item(row, 0)->setText(name);
        t->item(row, 1)->setText(url);
        // Shown first, since isVisible() below would be false for a dialog never opened.
        dialog.show();
        dialog.onOkClicked();
        QCOMPARE(boxes, QStringList{message});
        QVERIFY(dialog.isVisible());
        // Rejected is also the result a QDialog starts with, so this only says that OK did not
        // accept; the visibility check says that it did not close.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void emptyNameIsKept()
    {
        WebConfiguration web;
        fiveFavourites(&web);
        DialogWebOptions dialog(web);
        QTableWidget* t = table(dialog);
        t->setSortingEnabled(false);
        // Unlike an empty address, an empty name raises no message, and the address is kept under
        // the empty key.
        t->item(4, 0)->setText(QString());
        dialog.onOkClicked();
        QVERIFY(boxes.isEmpty());
        QCOMPARE(dialog.favourites.value(QString()), QStringLiteral("http://s4.example/"));
    }

    void acceptedValuesComeBackFromTheFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        {
            // The inner scope destroys this store and its configuration before the second one
            // loads, so the values below can't come from memory.
            auto store = ProgramFolder::makeStore(dir.path());
            store->loadConfiguration();
            WebConfiguration* web = store->getWebConfiguration();
            fiveFavourites(web);
            // Switched on beforehand so that the false read back at the end comes from the
            // unticked box.
            web->setJavaEnabled(true);
            DialogWebOptions dialog(*web);
            table(dialog)->selectRow(0);
            dialog.deleteSelectedFavourites();
            dialog.findChild<QLineEdit*>(QStringLiteral("lineEditHomePage"))
                    ->setText(QStringLiteral(" http://home.example/ "));
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxLoadHomePageAtStartup"))->setChecked(true);
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxPluginsEnabled"))->setChecked(true);
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxJavaEnabled"))->setChecked(false);
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxJavascriptEnabled"))->setChecked(false);
            dialog.findChild<QCheckBox*>(QStringLiteral("checkBoxRestoreWebTabs"))->setChecked(true);
            dialog.onOkClicked();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            dialog.storeInto(web);
            QVERIFY(store->saveConfiguration());
        }
        auto again = ProgramFolder::makeStore(dir.path());
        again->loadConfiguration();
        const WebConfiguration* web = again->getWebConfiguration();
        QCOMPARE(web->getHomePage(), QStringLiteral("http://home.example/"));
        QVERIFY(web->getHomePageLaunch());
        QVERIFY(web->getPluginsEnabled());
        QVERIFY(!web->getJavaEnabled());
        QVERIFY(!web->getJavascriptEnabled());
        QVERIFY(web->getWebRestoreTabsEnabled());
        QStringList stored = web->getFavourites().keys();
        // Sorted so that the comparison doesn't depend on the order in which keys() gives them.
        stored.sort();
        QCOMPARE(stored, (QStringList{"site1", "site2", "site3", "site4"}));
        QCOMPARE(web->getFavourites().value(QStringLiteral("site3")), QStringLiteral("http://s3.example/"));
    }

    // The field keeps the text as it was set; the blanks are dropped when the getters read it.
    void favouriteFieldsAreTrimmed()
    {
        DialogWebFavourite dialog;
        dialog.setTitle(QStringLiteral("  Page "));
        dialog.setUrl(QStringLiteral(" http://a.example/ "));
        QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("lineEditTitle"))->text(),
                 QStringLiteral("  Page "));
        QCOMPARE(dialog.getTitle(), QStringLiteral("Page"));
        QCOMPARE(dialog.getUrl(), QStringLiteral("http://a.example/"));
        // setTitle fills the favourite's title field and leaves the window's caption alone.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Favourite"));
        QCOMPARE(dialog.maximumHeight(), 110);
    }
};

QTEST_MAIN(TestWebDialogs)
#include "tst_webdialogs.moc"
