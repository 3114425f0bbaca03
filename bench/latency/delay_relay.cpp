// A TCP relay on loopback that adds a round-trip time: every chunk read on
// one side is written to the other side a fixed delay after it was read
// (half the round trip each way), in order. It reads at once, so TCP
// acknowledges at once, as a long path does; nothing else is changed.
//
//   gw_delay_relay --listen PORT --to PORT --rtt-ms MS [--host 127.0.0.1]
//       relays until killed; prints "ready" once listening
//   gw_delay_relay --measure --rtt-ms MS
//       relays to an echo and a sink of its own and prints
//       BENCH relay-added-rtt-ms and BENCH relay-throughput-mbps

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk
{
    Clock::time_point due;
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    size_t sent = 0;
};

// One direction: what was read from `from`, waiting for its time to go to `to`.
struct Direction
{
    int from;
    int to;
    std::deque<Chunk> queue;
    bool readClosed = false;
    size_t queued = 0;  // bytes waiting
};

constexpr size_t kReadBlock = 256 * 1024;
// Past this much waiting in one direction the relay stops reading that
// side, so a stalled reader cannot make it hoard memory.
constexpr size_t kMostQueued = 64u * 1024 * 1024;

void setNoDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Moves bytes both ways until both sides are closed and everything is out.
void relayPair(int client, int server, Clock::duration oneWay)
{
    setNoDelay(client);
    setNoDelay(server);
    Direction dirs[2] = {{client, server, {}, false, 0}, {server, client, {}, false, 0}};
    // Reads land in the block that is queued: a large read is queued
    // without a copy and a fresh block taken; a small one is copied out.
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    for (;;) {
        const Clock::time_point now = Clock::now();
        bool writeClosed = false;
        // Send what is due.
        for (Direction& d : dirs) {
            while (!d.queue.empty() && d.queue.front().due <= now) {
                Chunk& c = d.queue.front();
                const ssize_t n =
                        send(d.to, c.bytes.get() + c.sent, c.size - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    break;
                if (n <= 0) {
                    writeClosed = true;
                    break;
                }
                c.sent += size_t(n);
                d.queued -= size_t(n);
                if (c.sent < c.size)
                    break;
                d.queue.pop_front();
            }
            if (d.readClosed && d.queue.empty())
                shutdown(d.to, SHUT_WR);
        }
        if (writeClosed ||
            (dirs[0].readClosed && dirs[0].queue.empty() && dirs[1].readClosed && dirs[1].queue.empty()))
            break;

        // Wake for reads, for room where a due chunk could not go, and at
        // the next chunk's time.
        pollfd all[4];
        Direction* reading[4] = {};
        int count = 0;
        Clock::duration nearest = std::chrono::seconds(1);
        for (Direction& d : dirs) {
            if (!d.readClosed && d.queued < kMostQueued) {
                all[count] = pollfd{d.from, POLLIN, 0};
                reading[count++] = &d;
            }
            if (d.queue.empty())
                continue;
            if (d.queue.front().due <= now)
                all[count++] = pollfd{d.to, POLLOUT, 0};
            else
                nearest = std::min(nearest, d.queue.front().due - now);
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(nearest).count();
        const timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
        const int ready = ppoll(all, nfds_t(count), &ts, nullptr);
        if (ready < 0 && errno != EINTR)
            break;
        const Clock::time_point readAt = Clock::now();
        for (int i = 0; i < count; ++i) {
            Direction* d = reading[i];
            if (!d || !(all[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = recv(d->from, buffer.get(), kReadBlock, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                d->readClosed = true;
                continue;
            }
            if (size_t(n) >= kReadBlock / 4) {
                d->queue.push_back(Chunk{readAt + oneWay, std::move(buffer), size_t(n), 0});
                buffer.reset(new char[kReadBlock]);
            } else {
                std::unique_ptr<char[]> copy(new char[size_t(n)]);
                std::memcpy(copy.get(), buffer.get(), size_t(n));
                d->queue.push_back(Chunk{readAt + oneWay, std::move(copy), size_t(n), 0});
            }
            d->queued += size_t(n);
        }
    }
    close(client);
    close(server);
}

int listenOn(const char* host, int port, int* boundPort)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
        std::perror("gw_delay_relay: listen");
        std::exit(1);
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (boundPort)
        *boundPort = ntohs(a.sin_port);
    return fd;
}

int connectTo(const char* host, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void serve(int listener, const std::string& host, int toPort, Clock::duration oneWay)
{
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const int server = connectTo(host.c_str(), toPort);
        if (server < 0) {
            close(client);
            continue;
        }
        std::thread(relayPair, client, server, oneWay).detach();
    }
}

// The relay's own figures: the round trip of one byte through it (median
// of many) and the rate of a one-way stream.
int measure(double rttMs)
{
    const auto oneWay = std::chrono::microseconds(int64_t(rttMs * 500.0));
    int echoPort = 0;
    const int echoListener = listenOn("127.0.0.1", 0, &echoPort);
    std::thread([echoListener] {
        for (;;) {
            const int fd = accept(echoListener, nullptr, nullptr);
            if (fd < 0)
                return;
            std::thread([fd] {
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::vector<char> b(kReadBlock);
                bool echo = true;
                for (;;) {
                    const ssize_t n = recv(fd, b.data(), b.size(), 0);
                    if (n <= 0)
                        break;
                    // The first byte says echo ('e') or sink ('s').
                    if (echo && b[0] == 's')
                        echo = false;
                    if (echo && send(fd, b.data(), size_t(n), MSG_NOSIGNAL) != n)
                        break;
                }
                close(fd);
            }).detach();
        }
    }).detach();
    int relayPort = 0;
    const int relayListener = listenOn("127.0.0.1", 0, &relayPort);
    std::thread(serve, relayListener, std::string("127.0.0.1"), echoPort, Clock::duration(oneWay)).detach();

    // Round trips of one byte.
    const int fd = connectTo("127.0.0.1", relayPort);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<double> trips;
    for (int i = 0; i < 21; ++i) {
        char c = 'e';
        const auto t0 = Clock::now();
        if (send(fd, &c, 1, MSG_NOSIGNAL) != 1 || recv(fd, &c, 1, MSG_WAITALL) != 1)
            return 1;
        trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    close(fd);
    std::sort(trips.begin(), trips.end());
    std::printf("BENCH relay-added-rtt-ms %.2f ms\n", trips[trips.size() / 2]);

    // A one-way stream of 1 GiB into the sink.
    const int sink = connectTo("127.0.0.1", relayPort);
    std::vector<char> block(kReadBlock, 's');
    const size_t total = size_t(1) << 30;
    const auto t0 = Clock::now();
    for (size_t sent = 0; sent < total;) {
        const ssize_t n = send(sink, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return 1;
        sent += size_t(n);
    }
    shutdown(sink, SHUT_WR);
    char c;
    recv(sink, &c, 1, 0);  // closed once everything went through
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(sink);
    std::printf("BENCH relay-throughput-mbps %.0f MB/s\n", double(total) / s / 1e6);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: gw_delay_relay --listen PORT --to PORT --rtt-ms MS [--host H]\n"
                         "       gw_delay_relay --measure --rtt-ms MS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int listenPort = 0, toPort = 0;
    double rttMs = -1;
    bool doMeasure = false;
    std::string host = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--listen" && next)
            listenPort = std::atoi(argv[++i]);
        else if (a == "--to" && next)
            toPort = std::atoi(argv[++i]);
        else if (a == "--rtt-ms" && next)
            rttMs = std::atof(argv[++i]);
        else if (a == "--host" && next)
            host = argv[++i];
        else if (a == "--measure")
            doMeasure = true;
        else
            return usage();
    }
    if (rttMs < 0)
        return usage();
    if (doMeasure)
        return measure(rttMs);
    if (listenPort <= 0 || toPort <= 0)
        return usage();
    // Loopback only.
    const int listener = listenOn("127.0.0.1", listenPort, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    serve(listener, host == "127.0.0.1" ? host : std::string("127.0.0.1"), toPort,
          std::chrono::microseconds(int64_t(rttMs * 500.0)));
    return 0;
}
