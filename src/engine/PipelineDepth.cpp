#include "engine/PipelineDepth.h"

#include <cmath>

namespace {
// A wait shorter than this share of a body's time, or than 2 ms, is noise
// (scheduling, the server finding the article): near the server, requests
// kept in flight only cost CPU (replies wait in the kernel and are read
// back cold).
constexpr double kWaitShare = 0.05;
constexpr qint64 kWaitFloorNs = 2 * 1000 * 1000;
// Replies in a row without a wait before one request less is tried.
constexpr int kQuietToShrink = 32;
// A round trip shorter than this takes a connection no further than an
// untried server gets: on a busy machine the scheduler alone makes waits of
// a few milliseconds next to the server, and a long line there only leaves
// replies waiting in the kernel and the last segments on a few connections.
constexpr double kFarNs = PipelineDepth::kFarMs * 1000.0 * 1000;
}  // namespace

PipelineDepth::PipelineDepth(int least, int most)
    : m_least(qBound(1, least, kMost)), m_most(qBound(m_least, most, kMost)), m_depth(m_least)
{}

void PipelineDepth::reset()
{
    m_depth = m_least;
    m_proven = false;
    m_bodyNs = 0;
    m_quiet = 0;
    m_guessed = false;
    m_lastWaited = false;
}

int PipelineDepth::most() const
{
    return m_proven ? m_most : qMax(m_least, qMin(m_most, kUntried));
}

void PipelineDepth::setProven()
{
    m_proven = true;
}

void PipelineDepth::startAt(int depth)
{
    m_depth = qBound(m_least, depth, most());
}

void PipelineDepth::guessFar()
{
    if (m_depth >= qMin(kUntried, most()))
        return;
    m_depth = qMax(m_least, qMin(kUntried, most()));
    m_guessed = true;
}

void PipelineDepth::noteReply(qint64 waitedNs, qint64 bodyNs, int ahead)
{
    const double body = double(qMax<qint64>(bodyNs, 1));
    m_bodyNs = m_bodyNs <= 0 ? body : m_bodyNs * 0.75 + body * 0.25;
    const bool waited = waitedNs > kWaitFloorNs && double(waitedNs) > m_bodyNs * kWaitShare;
    m_lastWaited = waited;
    const bool guessed = m_guessed;
    m_guessed = false;
    if (!waited && guessed) {
        // The set-up was slow, not the line: near the server a deep line
        // only leaves replies waiting in the kernel.
        m_quiet = 0;
        m_depth = m_least;
        return;
    }
    if (!waited) {
        if (++m_quiet >= kQuietToShrink) {
            m_quiet = 0;
            m_depth = qMax(m_least, m_depth - 1);
        }
        return;
    }
    m_quiet = 0;
    // The reply came a round trip after its request, less the bodies that
    // were read while it travelled.
    const double roundTrip = double(waitedNs) + double(qMax(0, ahead)) * m_bodyNs;
    const int needed = 1 + int(std::ceil(roundTrip / m_bodyNs));
    const int bound = roundTrip >= kFarNs ? most() : qMax(m_depth, qMin(most(), kUntried));
    m_depth = qBound(m_least, qMax(m_depth + 1, needed), qMax(m_least, bound));
}
