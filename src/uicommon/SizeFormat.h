#pragma once

#include <QString>

// Sizes shown to the user are counted in KiB and printed in the largest
// binary unit that keeps the number at or above 1, with at most two decimals.
class SizeFormat
{
public:
    // The unit is chosen on the value before rounding, so 1023.999 KiB prints
    // as "1024 KiB". Unit names are translated in the given context (the
    // main window's by default; dialogs with their own copy of the rule pass
    // theirs).
    static QString formatSize(double kib, const char* context = "MainWindow");
};
