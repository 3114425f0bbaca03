#include "engine/NzbConfiguration.h"

#include "QsLog/QsLog.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbRecordLog.h"
#include "engine/RecordFile.h"
#include "engine/RecordWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// A change log grows until it is as large as its record (and at least this):
// then the whole record is written again, which keeps the cost of a change
// in proportion to the change.
const qint64 kLogFloorBytes = 256 * 1024;

// The files a record holds, in order.
QVector<const NzbFile*> recordedFiles(const NzbFiles& nzb)
{
    QVector<const NzbFile*> out;
    out.reserve(nzb.files.size());
    for (const NzbFile* f : nzb.files) {
        if (!f->removed)
            out.append(f);
    }
    return out;
}

// Where file stands among the files the record holds, or -1 when it is not
// one of them or the NZB no longer lists those very files. One pass without
// a copy: it runs for every decoded file, thousands of times for an NZB of
// thousands of files.
int recordedIndex(const NzbFiles& nzb, const QVector<const NzbFile*>& recorded, const NzbFile* file)
{
    int index = -1;
    int at = 0;
    for (const NzbFile* f : nzb.files) {
        if (f->removed)
            continue;
        if (at >= recorded.size() || recorded.at(at) != f)
            return -1;
        if (f == file)
            index = at;
        ++at;
    }
    return at == recorded.size() ? index : -1;
}

// A log names its record by digest only: a record written again with the
// same bytes (a change undone) would take an old log for its own, should a
// kill come between the rename and the log's removal. Such a log goes first;
// the record it follows is the one being written, so nothing is lost.
void dropLogNaming(const QString& log, const QByteArray& digest)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const bool names = NzbRecordLog::names(file.read(NzbRecordLog::kHeaderSize), digest);
    file.close();
    if (names)
        QFile::remove(log);
}

// Deleted, or ended with its end told. One whose end is decided but not yet
// told (its clean-up may still run) keeps its record: a close or a kill
// before the end is told then ends it again at the next start, instead of
// losing the job with its files still in its working folder.
bool hasLeft(const NzbFiles* nzb)
{
    return nzb->deleted || (nzb->isFinished() && nzb->cleaned);
}

}  // namespace

void NzbConfiguration::noteWritten(int slot, NzbFiles* nzb, const QByteArray& record)
{
    LogBase base;
    base.digest = record.right(kDigestSize);
    base.files = recordedFiles(*nzb);
    base.recordBytes = record.size();
    logBases.insert(slot, base);
}

bool NzbConfiguration::saveFileState(NzbFiles* nzb, NzbFile* file)
{
    if (!nzb || !file)
        return false;
    takeWriterErrors();
    const int slot = recordSlot(nzb);
    if (slot < 0 && !queuedNzbs.contains(nzb))
        return true;  // it left the queue (ended, deleted): a record would bring it back
    if (slot < 0 || !logBases.contains(slot))
        return saveNzb(nzb);  // no record of it yet: written here, as when added

    LogBase& base = logBases[slot];
    const int index = base.wholeNeeded ? -1 : recordedIndex(*nzb, base.files, file);
    QByteArray entry;
    if (index >= 0) {
        entry = NzbRecordLog::entry(NzbRecordCodec::encodeChange(*nzb, quint32(base.files.size()),
                                                                 {qMakePair(quint32(index), file)}));
    }
    const qint64 header = base.logBytes == 0 ? NzbRecordLog::kHeaderSize : 0;
    if (!entry.isEmpty() &&
        base.logBytes + header + entry.size() <= std::max(base.recordBytes, kLogFloorBytes)) {
        recordWriter()->append(logPath(slot), header ? NzbRecordLog::header(base.digest) + entry : entry,
                               base.logBytes == 0);
        base.logBytes += header + entry.size();
        return true;
    }
    // The whole record, written by the writer after what is queued; it takes
    // the log in.
    replaceLater(slot, nzb);
    return true;
}

void NzbConfiguration::replaceLater(int slot, NzbFiles* nzb)
{
    QByteArray record = NzbRecordCodec::encode(*nzb, slot);
    record += QCryptographicHash::hash(record, QCryptographicHash::Md5);
    const QString path = recordPath(slot);
    const QString log = logPath(slot);
    const QByteArray digest = record.right(kDigestSize);
    recordWriter()->perform([log, digest]() { dropLogNaming(log, digest); });
    recordWriter()->replace(path, record, path + QStringLiteral(".rec"), {log}, recordOwner(nzb));
    noteWritten(slot, nzb, record);
}

void NzbConfiguration::saveNzbLater(NzbFiles* nzb)
{
    if (!nzb)
        return;
    takeWriterErrors();
    const int slot = recordSlot(nzb);
    if (slot < 0) {
        // One that left the queue (its row may stay, ended) gets no record again.
        if (queuedNzbs.contains(nzb))
            saveNzb(nzb);
        return;
    }
    replaceLater(slot, nzb);
}

