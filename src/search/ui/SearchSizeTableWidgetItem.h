#pragma once

#include <QTableWidgetItem>

// A "Size" cell: sorts by the size in KiB its text reads.
class SearchSizeTableWidgetItem : public QTableWidgetItem
{
public:
    SearchSizeTableWidgetItem() = default;
    ~SearchSizeTableWidgetItem() override;
    bool operator<(const QTableWidgetItem& other) const override;
};
