/*
 * Stores the latest progress pair, which stays readable after clear(), and counts both kinds of
 * call.
 */
#pragma once

#include "platform/TaskbarProgress.h"

// Keeps what the taskbar button would show.
class FakeTaskbarProgress : public TaskbarProgress
{
public:
    void setProgress(int value, int total = 100) override
    {
        ++updates;
        lastValue = value;
        lastTotal = total;
        // A total of 0 or less hides it.
        visible = total > 0;
    }
    void clear() override
    {
        ++updates;
        visible = false;
    }

    int lastValue = -1;
    int lastTotal = -1;
    bool visible = false;
    int updates = 0;
};
