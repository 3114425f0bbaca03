#include "engine/SegmentOutcomes.h"

#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ReservationGuard.h"
#include "engine/SafeNames.h"
#include "platform/DiskSpace.h"

#include <QLocale>
#include <QMutexLocker>

void SegmentOutcomes::processDownload_OK(NzbSegment* pSegment, quint32 uiServerId)
{
    if (!pSegment)
        return;
    manager->speed.addNewBytes(uiServerId, pSegment->getBytesValue());
    manager->timers.wakeServerBytes();
    int othersInFlight;
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        othersInFlight = manager->markReported(pSegment);
    }
    if (manager->isDropped(pSegment)) {
        delete pSegment->data;
        pSegment->data = nullptr;
        return;
    }
    NzbFile* file = pSegment->getNzbFile();
    NzbFiles* nzb = file->getNzbFiles();
    QString warning;
    {
        QMutexLocker locker(&manager->decodeQueue.mutex());
        if (nzb->decodeInMemory) {
            const QString number = pSegment->getNumber();
            switch (pSegment->decodeStatus) {
            case NntpSegmentDecoder::CrcMismatch:
                warning = DownloadNzbManager::tr("Segment %1 has a CRC error").arg(number);
                break;
            case NntpSegmentDecoder::NoEncoding:
                warning = DownloadNzbManager::tr("Segment %1 has nothing to decode").arg(number);
                break;
            case NntpSegmentDecoder::Failed:
                warning = DownloadNzbManager::tr("Segment %1: an error has occured : %2")
                                  .arg(number, pSegment->errorText);
                break;
            default:
                break;
            }
            if (!warning.isEmpty()) {
                // The file keeps it: its outcome is decided on what went wrong.
                pSegment->setDecodeFailed();
                file->addProblem(warning);
            }
        } else {
            pSegment->setDownloaded();
            manager->decodeQueue.landedLocked(file);
        }
        // In-memory decoding finishes segments in the connection threads, so
        // an earlier report may already find the file complete: the file goes
        // to the decoders with the report of its last segment in flight.
        if (othersInFlight == 0 && file->isDownloaded())
            manager->decodeQueue.completeLocked(file);
        else if (!nzb->decodeInMemory)
            // Raw articles are decoded as they land, while they are fresh,
            // so the file's completion leaves only its last ones to do.
            manager->decodeQueue.appendEarlyLocked(file);
    }
    // The panel reads the segment's state and its file's counts: they are
    // up to date when the report goes out.
    emit manager->signalSegmentDownloadOK(pSegment);
    if (!warning.isEmpty())
        emit manager->signalFileWarning(file, warning);
}

void SegmentOutcomes::processDownload_ErrorMissingSegment(quint32 uiThreadId, NzbSegment* pSegment,
                                                          QString strMessage, QString strServerNickname)
{
    Q_UNUSED(strMessage)
    if (!pSegment)
        return;
    bool dropped;
    int othersInFlight;
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        othersInFlight = manager->markReported(pSegment);
        dropped = manager->isDropped(pSegment);
    }
    emit manager->signalInfoSegmentIsMissing(uiThreadId, pSegment);
    if (dropped)
        return;
    missingOnServer(pSegment, strServerNickname, othersInFlight);
}

// The segment is not to be had from that server: the next server's turn,
// else it counts as missing.
void SegmentOutcomes::missingOnServer(NzbSegment* pSegment, const QString& strServerNickname,
                                      int othersInFlight)
{
    QList<NzbFile*> resumed;
    NzbFile* file = pSegment->getNzbFile();
    NzbFiles* nzb = file->getNzbFiles();
    {
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        bool firstReport;
        {
            QMutexLocker retryLocker(&manager->retryQueues.mutex());
            firstReport = !pSegment->serversTried.contains(strServerNickname);
        }
        if (manager->retryQueues.queueForNextServer(pSegment, strServerNickname)) {
            manager->noteWorkLocked();
            // The next server has its own attempts. A server that says so
            // again (the article came back after a failed attempt elsewhere)
            // gives none: the two would pass it back and forth for good.
            if (firstReport)
                pSegment->retryCount = 0;
            return;
        }
        // Missing everywhere under this id: the NZB's other entry for the
        // same number goes round the servers again before it counts missing.
        if (pSegment->takeNextAlternative()) {
            {
                QMutexLocker retryLocker(&manager->retryQueues.mutex());
                pSegment->serversTried.clear();
            }
            pSegment->retryCount = 0;
            manager->segmentQueue.prepend(pSegment);
            manager->noteWorkLocked();
            return;
        }

        pSegment->setMissing();
        manager->decodeQueue.landedLocked(file);
        ++nzb->missingSegments;
        file->addProblem(DownloadNzbManager::tr("Segment %1 is missing").arg(pSegment->getNumber()));

        resumeVolumesForMissingLocked(nzb, file->getSubject(), resumed);
        if (othersInFlight == 0 && file->isDownloaded())
            manager->decodeQueue.completeLocked(file);
    }
    for (NzbFile* volume : qAsConst(resumed))
        emit manager->signalFileResumed(volume);
    emit manager->signalSegmentIsMissing(pSegment);
}

