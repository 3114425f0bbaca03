#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>

// MD5 of several messages of one length at once, each in a lane of the
// processor's vector registers. One MD5 is a chain of dependent steps that
// leaves most of a core idle; a PAR2 set's slices are all of one size, so 8
// or 16 of them are hashed in little more than the time one takes.
class Md5Lanes
{
public:
    static constexpr int kMaxLanes = 16;

    enum class Kernel { Auto, Portable, Avx2, Avx512 };
    // How many messages the processor hashes at once: 16 or 8, or 1 where
    // it has no vector unit for it (a plain MD5 is as fast then).
    static int width();
    // Tests: makes every later instance use kernel; false when the
    // processor lacks it (nothing changes then). Auto goes back to the best.
    static bool useKernel(Kernel kernel);

    // count messages, at most kMaxLanes.
    explicit Md5Lanes(int count);

    int count() const { return lanes; }
    // Goes on over blocks * 64 more bytes of each message, message l's at
    // data + l * stride (stride a multiple of 4, at most 64 MiB).
    void update(const char* data, size_t stride, size_t blocks);
    // Ends every message with its last rest (< 64) bytes, message l's at
    // data + l * stride, each message length bytes long in all. digests gets
    // count MD5s of 16 bytes each, in order.
    void finish(const char* data, size_t stride, size_t rest, quint64 length, QByteArray* digests);

private:
    int lanes;
    Kernel kernel;
    alignas(64) uint32_t state[4][kMaxLanes];
};
