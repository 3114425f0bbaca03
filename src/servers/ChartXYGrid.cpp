/*
 * Passes the parent on; both axes' ticks start from their own defaults.
 */
#include "servers/ChartXYGrid.h"

ChartXYGrid::ChartXYGrid(QObject* parent) : QObject(parent) {}
