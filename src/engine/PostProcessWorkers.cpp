/*
 * Wires up to three worker threads to the manager, starts them, passes on removed downloads and
 * stops them together. The pointers set() stores are what the other methods act on, so it has to
 * come before start(). They are atomic and may be null, which is why each method copies a pointer
 * before testing and using it. Nothing here deletes a worker.
 */
#include "engine/PostProcessWorkers.h"

#include "engine/DownloadNzbManager.h"
#include "engine/ParityWorker.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"

#include <QDeadlineTimer>

void PostProcessWorkers::downloadsGone(const QStringList& workFolders)
{
    // One load serves both the test and the call; reading the member twice could find a null the
    // second time if set() ran in between.
    if (ParityWorker* worker = parityWorker)
        worker->downloadsGone(workFolders);
    if (UnrarWorker* worker = unrarWorker)
        worker->downloadsGone(workFolders);
}

void PostProcessWorkers::set(ParityWorker* parity, UnrarWorker* unrar, UnsplitWorker* unsplit)
{
    // A null signal and a null slot match every connection from the old worker to the manager.
    // Without this, setting the same worker twice would deliver each of its reports twice.
    for (QThread* old :
         {static_cast<QThread*>(parityWorker.load()), static_cast<QThread*>(unrarWorker.load()),
          static_cast<QThread*>(unsplitWorker.load())})
        if (old)
            QObject::disconnect(old, nullptr, manager, nullptr);
    // Automatic connections: the reports arrive in the manager's (GUI) thread.
    if (parity) {
        QObject::connect(parity, &ParityWorker::parityDoneSignal, manager, &DownloadNzbManager::par2DoneSlot);
        QObject::connect(parity, &ParityWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::par2ProgressSignal);
    }
    if (unrar) {
        QObject::connect(unrar, &UnrarWorker::unrarDoneSignal, manager, &DownloadNzbManager::unrarDoneSlot);
        QObject::connect(unrar, &UnrarWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::unrarProgressSignal);
    }
    if (unsplit) {
        QObject::connect(unsplit, &UnsplitWorker::unsplitDoneSignal, manager,
                         &DownloadNzbManager::unsplitDoneSlot);
        QObject::connect(unsplit, &UnsplitWorker::UpdateProgressSignal, manager,
                         &DownloadNzbManager::unsplitProgress);
    }
    // Stored only after the connections are made, so a thread that finds a worker here finds one
    // whose reports already reach the manager.
    parityWorker = parity;
    unrarWorker = unrar;
    unsplitWorker = unsplit;
}

void PostProcessWorkers::start()
{
    if (ParityWorker* worker = parityWorker)
        worker->start(QThread::HighPriority);
    if (UnrarWorker* worker = unrarWorker)
        worker->start(QThread::HighPriority);
    if (UnsplitWorker* worker = unsplitWorker)
        worker->start(QThread::NormalPriority);
}

void PostProcessWorkers::stop(int boundMs)
{
    ParityWorker* parity = parityWorker;
    UnrarWorker* unrar = unrarWorker;
    UnsplitWorker* unsplit = unsplitWorker;
    const QList<QThread*> workers = {parity, unrar, unsplit};
    // Done before the stop requests, so a report emitted while a worker winds down no longer
    // starts a slot of the manager.
    for (QThread* worker : workers)
        if (worker)
            QObject::disconnect(worker, nullptr, manager, nullptr);
    if (parity)
        parity->requestStop();
    if (unrar)
        unrar->requestStop();
    if (unsplit)
        unsplit->requestStop();
    // Asked at once, so one bound covers all three; whoever owns them never
    // deletes one that is still running.
    const QDeadlineTimer deadline(boundMs);
    // The deadline is a fixed moment, not a fresh allowance: with a bound of 3000 ms, a first
    // worker taking 2000 leaves 1000 for the others together. When it passes, wait() gives up and
    // the worker may still be running.
    for (QThread* worker : workers)
        if (worker)
            worker->wait(deadline);
}
