/*
 * Defines the event's virtual destructor out of line, which anchors its vtable here.
 */
#include "mainwindow/MDPriorityChangeEvent.h"

MDPriorityChangeEvent::~MDPriorityChangeEvent() = default;