void SegmentOutcomes::processDownload_ErrorFailedCreateFile(NzbSegment* pSegment, QString strMessage)
{
    if (!pSegment)
        return;
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        manager->markReported(pSegment);
        if (manager->isDropped(pSegment))
            return;
    }
    // Fetching it again at once would only fail again: the raw article could
    // not be written to the cache, so everything waits for room and Play.
    // The connections are paused before the segment is back in the queue: a
    // connection taking its next batch meanwhile would fetch it again.
    manager->connections.setAllPaused(true);
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        if (!manager->isDropped(pSegment)) {
            manager->segmentQueue.prepend(pSegment);
            manager->noteWorkLocked();
        }
    }
    emit manager->signalSegmentFailedToCreateFile(pSegment, strMessage);
    NzbFile* file = pSegment->getNzbFile();
    const NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    // Parts decoded in memory go to the working folder, not the cache,
    // unless the article had to be kept raw for the file decoder.
    const QString cache = pSegment->getTempFolder();
    const QString folder = nzb && nzb->decodeInMemory && (cache.isEmpty() || !strMessage.contains(cache))
                                   ? nzb->tempFolder
                                   : cache;
    // A file whose reservation the free-space guard refused is told as the
    // guard tells a shortage; nothing of it was created.
    const QString refusal = ReservationGuard::refusalIn(strMessage);
    if (!refusal.isEmpty()) {
        manager->stopForSpace(file ? file->getNzbFiles() : nullptr, folder, refusal);
        return;
    }
    // A cache folder gone or replaced by a file is told as what it is.
    const QString text =
            (DiskSpace::isNoSpace(strMessage)
                     ? DownloadNzbManager::tr("Not enough space in %1 to write an article of %2 (%3 needed): "
                                              "%4 - Downloads are "
                                              "paused")
                     : DownloadNzbManager::tr(
                               "Cannot write in %1 an article of %2 (%3): %4 - Downloads are paused"))
                    .arg(folder, file ? SafeNames::subjectName(file->getSubject()) : QString(),
                         QLocale::c().formattedDataSize(qint64(pSegment->getBytesValue())), strMessage);
    manager->stopForSpace(file ? file->getNzbFiles() : nullptr, folder, text);
}

void SegmentOutcomes::processDownload_ErrorFailedConnect(quint32 uiThreadId, NzbSegment* pSegment,
                                                         QString strMessage, QString strServerNickname)
{
    if (!pSegment)
        return;
    // Taken first: the threads' lock comes before the queues'.
    const bool serverDown = !strServerNickname.isEmpty() && manager->connections.noneSetUp(strServerNickname);
    int othersInFlight;
    bool passOn = false;
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        othersInFlight = manager->markReported(pSegment);
        if (manager->isDropped(pSegment))
            return;
        bool onItsRound;
        {
            QMutexLocker retryLocker(&manager->retryQueues.mutex());
            onItsRound = !strServerNickname.isEmpty() && !pSegment->serversTried.isEmpty();
        }
        // Another server already lacks the article: back at the head of the
        // main queue it would go to that server, then here again, for good.
        // It waits for this server while one of its connections is logged
        // in (one over the provider's limit may fail); a server none of
        // whose connections gets in has had its turn.
        passOn = onItsRound && serverDown;
        if (!passOn) {
            if (!onItsRound || !manager->retryQueues.putBack(pSegment, strServerNickname))
                manager->segmentQueue.prepend(pSegment);
            manager->noteWorkLocked();
        }
    }
    emit manager->signalSegmentErrorConnect(uiThreadId, pSegment, strMessage);
    if (passOn)
        missingOnServer(pSegment, strServerNickname, othersInFlight);
}

