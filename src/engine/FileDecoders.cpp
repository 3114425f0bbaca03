#include "engine/FileDecoders.h"

#include "engine/DownloadNzbManager.h"
#include "engine/EngineWorkerFactory.h"
#include "engine/FileDecoderWorker.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {
// A decoder that does not end within it is left running rather than deleted
// under its own feet.
const int kDecoderJoinMs = 10000;
}  // namespace

void FileDecoders::setWorkerFactory(EngineWorkerFactory* factory)
{
    QMutexLocker locker(&decodersMutex);
    workerFactory = factory;
}

void FileDecoders::startDecoders()
{
    QMutexLocker locker(&decodersMutex);
    if (decoders.size() == 3 || !workerFactory)
        return;
    for (int i = 0; i < 3; ++i) {
        FileDecoderWorker* decoder = workerFactory->createFileDecoder();
        if (!decoder)
            return;
        decoder->setPause(decoderPause);
        QObject::connect(decoder, &FileDecoderWorker::signalDecoded, manager,
                         &DownloadNzbManager::processDecodedFile);
        QObject::connect(decoder, &FileDecoderWorker::signalFileWarning, manager,
                         &DownloadNzbManager::processFileWarning);
        QObject::connect(decoder, &FileDecoderWorker::signalFileDecodedProgress, manager,
                         &DownloadNzbManager::processFileDecodedProgress);
        QObject::connect(decoder, &FileDecoderWorker::signalNoSpace, manager,
                         &DownloadNzbManager::processFileNoSpace);
        decoders.append(decoder);
        decoder->start(QThread::HighPriority);
    }
}

void FileDecoders::stopDecoders()
{
    QList<FileDecoderWorker*> list;
    {
        QMutexLocker locker(&decodersMutex);
        list = decoders;
        decoders.clear();
    }
    for (FileDecoderWorker* decoder : qAsConst(list))
        decoder->requestStop();
    {
        // Wake decoders that wait for work so they see their stop flag.
        manager->decodeQueue.wakeAll();
    }
    const QDeadlineTimer deadline(kDecoderJoinMs);
    for (FileDecoderWorker* decoder : qAsConst(list)) {
        // A decoder finishes the file it is on first; its report still counts.
        const bool ended = decoder->wait(deadline);
        if (ended && QThread::currentThread() == manager->thread())
            QCoreApplication::sendPostedEvents(manager, QEvent::MetaCall);
        QObject::disconnect(decoder, nullptr, manager, nullptr);
        if (ended)
            delete decoder;
        else
            decoderLeftRunning = true;
        // A decoder still busy after the bound is left alone, never deleted
        // while it runs.
    }
}

void FileDecoders::setDecoderPriority(int seconds)
{
    QMutexLocker locker(&decodersMutex);
    decoderPause = seconds;
    for (FileDecoderWorker* decoder : qAsConst(decoders))
        decoder->setPause(seconds);
}

int FileDecoders::decoderCount()
{
    QMutexLocker locker(&decodersMutex);
    return decoders.size();
}
