/*
 * Packs the queue's record ids into bytes closed by a digest, and at load turns such bytes back
 * into an order for the queued NZBs. Saving goes through the record writer, while loading reads
 * and deletes files directly. One flag, shared by the saving, removing and loading paths,
 * remembers whether an order file is in force, so that a removal is queued only when there is one
 * to undo.
 */
#include "engine/NzbOrderFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "QsLog/QsLog.h"
#include "engine/RecordFile.h"
#include "engine/RecordWriter.h"

namespace {

const int kDigestSize = 16;
// The order file: this, the count, then the record ids first to last.
const quint32 kOrderMagic = 0x47574f31;

}  // namespace

QByteArray NzbOrderFile::encode(const QVector<quint32>& slotIds)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        // Pinned in encode and decode alike, so the layout does not follow the default of the Qt
        // in use.
        out.setVersion(QDataStream::Qt_4_8);
        out << kOrderMagic << quint32(slotIds.size());
        for (quint32 slot : slotIds)
            out << slot;
    }
    body += QCryptographicHash::hash(body, QCryptographicHash::Md5);
    return body;
}

bool NzbOrderFile::decode(const QByteArray& bytes, QVector<quint32>* slotIds)
{
    bool good = bytes.size() >= kDigestSize;
    if (good) {
        const QByteArray body = bytes.left(bytes.size() - kDigestSize);
        good = QCryptographicHash::hash(body, QCryptographicHash::Md5) == bytes.right(kDigestSize);
        QDataStream in(body);
        in.setVersion(QDataStream::Qt_4_8);
        quint32 magic = 0, count = 0;
        in >> magic >> count;
        // Magic and count take 8 bytes and each id 4: three ids make a body of 20. The sum is done
        // in 64 bits, so a huge count cannot wrap round to a fitting size, and the loop below runs
        // only once it fits.
        good = good && magic == kOrderMagic && quint64(count) * 4 + 8 == quint64(body.size());
        for (quint32 i = 0; good && i < count; ++i) {
            quint32 slot = 0;
            in >> slot;
            slotIds->append(slot);
        }
        good = good && in.status() == QDataStream::Ok;
    }
    return good;
}

void NzbOrderFile::writeLater(RecordWriter* writer, const QString& path, const QVector<quint32>& slotIds)
{
    // An empty list or a single id counts as ascending. 3, 5, 9 needs no file; 5, 3, 9 is written.
    bool ascending = true;
    for (int i = 1; i < slotIds.size() && ascending; ++i)
        ascending = slotIds.at(i - 1) < slotIds.at(i);
    if (ascending) {
        // The ids give the order: no file needed.
        if (effective)
            writer->remove({path});
        effective = false;
        return;
    }
    writer->replace(path, encode(slotIds), QString(), {});
    effective = true;
}

void NzbOrderFile::removeNow(const QString& path)
{
    // A file already absent counts as removed. If it is still there, the flag stays, and a later
    // writeLater with ascending ids asks for the removal again.
    if (QFile::remove(path) || !QFileInfo::exists(path))
        effective = false;
}

QList<NzbFiles*> NzbOrderFile::apply(const QString& path, const QList<NzbFiles*>& queued,
                                     const std::function<NzbFiles*(int)>& holderOf)
{
    effective = false;
    // A write of it cut short leaves its temporary file, hidden as well.
    const QDir dir = QFileInfo(path).dir();
    // The dot before the star keeps the order file itself out of the match.
    const QStringList unfinished = dir.entryList(QStringList{QStringLiteral(".Nzb_order.*")},
                                                 QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : unfinished)
        QFile::remove(dir.filePath(name));
    if (!QFileInfo::exists(path))
        return queued;
    QByteArray bytes;
    if (!RecordFile::read(path, &bytes))
        return queued;  // the ids give the order; the file may be readable next time
    QVector<quint32> slotIds;
    const bool good = decode(bytes, &slotIds);
    if (!good || queued.isEmpty()) {
        if (!good) {
            QLOG_WARN() << qPrintable(
                    QStringLiteral("Queue order file %1 is damaged; the queue keeps the records' order")
                            .arg(path));
        }
        QFile::remove(path);
        return queued;
    }
    const QSet<NzbFiles*> listed(queued.begin(), queued.end());
    QSet<NzbFiles*> placed;
    QList<NzbFiles*> ordered;
    ordered.reserve(queued.size());
    for (quint32 slot : qAsConst(slotIds)) {
        NzbFiles* nzb = holderOf(int(slot));
        // With A, B, C queued and a file naming C, A, C, the second C is passed over and the
        // result is C, A, B.
        if (nzb && listed.contains(nzb) && !placed.contains(nzb)) {
            ordered.append(nzb);
            placed.insert(nzb);
        }
    }
    // Records the file does not name (added after it was written) follow,
    // in the ids' order.
    for (NzbFiles* nzb : queued) {
        if (!placed.contains(nzb))
            ordered.append(nzb);
    }
    effective = true;
    return ordered;
}
