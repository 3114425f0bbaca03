#pragma once

#include <cstring>

// Undoes the dot-stuffing of a body in place while it arrives, so each
// piece is handled while still in the cache: a line that starts with two
// dots loses one, the first line included. Bytes before `out` are final;
// from `in` on they are still as received. With findEnd, the lone "." line
// ends the body: `end` is then where the bytes after it begin (they belong
// to the next reply when several requests are in flight).
struct DotUnstuffer
{
    int in = 0;
    int out = 0;
    bool started = false;
    bool findEnd = true;
    int end = -1;

    void move(char* p, int upto)
    {
        if (upto <= in)
            return;
        if (out != in)
            std::memmove(p + out, p + in, size_t(upto - in));
        out += upto - in;
        in = upto;
    }

    // size bytes have arrived; final when no more follow.
    void run(char* p, int size, bool final);

    // A whole body at once, without looking for its end; returns the new size.
    static int unstuffAll(char* p, int n);
};
