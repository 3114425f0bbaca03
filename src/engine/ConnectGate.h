#pragma once

#include <QString>

#include <atomic>

// Download connections to a server open in waves: the first alone, and each
// one set up lets two more open (1, 2, 4, 8, ...). A server that starts a
// process per connection greets the first ones far sooner than when twenty
// start at once, and those carry the job while the others greet. A set-up
// that fails lets every waiting one go: a server that is down must not make
// them fail one after another. Process-wide and thread-safe; a server is
// its host and port.
class ConnectGate
{
public:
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
    static void leave(const QString& key, Outcome outcome = Up);
};
