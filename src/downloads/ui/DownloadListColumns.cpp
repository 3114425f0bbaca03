/*
 * Titles the download list's header and carries its column layout to and from the stored settings.
 * Positions are an array indexed by column number whose values are visual places; apply() reads it
 * and storePositions() fills it, both staying within the given count.
 */
#include "downloads/ui/DownloadListColumns.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QTreeWidget>

#include "downloads/ui/DownloadListRows.h"

QStringList DownloadListColumns::titles()
{
    return {QCoreApplication::translate("MainWindow", "Subject"),
            QCoreApplication::translate("MainWindow", "Progress"),
            QCoreApplication::translate("MainWindow", "Size"),
            QCoreApplication::translate("MainWindow", "File date"),
            QCoreApplication::translate("MainWindow", "Destination directory"),
            QCoreApplication::translate("MainWindow", "Messages"),
            QCoreApplication::translate("MainWindow", "Estimated time")};
}

void DownloadListColumns::setHeaderTitles(QTreeWidget* list, const QStringList& titles)
{
    if (list->columnCount() < DownloadListRows::ColumnCount)
        list->setColumnCount(DownloadListRows::ColumnCount);
    QTreeWidgetItem* header = list->headerItem();
    for (int i = 0; i < DownloadListRows::ColumnCount; ++i)
        header->setText(i, titles.value(i));
}

void DownloadListColumns::apply(QTreeWidget* list, const QList<bool>& shown, const int* positions, int count)
{
    for (int i = 0; i < DownloadListRows::ColumnCount; ++i)
        list->setColumnHidden(i, !shown.value(i, false));
    QHeaderView* header = list->header();
    // Placed from the first position on: moved in the order of their numbers,
    // a later move could push a column already placed off its position.
    // A position outside the header would move nothing sensible.
    for (int wanted = 0; wanted < header->count(); ++wanted) {
        for (int i = 0; i < DownloadListRows::ColumnCount && i < count; ++i) {
            if (positions[i] != wanted)
                continue;
            const int current = header->visualIndex(i);
            if (current != wanted)
                header->moveSection(current, wanted);
        }
    }
}

void DownloadListColumns::storePositions(const QTreeWidget* list, int* positions, int count)
{
    const QHeaderView* header = list->header();
    for (int i = 0; i < DownloadListRows::ColumnCount && i < count; ++i) {
        // Hidden columns count too, so they keep their place for when they are shown again. A
        // column the header lacks gives -1, and its entry stays as it was.
        const int visual = header->visualIndex(i);
        if (visual >= 0 && visual <= 6)
            positions[i] = visual;
    }
}
