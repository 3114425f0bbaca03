/*
 * Parses NZB files and encodes records on one worker thread, then calls back on the object's own
 * thread. Both kinds of job share one queue and one kind of result: run() tells them apart by the
 * encoded pointer, deliver() by encodedDone. A parsed tree changes threads before its result is
 * stored.
 */
#include "downloads/NzbReadQueue.h"

#include <QCryptographicHash>
#include <QThread>

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbSegment.h"

namespace {

// Made here, used there: the whole tree lives on the receiver's thread.
void handTo(NzbFiles* nzb, QThread* target)
{
    // moveToThread() can only push an object away from its present thread, so the worker does this
    // before the receiver sees the tree.
    nzb->moveToThread(target);
    for (NzbFile* file : qAsConst(nzb->files)) {
        file->moveToThread(target);
        for (NzbSegment* segment : file->segmentsByNumber())
            segment->moveToThread(target);
    }
}

}  // namespace

NzbReadQueue::NzbReadQueue(QObject* parent)
    : QObject(parent), owner(QThread::currentThread()), thread([this]() { run(); })
{}

NzbReadQueue::~NzbReadQueue()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        // Waiting jobs are dropped and their callbacks never run; a job under way still ends
        // before join() returns.
        jobs.clear();
    }
    work.notify_all();
    thread.join();
    // Trees not yet handed to a callback have no other owner.
    for (const Result& result : results)
        delete result.nzb;
}

void NzbReadQueue::read(const QString& path, const NzbBuilder::Settings& settings, const Done& done)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        Job job;
        job.path = path;
        job.settings = settings;
        job.done = done;
        jobs.push_back(std::move(job));
    }
    work.notify_one();
}

void NzbReadQueue::encode(const NzbFiles* nzb, int id, const std::function<void(const QByteArray&)>& done)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        Job job;
        // nzb must not be null, and must stay alive and unchanged until the worker has encoded it,
        // as it is read without a lock.
        job.encoded = nzb;
        job.id = id;
        job.encodedDone = done;
        // Ahead of the reads asked for meanwhile: intake waits for it.
        jobs.push_front(std::move(job));
    }
    work.notify_one();
}

void NzbReadQueue::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [this]() { return stopping || !jobs.empty(); });
        if (stopping)
            return;
        Job job = std::move(jobs.front());
        jobs.pop_front();
        guard.unlock();
        Result result;
        if (job.encoded) {
            result.record = NzbRecordCodec::encode(*job.encoded, job.id);
            // The MD5 covers the record alone and adds 16 bytes at its end: 1000 bytes are handed
            // over as 1016.
            result.record += QCryptographicHash::hash(result.record, QCryptographicHash::Md5);
            result.encodedDone = std::move(job.encodedDone);
        } else {
            result.nzb = NzbBuilder::parseNzbFile(job.path, result.error, job.settings, &result.detail);
            if (result.nzb)
                handTo(result.nzb, owner);
            result.done = std::move(job.done);
        }
        guard.lock();
        const bool first = results.empty();
        results.push_back(std::move(result));
        if (first)
            QMetaObject::invokeMethod(this, &NzbReadQueue::deliver, Qt::QueuedConnection);
    }
}

void NzbReadQueue::deliver()
{
    std::deque<Result> ready;
    {
        std::lock_guard<std::mutex> guard(lock);
        ready.swap(results);
    }
    for (const Result& result : ready) {
        // done is called unchecked, so read() needs a callable one that also accepts a null nzb.
        if (result.encodedDone)
            result.encodedDone(result.record);
        else
            result.done(result.nzb, result.error, result.detail);
    }
}
