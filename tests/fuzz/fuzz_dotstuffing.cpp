// The in-place dot-unstuffing of received bodies (vector search) against a
// plain line-by-line reference, on arbitrary bytes.
#include "engine/NntpConnection.h"

#include <cstdint>
#include <cstdlib>
#include <string>

static std::string reference(const std::string& in)
{
    std::string out;
    out.reserve(in.size());
    bool lineStart = true;
    for (size_t i = 0; i < in.size(); ++i) {
        if (lineStart && in[i] == '.' && i + 1 < in.size() && in[i + 1] == '.') {
            lineStart = false;
            continue;  // drop the first of the two dots
        }
        out += in[i];
        lineStart = (in[i] == '\n');
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::string in(reinterpret_cast<const char*>(data), size);
    const std::string expected = reference(in);
    std::string work = in;
    const int n = NntpConnection::undoDotStuffing(&work[0], int(work.size()));
    if (n < 0 || size_t(n) > in.size() || work.compare(0, size_t(n), expected) != 0 ||
        size_t(n) != expected.size())
        abort();
    return 0;
}
