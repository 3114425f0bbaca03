#pragma once

// A folder's making held for as long as a test wants (see HeldGate.h). This
// header defines mkdir for the whole test binary (QDir::mkpath calls it),
// so include it in one source file of a binary only.

#include "HeldGate.h"

#include <sys/stat.h>
#include <sys/types.h>

struct HeldMkdirCall;
using HeldMkdir = HeldGate<HeldMkdirCall>;
using HeldMkdirTicks = HeldGateTicks<HeldMkdir>;

extern "C" int mkdir(const char* path, mode_t mode)
{
    HeldMkdir::instance().maybeHoldPath(path);
    using Mkdir = int (*)(const char*, mode_t);
    static const Mkdir real = reinterpret_cast<Mkdir>(::dlsym(RTLD_NEXT, "mkdir"));
    return real(path, mode);
}
