// The Help menu's boxes offscreen: the about box with its system line and
// links, the what's-new page buttons, and the change log as the file holds
// it up to a zero byte, with the error box for a file that cannot be read.
#include <QtTest>
#include <QtWidgets>

#include "TestFiles.h"
#include "dialogs/ui/DialogAbout.h"
#include "dialogs/ui/DialogChangeLog.h"
#include "dialogs/ui/DialogWhatsNew.h"
#include "ui_DialogAbout.h"
#include "ui_DialogChangeLog.h"
#include "ui_DialogWhatsNew.h"
#include "uicommon/MessageBoxSeam.h"

using TestFiles::writeFile;

namespace {

// Worked out apart from QSysInfo, so a wrong constant there shows.
QString expectedBitsAndOrder()
{
    // The low byte of 1 comes first in memory on a little-endian machine, so the first byte reads
    // as 1 there and as 0 on a big-endian one.
    const quint16 probe = 1;
    const bool little = *reinterpret_cast<const quint8*>(&probe) == 1;
    // Pointer size gives the width of the build: 8 bytes make 64, so a little-endian machine
    // yields " - 64 bits (Little Endian)". The leading " - " lets tests append it straight to the
    // distribution name.
    return QStringLiteral(" - %1 bits (%2 Endian)").arg(sizeof(void*) * 8).arg(little ? "Little" : "Big");
}

}  // namespace

