/*
 * Reads reply lines by polling the wire in short waits, so the calling thread blocks yet still
 * notices a stop, a close or silence. readLine hands over a line already buffered before it looks
 * at the stop flag or the connection, so a complete reply survives both. waitForData only waits
 * and consumes nothing.
 */
#include "engine/NntpLineReader.h"

#include "engine/NntpWire.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

NntpLineReader::Result NntpLineReader::readLine(NntpWire* wire, QTcpSocket* socket, int timeoutMs,
                                                const std::atomic<bool>& stop, QByteArray& line)
{
    line.clear();
    if (!wire)
        return LineClosed;
    QElapsedTimer silence;
    silence.start();
    // Growth is measured against this count, so bytes buffered before the call don't count as new
    // data.
    qint64 seen = wire->bytesAvailable();
    while (!wire->canReadLine()) {
        // Stopping leaves line empty and any partial reply still in the wire.
        if (stop.load())
            return LineStopped;
        if (!wire->isOpen()) {
            line = wire->readAll();
            return LineClosed;
        }
        // A bounded socket buffer that is full holds no line end: the line
        // can never complete.
        const qint64 bound = wire->bufferBound();
        if (wire->bytesAvailable() > kMaxLine || (bound > 0 && wire->bytesAvailable() >= bound)) {
            // No line end in sight: what follows can no longer be trusted.
            line = wire->read(kMaxLine);
            wire->abort();
            return LineClosed;
        }
        if (silence.elapsed() >= timeoutMs) {
            line = wire->readAll();
            return LineTimeout;
        }
        armQuickAck(socket);
        // With 30000 ms allowed and 29980 elapsed this waits 20 ms, not 50; the floor of 1 keeps a
        // just-passed deadline from giving zero or a negative wait.
        wire->waitForReadyRead(int(qBound<qint64>(1, timeoutMs - silence.elapsed(), kPollMs)));
        const qint64 now = wire->bytesAvailable();
        if (now != seen) {
            seen = now;
            // A slow line may thus take longer than timeoutMs in total, as long as bytes keep
            // coming.
            silence.restart();
        }
    }
    line = wire->readLine();
    return LineOk;
}

// Here timeoutMs bounds the whole wait. The caller isn't told whether data, a stop, a close or the
// time-out ended it.
void NntpLineReader::waitForData(NntpWire* wire, QTcpSocket* socket, int timeoutMs,
                                 const std::atomic<bool>& stop)
{
    if (!wire)
        return;
    QElapsedTimer waited;
    waited.start();
    while (wire->bytesAvailable() == 0 && waited.elapsed() <= timeoutMs) {
        if (!wire->isOpen() || stop.load())
            return;
        armQuickAck(socket);
        wire->waitForReadyRead(int(qBound<qint64>(1, timeoutMs - waited.elapsed(), kPollMs)));
    }
}

void NntpLineReader::drain(NntpWire* wire)
{
    if (wire && wire->bytesAvailable() > 0)
        wire->readAll();
}

void NntpLineReader::armQuickAck(const QTcpSocket* socket)
{
#if defined(TCP_QUICKACK)
    const qintptr fd = socket ? socket->socketDescriptor() : -1;
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
    Q_UNUSED(socket);
#endif
}
