#pragma once

// A file's status (statx, which QFileInfo asks) held for as long as a test
// wants (see HeldGate.h). This header defines statx for the whole test
// binary, so include it in one source file of a binary only.

#include "HeldGate.h"

#include <fcntl.h>
#include <sys/stat.h>

struct HeldStatCall;
using HeldStat = HeldGate<HeldStatCall>;
using HeldStatTicks = HeldGateTicks<HeldStat>;

extern "C" int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* buffer)
{
    HeldStat::instance().maybeHoldPath(path);
    using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
    static const Statx real = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
    return real(dirfd, path, flags, mask, buffer);
}
