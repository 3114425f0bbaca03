#include "EngineWorkers.h"

#include "DownloadNzbManager.h"
#include "ThreadClean.h"
#include "ThreadFileDecoder.h"
#include "ThreadParity.h"
#include "ThreadUnrar.h"
#include "ThreadUnsplit.h"

#include <QDeadlineTimer>

namespace {
// Created once and never deleted: a worker that outlives its join bound at
// shutdown must not be destroyed while it runs.
ThreadParity* parity = nullptr;
ThreadUnrar* unrar = nullptr;
ThreadUnsplit* unsplit = nullptr;
}

void EngineWorkers::install()
{
    if (parity)
        return;
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    parity = new ThreadParity;
    unrar = new ThreadUnrar;
    unsplit = new ThreadUnsplit;

    // Automatic connections: the reports arrive in the manager's (GUI) thread.
    QObject::connect(parity, &ThreadParity::parityDoneSignal, manager,
                     &DownloadNzbManager::par2DoneSlot);
    QObject::connect(parity, &ThreadParity::UpdateProgressSignal, manager,
                     &DownloadNzbManager::par2ProgressSignal);
    QObject::connect(unrar, &ThreadUnrar::unrarDoneSignal, manager,
                     &DownloadNzbManager::unrarDoneSlot);
    QObject::connect(unrar, &ThreadUnrar::UpdateProgressSignal, manager,
                     &DownloadNzbManager::unrarProgressSignal);
    QObject::connect(unsplit, &ThreadUnsplit::unsplitDoneSignal, manager,
                     &DownloadNzbManager::unsplitDoneSlot);
    QObject::connect(unsplit, &ThreadUnsplit::UpdateProgressSignal, manager,
                     &DownloadNzbManager::unsplitProgress);
    manager->connectPostProcessChain();

    DownloadNzbManager::WorkerHooks hooks;
    hooks.createDecoder = [manager]() -> QThread* {
        auto* decoder = new ThreadFileDecoder;
        decoder->setFileSource([manager] { return manager->takeNextFileToDecode(); });
        return decoder;
    };
    hooks.requestDecoderStop = [](QThread* thread) {
        if (auto* decoder = qobject_cast<ThreadFileDecoder*>(thread))
            decoder->setStop(true);
    };
    hooks.setDecoderPause = [](QThread* thread, int seconds) {
        if (auto* decoder = qobject_cast<ThreadFileDecoder*>(thread))
            decoder->setPause(seconds);
    };
    hooks.addParityJob = [](const ParityJob& job) { parity->addJob(job); };
    hooks.addUnrarJob = [](const UnrarJob& job) { unrar->addJob(job); };
    hooks.addUnsplitJob = [](const UnsplitJob& job) { unsplit->addJob(job); };
    hooks.startPostProcessWorkers = [] {
        parity->start(QThread::HighPriority);
        unrar->start(QThread::HighPriority);
        unsplit->start(QThread::NormalPriority);
    };
    hooks.stopPostProcessWorkers = [manager](int boundMs) {
        QObject::disconnect(parity, nullptr, manager, nullptr);
        QObject::disconnect(unrar, nullptr, manager, nullptr);
        QObject::disconnect(unsplit, nullptr, manager, nullptr);
        parity->stopRequested = true;
        unrar->stopRequested = true;
        unsplit->stopRequested = true;
        const QDeadlineTimer deadline(boundMs);
        parity->wait(deadline);
        unrar->wait(deadline);
        unsplit->wait(deadline);
    };
    manager->setWorkerHooks(hooks);
}

ThreadClean* EngineWorkers::createCleanWorker(NzbFiles* nzb, QObject* parent)
{
    auto* clean = new ThreadClean(parent);
    clean->nzb = nzb;
    clean->extractedFiles = DownloadNzbManager::getInstance()->getExtractedFiles(nzb);
    return clean;
}

ThreadParity* EngineWorkers::parityWorker()
{
    return parity;
}

ThreadUnrar* EngineWorkers::unrarWorker()
{
    return unrar;
}

ThreadUnsplit* EngineWorkers::unsplitWorker()
{
    return unsplit;
}
