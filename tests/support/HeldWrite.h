#pragma once

// The disk's write held for as long as a test wants (see HeldGate.h). This
// header defines write() for the whole test binary (the program's code and
// Qt's QFile call it), so include it in one source file of a binary only.

#include "HeldGate.h"

struct HeldWriteCall;
using HeldWrite = HeldGate<HeldWriteCall>;
using HeldWriteTicks = HeldGateTicks<HeldWrite>;

extern "C" ssize_t write(int fd, const void* buffer, size_t size)
{
    HeldWrite::instance().maybeHold(fd);
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    return real(fd, buffer, size);
}
