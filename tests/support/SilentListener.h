#pragma once

#include <QList>
#include <QtGlobal>

// A loopback port that takes TCP connections and never says a word: the
// kernel completes the handshake, nobody accepts, reads or answers. Stands
// for a server that stalls in the greeting or the TLS handshake; with its
// accept queue filled, for one that stalls in the TCP connect itself.
class SilentListener
{
public:
    explicit SilentListener(int backlog = 64);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool isListening() const { return m_fd >= 0; }
    quint16 port() const { return m_port; }

    // Fills the accept queue with connections of its own, so that the next
    // connect hangs in the TCP handshake. False when the kernel would not
    // let one hang (bounded: a few short waits).
    bool fillAcceptQueue();

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<int> m_fillers;
};
