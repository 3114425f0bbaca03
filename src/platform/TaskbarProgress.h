#pragma once

// Progress shown on the program's button in the desktop's task bar or dock.
class TaskbarProgress
{
public:
    virtual ~TaskbarProgress() = default;

    // Shows value out of total (clamped to 0..total); a total of 0 or less
    // shows nothing.
    virtual void setProgress(int value, int total = 100) = 0;
    // Hides the progress.
    virtual void clear() = 0;
};
