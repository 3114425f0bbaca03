#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

#include "engine/NzbOrderFile.h"

class NzbFile;
class RecordWriter;

class NzbFiles;

// The queue records: one file "Nzb_<id>" per queued NZB in the queue folder,
// holding the NZB's stream image followed by its MD5 digest, with a backup
// copy "Nzb_<id>.rec" that stands in for a damaged record at the next start.
// A decoded file is noted in the change log "Nzb_<id>.log" beside the record
// (NzbRecordLog), written by the writer thread; the load replays it, and
// every whole write of the record takes it in.
//
// The queue order is that of the records' ids, unless the hidden order file
// ".Nzb_order" beside them says otherwise: moves and deletes in the list
// write that file (and remove the records of NZBs that left) instead of
// writing every record again under a new id, so their cost does not grow
// with the queue. A full rewrite (saveAllNzbs) brings the ids back in order
// and removes it.
class NzbConfiguration : public QObject
{
    Q_OBJECT

public:
    // The program's store; tests make their own.
    static NzbConfiguration* getInstance();

    explicit NzbConfiguration(QObject* parent = nullptr);
    ~NzbConfiguration() override;

    // Reads every record of the queue folder into queuedNzbs (ascending by
    // id). Returns how many NZBs were loaded, or -1 when files were left in
    // the folder unloaded (getUnloadedFiles): the folder is then not ours to
    // empty.
    int loadNzbs();
    bool addNzb(NzbFiles* nzb);
    // The same, the record written by the writer after what is queued
    // before it instead of on the calling thread; a failed write shows at
    // the next write's errors. The NZB is given the ticket and the record
    // file its downloads wait for (NzbFiles::recordTicket), or
    // kRecordUnwritten when nothing could be queued.
    // encoded: its record (with digest) made ahead for encodedId, used when
    // that is the id it gets (newRecordId), else it is encoded here.
    bool addNzbLater(NzbFiles* nzb, const QByteArray& encoded = QByteArray(), int encodedId = -1);
    // The id the next NZB added would get.
    int newRecordId() const;
    bool saveNzb(NzbFiles* nzb);
    // Takes the NZB off the queue; its records are removed by the writer,
    // after what is asked of it before (flushWrites waits for that).
    void removeNzb(NzbFiles* nzb);
    bool saveAllNzbs();
    // After NZBs were moved, deleted or cleared in the list (order: the
    // list's NZBs, first to last): the records of NZBs that left go, every
    // other record stays where it is, and the order is written to the order
    // file; the files are written and removed off the calling thread, after
    // what is queued. False when an NZB without record could not be given
    // one.
    bool saveQueueOrder(const QList<NzbFiles*>& order);
    // Writes one NZB's whole record off the calling thread (after its files
    // changed). One that left the queue gets none.
    void saveNzbLater(NzbFiles* nzb);
    // Records the state of one file of an NZB (and the NZB's own fields)
    // after it was decoded: an entry in the NZB's change log, or the whole
    // record when the log grew as large as it or the files changed place.
    // Written off the calling thread, in order; false when nothing could be
    // queued for writing (the error is in getLastError). Nothing is written
    // for an NZB that left the queue.
    bool saveFileState(NzbFiles* nzb, NzbFile* file);
    // Waits until every record write asked for so far is on disk.
    void flushWrites();
    // Removes files once every record write asked for so far is on disk: a
    // handed-over NZB goes only when a queue record of it is there. When
    // the last write of its record failed, or none could even be queued,
    // they stay until a later write of it lands (Play writes it again),
    // under whatever id the queue's renumbering gave it; they go when the
    // NZB leaves the queue (deleted, or ended). owner: recordOwner(nzb).
    void removeAfterWrites(const QStringList& paths, quint64 owner);
    // The NZB's name to the record writer, given on first asking.
    quint64 recordOwner(NzbFiles* nzb);
    // The record writes asked for so far, and those done: a record queued
    // is on disk (or failed) once recordWritesDone() reaches the
    // recordWriteTicket() read right after queueing it.
    quint64 recordWriteTicket();
    quint64 recordWritesDone();
    // Told (on the writer's thread) each time writes are done; an empty
    // function ends the telling, and no call is running once this returns.
    void setRecordWritesListener(std::function<void(quint64)> listener);
    // Whether the last write of the record at path failed, and why; as of
    // the writes done so far (any thread).
    bool recordWriteFailed(const QString& path, QString* why = nullptr) const;
    // Runs task on the writer's thread once what is asked so far is done.
    void performAfterWrites(std::function<void()> task);
    // Syncs the writer did for change logs so far (for tests).
    quint64 logSyncCount() const;
    // Whole records the writer wrote so far (for tests).
    quint64 writerRecordCount() const;

