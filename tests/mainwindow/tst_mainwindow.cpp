#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

#include "MainWindow.h"
#include "MDPriorityChangeEvent.h"
#include "SystemPriority.h"

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void titleCarriesVersion()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1"));
    }

    void emptyPathBringsWindowForward_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty text") << "" << true;
        QTest::newRow("flags without path") << "006" << true;
        QTest::newRow("flags and path") << "000/tmp/x.nzb" << false;
    }
    void emptyPathBringsWindowForward()
    {
        QFETCH(QString, message);
        QFETCH(bool, shown);
        MainWindow hidden;
        QVERIFY(!hidden.isVisible());
        hidden.handleMessage(message);
        QCOMPARE(hidden.isVisible(), shown);

        // A maximised window stays maximised; a minimised one comes back.
        MainWindow maximised;
        maximised.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&maximised));
        maximised.showMinimized();
        QTRY_VERIFY(maximised.isMinimized());
        maximised.handleMessage(message);
        if (shown) {
            QTRY_VERIFY(!maximised.isMinimized());
            QVERIFY(maximised.isMaximized());
        } else {
            QVERIFY(maximised.isMinimized());
        }
    }

    void priorityEvent()
    {
        MainWindow w;
        // Another custom type is left unhandled.
        QEvent other(QEvent::Type(1201));
        other.accept();
        QCoreApplication::sendEvent(&w, &other);
        QVERIFY(!other.isAccepted());

        // Posted, it applies once the loop delivers it; lowering is always allowed.
        if (SystemPriority::threadNiceValue() >= 10)
            QSKIP("already running at nice 10 or lower");
        const int before = SystemPriority::threadNiceValue();
        QCoreApplication::postEvent(&w, new MDPriorityChangeEvent(QThread::LowPriority));
        QCOMPARE(SystemPriority::threadNiceValue(), before);
        QTRY_COMPARE(SystemPriority::threadNiceValue(), 10);

        MDPriorityChangeEvent idle(QThread::IdlePriority);
        QCoreApplication::sendEvent(&w, &idle);
        QVERIFY(idle.isAccepted());
        QCOMPARE(SystemPriority::threadNiceValue(), 10);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
