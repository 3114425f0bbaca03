#pragma once

// The disk's sync held for as long as a test wants (see HeldGate.h). This
// header defines fsync and fdatasync for the whole test binary (the
// program's code and Qt's QSaveFile call them), so include it in one source
// file of a binary only.

#include "HeldGate.h"

struct HeldSyncCall;
using HeldSync = HeldGate<HeldSyncCall>;
using HeldSyncTicks = HeldGateTicks<HeldSync>;

extern "C" int fsync(int fd)
{
    HeldSync::instance().maybeHold(fd);
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    HeldSync::instance().maybeHold(fd);
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}
