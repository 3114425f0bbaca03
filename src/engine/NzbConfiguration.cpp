#include "engine/NzbConfiguration.h"

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbRecordNames.h"
#include "engine/RecordWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

NzbConfiguration* NzbConfiguration::getInstance()
{
    static NzbConfiguration configuration;
    return &configuration;
}

namespace {

quint32 unsignedId(const NzbFiles* nzb)
{
    return static_cast<quint32>(nzb->id);
}

}  // namespace

NzbConfiguration::NzbConfiguration(QObject* parent) : QObject(parent) {}

NzbConfiguration::~NzbConfiguration()
{
    queuedNzbs.clear();
    writer.reset();  // writes what is queued first
}

RecordWriter* NzbConfiguration::recordWriter()
{
    if (!writer) {
        writer = std::make_unique<RecordWriter>();
        if (writesListener)
            writer->setWrittenListener(writesListener);
    }
    return writer.get();
}

quint64 NzbConfiguration::recordWriteTicket()
{
    return writer ? writer->ticket() : 0;
}

quint64 NzbConfiguration::recordWritesDone()
{
    return writer ? writer->written() : 0;
}

void NzbConfiguration::setRecordWritesListener(std::function<void(quint64)> listener)
{
    writesListener = std::move(listener);
    if (writer)
        writer->setWrittenListener(writesListener);
}

void NzbConfiguration::flushWrites()
{
    if (writer)
        writer->flush();
    takeWriterErrors();
}

quint64 NzbConfiguration::logSyncCount() const
{
    return writer ? writer->syncCount() : 0;
}

quint64 NzbConfiguration::writerRecordCount() const
{
    return writer ? writer->recordCount() : 0;
}

void NzbConfiguration::takeWriterErrors()
{
    if (!writer)
        return;
    const auto errors = writer->takeErrors();
    for (const auto& error : errors) {
        lastError = error.second;
        QLOG_ERROR() << qPrintable(QStringLiteral("Queue record not written: %1").arg(error.second));
        // The record or log that failed belongs to one id; its next change
        // writes the whole record, which the log no longer follows.
        QString name = QFileInfo(error.first).fileName();
        if (name.endsWith(QLatin1String(".log")) || name.endsWith(QLatin1String(".rec")))
            name.chop(4);
        if (NzbRecordNames::isRecordName(name) && logBases.contains(NzbRecordNames::recordId(name)))
            logBases[NzbRecordNames::recordId(name)].wholeNeeded = true;
    }
}

QString NzbConfiguration::getNzbFolder() const
{
    if (!nzbFolderOverride.isEmpty())
        return nzbFolderOverride;
    return AppConfiguration::getInstance()->getNzbFolder();
}

QString NzbConfiguration::recordPath(int id) const
{
    return getNzbFolder() + QDir::separator() + QStringLiteral("Nzb_") + QString::number(id);
}

QString NzbConfiguration::logPath(int id) const
{
    return recordPath(id) + QStringLiteral(".log");
}

QString NzbConfiguration::orderPath() const
{
    // Hidden: the record listing never takes it for a record.
    return getNzbFolder() + QDir::separator() + QStringLiteral(".Nzb_order");
}

int NzbConfiguration::recordSlot(const NzbFiles* nzb) const
{
    if (!nzb)
        return -1;
    if (recordOf.value(nzb->id) == nzb)
        return nzb->id;
    if (!slotsDetached)
        return -1;
    const auto it = slotOfNzb.constFind(nzb);
    return it != slotOfNzb.cend() && recordOf.value(it.value()) == nzb ? it.value() : -1;
}

void NzbConfiguration::setRecord(int id, NzbFiles* nzb)
{
    NzbFiles* old = recordOf.value(id);
    if (old && old != nzb && slotOfNzb.value(old, -1) == id)
        slotOfNzb.remove(old);
    recordOf.insert(id, nzb);
    slotOfNzb.insert(nzb, id);
}

