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
    // The most a connection ever keeps in flight, on a server seen to answer
    // requests sent together: at 50 ms, 8 articles of 700 KiB carry only
    // 115 MB/s, and while the other connections still wait for their
    // greetings the first ones up carry the whole job.
    static constexpr int kMost = 32;
    // The most before the server has answered requests sent together once:
    // one that cannot takes back only this many when it fails.
    static constexpr int kUntried = 8;
    // A round trip at least this long makes a server far: replies that
    // waited less take a connection no further than an untried server
    // gets, and a set-up that waited less says nothing of the line.
    static constexpr int kFarMs = 10;
    // A set-up that waited this long for the greeting makes guessFar's
    // guess: the wait holds the server's own start-up besides the trip.
    static constexpr int kFarSetUpMs = 2 * kFarMs;

    PipelineDepth() = default;
    PipelineDepth(int least, int most);

    int depth() const { return m_depth; }
    // The bound now: the whole range once the server took several requests.
    int most() const;
    // One reply: how long its status line was waited for, how long its body
    // took, and how many requests were in flight ahead of it when it was sent.
    void noteReply(qint64 waitedNs, qint64 bodyNs, int ahead);
    // Whether the last reply noted counted as waited for (its wait told the
    // depth), not as one that was there at once.
    bool lastReplyWaited() const { return m_lastWaited; }
    // The server answered requests sent together: the full range opens.
    void setProven();
    // Back to the start (a new connection learns afresh).
    void reset();
    // Starts from a depth learnt elsewhere (within the bounds).
    void startAt(int depth);
    // The set-up's waits make the server look far: until its replies tell,
    // the connection keeps as many in flight as an untried server gets, so
    // its first round trip carries more than one article. A first reply
    // that needed no wait takes the depth back to the least at once.
    void guessFar();

private:
    int m_least = 1;
    int m_most = kMost;
    int m_depth = 1;
    bool m_proven = false;
    double m_bodyNs = 0;     // running mean of a body's time
    int m_quiet = 0;         // replies in a row that needed no wait
    bool m_guessed = false;  // the depth is guessFar's until a reply tells
    bool m_lastWaited = false;
};
