#pragma once

#include <QByteArray>

// Every network access manager keeps Qt's network-status watcher alive, and
// it lists the system's interfaces every ten seconds on a thread of its own.
// Nothing here reads the online state it keeps (a lost server shows as a
// failed connection), so the program asks for one look at start and none
// after, unless the user's environment already chose an interval.
namespace NetworkStatusPoll {

// The environment variable Qt reads and the interval set: the longest a
// timer takes, about 24 days.
inline const char* variable()
{
    return "QT_BEARER_POLL_TIMEOUT";
}
inline QByteArray quietInterval()
{
    return QByteArrayLiteral("2147483647");
}

// Call before the first network access manager is made.
void quiet();

}  // namespace NetworkStatusPoll