void NzbConfiguration::unsetRecord(int id)
{
    NzbFiles* nzb = recordOf.take(id);
    if (!nzb || slotOfNzb.value(nzb, -1) != id)
        return;
    slotOfNzb.remove(nzb);
    // An NZB whose record is being moved has one more for a moment.
    for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it) {
        if (it.value() == nzb) {
            slotOfNzb.insert(nzb, it.key());
            break;
        }
    }
}

void NzbConfiguration::insertById(NzbFiles* nzb)
{
    int i = 0;
    while (i < queuedNzbs.size() && unsignedId(queuedNzbs.at(i)) < unsignedId(nzb))
        ++i;
    queuedNzbs.insert(i, nzb);
}

bool NzbConfiguration::idTaken(int id) const
{
    if (recordOf.contains(id))
        return true;
    for (const NzbFiles* other : queuedNzbs) {
        if (other->id == id)
            return true;
    }
    const QString path = recordPath(id);
    return QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".rec"));
}

int NzbConfiguration::freeId() const
{
    quint32 next = 0;
    for (const NzbFiles* other : queuedNzbs)
        next = std::max(next, unsignedId(other) + 1);
    for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it)
        next = std::max(next, static_cast<quint32>(it.key()) + 1);
    while (idTaken(static_cast<int>(next)))
        ++next;
    return static_cast<int>(next);
}

void NzbConfiguration::deleteRecord(int id)
{
    if (!recordOf.contains(id))
        return;  // never ours: a record this run did not load or write
    const QString path = recordPath(id);
    // The backup first (a lone backup would bring the NZB back at the next
    // start), then the record, then its log: a record left without its log
    // would come back in an older state, a log without its record is never
    // read.
    QFile::remove(path + QStringLiteral(".rec"));
    // Something other than a file at the record's name (a folder) is not
    // ours and stays; the id is no longer this NZB's either way.
    if (QFile::remove(path) || !QFileInfo(path).isFile())
        unsetRecord(id);
    QFile::remove(logPath(id));
    logBases.remove(id);
}

int NzbConfiguration::slotOf(const NzbFiles* nzb, int except) const
{
    for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it) {
        if (it.value() == nzb && it.key() != except)
            return it.key();
    }
    return -1;
}

void NzbConfiguration::removeNzb(NzbFiles* nzb)
{
    if (!nzb)
        return;
    queuedNzbs.removeAll(nzb);
    // Its own records go, and the one under its id unless a listed NZB's
    // record is there: an NZB taken off the list keeps its old id, which a
    // listed NZB may have been given since.
    QList<int> ids;
    for (auto it = recordOf.cbegin(); it != recordOf.cend(); ++it) {
        if (it.value() == nzb)
            ids.append(it.key());
    }
    if (recordOf.contains(nzb->id) && !ids.contains(nzb->id)) {
        bool listed = false;
        for (const NzbFiles* other : qAsConst(queuedNzbs))
            listed = listed || other == recordOf.value(nzb->id) || other->id == nzb->id;
        if (!listed)
            ids.append(nzb->id);
    }
    // The files go on the writer's thread, after the appends to their logs
    // asked for before: a job's end does not wait for the disk. The backup
    // first (a lone backup would bring the NZB back), then the record, then
    // the log (a record without it would come back in an older state);
    // something other than a file there is not ours and stays.
    QStringList paths;
    for (int id : qAsConst(ids)) {
        if (!recordOf.contains(id))
            continue;  // never ours: a record this run did not load or write
        const QString path = recordPath(id);
        paths << path + QStringLiteral(".rec") << path << logPath(id);
        logBases.remove(id);
        unsetRecord(id);
    }
    if (!paths.isEmpty()) {
        recordWriter()->remove([paths]() {
            QStringList files;
            for (const QString& path : paths) {
                if (!QFileInfo(path).isDir())
                    files << path;
            }
            return files;
        });
    }
    if (nzb->recordOwner != 0)
        recordWriter()->releaseOwner(nzb->recordOwner);
}

