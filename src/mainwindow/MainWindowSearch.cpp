// The search page: its panel built on the form's widgets, fetched NZBs
// handed to intake, and the site login dialog for every network access.
#include "downloads/ui/NzbIntake.h"
#include "mainwindow/MainWindow.h"
#include "search/NetworkAccessManager.h"
#include "search/ui/DialogWebAuthentication.h"
#include "search/ui/SearchPanel.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

void MainWindow::setUpSearch()
{
    DialogWebAuthentication::installAsPrompt();
    // The notice is set on the class, not on one object, so the handler gets the raising object as
    // an argument and must find a window for the box itself.
    NetworkAccessManager::setNotice([](QObject* parent, const QString& title, const QString& text) {
        QWidget* window = nullptr;
        // Climbs the parent chain, starting with the object itself, and stops at the first widget.
        // A null parent, or a chain without a widget, leaves window null and the box gets no
        // owner.
        for (QObject* up = parent; !window && up; up = up->parent())
            window = qobject_cast<QWidget*>(up);
        MessageBoxSeam::critical(window, title, text);
    });
    // The callback reads nzbIntake when a file arrives, not now, so intake has to exist by the
    // first fetched file.
    searchPanel = new SearchPanel(
            this, ui->tabSearch, ui->tabWidget,
            [this](const QString& path, bool front, const QString& title, const QString& destination,
                   bool silent) { nzbIntake->addFetchedFile(path, front, title, destination, silent); });
}

void MainWindow::slotSearchEngineChanged(int index)
{
    // An engine change without a panel is dropped; the two methods below have no such check and
    // need setUpSearch to have run.
    if (searchPanel)
        searchPanel->slotSearchEngineChanged(index);
}

void MainWindow::slotSearchNzb()
{
    searchPanel->slotSearchNzb();
}

void MainWindow::searchNzbFor(const QString& text)
{
    searchPanel->searchFor(text);
}
