/*
 * Decides when a listed NZB may be downloaded by comparing its recordTicket with the count of
 * writes the store has finished. A ticket of 0 waits for nothing, kRecordUnwritten waits for Play,
 * and another value waits for that many writes. A failed write turns the ticket into
 * kRecordUnwritten and posts a message to the event loop; Play then saves the record again under a
 * new ticket. Where both engine mutexes are taken, nzbListMutex comes before segmentQueueMutex.
 */
#include "engine/RecordHolds.h"

#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"

#include "QsLog/QsLog.h"

#include <QMutexLocker>
#include <QPointer>

void RecordHolds::holdLocked(NzbFiles* nzb)
{
    if (nzb->recordTicket == NzbFiles::kRecordUnwritten) {
        // No record could even be queued: held until Play writes one.
        tellRecordNotWritten(nzb, NzbConfiguration::getInstance()->getLastError());
    } else if (nzb->recordTicket) {
        // Read under the queue lock: the writer tells what it finished
        // after counting it, so a hold placed here is always settled.
        if (nzb->recordTicket > NzbConfiguration::getInstance()->recordWritesDone())
            ++recordHolds;
        else if (!recordRefusedLocked(nzb))
            nzb->recordTicket = 0;
    }
}

void RecordHolds::recordsWritten(quint64 done)
{
    QMutexLocker listLocker(&manager->nzbListMutex);
    QMutexLocker queueLocker(&manager->segmentQueueMutex);
    if (recordHolds == 0)
        return;
    // Counted afresh, so an NZB that left the list while held drops out by itself. With tickets 5
    // and 8 and done at 6, the first is settled and the second leaves the count at 1.
    recordHolds = 0;
    bool released = false;
    for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
        if (!nzb->recordTicket || nzb->recordTicket == NzbFiles::kRecordUnwritten)
            continue;
        if (nzb->recordTicket > done) {
            ++recordHolds;
        } else if (!recordRefusedLocked(nzb)) {
            nzb->recordTicket = 0;
            released = true;
        }
    }
    if (released)
        manager->noteWorkLocked();
}

// Looks the failure up by recordFile, which must therefore be set before this is called. The
// changed ticket makes later passes of recordsWritten skip the NZB, so one failure is told once.
bool RecordHolds::recordRefusedLocked(NzbFiles* nzb)
{
    QString why;
    if (!NzbConfiguration::getInstance()->recordWriteFailed(nzb->recordFile, &why))
        return false;
    nzb->recordTicket = NzbFiles::kRecordUnwritten;
    tellRecordNotWritten(nzb, why);
    return true;
}

void RecordHolds::tellRecordNotWritten(NzbFiles* nzb, const QString& why)
{
    const QPointer<NzbFiles> alive(nzb);
    QMetaObject::invokeMethod(
            manager,
            [this, alive, why]() {
                if (!alive || alive->deleted)
                    return;
                {
                    QMutexLocker locker(&manager->segmentQueueMutex);
                    // Play may have given the NZB a new ticket since this call was posted; the
                    // message would then be stale.
                    if (alive->recordTicket != NzbFiles::kRecordUnwritten)
                        return;
                }
                const QString text = DownloadNzbManager::tr("The queue record of %1 was not written: %2")
                                             .arg(alive->title, why);
                QLOG_WARN() << qPrintable(text);
                manager->stopForSpace(alive, NzbConfiguration::getInstance()->getNzbFolder(),
                                      DownloadNzbManager::tr("%1 - Downloads are paused").arg(text));
            },
            Qt::QueuedConnection);
}

void RecordHolds::retryRefusedRecords()
{
    // Weak pointers, as an NZB may be destroyed once the locks are let go for the saving.
    QList<QPointer<NzbFiles>> refused;
    {
        QMutexLocker listLocker(&manager->nzbListMutex);
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
            if (nzb->recordTicket == NzbFiles::kRecordUnwritten && !nzb->deleted)
                refused << nzb;
        }
    }
    NzbConfiguration* store = NzbConfiguration::getInstance();
    for (const QPointer<NzbFiles>& nzb : qAsConst(refused)) {
        if (!nzb)
            continue;
        // Queued without the engine's locks: a record never given a place is
        // written here, waiting for the writer, whose listener takes them.
        store->saveNzbLater(nzb);
        const int slot = store->recordSlot(nzb);
        const quint64 ticket = store->recordWriteTicket();
        QMutexLocker listLocker(&manager->nzbListMutex);
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        // The locks were free during the save, so the NZB may have been deleted or taken off the
        // list meanwhile.
        if (nzb->deleted || !manager->nzbList.contains(nzb))
            continue;
        // Without a slot the ticket stays kRecordUnwritten, so the next Play tries this NZB again.
        if (slot < 0) {
            tellRecordNotWritten(nzb, store->getLastError());
            continue;
        }
        nzb->recordFile = store->recordPath(slot);
        nzb->recordTicket = ticket;
        // Read under the queue lock, as when the NZB was added.
        if (ticket > store->recordWritesDone()) {
            ++recordHolds;
        } else if (!recordRefusedLocked(nzb)) {
            nzb->recordTicket = 0;
            manager->noteWorkLocked();
        }
    }
}
