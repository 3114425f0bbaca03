#pragma once

// The disk's read held for as long as a test wants (see HeldGate.h). This
// header defines read() for the whole test binary (the program's code and
// Qt's QFile call it), so include it in one source file of a binary only.

#include "HeldGate.h"

struct HeldReadCall;
using HeldRead = HeldGate<HeldReadCall>;
using HeldReadTicks = HeldGateTicks<HeldRead>;

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    HeldRead::instance().maybeHold(fd);
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    return real(fd, buffer, size);
}
