#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nobody listens on (one just let go), for the refused
// connection; 0 when no port could be had.
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}
