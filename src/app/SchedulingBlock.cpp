/*
 * Hands the parent to QObject, which deletes the block with it.
 */
#include "app/SchedulingBlock.h"

SchedulingBlock::SchedulingBlock(QObject* parent) : QObject(parent) {}
