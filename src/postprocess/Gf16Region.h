#pragma once

#include <QList>
#include <QtGlobal>

#include <cstddef>

// dst ^= factor * src over a region of 16-bit little-endian words in
// GF(2^16): the multiply-accumulate that nearly all of a PAR2 repair's time
// goes into. Several kernels compute the same thing; the fastest the CPU runs
// is picked once (the last of Kernel it can run).
class Gf16Region
{
public:
    // Gfni: the AVX-512 form with GF(2) affine products instead of table shuffles.
    enum Kernel { Portable, Ssse3, Avx2, Avx512, Gfni };
    // bytes is even; dst and src need no alignment and do not overlap.
    using MulAdd = void (*)(quint8* dst, const quint8* src, size_t bytes, quint16 factor);

    // Null when this CPU cannot run the kernel.
    static MulAdd kernel(Kernel which);
    static Kernel best();
    static const char* name(Kernel which);
    // The kernels this CPU can run, Portable first.
    static QList<Kernel> available();

    static void mulAdd(quint8* dst, const quint8* src, size_t bytes, quint16 factor)
    {
        s_best(dst, src, bytes, factor);
    }

private:
    static MulAdd s_best;
    Gf16Region() = delete;
};
