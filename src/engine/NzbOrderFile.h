#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <functional>

class NzbFiles;
class RecordWriter;

// The queue order file ".Nzb_order" beside the queue records: the queue's
// order when it is not that of the record ids. Its bytes are a magic number,
// the count, then the record ids first to last, followed by the MD5 digest
// of all that. It is written by the record writer, after what is queued
// before it, and read once at load.
class NzbOrderFile
{
public:
    static QByteArray encode(const QVector<quint32>& slotIds);
    // False when the bytes are damaged (digest, magic or count do not fit);
    // slotIds is then not to be used.
    static bool decode(const QByteArray& bytes, QVector<quint32>* slotIds);

    // Whether the file decides the order at the next start.
    bool inEffect() const { return effective; }
    void forget() { effective = false; }
    // slotIds: the records' ids, first to last. Ids in ascending order need
    // no file, and one written before goes.
    void writeLater(RecordWriter* writer, const QString& path, const QVector<quint32>& slotIds);
    // After a full rewrite put the ids in the list's order.
    void removeNow(const QString& path);
    // The queue in the order the file at path gives (holderOf: the NZB whose
    // record has that id, or null); queued as it is when there is no good
    // file.
    QList<NzbFiles*> apply(const QString& path, const QList<NzbFiles*>& queued,
                           const std::function<NzbFiles*(int)>& holderOf);

private:
    bool effective = false;
};
