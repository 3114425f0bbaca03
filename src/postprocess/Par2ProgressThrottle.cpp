#include "postprocess/Par2ProgressThrottle.h"

namespace {

const int kProgressIntervalMs = 200;

}  // namespace

void Par2ProgressThrottle::say(const QString& text)
{
    if (out)
        out(text);
}

void Par2ProgressThrottle::percent(const char* phase, double done)
{
    // A new phase is told at once, then at most one step an interval.
    if (!out || (phase == lastPhase && clock.isValid() && clock.elapsed() < kProgressIntervalMs))
        return;
    lastPhase = phase;
    clock.start();
    out(QStringLiteral("%1: %2%").arg(QLatin1String(phase)).arg(done * 100.0, 0, 'f', 1));
}
