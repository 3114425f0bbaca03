/*
 * Compares two cells through keys worked out afresh from their display texts each time.
 */
#include "search/ui/SearchSizeTableWidgetItem.h"

#include "search/SearchSortKeys.h"

SearchSizeTableWidgetItem::~SearchSizeTableWidgetItem() = default;

bool SearchSizeTableWidgetItem::operator<(const QTableWidgetItem& other) const
{
    return SearchSortKeys::sizeKey(text()) < SearchSortKeys::sizeKey(other.text());
}
