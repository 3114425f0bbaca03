/*
 * Builds the download list widget, prepares the first row of the connections table, and passes row
 * and column work on to DownloadListRows and DownloadListColumns. The constructor takes the
 * columns' titles, visibility and positions from the configuration singleton, and
 * storeColumnPositions hands the same positions list back to be updated. The row methods all work
 * on the one list made in the constructor.
 */
#include "downloads/ui/DownloadsPanel.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QTableWidget>

#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListColumns.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/DownloadListWidgetDelegate.h"

DownloadsPanel::DownloadsPanel(QWidget* window, QGridLayout* listPlace, QTableWidget* serverThreads,
                               QObject* parent)
    : QObject(parent), serverThreadsTable(serverThreads)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QFont font(QStringLiteral("Arial"), 10);

    downloadList = new DownloadListTreeWidget(window);
    downloadList->setObjectName(QStringLiteral("treeWidgetDownloadList"));
    downloadList->setFont(font);
    downloadList->setFrameShape(QFrame::StyledPanel);
    downloadList->setFrameShadow(QFrame::Sunken);
    downloadList->setLineWidth(1);
    downloadList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    downloadList->setDragEnabled(true);
    downloadList->setDragDropMode(QAbstractItemView::InternalMove);
    downloadList->setDefaultDropAction(Qt::MoveAction);
    downloadList->setAlternatingRowColors(false);
    downloadList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    downloadList->setColumnCount(DownloadListRows::ColumnCount);
    // Every row has the one font and icon size: the view then lays out and
    // scrolls thousands of rows without measuring each.
    downloadList->setUniformRowHeights(true);

    // A reference: the append below extends the configuration's own list, not a copy.
    QStringList& titles = config->getDownloadListColumnsTitles();
    titles.append(DownloadListColumns::titles());
    DownloadListColumns::setHeaderTitles(downloadList, titles);
    // The view does not take ownership of a delegate; the list as its parent deletes it.
    downloadList->setItemDelegate(new DownloadListWidgetDelegate(downloadList));

    // Without a layout the list stays a direct child of the window, and nothing here gives it a
    // place or size.
    if (listPlace)
        listPlace->addWidget(downloadList, 0, 0, 1, 1);

    // Comes after the column count and titles, as there must be columns to show, hide or move.
    DownloadListColumns::apply(downloadList, config->getDownloadListColumnsShown(),
                               config->getDownloadListColumnsPositions(), AppConfiguration::ColumnCount);
}

void DownloadsPanel::insertPostProcessRow()
{
    QTableWidget* table = serverThreadsTable;
    if (!table)
        return;
    // Widens only: a table with 0 columns gets 3, one with 5 keeps its 5.
    if (table->columnCount() < 3)
        table->setColumnCount(3);
    // The row must exist before setItem can fill its cells. Rows already there move down by one,
    // and each call adds another row.
    table->insertRow(0);
    auto* name = new QTableWidgetItem(DownloadListRows::icon(QStringLiteral(":/images/download_wait.png")),
                                      QCoreApplication::translate("MainWindow", " Repair / Decompression"));
    // The table owns the items from here on.
    table->setItem(0, 0, name);
    table->setItem(0, 1, new QTableWidgetItem(QStringLiteral(" ")));
    table->setItem(0, 2, new QTableWidgetItem(QCoreApplication::translate("MainWindow", " Idle")));
}

void DownloadsPanel::addNzbToDownloadList(NzbFiles* nzb)
{
    DownloadListRows::addNzbToDownloadList(downloadList, nzb);
}

void DownloadsPanel::restoreDownloadList(const QList<NzbFiles*>& queued, DownloadNzbManager* manager)
{
    DownloadListRows::restoreDownloadList(downloadList, queued, manager);
}

void DownloadsPanel::storeColumnPositions()
{
    DownloadListColumns::storePositions(downloadList,
                                        AppConfiguration::getInstance()->getDownloadListColumnsPositions(),
                                        AppConfiguration::ColumnCount);
}