// The slots share one temporary folder and one list of recorded boxes. Files there are named after
// data row tags, so a new tag must differ from those of the other tests that write files.
class TestDialogInfo : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Each box raised, as "kind:title:text", oldest first.
    QStringList boxes;

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QVERIFY(dir.isValid());
        // Installed once for the whole run; the handler captures this object and only records.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // The kind goes in as its number. Title and text are filled in by one call, so
                    // a percent sign followed by a digit in the title is not taken for a
                    // placeholder.
                    boxes << QStringLiteral("%1:%2:%3").arg(kind).arg(title, text);
                });
    }

    // Qt Test calls this before each test function and each data row, so a check on boxes speaks
    // of the current row alone.
    void init() { boxes.clear(); }

    void aboutSystemLine_data()
    {
        QTest::addColumn<QByteArray>("osRelease");
        QTest::addColumn<QString>("distribution");
        // Both names are present here, and PRETTY_NAME wins over NAME.
        QTest::newRow("debian") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                              "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n")
                                << "Debian GNU/Linux 12 (bookworm)";
        QTest::newRow("unquoted") << QByteArray("ID=arch\nPRETTY_NAME=Arch\n") << "Arch";
        QTest::newRow("single quotes")
                << QByteArray("PRETTY_NAME='My \"Own\" Linux'\n") << "My \"Own\" Linux";
        // After C++ unescaping the file holds \" and \$ inside double quotes; the backslashes must
        // go and the characters after them stay.
        QTest::newRow("escapes in double quotes")
                << QByteArray("PRETTY_NAME=\"Say \\\"hi\\\" for \\$5\"\n") << "Say \"hi\" for $5";
        // The comment line is skipped, and NAME and VERSION are joined by a space.
        QTest::newRow("name and version without pretty name")
                << QByteArray("# comment\nNAME=Fedora\nVERSION=\"39 (Workstation)\"\n")
                << "Fedora 39 (Workstation)";
        QTest::newRow("nothing known") << QByteArray("ID=x\n") << "Linux";
        // A default QByteArray is null, not merely empty, which tells aboutSystemLine to write no
        // file.
        QTest::newRow("no file") << QByteArray() << "Linux";
        QTest::newRow("markup stays text")
                << QByteArray("PRETTY_NAME=\"<b>Bold</b> OS\"\n") << "<b>Bold</b> OS";
        // The tab and the byte 1 each come out as a space. The literal is split because a C
        // directly after \x01 would be read as another hex digit.
        QTest::newRow("control characters dropped") << QByteArray("PRETTY_NAME=\"A\tB\x01"
                                                                  "C\"\n")
                                                    << "A B C";
    }
    void aboutSystemLine()
    {
        QFETCH(QByteArray, osRelease);
        QFETCH(QString, distribution);
        // Spaces in the tag become underscores, as in "no_file", giving each row its own path.
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        if (!osRelease.isNull())
            QVERIFY(writeFile(path, osRelease));
        DialogAbout about(nullptr, path);
        QCOMPARE(about.ui->labelSystemInfo->text(), distribution + expectedBitsAndOrder());
        // text() returns the raw string in either format, so only this check shows that the markup
        // row would not be drawn in bold.
        QCOMPARE(about.ui->labelSystemInfo->textFormat(), Qt::PlainText);
    }

    void aboutBox()
    {
        DialogAbout about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Gravelwick+"));
        QCOMPARE(about.minimumSize(), QSize(610, 330));
        // Equal minimum and maximum sizes keep the box from being resized.
        QCOMPARE(about.maximumSize(), QSize(610, 330));
        QCOMPARE(about.ui->labelVersion->text(), QStringLiteral("Version 1.7.1"));
        QVERIFY(about.ui->labelThanks->text().startsWith(QStringLiteral("Special thanks to: ")));
        QVERIFY(!about.ui->label->pixmap(Qt::ReturnByValue).isNull());
        // The system's own file names some distribution.
        QVERIFY(about.ui->labelSystemInfo->text().endsWith(expectedBitsAndOrder()));
        // The suffix check above would also pass with an empty distribution name; this one rules
        // that out.
        QVERIFY(!about.ui->labelSystemInfo->text().startsWith(expectedBitsAndOrder()));
        for (QLabel* link : {about.ui->labelContact, about.ui->labelWebSite, about.ui->label_2}) {
            QVERIFY(link->openExternalLinks());
            QVERIFY2(link->text().contains(QLatin1String("<a href=")), qPrintable(link->text()));
        }
        QVERIFY(about.ui->label_2->text().contains(QLatin1String(">Gravelwick+ Forum</a>")));

        about.show();
        QTest::keyClick(&about, Qt::Key_Escape);
        QVERIFY(!about.isVisible());
        // Escape has hidden the box, so it is shown again; the Accepted result below then comes
        // from the Ok button.
        about.show();
        about.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    // With one page the index cannot move, yet Next still enables Back and disables itself, and
    // Back reverses that. The order matters: click() does nothing on a disabled button, so Back
    // works only after Next.
    void whatsNewSinglePage()
    {
        DialogWhatsNew dialog;
        QCOMPARE(dialog.ui->stackedWidget->count(), 1);
        QCOMPARE(dialog.ui->stackedWidget->currentIndex(), 0);
        QVERIFY(!dialog.ui->pushButtonBack->isEnabled());
        dialog.ui->pushButtonNext->click();
        QCOMPARE(dialog.ui->stackedWidget->currentIndex(), 0);
        QVERIFY(dialog.ui->pushButtonBack->isEnabled());
        QVERIFY(!dialog.ui->pushButtonNext->isEnabled());
        dialog.ui->pushButtonBack->click();
        QCOMPARE(dialog.ui->stackedWidget->currentIndex(), 0);
        QVERIFY(dialog.ui->pushButtonNext->isEnabled());
        QVERIFY(!dialog.ui->pushButtonBack->isEnabled());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("What's new in this version ?"));
        QCOMPARE(dialog.ui->label_4->text(),
                 QStringLiteral("- \"Movies infos\" tab: moved from imdbapi engine to My Movie API"));
        QCOMPARE(dialog.ui->label_2->text(),
                 QStringLiteral("For more informations, please go to the Menu > Help > Change Log"));
    }

    void whatsNewSeveralPages()
    {
        DialogWhatsNew dialog;
        // The stacked widget takes ownership of the added pages. Together with the dialog's own
        // page they make three, indexes 0 to 2.
        dialog.ui->stackedWidget->addWidget(new QWidget);
        dialog.ui->stackedWidget->addWidget(new QWidget);
        // Page index, then Back and Next as 1 for enabled or 0 for disabled: "2 1 0" is the last
        // page with only Back enabled.
        const auto state = [&] {
            return QStringLiteral("%1 %2 %3")
                    .arg(dialog.ui->stackedWidget->currentIndex())
                    .arg(dialog.ui->pushButtonBack->isEnabled())
                    .arg(dialog.ui->pushButtonNext->isEnabled());
        };
        dialog.slotNextButton();
        QCOMPARE(state(), QStringLiteral("1 1 1"));
        dialog.slotNextButton();  // onto the last page
        QCOMPARE(state(), QStringLiteral("2 1 0"));
        dialog.slotBackButton();
        QCOMPARE(state(), QStringLiteral("1 1 1"));
        dialog.slotBackButton();  // onto the first page
        QCOMPARE(state(), QStringLiteral("0 0 1"));
    }

    void changeLog_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("1.7.1\n- fixes\n") << "1.7.1\n- fixes\n";
        // The explicit length carries the array past the zero byte: 10 bytes before it, the zero
        // itself and 11 after make 22. Without it the array would end at "also".
        QTest::newRow("up to a zero byte") << QByteArray("shown\nalso\0hidden\nmore", 22) << "shown\nalso";
        QTest::newRow("zero byte first") << QByteArray("\0all hidden", 11) << "";
        QTest::newRow("windows line ends") << QByteArray("a\r\nb\r\n") << "a\nb\n";
        // Byte E9 alone is not valid UTF-8, so the expected é appears only if the file is decoded
        // as Latin-1.
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << QString::fromUtf8("caf\xc3\xa9");
    }
    void changeLog()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(writeFile(path, bytes));
        DialogChangeLog dialog(nullptr, path);
        QVERIFY(boxes.isEmpty());
        QCOMPARE(dialog.ui->textEdit->toPlainText(), shown);
        QVERIFY(dialog.ui->textEdit->isReadOnly());
    }

    void changeLogUnreadable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << "missing.txt";
        // The path exists but is a directory, so opening it as a file fails in another way than a
        // missing name does.
        QTest::newRow("a folder") << "folder.txt";
    }
    void changeLogUnreadable()
    {
        QFETCH(QString, name);
        // mkpath also succeeds when the folder is already there, so running this for both rows
        // does no harm.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.txt")));
        DialogChangeLog dialog(nullptr, dir.filePath(name));
        // Comparing the whole list also proves that exactly one box came up.
        QCOMPARE(boxes, QStringList{QStringLiteral("%1:Gravelwick+:Failed to open Change Log file.")
                                            .arg(MessageBoxSeam::Critical)});
        QVERIFY(dialog.ui->textEdit->toPlainText().isEmpty());
    }

    // Needs GW_BINARY_DIR in the environment; when unset, the path becomes "/bin/ChangeLog.txt".
    void shippedChangeLog()
    {
        // The build puts the project's change log next to the program.
        const QString path = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/ChangeLog.txt");
        DialogChangeLog dialog(nullptr, path);
        QVERIFY(boxes.isEmpty());
        QVERIFY(dialog.ui->textEdit->toPlainText().startsWith(QStringLiteral("Gravelwick+ - Change Log")));
        QVERIFY(dialog.ui->textEdit->toPlainText().contains(QStringLiteral("Weekly scheduler")));
        // The default path lies beside the running program, here the test itself, so it is
        // compared but not opened.
        QCOMPARE(DialogChangeLog::defaultPath(),
                 QCoreApplication::applicationDirPath() + QStringLiteral("/ChangeLog.txt"));
    }
};

QTEST_MAIN(TestDialogInfo)
#include "tst_dialoginfo.moc"
