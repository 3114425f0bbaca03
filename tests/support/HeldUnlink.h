#pragma once

// A file's removal held for as long as a test wants (see HeldGate.h). This
// header defines unlink for the whole test binary (QFile::remove calls it),
// so include it in one source file of a binary only.

#include "HeldGate.h"

struct HeldUnlinkCall;
using HeldUnlink = HeldGate<HeldUnlinkCall>;
using HeldUnlinkTicks = HeldGateTicks<HeldUnlink>;

extern "C" int unlink(const char* path)
{
    HeldUnlink::instance().maybeHoldPath(path);
    using Unlink = int (*)(const char*);
    static const Unlink real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
    return real(path);
}
