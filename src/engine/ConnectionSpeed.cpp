#include "engine/ConnectionSpeed.h"

qint64 ConnectionSpeed::allowance(quint64 limit, qint64 want, qint64 available, qint64* waitMs)
{
    // Token bucket: credit grows with the time passed, at most one
    // second's worth, so the limit holds exactly over time.
    if (!m_rateTimer.isValid())
        m_rateTimer.start();
    const qint64 ns = qMin<qint64>(m_rateTimer.nsecsElapsed(), 1000000000LL);
    m_rateTimer.restart();
    m_credit = qMin(m_credit + double(ns) * double(limit) / 1e9, double(limit));
    const qint64 step =
            qMax<qint64>(1, qMin<qint64>(available > 0 ? qMin(available, want) : want, qint64(limit / 20)));
    if (m_credit < double(step)) {
        *waitMs = qint64((double(step) - m_credit) * 1000.0 / double(limit)) + 1;
        return 0;
    }
    return qMin(want, qint64(m_credit));
}

bool ConnectionSpeed::pauseSampling()
{
    // Bytes counted after this store see the flag down and wake the sampler;
    // bytes counted before it are seen here and keep it awake.
    m_sampling.store(false);
    if (m_counter.load() == 0)
        return true;
    m_sampling.store(true);
    return false;
}

quint64 ConnectionSpeed::takeSample()
{
    const quint64 taken = m_counter.exchange(0);
    for (int i = 9; i > 0; --i)
        m_history[i] = m_history[i - 1];
    m_history[0] = taken;
    quint64 average = 0;
    if (m_history[0] || m_history[1] || m_history[2]) {
        for (const quint64 v : m_history)
            average += v;
        average /= 10;
    }
    m_average.store(average);
    return average;
}

void ConnectionSpeed::skipQuietSamples(qint64 count)
{
    const int n = int(qBound<qint64>(0, count, 10));
    if (n == 0)
        return;
    for (int i = 9; i >= n; --i)
        m_history[i] = m_history[i - n];
    for (int i = 0; i < n; ++i)
        m_history[i] = 0;
}
