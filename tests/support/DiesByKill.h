#pragma once

#include <functional>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process that must die by SIGKILL (raised by body at
// the moment under test) within a bound; false when it ended otherwise.
inline bool diesByKill(const std::function<void()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        body();
        ::_exit(3);  // the kill point was never reached
    }
    int status = 0;
    for (int waited = 0; waited < 20000; waited += 10) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (done < 0)
            return false;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}
