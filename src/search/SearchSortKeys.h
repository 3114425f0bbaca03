#pragma once

#include <QString>

// The numbers the result table's "Age" and "Size" columns sort by, read
// from the texts the sites print ("5 D", "3 HOUR"; "700 MB", "1.5 GO").
class SearchSortKeys
{
public:
    // Minutes; 0 for a text without a known unit or number.
    static int ageKey(const QString& text);
    // KiB; 0 for "?", a text without a known unit or a number the C locale
    // does not read.
    static double sizeKey(const QString& text);

private:
    SearchSortKeys() = delete;
};
