#pragma once

#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include "engine/DownloadNzbManager.h"
#include "postprocess/EngineWorkers.h"

// The download manager as the end-to-end downloads run it: its folders in
// work, no post-processing, its thread started. The workers are the
// caller's: resetting them shuts the manager down.
inline DownloadNzbManager* startE2eManager(const QTemporaryDir& work, std::unique_ptr<EngineWorkers>* workers)
{
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    workers->reset(new EngineWorkers(manager));
    manager->cacheFolder = work.filePath("cache");
    manager->downloadFolder = work.filePath("download");
    manager->destinationFolder = work.filePath("destination");
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = false;
    manager->start(QThread::InheritPriority);
    return manager;
}
