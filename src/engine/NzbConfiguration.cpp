#include "engine/NzbConfiguration.h"

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbOrderFile.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbRecordLog.h"
#include "engine/RecordFile.h"
#include "engine/RecordWriter.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <limits>
#include <vector>

NzbConfiguration* NzbConfiguration::getInstance()
{
    static NzbConfiguration configuration;
    return &configuration;
}

namespace {

const int kDigestSize = 16;

bool isBackupName(const QString& name)
{
    return QFileInfo(name).suffix().toLower() == QLatin1String("rec");
}

// "Nzb_" and a decimal number: the only names a record of ours can have.
bool isRecordName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}\\z"));
    return re.match(name).hasMatch();
}

// A record or backup whose atomic write was cut short (killed, disk full):
// the temporary file the write goes through, "<name>.XXXXXX". The file it was
// to replace is still whole beside it.
bool isUnfinishedWrite(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}(\\.rec)?\\.[A-Za-z0-9]{6}\\z"));
    return re.match(name).hasMatch();
}

// "Nzb_<id>.log": a record's change log, read with its record.
bool isLogName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}\\.log\\z"));
    return re.match(name).hasMatch();
}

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
    const bool names = file.read(NzbRecordLog::kHeaderSize) == NzbRecordLog::header(digest);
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

int recordId(const QString& recordName)
{
    return static_cast<int>(recordName.mid(4).toUInt());
}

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
        if (isRecordName(name) && logBases.contains(recordId(name)))
            logBases[recordId(name)].wholeNeeded = true;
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

QByteArray NzbConfiguration::encodeRecord(const NzbFiles& nzb)
{
    QByteArray record = NzbRecordCodec::encode(nzb);
    record += QCryptographicHash::hash(record, QCryptographicHash::Md5);
    return record;
}

NzbFiles* NzbConfiguration::decodeRecord(const QByteArray& record)
{
    return decodeRecord(record, true);
}

NzbFiles* NzbConfiguration::decodeRecord(const QByteArray& record, bool hashAside)
{
    if (record.size() < kDigestSize)
        return nullptr;
    const QByteArray body = QByteArray::fromRawData(record.constData(), record.size() - kDigestSize);
    const QByteArray digest = record.right(kDigestSize);
    // The digest of a large record is computed beside the decoding (unless
    // records are decoded side by side already); the decoder checks every
    // length, and its result is dropped on a mismatch.
    QFuture<QByteArray> hash;
    QByteArray computed;
    if (hashAside)
        hash = QtConcurrent::run(
                [body]() { return QCryptographicHash::hash(body, QCryptographicHash::Md5); });
    else
        computed = QCryptographicHash::hash(body, QCryptographicHash::Md5);
    auto* nzb = new NzbFiles();
    const bool direct = NzbRecordCodec::decode(body, nzb);
    if ((hashAside ? hash.result() : computed) != digest) {
        delete nzb;
        return nullptr;
    }
    if (!direct) {
        // Something unusual: the stream operators say what it gives.
        delete nzb;
        nzb = new NzbFiles();
        QDataStream in(body);
        in.setVersion(QDataStream::Qt_4_8);
        in >> *nzb;
    }
    nzb->computeSizes();
    return nzb;
}

NzbFiles* NzbConfiguration::loadRecord(const QString& path, QByteArray* digest, bool* unreadableOut)
{
    QByteArray bytes;
    bool unreadable = false;
    if (RecordFile::read(path, &bytes)) {
        if (NzbFiles* nzb = decodeRecord(bytes)) {
            *digest = bytes.right(kDigestSize);
            return nzb;
        }
    } else {
        unreadable = QFileInfo::exists(path);
    }

    // Damaged, unreadable or missing: the backup copy stands in. Neither file
    // is deleted here; a record is only replaced by a good copy.
    const QString backup = path + QStringLiteral(".rec");
    QByteArray saved;
    if (!RecordFile::read(backup, &saved))
        return nullptr;
    NzbFiles* nzb = decodeRecord(saved);
    if (!nzb)
        return nullptr;
    *digest = saved.right(kDigestSize);
    if (unreadable) {
        // Not written over: the caller moves the NZB to a new record.
        QLOG_WARN() << qPrintable(QStringLiteral("Queue record %1 cannot be read; its backup is used")
                                          .arg(QFileInfo(path).fileName()));
        if (unreadableOut)
            *unreadableOut = true;
        return nzb;
    }
    // A failed write keeps the backup, still a good copy for the next start.
    RecordFile::write(path, saved, &lastError);
    return nzb;
}

