/*
 * Orders age cells by the key SearchSortKeys::ageKey derives from their texts, not alphabetically.
 */
#include "search/ui/SearchDateTableWidgetItem.h"

#include "search/SearchSortKeys.h"

SearchDateTableWidgetItem::~SearchDateTableWidgetItem() = default;

bool SearchDateTableWidgetItem::operator<(const QTableWidgetItem& other) const
{
    return SearchSortKeys::ageKey(text()) < SearchSortKeys::ageKey(other.text());
}
