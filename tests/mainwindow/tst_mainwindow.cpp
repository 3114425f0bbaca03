#include <QtTest>

#include "MainWindow.h"

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void titleCarriesVersion()
    {
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