    int getNbLoadedNzbs() const { return loadedCount; }
    // Names of the queue folder's files the last load could not read or did
    // not recognise; they are kept as they are.
    QStringList getUnloadedFiles() const { return unloadedFiles; }
    QList<NzbFiles*>& getQueuedNzbs() { return queuedNzbs; }

    // The queue folder; by default the data folder's, tests may set one.
    QString getNzbFolder() const;
    void setNzbFolder(const QString& folder) { nzbFolderOverride = folder; }
    QString recordPath(int id) const;
    QString logPath(int id) const;
    QString orderPath() const;
    // The id of the record file holding the NZB, or -1 when none does.
    int recordSlot(const NzbFiles* nzb) const;

    QString getLastError() const { return lastError; }

    // The record bytes of an NZB: its stream image and the image's MD5.
    static QByteArray encodeRecord(const NzbFiles& nzb);
    // A new NzbFiles read from record bytes, or null when the digest fails.
    static NzbFiles* decodeRecord(const QByteArray& record);
    // hashAside: the digest is computed on another thread meanwhile.
    static NzbFiles* decodeRecord(const QByteArray& record, bool hashAside);

    QList<NzbFiles*> queuedNzbs;  // not owned

private:
    // A record ends with the MD5 digest of what precedes it.
    static constexpr int kDigestSize = 16;

    void leaveUnloaded(const QString& name, const char* why);
    void insertById(NzbFiles* nzb);
    bool idTaken(int id) const;
    int freeId() const;
    void deleteRecord(int id);
    int slotOf(const NzbFiles* nzb, int except = -1) const;
    // unreadable: set when the record is there but cannot be read (the
    // backup then stands in).
    NzbFiles* loadRecord(const QString& path, QByteArray* digest, bool* unreadable = nullptr);
    void replayLog(NzbFiles* nzb, const QString& path, const QByteArray& digest, int fileId);
    void noteWritten(int slot, NzbFiles* nzb, const QByteArray& record);
    // The whole record of an NZB that has one, queued for the writer in
    // place of the record and log it had.
    void replaceLater(int slot, NzbFiles* nzb);
    void setRecord(int id, NzbFiles* nzb);
    bool add(NzbFiles* nzb, bool later, const QByteArray& encoded = QByteArray(), int encodedId = -1);
    // A new NZB's record, handed to the writer under the NZB's id.
    bool queueNewRecord(NzbFiles* nzb, const QByteArray& encoded);
    void unsetRecord(int id);
    // Writes the whole record under fileId (the NZB's own id moves to a
    // free one when a record there is not ours).
    bool writeRecord(NzbFiles* nzb, int fileId);
    void writeOrderLater();
    void takeWriterErrors();
    RecordWriter* recordWriter();

    // What the change log of a record is written against: the digest of the
    // record on disk (or queued for it) and the files it holds, in order.
    struct LogBase
    {
        QByteArray digest;
        QVector<const NzbFile*> files;
        qint64 recordBytes = 0;
        qint64 logBytes = 0;       // 0: no log yet
        bool wholeNeeded = false;  // a write failed: the next change rewrites the record
    };
    QHash<int, LogBase> logBases;
    std::unique_ptr<RecordWriter> writer;
    std::function<void(quint64)> writesListener;

    QString nzbFolderOverride;
    QString lastError;
    int loadedCount = 0;
    QStringList unloadedFiles;
    // Ids whose record on disk this store loaded or wrote, with the NZB the
    // record holds (compared, never followed): the only records it may
    // replace or delete. Anything else in the folder is left alone.
    QHash<int, NzbFiles*> recordOf;
    QHash<const NzbFiles*, int> slotOfNzb;  // the other way round
    // When it is in effect, it decides the order at the next start, and
    // queuedNzbs is in the list's order.
    NzbOrderFile orderFile;
    // Since the last move or delete, an NZB's id is its place in the list
    // and its record may be under another (slotOfNzb).
    bool slotsDetached = false;
    quint64 lastOwner = 0;  // the last recordOwner given
};
