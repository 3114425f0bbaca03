/*
 * Hands the parent to QObject, which deletes the border along with it.
 */
#include "servers/ChartXYBorder.h"

ChartXYBorder::ChartXYBorder(QObject* parent) : QObject(parent) {}
