#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>

class NntpWire;
class QTcpSocket;

// Whole reply lines from a connection's stream, whatever the TCP
// fragmentation, and the waits for data between a command and its reply.
// Every wait is bounded by the time-out of silence and looks at the stop
// flag at least every poll step.
class NntpLineReader
{
public:
    enum Result { LineOk, LineTimeout, LineClosed, LineStopped };

    // Longest wait between two looks at the stop flag.
    static constexpr int kPollMs = 50;
    // A server that never ends a line must not exhaust the memory.
    static constexpr qint64 kMaxLine = 1024 * 1024;
    // Nor one whose listing (HELP, CAPABILITIES, LIST) never ends: far above
    // the group list of the largest server.
    static constexpr qint64 kMaxListing = 64 * 1024 * 1024;

    // One whole line with its line end: waits until a line end has arrived,
    // timeoutMs passed without new data, or the peer closed (line then holds
    // what came). A line that can never end (longer than kMaxLine, or a full
    // bounded buffer) closes the stream. socket: for the quick ACKs, may be null.
    static Result readLine(NntpWire* wire, QTcpSocket* socket, int timeoutMs, const std::atomic<bool>& stop,
                           QByteArray& line);
    // Waits until the stream has buffered data or timeoutMs has passed.
    static void waitForData(NntpWire* wire, QTcpSocket* socket, int timeoutMs, const std::atomic<bool>& stop);
    // Drops whatever the stream holds now.
    static void drain(NntpWire* wire);
    // Linux leaves quick-ack mode on its own after a while; re-armed before
    // every wait for data, so the server never waits for a delayed ACK
    // (40 ms) in the middle of a reply.
    static void armQuickAck(const QTcpSocket* socket);
};
