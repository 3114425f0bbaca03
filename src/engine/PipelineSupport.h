#pragma once

#include <QString>

// Which servers were seen to answer several requests sent together, and
// which could not: one of those falls back to one request at a time for the
// rest of the run. Process-wide and thread-safe; a server is its host and
// port.
class PipelineSupport
{
public:
    static QString key(const QString& host, int port);
    static bool isRefused(const QString& key);
    // True when this call made the change (the caller then has the one log line).
    static bool markRefused(const QString& key, const QString& why);
    static bool isProven(const QString& key);
    static void markProven(const QString& key);
    // The depth a connection to the server learnt last: a new connection to
    // a proven server starts there instead of finding the round trip again
    // (0: none learnt).
    static void noteDepth(const QString& key, int depth);
    static int learntDepth(const QString& key);
    // Forgets everything (for tests).
    static void clear();
};
