#pragma once

#include <QString>
#include <QtGlobal>

// When each step of one connection happened, in ms on a process-wide clock
// (so the lines of all connections can be laid side by side); the
// connection logs it at debug level once it is up and when it ends.
// -1: not yet.
struct NntpTimeline
{
    double start = -1;
    double tcp = -1;
    double tls = -1;
    bool resumed = false;
    double greeting = -1;
    double ready = -1;
    double firstSent = -1;
    double firstReply = -1;
    double lastReply = -1;
    int replies = 0;
    int deepest = 0;      // most requests in flight at once
    double waitedMs = 0;  // replies' status lines waited for, in all
    quint64 bytes = 0;    // bodies received

    // The clock of the timelines: one for the process.
    static double now();
    // How long the set-up waited for the greeting once the TCP connection
    // stood (the TLS handshake included), in ms; -1 when it did not get that far.
    qint64 greetingWaitMs() const;
    // The debug lines: the connection up, and its end with the depth it had.
    QString upText(const QString& server) const;
    QString endText(const QString& server, int depth) const;
};
