#pragma once

#include <QtGlobal>

// Answer about one schedule entry; action 0 stands for "no entry".
struct ScheduledAction
{
    int action = 0;
    quint64 argument = 0;
};

// Connection state (1 paused, 2 running) and speed limit the schedule has
// put in force at a moment.
struct ScheduledState
{
    int state = 2;
    bool speedLimitSet = false;
    quint64 speedLimit = 0;
};
