#pragma once

#include <QList>
#include <QStringList>

#include "app/SchedulingBlock.h"

namespace SchedulePlan {

// A scheduling plan as comparable text: "day hour:minutes action argument"
// an entry, in the plan's order.
inline QStringList describe(const QList<SchedulingBlock*>& blocks)
{
    QStringList out;
    for (const SchedulingBlock* b : blocks)
        out << QStringLiteral("%1 %2:%3 %4 %5")
                        .arg(b->day)
                        .arg(b->hour)
                        .arg(b->minutes)
                        .arg(b->action)
                        .arg(b->argument);
    return out;
}

}  // namespace SchedulePlan
