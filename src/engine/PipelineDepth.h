#pragma once

#include <QtGlobal>

// How many article requests one connection keeps in flight: enough to cover
// the round trip at the connection's speed, learnt from its replies. A reply
// that had to be waited for tells the round trip (the wait plus the bodies
// read meanwhile); a run of replies that were there at once lets the depth
// shrink again by one.
class PipelineDepth
{
public:
    static constexpr int kMost = 8;

    PipelineDepth() = default;
    PipelineDepth(int least, int most);

    int depth() const { return m_depth; }
    // One reply: how long its status line was waited for, how long its body
    // took, and how many requests were in flight ahead of it when it was sent.
    void noteReply(qint64 waitedNs, qint64 bodyNs, int ahead);
    // Back to the start (a new connection learns afresh).
    void reset();
    // Starts from a depth learnt elsewhere (within the bounds).
    void startAt(int depth);

private:
    int m_least = 1;
    int m_most = kMost;
    int m_depth = 1;
    double m_bodyNs = 0;  // running mean of a body's time
    int m_quiet = 0;      // replies in a row that needed no wait
};
