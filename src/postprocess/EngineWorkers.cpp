#include "EngineWorkers.h"

#include "DownloadNzbManager.h"
#include "NntpConnection.h"
#include "NntpSegmentDecoder.h"
#include "ThreadFileDecoder.h"

void EngineWorkers::install()
{
    NntpConnection::setSegmentDecoder([](const QByteArray& body, QByteArray* buffer, const QString& subject,
                                         QString* fileName, quint64* partOffset, QString* errorText) {
        return NntpSegmentDecoder::decodeSegmentInMemory(body, buffer, subject, *fileName, partOffset,
                                                         *errorText);
    });

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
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
    manager->setWorkerHooks(hooks);
}
