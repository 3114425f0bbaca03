/*
 * Hands out 64-byte aligned buffers whose deleter takes their size off the running total again.
 */
#include "postprocess/Par2RepairBuffers.h"

#include <algorithm>
#include <cstdlib>

void Par2RepairBuffers::Deleter::operator()(quint8* p) const
{
    std::free(p);
    if (owner)
        owner->m_now.fetch_sub(size);
}

Par2RepairBuffers::Buffer Par2RepairBuffers::allocate(size_t bytes)
{
    void* p = nullptr;
    const size_t size = std::max<size_t>(bytes, 64);
    if (posix_memalign(&p, 64, size) != 0)
        return Buffer();
    const quint64 held = m_now.fetch_add(size) + size;
    // Raises the peak by compare-and-swap: a failed exchange reloads seen, so a higher peak from
    // another thread stays.
    quint64 seen = m_peak.load();
    while (held > seen && !m_peak.compare_exchange_weak(seen, held)) {
    }
    return Buffer(static_cast<quint8*>(p), Deleter{this, size});
}
