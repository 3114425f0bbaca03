#pragma once

// A folder's listing held for as long as a test wants (see HeldGate.h). This
// header defines opendir for the whole test binary (QDir's listing calls
// it), so include it in one source file of a binary only.

#include "HeldGate.h"

#include <dirent.h>

struct HeldOpendirCall;
using HeldOpendir = HeldGate<HeldOpendirCall>;
using HeldOpendirTicks = HeldGateTicks<HeldOpendir>;

extern "C" DIR* opendir(const char* path)
{
    HeldOpendir::instance().maybeHoldPath(path);
    using Opendir = DIR* (*)(const char*);
    static const Opendir real = reinterpret_cast<Opendir>(::dlsym(RTLD_NEXT, "opendir"));
    return real(path);
}
