#pragma once

#include <sys/types.h>

// While one lives on a thread, every process that thread forks gets SIGKILL
// when the thread ends, from the first moment after the fork, and ends at
// once when its parent is gone already. QProcess's child (when it forks)
// waits for its parent before any code of ours runs in it: a program killed
// during that wait left the child waiting for good, holding every
// descriptor of the program, its single-instance lock among them, so the
// program could not be started again.
class ForkedChildGuard
{
public:
    ForkedChildGuard();
    ~ForkedChildGuard();
    ForkedChildGuard(const ForkedChildGuard&) = delete;
    ForkedChildGuard& operator=(const ForkedChildGuard&) = delete;

private:
    pid_t previous;
};
