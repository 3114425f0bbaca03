// The association command of the settings: the confirmation only when the
// layer reports every step done, the reason otherwise.
#include <QtTest>
#include <QtWidgets>

#include "FakeNzbFileAssociation.h"
#include "dialogs/ui/NzbAssociationPrompt.h"
#include "uicommon/MessageBoxSeam.h"

// Runs the command against a fake association layer that is told to succeed or fail, so nothing is
// registered on the user's desktop. Each row expects a single box.
class TestNzbAssociationPrompt : public QObject
{
    Q_OBJECT

    QStringList boxes;

private slots:
    // Records each box as "kind:title:text" in place of showing it, which would block the run.
    void initTestCase()
    {
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes << QStringLiteral("%1:%2:%3").arg(kind).arg(title, text);
                });
    }

    void confirmation_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("box");
        QTest::newRow("every step done")
                << true
                << QStringLiteral("%1:Gravelwick+:NZB files will now be opened with Gravelwick+.")
                           .arg(MessageBoxSeam::Information);
        // On failure the reason follows the colon, and the box is a critical one.
        QTest::newRow("a step failed")
                << false
                << QStringLiteral("%1:Gravelwick+:NZB files could not be associated with Gravelwick+: "
                                  "Cannot write the desktop entry")
                           .arg(MessageBoxSeam::Critical);
    }
    void confirmation()
    {
        QFETCH(bool, succeeds);
        QFETCH(QString, box);
        // There is no init() here, so the box of the row before has to be removed by hand.
        boxes.clear();
        FakeNzbFileAssociation association;
        association.succeeds = succeeds;
        QWidget parent;
        NzbAssociationPrompt::registerWithConfirmation(&parent, association, "/opt/gw/gravelwick_plus");
        // Comparing the whole list also proves that the layer was called just once, with the
        // program path unchanged.
        QCOMPARE(association.calls, QStringList{"/opt/gw/gravelwick_plus"});
        QCOMPARE(boxes, QStringList{box});
    }
};

QTEST_MAIN(TestNzbAssociationPrompt)
#include "tst_nzbassociationprompt.moc"
