#pragma once

#include <QList>
#include <QStringList>

class QTreeWidget;

// The seven columns of the download list: their titles, and which are shown
// where, as the configuration store keeps it.
class DownloadListColumns
{
public:
    // "Subject", "Progress", "Size", "File date", "Destination directory",
    // "Messages", "Estimated time", translated in the main window's context.
    static QStringList titles();
    // Header text i from entry i of titles (empty where there is none).
    static void setHeaderTitles(QTreeWidget* list, const QStringList& titles);
    // Hides each column whose flag is false or missing, then moves each column
    // to its wanted visual position, the column wanted first at 0 first: any
    // order the close stored comes back whole.
    static void apply(QTreeWidget* list, const QList<bool>& shown, const int* positions, int count);
    // Writes each column's visual position back, for those between 0 and 6.
    static void storePositions(const QTreeWidget* list, int* positions, int count);
};
