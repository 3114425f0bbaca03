/*
 * Draws the cells of column 1 as progress bars through the application style and leaves all other
 * columns to the base class.
 */
#include "downloads/ui/DownloadListWidgetDelegate.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>

DownloadListWidgetDelegate::DownloadListWidgetDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void DownloadListWidgetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A cell without a value converts to 0 and is drawn as an empty bar with "0%".
    const int value = index.model()->data(index, Qt::DisplayRole).toInt();
    // Only the rectangle is taken from the cell: a selected row's bar looks
    // like any other.
    QStyleOptionProgressBar bar;
    bar.rect = option.rect;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = value;
    // The text is set here because the style draws this string and does not work it out from
    // progress.
    bar.text = QString::number(value) + QLatin1Char('%');
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
}
