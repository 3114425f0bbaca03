#include "platform/ForkedChildGuard.h"

#include <csignal>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The guarding thread's process; 0 while no guard lives on the thread. The
// child of a fork is a copy of the forking thread, so it sees the value.
thread_local pid_t guardedParent = 0;

// Runs in every child of a fork, before fork() returns there; only system
// calls, as after any fork of a threaded program.
void inForkedChild()
{
    const pid_t parent = guardedParent;
    if (parent == 0)
        return;
    guardedParent = 0;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
}

}  // namespace

ForkedChildGuard::ForkedChildGuard() : previous(guardedParent)
{
    static const int installed = ::pthread_atfork(nullptr, nullptr, &inForkedChild);
    (void)installed;
    guardedParent = ::getpid();
}

ForkedChildGuard::~ForkedChildGuard()
{
    guardedParent = previous;
}
