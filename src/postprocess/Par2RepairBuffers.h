#pragma once

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <memory>

// The aligned buffers of one repair, counted as they come and go, so the
// repair can tell the most its buffers held at once. Outlives them all.
class Par2RepairBuffers
{
public:
    struct Deleter
    {
        Par2RepairBuffers* owner = nullptr;
        quint64 size = 0;
        void operator()(quint8* p) const;
    };
    using Buffer = std::unique_ptr<quint8[], Deleter>;

    // At least bytes, 64-byte aligned; null when the memory is not there.
    Buffer allocate(size_t bytes);
    quint64 peak() const { return m_peak.load(); }

private:
    std::atomic<quint64> m_now{0};
    std::atomic<quint64> m_peak{0};
};
