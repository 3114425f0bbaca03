#pragma once

#include <QtGlobal>

// What the download controls and the free-space guard ask of the download
// engine; the real one forwards to the manager, tests keep what reaches it.
class DownloadControlsEngine
{
public:
    virtual ~DownloadControlsEngine() = default;

    virtual void setAllThreadsPaused(bool paused) = 0;
    // Total limit in bytes per second (0: none), shared over the live
    // connections by the engine.
    virtual void setBandwidthLimit(quint64 bytesPerSecond) = 0;
    // Seconds each file decoder sleeps after a segment (0: none).
    virtual void setDecoderPriority(int seconds) = 0;
    virtual quint64 totalSpeed() = 0;
    virtual int connectionCount() = 0;
};

// The one engine of the program.
class ManagerControlsEngine : public DownloadControlsEngine
{
public:
    void setAllThreadsPaused(bool paused) override;
    void setBandwidthLimit(quint64 bytesPerSecond) override;
    void setDecoderPriority(int seconds) override;
    quint64 totalSpeed() override;
    int connectionCount() override;
};
