#include "engine/NntpPipeline.h"

#include "engine/NntpCommands.h"
#include "engine/PipelineSupport.h"

#include <atomic>
#include <utility>

namespace {

std::atomic<int> depthLeast{1};
std::atomic<int> depthMost{PipelineDepth::kMost};

}  // namespace

void NntpPipeline::setDepthRange(int least, int most)
{
    depthLeast.store(least);
    depthMost.store(most);
}

void NntpPipeline::begin(const QString& key)
{
    m_key = key;
    m_proven = false;
    m_fault = false;
    m_depth = PipelineDepth(depthLeast.load(), depthMost.load());
    // The other connections to a server that takes several requests know
    // its round trip already: a connection made later keeps as many in
    // flight from its first batch on.
    if (PipelineSupport::isProven(m_key)) {
        m_depth.setProven();
        m_depth.startAt(PipelineSupport::learntDepth(m_key));
    }
}

void NntpPipeline::noteSetUpWait(double ms)
{
    if (ms >= PipelineDepth::kFarSetUpMs && !PipelineSupport::isRefused(m_key))
        m_depth.guessFar();
}

bool NntpPipeline::isRefused() const
{
    return PipelineSupport::isRefused(m_key);
}

bool NntpPipeline::isServerProven() const
{
    return PipelineSupport::isProven(m_key);
}

void NntpPipeline::queue(QByteArray id, bool isNumber, NntpTimeline* timeline)
{
    Request request;
    request.id = std::move(id);
    request.isNumber = isNumber;
    request.ahead = int(m_inFlight.size());
    request.together = !m_outgoing.isEmpty();
    m_outgoing += NntpCommands::bodyCommand(request.id, request.isNumber);
    m_inFlight.push_back(request);
    timeline->deepest = qMax(timeline->deepest, int(m_inFlight.size()));
}

void NntpPipeline::noteSent(NntpTimeline* timeline)
{
    m_outgoing.clear();
    const qint64 now = m_clock.nsecsElapsed();
    for (Request& request : m_inFlight)
        if (request.sentNs < 0)
            request.sentNs = now;
    if (timeline->firstSent < 0)
        timeline->firstSent = NntpTimeline::now();
}

int NntpPipeline::depth(int replies)
{
    if (PipelineSupport::isRefused(m_key))
        return 1;
    // Until its own replies tell, a connection takes the depth another
    // connection to the server learnt meanwhile: those that came up
    // together need not each wait a round trip at one request.
    if (replies == 0 && PipelineSupport::isProven(m_key)) {
        m_depth.setProven();
        m_depth.startAt(qMax(m_depth.depth(), PipelineSupport::learntDepth(m_key)));
    }
    return m_depth.depth();
}

void NntpPipeline::refuse(const QString& why)
{
    m_fault = true;
    PipelineSupport::markRefused(m_key, why);
}

// Until the server has answered requests sent together once, it is taken
// not to accept them.
void NntpPipeline::noteLoss()
{
    const bool pipelined = m_current.ahead > 0 || m_current.together || !m_inFlight.empty();
    if (!pipelined || m_proven || PipelineSupport::isProven(m_key))
        return;
    refuse(QStringLiteral("connection lost with requests in flight"));
}

// A body lost from here on is a fault of the line, not a server that
// cannot take requests sent together.
void NntpPipeline::noteTogetherAnswered()
{
    if (m_current.together && !m_proven) {
        m_proven = true;
        PipelineSupport::markProven(m_key);
    }
}

void NntpPipeline::noteReplyDone(quint64 bodyBytes, NntpTimeline* timeline)
{
    const qint64 now = m_clock.nsecsElapsed();
    if ((m_current.ahead > 0 || m_current.together) && !m_proven) {
        m_proven = true;
        PipelineSupport::markProven(m_key);
    }
    // Proven here or by another connection to the server: this reply's wait
    // may take the depth past what an untried server gets.
    if (m_proven || PipelineSupport::isProven(m_key))
        m_depth.setProven();
    m_depth.noteReply(m_current.waitedNs, now - m_current.statusNs, m_current.ahead);
    timeline->lastReply = NntpTimeline::now();
    timeline->waitedMs += double(m_current.waitedNs) / 1e6;
    timeline->bytes += bodyBytes;
    ++timeline->replies;
    PipelineSupport::noteDepth(m_key, m_depth.depth());
}
