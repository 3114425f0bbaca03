/*
 * Adds incoming byte counts to the servers' counters and notes which ids changed; a timer then has
 * the store save those servers' histories. run() hosts the timer in its own event loop, while the
 * slots share the list of changed ids under the mutex. A pass that finds the list empty puts the
 * timer to sleep through signalTimerWanted, and the next counts wake it.
 */
#include "engine/ThreadComputeServerNewBytes.h"

#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

#include <QTimer>

#include <algorithm>
#include <limits>

ThreadComputeServerNewBytes::ThreadComputeServerNewBytes(QObject* parent) : QThread(parent) {}

ThreadComputeServerNewBytes::~ThreadComputeServerNewBytes()
{
    delete timer;
}

ServersConfiguration* ThreadComputeServerNewBytes::store() const
{
    return servers ? servers : ServersConfiguration::getInstance();
}

QList<quint32> ThreadComputeServerNewBytes::getChangedServerIds()
{
    QMutexLocker lock(&mutex);
    return changedServerIds;
}

void ThreadComputeServerNewBytes::run()
{
    timer = new QTimer();
    timer->moveToThread(this);
    // The receiver is the QThread object, which lives outside the thread it runs, so the timeout
    // is queued to the object's thread.
    connect(timer, &QTimer::timeout, this, &ThreadComputeServerNewBytes::slotSaveServersNewBytes);
    // Both requests come from the GUI thread, so they arrive in order.
    QTimer* t = timer;
    // With the timer as context, the lambda runs in the timer's thread, where a QTimer must be
    // started and stopped.
    connect(
            this, &ThreadComputeServerNewBytes::signalTimerWanted, t,
            [t](bool run) {
                if (!run)
                    t->stop();
                else if (!t->isActive())
                    t->start();
            },
            Qt::QueuedConnection);
    timer->start(saveIntervalMs);
    exec();
    timer->stop();
    // A save under way in the object's thread finishes before this thread ends.
    while (saving.loadAcquire())
        msleep(100);
}

void ThreadComputeServerNewBytes::slotNewBytesDownloaded(QList<quint32> ids, QList<quint64> bytes)
{
    QMutexLocker lock(&mutex);
    ServersConfiguration* configuration = store();
    // Entries without a partner are ignored: 3 ids with 2 counts handle 2.
    const int n = std::min(ids.size(), bytes.size());
    for (int i = 0; i < n; ++i) {
        const quint32 id = ids.at(i);
        if (!changedServerIds.contains(id))
            changedServerIds.append(id);
        if (NntpServer* server = configuration->findLast(id)) {
            // The counts are the sizes the NZBs state: a sum that would pass
            // the top stays there rather than wrap to a small count.
            const quint64 room = std::numeric_limits<quint64>::max() - server->bytesDownloaded;
            // With room for 10, a count of 25 adds 10.
            server->bytesDownloaded += std::min(bytes.at(i), room);
            server->histoNbBytes.nbBytes = server->bytesDownloaded;
        }
    }
    if (n > 0 && timerAsleep) {
        timerAsleep = false;
        emit signalTimerWanted(true);
    }
}

void ThreadComputeServerNewBytes::slotSaveServersNewBytes()
{
    {
        QMutexLocker lock(&mutex);
        if (changedServerIds.isEmpty()) {
            // Asks once per sleep, not at each empty pass.
            if (!timerAsleep) {
                timerAsleep = true;
                emit signalTimerWanted(false);
            }
            return;
        }
    }
    saving.storeRelease(1);
    {
        QMutexLocker lock(&mutex);
        ServersConfiguration* configuration = store();
        for (const quint32 id : qAsConst(changedServerIds)) {
            NntpServer* server = configuration->findLast(id);
            // An id the store doesn't find is skipped, yet still leaves the list below.
            if (!server)
                continue;
            configuration->saveServerHisto(static_cast<int>(id));
            server->bytesAtLastSave = server->bytesDownloaded;
            server->histoNbBytes.nbBytes = server->bytesDownloaded;
        }
        changedServerIds.clear();
    }
    saving.storeRelease(0);
}
