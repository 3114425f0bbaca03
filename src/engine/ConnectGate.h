#pragma once

#include <QString>

#include <atomic>

// The first download connection to a server opens alone; the others open
// once it is set up (or has failed). A server that starts a process per
// connection greets the first far sooner when it is not starting twenty at
// once, and that connection carries the job while the others greet.
// Process-wide and thread-safe; a server is its host and port.
class ConnectGate
{
public:
    // Returns true when the caller opens first: it must call leave() once
    // its set-up is over, whatever the outcome. Otherwise waits until the
    // connection opening first is set up, the stop flag is set, or waitMs
    // passed, and returns false.
    static bool enter(const QString& key, const std::atomic<bool>& stop, int waitMs);
    static void leave(const QString& key);
};
