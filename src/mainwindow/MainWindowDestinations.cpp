// The two destination menus: fetch search results into a destination, and
// open a destination folder in the file manager.
#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>

#include "app/AppConfiguration.h"
#include "app/DestinationConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "search/ui/SearchPanel.h"
#include "ui_MainWindow.h"

void MainWindow::updateDestinationMenus()
{
    fillDestinationMenu(destinationsDownloadMenu, destinationsDownloadActions,
                        &MainWindow::slotDownloadNzbDestinationTriggered);
    fillDestinationMenu(destinationsOpenMenu, destinationsOpenActions,
                        &MainWindow::slotDestinationToOpenTriggered);
}

void MainWindow::fillDestinationMenu(QMenu* menu, QList<QAction*>& actions, void (MainWindow::*slot)())
{
    for (QAction* action : qAsConst(actions)) {
        disconnect(action, &QAction::triggered, this, slot);
        delete action;
    }
    actions.clear();

    AppConfiguration* config = AppConfiguration::getInstance();
    auto add = [&](const QString& text, const QString& path) {
        auto* action = new QAction(text, this);
        action->setData(path);
        actions.append(action);
        connect(action, &QAction::triggered, this, slot);
        menu->addAction(action);
    };
    add(tr("Default Destination"), config->getDestinationFolder());
    // Labels in the hash's own order; the user sees no meaning in it either way.
    const QHash<QString, QString>& destinations = config->getDestinationConfiguration()->getDestinations();
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it)
        add(it.key(), it.value());
}

void MainWindow::slotDownloadNzbDestinationTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString destination = action->data().toString();
    if (!ui->tabWidgetSearchNzb->currentWidget() || !searchPanel)
        return;
    searchPanel->downloadTo(destination);
}

void MainWindow::slotDestinationToOpenTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString path = action->data().toString();
    if (!path.isEmpty())
        openFolder(path);
}

void MainWindow::openFolder(const QString& path)
{
    // fromLocalFile escapes what a path may hold ('#', '?', '%'), which a
    // "file:///" text joined by hand would turn into URL syntax.
    const QUrl url = QUrl::fromLocalFile(path);
    if (options.openUrl)
        options.openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
