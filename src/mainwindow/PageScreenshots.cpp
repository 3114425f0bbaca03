#include "mainwindow/PageScreenshots.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>

#include "QsLog/QsLog.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "downloads/ui/DialogDestinationFoldersAddModify.h"

namespace {

// "Servers && Downloads" becomes "servers-downloads".
QString slug(const QString& text)
{
    QString s = text.toLower();
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return s.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

bool save(const QPixmap& pixmap, const QString& path, QStringList* written)
{
    if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
        QLOG_WARN() << "Could not write the screenshot" << path;
        return false;
    }
    written->append(path);
    return true;
}

void writeMenu(QMenu* menu, const QString& folder, const QString& prefix, QStringList* written)
{
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    const QString title = slug(menu->title());
    const QString name = title.isEmpty() ? prefix : prefix + QLatin1Char('-') + title;
    save(menu->grab(), folder + QLatin1Char('/') + name + QStringLiteral(".png"), written);
    for (QAction* action : menu->actions()) {
        if (action->menu())
            writeMenu(action->menu(), folder, name, written);
    }
}

// The dialogs as they open, with sample rows put into the table only (the
// configured destinations are left alone).
void writeDialogs(QMainWindow* window, const QString& folder, QStringList* written)
{
    DialogDestinationFolders folders(window);
    auto* table = folders.findChild<QTableWidget*>(QStringLiteral("tableWidgetDestinations"));
    if (!table)
        return;
    table->setSortingEnabled(false);
    const QStringList samples = {QStringLiteral("Movies"), QStringLiteral("/srv/media/Movies"),
                                 QStringLiteral("Books"), QStringLiteral("/home/user/Books")};
    for (int i = 0; i + 1 < samples.size(); i += 2) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(samples[i]));
        table->setItem(row, 1, new QTableWidgetItem(samples[i + 1]));
    }
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    table->selectRow(0);
    folders.show();
    QCoreApplication::processEvents();
    save(folders.grab(), folder + QStringLiteral("/dialog-destination-folders.png"), written);

    DialogDestinationFoldersAddModify entry(window);
    entry.setValues(QStringLiteral("Movies"), QStringLiteral("/srv/media/Movies"));
    entry.show();
    QCoreApplication::processEvents();
    save(entry.grab(), folder + QStringLiteral("/dialog-destination-item.png"), written);
}

}  // namespace

QString PageScreenshots::requestedFolder()
{
    return qEnvironmentVariable("GRAVELWICK_SCREENSHOT_DIR");
}

QStringList PageScreenshots::write(QMainWindow* window, const QString& folder)
{
    QStringList written;
    if (!QDir().mkpath(folder)) {
        QLOG_WARN() << "Could not create the screenshot folder" << folder;
        return written;
    }
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    const int count = tabs ? tabs->count() : 0;
    const int current = tabs ? tabs->currentIndex() : -1;
    for (int i = 0; i < count; ++i) {
        tabs->setCurrentIndex(i);
        // Let the page lay itself out before it is drawn.
        QCoreApplication::processEvents();
        const QString name = QStringLiteral("page-%1-%2.png").arg(i).arg(slug(tabs->tabText(i)));
        save(window->grab(), folder + QLatin1Char('/') + name, &written);
    }
    // The download controls on their own, and their timed-pause menu.
    if (tabs && count > 0) {
        tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        if (QWidget* controls = window->findChild<QWidget*>(QStringLiteral("groupBox")))
            save(controls->grab(), folder + QStringLiteral("/panel-download-controls.png"), &written);
    }
    if (auto* pause = window->findChild<QPushButton*>(QStringLiteral("pushButtonDifferedPause"))) {
        if (pause->menu())
            writeMenu(pause->menu(), folder, QStringLiteral("menu-timed-pause"), &written);
    }
    if (tabs)
        tabs->setCurrentIndex(current);
    // The tray icon's menu, which a desktop without a tray never shows.
    if (QMenu* tray = window->findChild<QMenu*>(QStringLiteral("trayMenu"), Qt::FindDirectChildrenOnly)) {
        tray->ensurePolished();
        tray->resize(tray->sizeHint());
        save(tray->grab(), folder + QStringLiteral("/menu-tray.png"), &written);
    }
    if (QMenuBar* bar = window->menuBar()) {
        for (QAction* action : bar->actions()) {
            if (action->menu())
                writeMenu(action->menu(), folder, QStringLiteral("menu"), &written);
        }
    }
    writeDialogs(window, folder, &written);
    return written;
}
