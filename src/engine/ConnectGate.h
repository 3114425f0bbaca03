#pragma once

#include <QString>

#include <atomic>

// Download connections to a server open all at once while the server greets
// them quickly; a server seen to be slow to greet gets its later set-ups in
// waves: the first alone, and each one set up lets two more open (1, 2, 4,
// 8, ...), so a server that starts a process per connection greets the first
// ones far sooner than when twenty start at once, and those carry the job
// while the others greet. A set-up that fails lets every waiting one go: a
// server that is down must not make them fail one after another.
// Process-wide and thread-safe; a server is its host and port.
class ConnectGate
{
public:
    // A greeting (after the TCP connect, the TLS handshake included) that
    // took longer than this makes the server slow to greet for the rest of
    // the run: a server near or far answers a set-up within a few round
    // trips, and the first set-ups of a download open together.
    static constexpr qint64 kSlowGreetingMs = 1000;

    // Returns true when the caller may open now: it must call leave() once
    // its set-up is over, whatever the outcome. Waits for its turn until the
    // stop flag is set or waitMs passed, and then returns false (the caller
    // opens without the gate and does not leave).
    static bool enter(const QString& key, const std::atomic<bool>& stop, int waitMs);
    enum Outcome {
        Up,         // set up: one more may open beside the others
        Failed,     // every waiting one goes
        Abandoned,  // stopped before the end: it tells nothing of the server
    };
    // greetingMs: how long a set-up that came up waited for its greeting
    // (-1: not known).
    static void leave(const QString& key, Outcome outcome = Up, qint64 greetingMs = -1);
    // The server was seen to be slow to greet: its set-ups go in waves.
    static bool isSlowToGreet(const QString& key);
};
