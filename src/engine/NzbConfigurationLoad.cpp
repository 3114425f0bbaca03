#include "engine/NzbConfiguration.h"

#include "QsLog/QsLog.h"
#include "app/UtilsFilesFolders.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbRecordLog.h"
#include "engine/NzbRecordNames.h"
#include "engine/RecordFile.h"
#include "engine/RecordWriter.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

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

int NzbConfiguration::loadNzbs()
{
    flushWrites();
    queuedNzbs.clear();
    unloadedFiles.clear();
    recordOf.clear();
    slotOfNzb.clear();
    logBases.clear();
    orderFile.forget();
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
        if (NzbRecordNames::isRecordName(name))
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
        setRecord(NzbRecordNames::recordId(recordName), nzb);
        replayLog(nzb, dir.filePath(recordName), digest, NzbRecordNames::recordId(recordName));
        renumbered.append(nzb);
        renumberedFrom.append(recordName);
    };
    for (const QString& name : names) {
        QString recordName = name;
        if (NzbRecordNames::isUnfinishedWrite(name)) {
            // Ours, and never the live record: without it a folder left by a
            // crash would never count as loaded again.
            if (!QFile::remove(dir.filePath(name)))
                leaveUnloaded(name, "an unfinished write that cannot be removed");
            continue;
        }
        if (NzbRecordNames::isLogName(name)) {
            // Read with its record; without record and backup it belongs to
            // nothing (a removal cut short) and goes.
            const QString base = dir.filePath(name.left(name.size() - 4));
            if (!QFileInfo::exists(base) && !QFileInfo::exists(base + QStringLiteral(".rec")) &&
                !QFile::remove(dir.filePath(name)))
                leaveUnloaded(name, "a change log without record that cannot be removed");
            continue;
        }
        if (NzbRecordNames::isBackupName(name)) {
            // A backup is read with its record; one without a record file
            // (a crash, a file moved away) stands in for it.
            recordName = name.left(name.size() - 4);
            if (!name.endsWith(QLatin1String(".rec")) || !NzbRecordNames::isRecordName(recordName)) {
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
        } else if (NzbRecordNames::isSetAsideLog(name)) {
            continue;  // told when it was set aside; the user's to look at
        } else if (!NzbRecordNames::isRecordName(name)) {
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
        setRecord(NzbRecordNames::recordId(recordName), nzb);
        replayLog(nzb, path, digest, NzbRecordNames::recordId(recordName));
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
        const int oldId = NzbRecordNames::recordId(renumberedFrom.at(i));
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
    queuedNzbs =
            orderFile.apply(orderPath(), queuedNzbs, [this](int id) { return recordOf.value(id, nullptr); });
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
    bool damaged = replay.damaged;
    int applied = 0;
    for (const QByteArray& change : replay.changes) {
        if (!NzbRecordCodec::applyChange(change, nzb)) {
            damaged = true;
            break;
        }
        ++applied;
    }
    if (damaged) {
        // What it holds past the damage may be files decoded since the
        // record was written: the next save must not delete it unread.
        const QString aside = UtilsFilesFolders::keepDamagedAside(log);
        if (!aside.isEmpty())
            QLOG_WARN() << qPrintable(QStringLiteral("The change log %1 is damaged; %2 of its changes were "
                                                     "taken in and it was kept as %3")
                                              .arg(log, QString::number(applied), aside));
        else
            QLOG_WARN() << qPrintable(
                    QStringLiteral("The change log %1 is damaged and cannot be moved aside; "
                                   "%2 of its changes were taken in")
                            .arg(log, QString::number(applied)));
    }
    if (!replay.belongs) {
        // Written against an older record, which the record on disk took in.
        if (!damaged)
            QFile::remove(log);
        return;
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
