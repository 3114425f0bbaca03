#pragma once

#include <QStyledItemDelegate>

// Paints the progress column as a bar from 0 to 100 with "<n>%".
class DownloadListWidgetDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit DownloadListWidgetDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