void NzbConfiguration::leaveUnloaded(const QString& name, const char* why)
{
    unloadedFiles.append(name);
    QLOG_WARN() << qPrintable(QStringLiteral("Queue record %1 not loaded (%2); left as it is in %3")
                                      .arg(name, QLatin1String(why), getNzbFolder()));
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

int NzbConfiguration::loadNzbs()
{
    flushWrites();
    queuedNzbs.clear();
    unloadedFiles.clear();
    recordOf.clear();
    slotOfNzb.clear();
    logBases.clear();
    orderInEffect = false;
    slotsDetached = false;
    loadedCount = 0;
    const QDir dir(getNzbFolder());
    if (!dir.exists())
        return 0;

    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    // The records are read and decoded on every core first; what follows
    // (backups, change logs, clashes) goes one record at a time, in order.
    struct Decoded
    {
        NzbFiles* nzb = nullptr;
        QByteArray digest;
    };
    QStringList plain;
    for (const QString& name : names) {
        if (isRecordName(name))
            plain.append(name);
    }
    const QString folder = dir.path();
    const QVector<Decoded> decodedList = QtConcurrent::blockingMapped<QVector<Decoded>>(
            plain, std::function<Decoded(const QString&)>([folder](const QString& name) {
                Decoded out;
                QByteArray bytes;
                if (RecordFile::read(folder + QLatin1Char('/') + name, &bytes)) {
                    out.nzb = decodeRecord(bytes, false);
                    if (out.nzb)
                        out.digest = bytes.right(kDigestSize);
                }
                return out;
            }));
    QHash<QString, Decoded> decoded;
    decoded.reserve(plain.size());
    for (int i = 0; i < plain.size(); ++i)
        decoded.insert(plain.at(i), decodedList.at(i));
    QList<NzbFiles*> renumbered;
    QStringList renumberedFrom;
    auto moveToNewRecord = [&](NzbFiles* nzb, const QString& recordName, const QByteArray& digest) {
        setRecord(recordId(recordName), nzb);
        replayLog(nzb, dir.filePath(recordName), digest, recordId(recordName));
        renumbered.append(nzb);
        renumberedFrom.append(recordName);
    };
    for (const QString& name : names) {
        QString recordName = name;
        if (isUnfinishedWrite(name)) {
            // Ours, and never the live record: without it a folder left by a
            // crash would never count as loaded again.
            if (!QFile::remove(dir.filePath(name)))
                leaveUnloaded(name, "an unfinished write that cannot be removed");
            continue;
        }
        if (isLogName(name)) {
            // Read with its record; without record and backup it belongs to
            // nothing (a removal cut short) and goes.
            const QString base = dir.filePath(name.left(name.size() - 4));
            if (!QFileInfo::exists(base) && !QFileInfo::exists(base + QStringLiteral(".rec")) &&
                !QFile::remove(dir.filePath(name)))
                leaveUnloaded(name, "a change log without record that cannot be removed");
            continue;
        }
        if (isBackupName(name)) {
            // A backup is read with its record; one without a record file
            // (a crash, a file moved away) stands in for it.
            recordName = name.left(name.size() - 4);
            if (!name.endsWith(QLatin1String(".rec")) || !isRecordName(recordName)) {
                leaveUnloaded(name, "unknown name");
                continue;
            }
            const QFileInfo record(dir.filePath(recordName));
            if (record.isFile())
                continue;
            if (record.exists()) {
                // Something else holds the record's name (a folder): the
                // backup stands in, under a new id, and that thing stays.
                QByteArray digest;
                NzbFiles* nzb = loadRecord(dir.filePath(recordName), &digest);
                if (!nzb) {
                    leaveUnloaded(name, "its record is not a file and its backup cannot be read");
                    continue;
                }
                moveToNewRecord(nzb, recordName, digest);
                continue;
            }
        } else if (!isRecordName(name)) {
            // Not a name we write; whatever it is, it is not ours to delete.
            leaveUnloaded(name, "unknown name");
            continue;
        }
        const QString path = dir.filePath(recordName);
        QByteArray digest;
        const Decoded early = decoded.take(name);
        NzbFiles* nzb = early.nzb;
        bool unreadable = false;
        if (nzb)
            digest = early.digest;
        else
            nzb = loadRecord(path, &digest, &unreadable);
        if (!nzb) {
            leaveUnloaded(name, "unreadable or damaged, and so is its backup");
            continue;
        }
        if (unreadable) {
            // A record that cannot be read is not written over in place:
            // the NZB gets a new record, and the old one goes once that is
            // on disk.
            moveToNewRecord(nzb, recordName, digest);
            continue;
        }
        setRecord(recordId(recordName), nzb);
        replayLog(nzb, path, digest, recordId(recordName));
        bool clash = false;
        for (const NzbFiles* other : qAsConst(queuedNzbs)) {
            if (other->id == nzb->id) {
                clash = true;
                break;
            }
        }
        if (clash) {
            // Two records claim one id; the later one moves to a new id so
            // that neither overwrites the other at the next save.
            renumbered.append(nzb);
            renumberedFrom.append(recordName);
            continue;
        }
        insertById(nzb);
    }
    for (int i = 0; i < renumbered.size(); ++i) {
        NzbFiles* nzb = renumbered.at(i);
        nzb->id = freeId();
        queuedNzbs.append(nzb);
        // The old file goes only once the new one is on disk.
        const int oldId = recordId(renumberedFrom.at(i));
        if (writeRecord(nzb, nzb->id) && oldId != nzb->id)
            deleteRecord(oldId);
    }
    // A job's record goes once its end is told. One that still says finished
    // was written after the end was decided (at a close, or a file's state
    // saved late) by a run that stopped before the end was told: loaded as
    // finished, the job would wait for nothing. Its end runs again, from its
    // job journal.
    for (NzbFiles* nzb : qAsConst(queuedNzbs)) {
        if (nzb->isFinished()) {
            QLOG_INFO() << "NZB" << nzb->title << "was ending when the program stopped; its end runs again";
            nzb->setFinished(false);
        }
    }
    applyOrderFile();
    loadedCount = queuedNzbs.size();
    return unloadedFiles.isEmpty() ? loadedCount : -1;
}

void NzbConfiguration::replayLog(NzbFiles* nzb, const QString& path, const QByteArray& digest, int fileId)
{
    const QString log = path + QStringLiteral(".log");
    QByteArray bytes;
    if (!RecordFile::read(log, &bytes))
        return;  // none (or unreadable: the record alone is a sound state)
    const NzbRecordLog::Replay replay = NzbRecordLog::read(bytes, digest);
    if (!replay.belongs) {
        // Written against an older record, which the record on disk took in.
        QFile::remove(log);
        return;
    }
    int applied = 0;
    for (const QByteArray& change : replay.changes) {
        if (!NzbRecordCodec::applyChange(change, nzb)) {
            QLOG_WARN() << qPrintable(QStringLiteral("Change log %1: an entry does not fit its record; "
                                                     "the entries after it are not read")
                                              .arg(log));
            break;
        }
        ++applied;
    }
    nzb->computeSizes();
    if (nzb->id != fileId)
        return;  // its next save writes it under its own id and drops this one
    // The record takes the log in now, so appends never follow a cut-short
    // entry. Should that fail, the record and its log stay as they were.
    if (applied > 0 || replay.cutShort || replay.validBytes > NzbRecordLog::kHeaderSize)
        saveNzb(nzb);
    else
        QFile::remove(log);  // a header alone: nothing to take in
}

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
    if (orderInEffect)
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
    const bool ordered = orderInEffect;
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
            if (QFile::remove(orderPath()) || !QFileInfo::exists(orderPath()))
                orderInEffect = false;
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
    bool ascending = true;
    QVector<quint32> slotIds;
    slotIds.reserve(queuedNzbs.size());
    for (const NzbFiles* nzb : qAsConst(queuedNzbs)) {
        const int slot = recordSlot(nzb);
        if (slot < 0)
            continue;
        if (!slotIds.isEmpty() && slotIds.last() >= quint32(slot))
            ascending = false;
        slotIds.append(quint32(slot));
    }
    if (ascending) {
        // The ids give the order: no file needed.
        if (orderInEffect)
            recordWriter()->remove({orderPath()});
        orderInEffect = false;
        return;
    }
    recordWriter()->replace(orderPath(), NzbOrderFile::encode(slotIds), QString(), {});
    orderInEffect = true;
}