bool NzbConfiguration::saveNzb(NzbFiles* nzb)
{
    if (!nzb)
        return false;
    // Where its record is, whatever its place in the list; a new one goes
    // under its id unless a listed NZB's record is there.
    int fileId = recordSlot(nzb);
    if (fileId < 0) {
        fileId = nzb->id;
        NzbFiles* holder = recordOf.value(fileId, nullptr);
        if (slotsDetached && holder && holder != nzb && queuedNzbs.contains(holder)) {
            nzb->id = freeId();
            fileId = nzb->id;
        }
    }
    return writeRecord(nzb, fileId);
}

bool NzbConfiguration::writeRecord(NzbFiles* nzb, int fileId)
{
    // Whole records are written here; what the writer holds goes first.
    flushWrites();
    const QString folder = getNzbFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    if (!recordOf.contains(fileId)) {
        // A record under this id that this run neither loaded nor wrote
        // (left unread at start, or the queue was never loaded): not ours
        // to overwrite, so this NZB moves to a free id.
        const QString path = recordPath(fileId);
        if (QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".rec"))) {
            fileId = freeId();
            nzb->id = fileId;
        }
    }
    const QByteArray body = NzbRecordCodec::encode(*nzb, fileId);
    QFuture<QByteArray> hash =
            QtConcurrent::run([body]() { return QCryptographicHash::hash(body, QCryptographicHash::Md5); });
    const QString path = recordPath(fileId);
    const QString log = logPath(fileId);
    if (!RecordFile::write(
                path, body,
                [&hash, &log]() {
                    dropLogNaming(log, hash.result());
                    return hash.result();
                },
                &lastError))
        return false;  // the previous record, if any, is untouched
    setRecord(fileId, nzb);
    // What waited for a record of it (a handed-over file) may go now.
    if (nzb->recordOwner != 0)
        recordWriter()->recordLanded(nzb->recordOwner);
    // The record holds what its log said; a log left behind names the old
    // record's digest and is never replayed onto this one.
    QFile::remove(log);
    LogBase base;
    base.digest = hash.result();
    base.files = recordedFiles(*nzb);
    base.recordBytes = body.size() + kDigestSize;
    logBases.insert(fileId, base);
    const QString backup = path + QStringLiteral(".rec");
    if (!RecordFile::copy(path, backup, &lastError)) {
        // An older backup would bring back an older state of this NZB.
        QFile::remove(backup);
    }
    return true;
}

bool NzbConfiguration::saveAllNzbs()
{
    flushWrites();
    // Every record is written before the one it replaces is deleted, so a
    // crash or a failed write never leaves a queued NZB without a record.
    // Only records this store loaded or wrote are ever deleted: those of
    // NZBs that left the list or moved to another id. Files it did not load
    // stay whatever they hold.
    QList<NzbFiles*> keep;
    QList<quint64> gone;  // owners of the NZBs that left
    for (NzbFiles* nzb : qAsConst(queuedNzbs)) {
        if (!hasLeft(nzb))
            keep.append(nzb);
        else if (nzb->recordOwner != 0)
            gone.append(nzb->recordOwner);
    }
    queuedNzbs = keep;
    // The list's order, kept by the order file, becomes the ids' order.
    const bool ordered = orderFile.inEffect();
    if (ordered) {
        for (int i = 0; i < keep.size(); ++i)
            keep.at(i)->id = i;
    }

    QSet<int> used;
    for (NzbFiles* nzb : qAsConst(keep)) {
        if (used.contains(nzb->id))
            nzb->id = freeId();
        used.insert(nzb->id);
    }

    bool allOk = true;
    QSet<int> keptIds;
    QHash<const NzbFiles*, int> written;  // the record each NZB got in this pass
    // A file may be replaced when it holds no listed NZB's only record.
    auto mayWrite = [&](const NzbFiles* nzb) {
        const NzbFiles* holder = recordOf.value(nzb->id, nullptr);
        return !holder || holder == nzb || !keep.contains(const_cast<NzbFiles*>(holder)) ||
               (written.contains(holder) && written.value(holder) != nzb->id);
    };
    auto settle = [&](NzbFiles* nzb) {
        keptIds.insert(nzb->id);
        written.insert(nzb, nzb->id);
        // Its older records are superseded now.
        QList<int> older;
        for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it) {
            if (it.value() == nzb && it.key() != nzb->id)
                older.append(it.key());
        }
        for (int old : qAsConst(older))
            deleteRecord(old);
    };

    QList<NzbFiles*> pending = keep;
    while (!pending.isEmpty()) {
        NzbFiles* nzb = nullptr;
        for (NzbFiles* candidate : qAsConst(pending)) {
            if (mayWrite(candidate)) {
                nzb = candidate;
                break;
            }
        }
        if (!nzb) {
            // NZBs trading places: one is first written under a free id,
            // which frees its old record for the NZB that wants it.
            NzbFiles* parked = pending.first();
            const int target = parked->id;
            parked->id = freeId();
            const bool ok = writeRecord(parked, parked->id);
            if (ok)
                written.insert(parked, parked->id);
            parked->id = target;
            if (ok)
                continue;
            // Nothing can be written: every NZB left keeps the record it has.
            allOk = false;
            for (NzbFiles* left : qAsConst(pending)) {
                const int slot = written.contains(left) ? written.value(left) : slotOf(left);
                if (slot != -1)
                    left->id = slot;
                keptIds.insert(left->id);
            }
            break;
        }
        pending.removeOne(nzb);
        if (writeRecord(nzb, nzb->id)) {
            settle(nzb);
            continue;
        }
        allOk = false;
        // The file under this id may hold another NZB's older record;
        // one more try under a fresh id keeps this NZB on disk.
        const int previous = nzb->id;
        nzb->id = freeId();
        if (writeRecord(nzb, nzb->id)) {
            settle(nzb);
        } else {
            const int slot = written.contains(nzb) ? written.value(nzb) : slotOf(nzb);
            nzb->id = slot != -1 ? slot : previous;
            keptIds.insert(nzb->id);
        }
    }

    QList<int> stale;
    for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it) {
        if (!keptIds.contains(it.key()))
            stale.append(it.key());
    }
    for (int id : qAsConst(stale))
        deleteRecord(id);
    for (quint64 owner : qAsConst(gone))
        recordWriter()->releaseOwner(owner);
    // Every NZB is now under its id, or its id names the record it kept.
    slotsDetached = false;
    if (ordered) {
        if (allOk) {
            // The ids give the order again.
            orderFile.removeNow(orderPath());
        } else {
            writeOrderLater();  // the records that stayed where they were
        }
    }
    return allOk;
}

