#pragma once

// The engine keeps the downloads panel's row pointers only to compare them
// (it sees QTreeWidgetItem as a declared, never defined, class). Engine tests
// need distinct row addresses, not widgets: this stand-in lets them create
// rows without linking Qt Widgets, so they run with no GUI library at all.
#ifdef QT_WIDGETS_LIB
#error "RowStandIn.h replaces QTreeWidgetItem only in tests that do not link Qt Widgets"
#endif

class QTreeWidgetItem
{
public:
    QTreeWidgetItem() = default;
    QTreeWidgetItem(const QTreeWidgetItem&) = delete;
    QTreeWidgetItem& operator=(const QTreeWidgetItem&) = delete;
};
