#include "rss/ui/RssTreeWidget.h"

RssTreeWidget::RssTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

RssTreeWidget::~RssTreeWidget() = default;