bool NzbConfiguration::saveQueueOrder(const QList<NzbFiles*>& order)
{
    takeWriterErrors();
    QList<NzbFiles*> keep;
    keep.reserve(queuedNzbs.size());
    // Looked up in a sorted array: thousands can leave at once.
    std::vector<const NzbFiles*> dropped;
    for (NzbFiles* nzb : qAsConst(queuedNzbs)) {
        if (hasLeft(nzb))
            dropped.push_back(nzb);
        else
            keep.append(nzb);
    }
    std::sort(dropped.begin(), dropped.end());
    if (keep.size() > 1) {
        // Places are looked up for the NZBs kept only: a clear of thousands
        // leaves few.
        QHash<const NzbFiles*, int> position;
        position.reserve(keep.size());
        for (NzbFiles* nzb : qAsConst(keep))
            position.insert(nzb, std::numeric_limits<int>::max());
        for (int i = 0; i < order.size(); ++i) {
            const auto found = position.find(order.at(i));
            // One listed twice takes its last place.
            if (found != position.end())
                found.value() = i;
        }
        // NZBs the list does not hold keep their place after those it does.
        std::stable_sort(keep.begin(), keep.end(), [&position](const NzbFiles* a, const NzbFiles* b) {
            return position.value(a) < position.value(b);
        });
    }

    if (!dropped.empty()) {
        // Every record of an NZB that left goes: the backup first (a lone
        // backup would bring it back), then the record, then its log.
        QList<int> ids;
        for (auto it = recordOf.begin(); it != recordOf.end();) {
            const NzbFiles* nzb = it.value();
            if (!std::binary_search(dropped.cbegin(), dropped.cend(), nzb)) {
                ++it;
                continue;
            }
            ids.append(it.key());
            slotOfNzb.remove(nzb);
            logBases.remove(it.key());
            it = recordOf.erase(it);
        }
        if (!ids.isEmpty()) {
            // Named on the writer's thread: thousands can leave at once.
            const QString base = recordPath(0).chopped(1);
            recordWriter()->remove([base, ids]() {
                QStringList gone;
                gone.reserve(3 * ids.size());
                for (int id : ids) {
                    const QString record = base + QString::number(id);
                    gone << record + QStringLiteral(".rec") << record << record + QStringLiteral(".log");
                }
                return gone;
            });
        }
    }
    for (const NzbFiles* nzb : dropped) {
        if (nzb->recordOwner != 0)
            recordWriter()->releaseOwner(nzb->recordOwner);
    }
    queuedNzbs = keep;
    // The ids are the list's places now; the records stay where they are.
    slotsDetached = true;

    bool allOk = true;
    for (NzbFiles* nzb : qAsConst(keep)) {
        // One whose record could not be written when it was added.
        if (recordSlot(nzb) < 0)
            allOk = saveNzb(nzb) && allOk;
    }
    writeOrderLater();
    return allOk;
}

void NzbConfiguration::writeOrderLater()
{
    QVector<quint32> slotIds;
    slotIds.reserve(queuedNzbs.size());
    for (const NzbFiles* nzb : qAsConst(queuedNzbs)) {
        const int slot = recordSlot(nzb);
        if (slot >= 0)
            slotIds.append(quint32(slot));
    }
    orderFile.writeLater(recordWriter(), orderPath(), slotIds);
}
