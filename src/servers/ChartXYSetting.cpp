/*
 * Creates the three parts as children of this object, so QObject deletes them and the destructor
 * does nothing itself.
 */
#include "servers/ChartXYSetting.h"

#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"

ChartXYSetting::ChartXYSetting(QObject* parent)
    : QObject(parent), m_border(new ChartXYBorder(this)), m_grid(new ChartXYGrid(this)),
      m_scale(new ChartXYScale(this))
{}

ChartXYSetting::~ChartXYSetting() = default;
