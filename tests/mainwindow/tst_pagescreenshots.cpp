#include <QtTest>

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include "mainwindow/MainWindow.h"
#include "mainwindow/PageScreenshots.h"

class TestPageScreenshots : public QObject
{
    Q_OBJECT
private slots:
    void pagesMenusAndTrayMenu()
    {
        QTemporaryDir out;
        QVERIFY(out.isValid());
        MainWindow w;
        const QStringList written = PageScreenshots::write(&w, out.path());
        // The four fixed pages and the movies tab, open by default.
        QCOMPARE(written.filter(QRegularExpression(QStringLiteral("/page-\\d-"))).size(), 5);
        // The window's own tray menu is drawn even where no tray shows it.
        QVERIFY(written.contains(out.filePath(QStringLiteral("menu-tray.png"))));
        QVERIFY(QFileInfo(out.filePath(QStringLiteral("menu-tray.png"))).size() > 0);
        QVERIFY(!written.filter(QStringLiteral("/menu-file")).isEmpty());
        // The downloads panel's controls and their timed-pause menu, and the
        // list with an NZB of each state, then with the ended ones cleared.
        for (const char* panel : {"panel-download-controls.png", "menu-timed-pause-pause.png",
                                  "panel-download-list-states.png", "panel-download-list-cleared.png"})
            QVERIFY2(QFileInfo(out.filePath(QLatin1String(panel))).size() > 0, panel);
        // The sample NZBs of that picture are gone from the list.
        auto* list = w.findChild<QTreeWidget*>(QStringLiteral("treeWidgetDownloadList"));
        QVERIFY(list);
        QCOMPARE(list->topLevelItemCount(), 0);
        for (const char* dialog :
             {"dialog-destination-folders.png", "dialog-destination-item.png",
              "dialog-import-export-servers.png", "chart-speed.png", "dialog-scheduler.png",
              "dialog-scheduler-entry.png", "dialog-shutdown.png", "dialog-about.png", "dialog-whats-new.png",
              "dialog-server.png", "dialog-wizard-0.png", "dialog-wizard-1.png", "dialog-wizard-2.png",
              "dialog-hide-show-columns.png", "dialog-download-nzb.png", "page-movies-results.png",
              "page-movies-series-details.png", "page-movies-allocine-details.png",
              "dialog-picture-wall.png"}) {
            QVERIFY2(written.contains(out.filePath(QLatin1String(dialog))), dialog);
            QVERIFY(QFileInfo(out.filePath(QLatin1String(dialog))).size() > 0);
        }
    }
};

QTEST_MAIN(TestPageScreenshots)
#include "tst_pagescreenshots.moc"
