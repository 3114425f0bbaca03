#include "MDPriorityChangeEvent.h"

MDPriorityChangeEvent::~MDPriorityChangeEvent() = default;