void NzbConfiguration::applyOrderFile()
{
    orderInEffect = false;
    const QString path = orderPath();
    // A write of it cut short leaves its temporary file, hidden as well.
    const QDir dir(getNzbFolder());
    const QStringList unfinished = dir.entryList(QStringList{QStringLiteral(".Nzb_order.*")},
                                                 QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : unfinished)
        QFile::remove(dir.filePath(name));
    if (!QFileInfo::exists(path))
        return;
    QByteArray bytes;
    if (!RecordFile::read(path, &bytes))
        return;  // the ids give the order; the file may be readable next time
    QVector<quint32> slotIds;
    const bool good = NzbOrderFile::decode(bytes, &slotIds);
    if (!good || queuedNzbs.isEmpty()) {
        if (!good) {
            QLOG_WARN() << qPrintable(
                    QStringLiteral("Queue order file %1 is damaged; the queue keeps the records' order")
                            .arg(path));
        }
        QFile::remove(path);
        return;
    }
    const QSet<NzbFiles*> queued(queuedNzbs.begin(), queuedNzbs.end());
    QSet<NzbFiles*> placed;
    QList<NzbFiles*> ordered;
    ordered.reserve(queuedNzbs.size());
    for (quint32 slot : qAsConst(slotIds)) {
        NzbFiles* nzb = recordOf.value(int(slot), nullptr);
        if (nzb && queued.contains(nzb) && !placed.contains(nzb)) {
            ordered.append(nzb);
            placed.insert(nzb);
        }
    }
    // Records the file does not name (added after it was written) follow,
    // in the ids' order.
    for (NzbFiles* nzb : qAsConst(queuedNzbs)) {
        if (!placed.contains(nzb))
            ordered.append(nzb);
    }
    queuedNzbs = ordered;
    orderInEffect = true;
}
