#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "engine/NntpTimeline.h"
#include "engine/PipelineDepth.h"

#include <deque>

// The requests of one connection that are in flight, and what their replies
// teach about the server: whether it takes several requests at once, and
// how many to keep in flight. What one connection learns, the others to the
// same server share.
class NntpPipeline
{
public:
    // A request sent (or queued to be sent) whose reply has not been read.
    struct Request
    {
        QByteArray id;
        bool isNumber = false;
        int ahead = 0;          // requests in flight before it when it was queued
        bool together = false;  // another command went before it in the same write
        qint64 sentNs = -1;     // on the pipeline's clock; -1 while not sent
        qint64 waitedNs = 0;
        qint64 statusNs = 0;
    };

    NntpPipeline() { m_clock.start(); }

    // The bounds of the depth for connections made from now on (tests).
    static void setDepthRange(int least, int most);

    // A new connection to the server of key: nothing proven or failed yet.
    void begin(const QString& key);
    const QString& key() const { return m_key; }
    // The set-up waited this long for the greeting: a far server need not
    // start at a single request.
    void noteSetUpWait(double ms);
    bool isRefused() const;
    bool isServerProven() const;

    // Adds a BODY request to those sent together by the next write.
    void queue(QByteArray id, bool isNumber, NntpTimeline* timeline);
    // A command that goes first in the next write, ahead of any request.
    void queueFirst(const QByteArray& command) { m_outgoing = command; }
    const QByteArray& outgoing() const { return m_outgoing; }
    // The outgoing commands went out (or failed to): their clocks start.
    void noteSent(NntpTimeline* timeline);
    // The connection ended: the requests die with it.
    void forget()
    {
        m_inFlight.clear();
        m_outgoing.clear();
    }

    bool isEmpty() const { return m_inFlight.empty(); }
    int size() const { return int(m_inFlight.size()); }
    const Request& front() const { return m_inFlight.front(); }
    // The oldest request becomes the one whose reply is read now.
    void takeFront()
    {
        m_current = m_inFlight.front();
        m_inFlight.pop_front();
    }
    Request& current() { return m_current; }
    void clearCurrent() { m_current = Request(); }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }

    // How many requests to keep in flight now; replies: those read so far.
    int depth(int replies);
    int currentDepth() const { return m_depth.depth(); }
    bool lastReplyWaited() const { return m_depth.lastReplyWaited(); }

    // The last failure came from the server not taking several requests at once.
    bool hasFault() const { return m_fault; }
    void clearFault() { m_fault = false; }
    // The server showed it cannot take requests sent together.
    void refuse(const QString& why);
    // The connection ended with requests sent together in flight.
    void noteLoss();
    // The current request was sent with another command and answered in order.
    void noteTogetherAnswered();
    // The current reply is read whole.
    void noteReplyDone(quint64 bodyBytes, NntpTimeline* timeline);

private:
    std::deque<Request> m_inFlight;
    Request m_current;
    QByteArray m_outgoing;
    QElapsedTimer m_clock;
    PipelineDepth m_depth;
    QString m_key;
    bool m_proven = false;
    bool m_fault = false;
};
