#include <QtTest>

#include <QMenu>
#include <QSystemTrayIcon>

#include "mainwindow/MainWindow.h"
#include "mainwindow/PageScreenshots.h"

class TestPageScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void trayMenu_data()
    {
        QTest::addColumn<bool>("withTray");
        QTest::newRow("tray icon with a menu") << true;
        QTest::newRow("no tray icon") << false;
    }
    void trayMenu()
    {
        QFETCH(bool, withTray);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        MainWindow w;
        QMenu menu;
        menu.addAction(QStringLiteral("&Restore"));
        menu.addAction(QStringLiteral("&Quit"));
        if (withTray) {
            auto* tray = new QSystemTrayIcon(&w);
            tray->setContextMenu(&menu);
        }
        const QStringList written = PageScreenshots::write(&w, out.path());
        QCOMPARE(written.contains(out.filePath(QStringLiteral("tray.png"))), withTray);
        QCOMPARE(QFileInfo::exists(out.filePath(QStringLiteral("tray.png"))), withTray);
        // The four pages are still there.
        QCOMPARE(written.filter(QRegularExpression(QStringLiteral("/page-\\d-"))).size(), 4);
    }
};

QTEST_MAIN(TestPageScreenshots)
#include "tst_pagescreenshots.moc"
