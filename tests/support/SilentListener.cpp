/*
 * Opens a loopback socket that listens but is never accepted from, so only the kernel answers a
 * connect. The constructor sets descriptor and port together or leaves both at their defaults, and
 * the other methods tell the two cases apart by m_fd.
 */
#include "SilentListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener(int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname() reads it back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    for (const int fd : qAsConst(m_fillers))
        ::close(fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SilentListener::fillAcceptQueue()
{
    if (m_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    // Needs a backlog well below 16: with the default 64 these connects normally all complete and
    // the result is false.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        // Recorded before the connect, so the destructor closes it on every way out.
        m_fillers.append(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            continue;
        if (errno != EINPROGRESS)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // A full queue drops the SYN: this connect stays pending.
        if (::poll(&p, 1, 300) == 0)
            return true;
    }
    return false;
}
