#include "web/ui/CustomTabWidget.h"

CustomTabWidget::CustomTabWidget(QWidget* parent) : QTabWidget(parent) {}

CustomTabWidget::~CustomTabWidget() = default;
