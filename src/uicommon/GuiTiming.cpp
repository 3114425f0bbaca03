/*
 * Prints timing lines to standard error when switched on by the environment. Each Refresh measures
 * its own elapsed time, and the CPU time since the previous Refresh ended through the shared
 * lastCpuNs. That clock belongs to the calling thread, so the differences mean something only
 * while refreshes end on the same thread.
 */
#include "uicommon/GuiTiming.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonicNs()
{
    // Starts at the first call, so values are useful only as differences.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
}

// The GUI thread's CPU time at the previous refresh; -1 before the first.
qint64 lastCpuNs = -1;

}  // namespace

bool GuiTiming::enabled()
{
    static const bool on = qEnvironmentVariableIsSet("GRAVELWICK_TIMING");
    return on;
}

qint64 GuiTiming::threadCpuNs()
{
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return 0;
    // Widened before multiplying: 2 s and 5 ns give 2000000005.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void GuiTiming::windowShown(int rows)
{
    if (!enabled())
        return;
    std::fprintf(stderr, "timing window-shown rows=%d epoch-ms=%lld\n", rows,
                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stderr);
}

GuiTiming::Refresh::Refresh(int r) : rows(r)
{
    if (enabled())
        startNs = monotonicNs();
}

GuiTiming::Refresh::~Refresh()
{
    if (!enabled())
        return;
    const double ms = (monotonicNs() - startNs) / 1e6;
    const qint64 cpu = threadCpuNs();
    // The first refresh has no previous one to count from.
    const double cpuMs = lastCpuNs < 0 ? -1.0 : (cpu - lastCpuNs) / 1e6;
    lastCpuNs = cpu;
    std::fprintf(stderr, "timing refresh ms=%.3f gui-cpu-ms=%.3f rows=%d\n", ms, cpuMs, rows);
    std::fflush(stderr);
}