bool NzbConfiguration::addNzb(NzbFiles* nzb)
{
    return add(nzb, false);
}

bool NzbConfiguration::addNzbLater(NzbFiles* nzb, const QByteArray& encoded, int encodedId)
{
    if (!nzb || queuedNzbs.contains(nzb))
        return false;
    const bool queued = add(nzb, true, encoded, encodedId);
    const int slot = recordSlot(nzb);
    nzb->recordTicket = queued && slot >= 0 ? recordWriteTicket() : NzbFiles::kRecordUnwritten;
    nzb->recordFile = queued && slot >= 0 ? recordPath(slot) : QString();
    return queued;
}

bool NzbConfiguration::recordWriteFailed(const QString& path, QString* why) const
{
    if (!writer || path.isEmpty() || !writer->lastWriteFailed(path))
        return false;
    if (why) {
        *why = writer->lastWriteError(path);
        if (why->isEmpty())
            *why = QStringLiteral("Cannot write %1").arg(path);
    }
    return true;
}

int NzbConfiguration::newRecordId() const
{
    quint32 next = 0;
    for (const NzbFiles* other : qAsConst(queuedNzbs))
        next = std::max(next, unsignedId(other) + 1);
    // A record or backup already on disk under that id is not ours to
    // overwrite (one left unread at start, or a queue never loaded).
    auto onDisk = [this](quint32 id) {
        const QString path = recordPath(static_cast<int>(id));
        return QFileInfo::exists(path) || QFileInfo::exists(path + QStringLiteral(".rec"));
    };
    // Nor is a record still queued for the writer: after a delete, the ids
    // are the list's places and a listed NZB's record may lie past them.
    while (onDisk(next) || recordOf.contains(static_cast<int>(next)))
        ++next;
    return static_cast<int>(next);
}

bool NzbConfiguration::add(NzbFiles* nzb, bool later, const QByteArray& encoded, int encodedId)
{
    if (!nzb || queuedNzbs.contains(nzb))
        return false;
    nzb->id = newRecordId();
    queuedNzbs.append(nzb);
    // A record encoded ahead (off the caller's thread) for the id it got.
    const bool saved =
            later ? queueNewRecord(nzb, nzb->id == encodedId ? encoded : QByteArray()) : saveNzb(nzb);
    // A record id given again must not take the place the order file keeps
    // for the NZB that had it.
    if (orderFile.inEffect())
        writeOrderLater();
    return saved;
}

bool NzbConfiguration::queueNewRecord(NzbFiles* nzb, const QByteArray& encoded)
{
    takeWriterErrors();
    const QString folder = getNzbFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    // Written and synced by the writer, before anything asked of it later
    // (the NZB's own change logs, a hand-over file's removal): the GUI
    // thread does not wait for the disk while NZBs are queued.
    const int id = nzb->id;
    QByteArray record = encoded;
    if (record.isEmpty()) {
        record = NzbRecordCodec::encode(*nzb, id);
        record += QCryptographicHash::hash(record, QCryptographicHash::Md5);
    }
    const QString path = recordPath(id);
    recordWriter()->replace(path, record, path + QStringLiteral(".rec"), {logPath(id)}, recordOwner(nzb));
    setRecord(id, nzb);
    noteWritten(id, nzb, record);
    return true;
}

void NzbConfiguration::removeAfterWrites(const QStringList& paths, quint64 owner)
{
    if (paths.isEmpty() || owner == 0)
        return;  // named by no NZB: the files are all there is of it
    recordWriter()->removeOnceRecorded(paths, owner);
}

quint64 NzbConfiguration::recordOwner(NzbFiles* nzb)
{
    if (nzb && nzb->recordOwner == 0)
        nzb->recordOwner = ++lastOwner;
    return nzb ? nzb->recordOwner : 0;
}

void NzbConfiguration::performAfterWrites(std::function<void()> task)
{
    if (task)
        recordWriter()->perform(std::move(task));
}
