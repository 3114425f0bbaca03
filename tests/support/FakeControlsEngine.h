/*
 * Logs pauses, bandwidth limits and decoder priorities in call order, and answers speed and
 * connection queries from plain fields that a test sets before the code under test asks.
 */
#pragma once

#include <QList>

#include "downloads/DownloadControlsEngine.h"

// Keeps what the download controls and the free-space guard hand the engine.
class FakeControlsEngine : public DownloadControlsEngine
{
public:
    void setAllThreadsPaused(bool paused) override { pauses << paused; }
    void setBandwidthLimit(quint64 bytesPerSecond) override { limits << bytesPerSecond; }
    void setDecoderPriority(int seconds) override { priorities << seconds; }
    quint64 totalSpeed() override { return speed; }
    int connectionCount() override { return connections; }

    QList<bool> pauses;
    QList<quint64> limits;
    QList<int> priorities;
    quint64 speed = 0;
    int connections = 0;
};
