#pragma once

#include <QTableWidgetItem>

// An "Age" cell: sorts by the age in minutes its text reads.
class SearchDateTableWidgetItem : public QTableWidgetItem
{
public:
    SearchDateTableWidgetItem() = default;
    ~SearchDateTableWidgetItem() override;
    bool operator<(const QTableWidgetItem& other) const override;
};
