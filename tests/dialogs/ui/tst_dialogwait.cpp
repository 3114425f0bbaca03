// The wait box offscreen: its window without a close button, its fixed size
// and its one centred line.
#include <QtTest>
#include <QtWidgets>

#include "dialogs/ui/DialogWait.h"

class TestDialogWait : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        DialogWait box(nullptr);
        const Qt::WindowFlags flags = box.windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowTitleHint);
        QVERIFY(!(flags & Qt::WindowCloseButtonHint));
        QVERIFY(!(flags & Qt::WindowSystemMenuHint));
        QVERIFY(!(flags & Qt::WindowMinMaxButtonsHint));
        QVERIFY(box.isModal());
        QCOMPARE(box.windowTitle(), QStringLiteral("Please Wait..."));
        QCOMPARE(box.minimumSize(), QSize(354, 185));
        QCOMPARE(box.maximumSize(), QSize(354, 185));
        QVERIFY(!box.windowIcon().isNull());
        auto* label = box.findChild<QLabel*>(QStringLiteral("labelText"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Please Wait..."));
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        QVERIFY(label->font().italic());
        QCOMPARE(label->font().pointSize(), 12);
    }

    void setText()
    {
        DialogWait box(nullptr);
        auto* label = box.findChild<QLabel*>(QStringLiteral("labelText"));
        box.setText(QStringLiteral("Restarting servers"));
        QCOMPARE(label->text(), QStringLiteral("Restarting servers"));
        box.setText(QString());
        QCOMPARE(label->text(), QString());
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }

    // Only its opener closes it: shown, it stays until closed in code.
    void showAndClose()
    {
        QWidget parent;
        auto* box = new DialogWait(&parent);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QVERIFY(box->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), box);
        QCOMPARE(box->size(), QSize(354, 185));
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            QVERIFY(box->grab().save(out + QStringLiteral("/dialog-wait.png")));
        }
        // Escape is no way out either: the wait it covers (imported servers
        // about to start) must not meet clicks on their buttons.
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), box);
        box->close();
        QVERIFY(!box->isVisible());
        delete box;
    }
};

QTEST_MAIN(TestDialogWait)
#include "tst_dialogwait.moc"
