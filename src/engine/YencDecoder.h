#pragma once

#include <cstddef>
#include <cstdint>

// Decodes the data lines of a yEnc article. The input need not be split into
// lines: a line feed ends a line (a carriage return right before it is
// dropped), "=" escapes the next byte of the same line, a "=" at the end of a
// line is dropped. The state carries an open escape or a trailing carriage
// return from one call to the next, so data may be fed in any pieces.
class YencDecoder
{
public:
    struct State
    {
        bool escape = false;     // the last byte seen was an unescaped "="
        bool pendingCr = false;  // the input ended in "\r"; escape belongs to it
    };

    struct Result
    {
        size_t consumed = 0;   // input bytes used
        size_t written = 0;    // output bytes produced
        bool stopped = false;  // stopped at the start of a line beginning with "=y"
    };

    enum class Kernel { Scalar, Sse2, Avx2, Vbmi2 };

    // Decodes src[0, len) into dst, which has room for len + 1 bytes (a "\r"
    // held from the previous call may come out first; dst may be src when
    // nothing is held). avail >= len bytes are readable at src; the bytes past len are
    // only looked at, to tell "\r\n" apart and to see a control line coming.
    // Stops right after a line feed when the next line starts with "=y"
    // (a control line such as "=ypart " or "=yend "); that line is not
    // checked at src itself, so a caller that looked at it may go on.
    static Result decode(const uint8_t* src, size_t len, size_t avail, uint8_t* dst, State& st);
    static Result decode(Kernel kernel, const uint8_t* src, size_t len, size_t avail, uint8_t* dst,
                         State& st);

    // Ends the data: a pending "\r" is the end of the last line, an open
    // escape at the end of a line is dropped.
    static void finish(State& st) { st = State(); }

    static Kernel bestKernel();
    static bool isSupported(Kernel kernel);
    static const char* name(Kernel kernel);
};
