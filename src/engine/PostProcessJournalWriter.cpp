#include "engine/PostProcessJournalWriter.h"

#include "engine/JobJournal.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"

#include <QMutexLocker>
#include <QPointer>

#include <mutex>

#include "QsLog/QsLog.h"

// The writer's thread posts its replies to the manager under this lock; the
// writer going clears the target, so a write that lands later reports nothing.
struct PostProcessJournalWriter::Replies
{
    std::mutex lock;
    QObject* target = nullptr;
    // Writes that forget an NZB's stages, asked for and not yet on disk.
    QHash<const NzbFiles*, int> forgetting;
    // NZBs whose stages could not be forgotten, with why: their journal
    // still holds verdicts on other bytes until Play writes it.
    QHash<const NzbFiles*, QString> unforgotten;
};

PostProcessJournalWriter::PostProcessJournalWriter(QObject* target, QMutex& chainMutex,
                                                   std::function<void(NzbFiles*, const QString&)> unforgotten)
    : mutex(chainMutex), unforgotten(std::move(unforgotten)), replies(std::make_shared<Replies>())
{
    replies->target = target;
}

PostProcessJournalWriter::~PostProcessJournalWriter()
{
    std::lock_guard<std::mutex> guard(replies->lock);
    replies->target = nullptr;
}

bool PostProcessJournalWriter::forgetDecidedStages(JobJournal& journal)
{
    if (journal.stage == JobJournal::Stage::Running && journal.joinedParts.isEmpty() &&
        journal.extractedVolumes.isEmpty())
        return false;
    journal.stage = JobJournal::Stage::Running;
    journal.vouched = journal.unrepaired = journal.success = journal.extracted = false;
    // Parts and volumes that download again belong to a join or an
    // extraction still to come.
    journal.joinedParts.clear();
    journal.finished.clear();
    journal.extractedVolumes.clear();
    return true;
}

void PostProcessJournalWriter::offThread(NzbFiles* nzb, std::function<std::function<void()>()> task)
{
    {
        QMutexLocker locker(&mutex);
        ++journalWork[nzb];
    }
    const std::shared_ptr<Replies> to = replies;
    const QPointer<NzbFiles> alive(nzb);
    NzbConfiguration::getInstance()->performAfterWrites([this, to, alive, nzb, task]() {
        const std::function<void()> reply = task();
        std::lock_guard<std::mutex> guard(to->lock);
        if (!to->target)
            return;
        QMetaObject::invokeMethod(
                to->target,
                [this, to, alive, nzb, reply]() {
                    {
                        QMutexLocker locker(&mutex);
                        auto it = journalWork.find(nzb);
                        if (it != journalWork.end() && --it.value() <= 0) {
                            journalWork.erase(it);
                            // Kept while a write forgetting its stages may
                            // still need dropping.
                            std::lock_guard<std::mutex> guard(to->lock);
                            if (!to->forgetting.contains(nzb))
                                journalDrops.remove(nzb);
                        }
                    }
                    if (alive && reply)
                        reply();
                },
                Qt::QueuedConnection);
    });
}

void PostProcessJournalWriter::write(NzbFiles* nzb, const std::function<bool(JobJournal&)>& change,
                                     std::function<void(const QString&)> landed)
{
    const std::shared_ptr<std::atomic<bool>> dropped = dropFlag(nzb);
    const QString workFolder = nzb->tempFolder;
    offThread(nzb, [workFolder, change, dropped, landed]() -> std::function<void()> {
        QString error;
        // Asked under the journal's lock, which its removal takes too: a
        // removal asked after the drop never finds this write after it.
        const bool written = JobJournal::update(
                workFolder, [&](JobJournal& journal) { return !*dropped && change(journal); }, &error);
        if (written)
            error.clear();
        else if (error.isEmpty())
            error = QStringLiteral("the journal could not be written");
        return [landed, error]() {
            if (landed)
                landed(error);
        };
    });
}

std::shared_ptr<std::atomic<bool>> PostProcessJournalWriter::dropFlag(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    std::shared_ptr<std::atomic<bool>>& flag = journalDrops[nzb];
    if (!flag)
        flag = std::make_shared<std::atomic<bool>>(false);
    if (nzb->deleted)
        *flag = true;
    return flag;
}

void PostProcessJournalWriter::dropWrites(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    if (const std::shared_ptr<std::atomic<bool>> flag = journalDrops.take(nzb))
        *flag = true;
}

void PostProcessJournalWriter::forgetStages(NzbFiles* nzb)
{
    // Nothing here waits for it, and it names the NZB by its folder only:
    // the NZB may be freed before it lands.
    const std::shared_ptr<std::atomic<bool>> dropped = dropFlag(nzb);
    const std::shared_ptr<Replies> to = replies;
    {
        std::lock_guard<std::mutex> guard(to->lock);
        ++to->forgetting[nzb];
    }
    const QString workFolder = nzb->tempFolder;
    const QString title = nzb->title;
    const QPointer<NzbFiles> alive(nzb);
    NzbConfiguration::getInstance()->performAfterWrites([this, workFolder, title, dropped, to, nzb, alive]() {
        QString error;
        const bool written = JobJournal::update(
                workFolder, [&](JobJournal& journal) { return !*dropped && forgetDecidedStages(journal); },
                &error);
        if (!written && error.isEmpty())
            error = QStringLiteral("the journal could not be written");
        std::lock_guard<std::mutex> guard(to->lock);
        const auto done = [to, nzb]() {
            auto it = to->forgetting.find(nzb);
            if (it != to->forgetting.end() && --it.value() <= 0)
                to->forgetting.erase(it);
        };
        if (written) {
            to->unforgotten.remove(nzb);
            done();
            return;
        }
        QLOG_WARN() << "The post-processing journal of" << title << "was not written:" << error;
        // Marked before the count drops: a start in between never reads the
        // stale stages as its own.
        if (!*dropped)
            to->unforgotten.insert(nzb, error);
        done();
        if (!to->target || *dropped)
            return;
        QMetaObject::invokeMethod(
                to->target, [this, alive, error]() { unforgotten(alive, error); }, Qt::QueuedConnection);
    });
}

bool PostProcessJournalWriter::busyLocked(NzbFiles* nzb) const
{
    return journalWork.contains(nzb);
}

void PostProcessJournalWriter::forgetLocked(NzbFiles* nzb)
{
    journalDrops.remove(nzb);
    std::lock_guard<std::mutex> guard(replies->lock);
    replies->unforgotten.remove(nzb);
}

QString PostProcessJournalWriter::unforgottenError(const NzbFiles* nzb) const
{
    std::lock_guard<std::mutex> guard(replies->lock);
    return replies->unforgotten.value(nzb);
}

bool PostProcessJournalWriter::isUnforgotten(const NzbFiles* nzb) const
{
    std::lock_guard<std::mutex> guard(replies->lock);
    return replies->unforgotten.contains(nzb);
}

void PostProcessJournalWriter::clearUnforgotten(const NzbFiles* nzb)
{
    std::lock_guard<std::mutex> guard(replies->lock);
    replies->unforgotten.remove(nzb);
}

bool PostProcessJournalWriter::isForgetting(const NzbFiles* nzb) const
{
    std::lock_guard<std::mutex> guard(replies->lock);
    return replies->forgetting.contains(nzb);
}
