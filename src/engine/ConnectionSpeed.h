#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <atomic>

// What one connection's transfer counts: the bytes the sampler turns into
// the ten-second average, and the speed limit with its token bucket. The
// transfer's side runs on the connection's thread; the limit and the
// sampler's side may be used from any thread.
class ConnectionSpeed
{
public:
    // Bytes per second, 0 = no limit.
    void setLimit(quint64 bytesPerSecond) { m_limit.store(bytesPerSecond); }
    quint64 limit() const { return m_limit.load(); }
    quint64 average() const { return m_average.load(); }
    quint64 notSampled() const { return m_counter.load(); }

    // How much of want the next read may take under limit (not 0), given
    // what is there to read already; 0, with the time to wait, while the
    // bucket holds too little.
    qint64 allowance(quint64 limit, qint64 want, qint64 available, qint64* waitMs);
    // got bytes came, read under limit: true for the first bytes after the
    // sampler went to sleep.
    bool count(quint64 limit, qint64 got)
    {
        if (limit)
            m_credit -= double(got);
        m_counter.fetch_add(quint64(got));
        return !m_sampling.load() && !m_sampling.exchange(true);
    }

    // The sampler's side: see NntpConnection::pauseSpeedSampling,
    // downloadSpeedTimeout (takeSample gives the new average) and
    // skipQuietSamples.
    bool pauseSampling();
    quint64 takeSample();
    void skipQuietSamples(qint64 count);

private:
    std::atomic<quint64> m_limit{0};
    std::atomic<quint64> m_counter{0};
    std::atomic<quint64> m_average{0};
    std::atomic<bool> m_sampling{true};
    quint64 m_history[10] = {};
    QElapsedTimer m_rateTimer;
    double m_credit = 0;  // bytes the limit allows now; fractions kept
};
