/*
 * Passes each call straight to the DownloadNzbManager singleton, looked up anew every time, so the
 * object itself holds no state.
 */
#include "downloads/DownloadControlsEngine.h"

#include "engine/DownloadNzbManager.h"

void ManagerControlsEngine::setAllThreadsPaused(bool paused)
{
    DownloadNzbManager::getInstance()->setAllThreadsPaused(paused);
}

void ManagerControlsEngine::setBandwidthLimit(quint64 bytesPerSecond)
{
    DownloadNzbManager::getInstance()->setBandwidthLimit(bytesPerSecond);
}

void ManagerControlsEngine::setDecoderPriority(int seconds)
{
    DownloadNzbManager::getInstance()->setDecoderPriority(seconds);
}

quint64 ManagerControlsEngine::totalSpeed()
{
    return DownloadNzbManager::getInstance()->getTotalSpeed();
}

int ManagerControlsEngine::connectionCount()
{
    // The figure is the number of running thread ids, taken at the moment of the call.
    return DownloadNzbManager::getInstance()->runningThreadIds().size();
}