void SegmentOutcomes::processDownload_ErrorLostConnection(quint32 uiThreadId, NzbSegment* pSegment,
                                                          QString strMessage, QString strServerNickname)
{
    if (!pSegment)
        return;
    // A reply cut short or stalled is a failed attempt like any other: a
    // server that drops some articles every time must not hold the NZB for
    // good.
    int othersInFlight;
    bool giveUp = false;
    {
        QMutexLocker locker(&manager->segmentQueueMutex);
        othersInFlight = manager->markReported(pSegment);
        if (manager->isDropped(pSegment))
            return;
        ++pSegment->retryCount;
        const quint32 max = AppConfiguration::getInstance()->getMaxRetriesDownloadSegment();
        giveUp = max != 0 && quint32(pSegment->retryCount) >= max;
        if (!giveUp) {
            // One another server lacked is tried here again, not there.
            if (!manager->retryQueues.putBackOnItsRound(pSegment, strServerNickname))
                manager->segmentQueue.prepend(pSegment);
            manager->noteWorkLocked();
        }
    }
    emit manager->signalSegmentErrorConnect(uiThreadId, pSegment, strMessage);
    if (!giveUp)
        return;
    emit manager->signalInfoSegmentIsMissing(uiThreadId, pSegment);
    missingOnServer(pSegment, strServerNickname, othersInFlight);
}

void SegmentOutcomes::processDownload_ErrorException(NzbSegment* pSegment, QString strMessage)
{
    if (!pSegment)
        return;
    bool willRetry = true;
    {
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        const int othersInFlight = manager->markReported(pSegment);
        if (manager->isDropped(pSegment))
            return;
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        ++pSegment->retryCount;
        const quint32 max = AppConfiguration::getInstance()->getMaxRetriesDownloadSegment();
        if (max != 0 && quint32(pSegment->retryCount) >= max) {
            willRetry = false;
            pSegment->setFailed();
            NzbFile* file = pSegment->getNzbFile();
            manager->decodeQueue.landedLocked(file);
            file->addProblem(DownloadNzbManager::tr("Segment %1 could not be downloaded: %2")
                                     .arg(pSegment->getNumber(), strMessage));
            if (othersInFlight == 0 && file->isDownloaded())
                manager->decodeQueue.completeLocked(file);
        } else {
            manager->segmentQueue.prepend(pSegment);
            manager->noteWorkLocked();
        }
    }
    emit manager->signalSegmentDownloadException(pSegment, strMessage, willRetry);
}

// Called with the segment queue's and the decode queue's locks held.
void SegmentOutcomes::resumeVolumesForMissingLocked(NzbFiles* nzb, const QString& damagedSubject,
                                                    QList<NzbFile*>& resumed)
{
    if (!AppConfiguration::getInstance()->getAutoSmartDownload())
        return;
    const QList<NzbFile*> volumes = nzb->selectPar2VolumesForMissingSegments(damagedSubject);
    if (volumes.isEmpty())
        return;
    nzb->addToSizeToDownload(volumes);
    for (int i = volumes.size() - 1; i >= 0; --i) {
        NzbFile* volume = volumes.at(i);
        volume->paused = false;
        manager->prependFileSegments(volume);
        resumed.prepend(volume);
    }
    // The job may have looked finished a moment ago (its index decoded
    // last): the volumes asked for now hold its stage back.
    nzb->updateFinishedFlag();
}

// Articles found missing before the set's index was decoded were counted
// one slice each; the index tells how many slices they really damage, and
// the volumes for those are better fetched now than in a second round.
void SegmentOutcomes::resumeVolumesForIndexLayout(NzbFile* decoded)
{
    NzbFiles* nzb = decoded ? decoded->getNzbFiles() : nullptr;
    if (!nzb || !decoded->getSubject().contains(QLatin1String(".par2"), Qt::CaseInsensitive))
        return;
    QList<NzbFile*> resumed;
    {
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        if (nzb->missingSegments <= 0)
            return;
        for (NzbFile* file : nzb->getFilesList()) {
            const QVector<NzbSegment*>& segments = file->segmentsByNumber();
            if (std::any_of(segments.cbegin(), segments.cend(),
                            [](const NzbSegment* s) { return s->isMissing(); })) {
                resumeVolumesForMissingLocked(nzb, file->getSubject(), resumed);
                break;
            }
        }
    }
    for (NzbFile* volume : qAsConst(resumed))
        emit manager->signalFileResumed(volume);
}
