#include "NzbConfiguration.h"

#include "AppConfiguration.h"
#include "NzbFiles.h"
#include "NzbRecordCodec.h"
#include "RecordFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent>

NzbConfiguration* AppConfiguration::getNzbConfiguration()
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

quint32 unsignedId(const NzbFiles* nzb)
{
    return static_cast<quint32>(nzb->id);
}

} // namespace

NzbConfiguration::NzbConfiguration(QObject* parent)
    : QObject(parent)
{
}

NzbConfiguration::~NzbConfiguration()
{
    queuedNzbs.clear();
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

QByteArray NzbConfiguration::encodeRecord(const NzbFiles& nzb)
{
    QByteArray record = NzbRecordCodec::encode(nzb);
    record += QCryptographicHash::hash(record, QCryptographicHash::Md5);
    return record;
}

NzbFiles* NzbConfiguration::decodeRecord(const QByteArray& record)
{
    if (record.size() < kDigestSize)
        return nullptr;
    const QByteArray body = QByteArray::fromRawData(record.constData(), record.size() - kDigestSize);
    const QByteArray digest = record.right(kDigestSize);
    // The digest of a large record is computed beside the decoding; the
    // decoder checks every length, and its result is dropped on a mismatch.
    QFuture<QByteArray> hash = QtConcurrent::run([body]() {
        return QCryptographicHash::hash(body, QCryptographicHash::Md5);
    });
    auto* nzb = new NzbFiles();
    const bool direct = NzbRecordCodec::decode(body, nzb);
    if (hash.result() != digest) {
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

NzbFiles* NzbConfiguration::loadRecord(const QString& path)
{
    QByteArray bytes;
    if (!RecordFile::read(path, &bytes))
        return nullptr;   // left alone: it may be readable next time
    if (NzbFiles* nzb = decodeRecord(bytes))
        return nzb;

    const QString backup = path + QStringLiteral(".rec");
    QFile::remove(path);
    QByteArray saved;
    if (!QFileInfo::exists(backup) || !RecordFile::read(backup, &saved)) {
        QFile::remove(backup);
        return nullptr;
    }
    NzbFiles* nzb = decodeRecord(saved);
    if (!nzb) {
        QFile::remove(backup);
        return nullptr;
    }
    // The backup is good: it becomes the record again.
    if (!RecordFile::write(path, saved, &lastError)) {
        // Keep the backup; it is still the only good copy.
        return nzb;
    }
    return nzb;
}

void NzbConfiguration::insertById(NzbFiles* nzb)
{
    int i = 0;
    while (i < queuedNzbs.size() && unsignedId(queuedNzbs.at(i)) < unsignedId(nzb))
        ++i;
    queuedNzbs.insert(i, nzb);
}

int NzbConfiguration::loadNzbs()
{
    queuedNzbs.clear();
    loadedCount = 0;
    const QDir dir(getNzbFolder());
    if (!dir.exists())
        return 0;

    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QList<NzbFiles*> renumbered;
    for (const QString& name : names) {
        if (isBackupName(name))
            continue;
        const QString path = dir.filePath(name);
        if (!isRecordName(name)) {
            // A foreign file, or the temporary file of a write that never
            // finished: never a second copy of a queued NZB.
            QFile::remove(path);
            continue;
        }
        NzbFiles* nzb = loadRecord(path);
        if (!nzb)
            continue;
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
            QFile::remove(path);
            QFile::remove(path + QStringLiteral(".rec"));
            continue;
        }
        insertById(nzb);
    }
    for (NzbFiles* nzb : qAsConst(renumbered)) {
        quint32 next = 0;
        for (const NzbFiles* other : qAsConst(queuedNzbs))
            next = std::max(next, unsignedId(other) + 1);
        nzb->id = static_cast<int>(next);
        queuedNzbs.append(nzb);
        saveNzb(nzb);
    }
    loadedCount = queuedNzbs.size();
    return loadedCount;
}

bool NzbConfiguration::saveNzb(NzbFiles* nzb)
{
    if (!nzb)
        return false;
    const QString folder = getNzbFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    const QByteArray body = NzbRecordCodec::encode(*nzb);
    QFuture<QByteArray> hash = QtConcurrent::run([body]() {
        return QCryptographicHash::hash(body, QCryptographicHash::Md5);
    });
    const QString path = recordPath(nzb->id);
    if (!RecordFile::write(path, body, [&hash]() { return hash.result(); }, &lastError))
        return false;   // the previous record, if any, is untouched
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
    const QDir dir(getNzbFolder());
    if (!dir.exists())
        return;
    // An NZB taken off the list keeps its old id, which a listed NZB may
    // have been given since: that NZB's record is not ours to delete.
    for (const NzbFiles* other : qAsConst(queuedNzbs)) {
        if (other->id == nzb->id)
            return;
    }
    const QString path = recordPath(nzb->id);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".rec"));
}

bool NzbConfiguration::addNzb(NzbFiles* nzb)
{
    if (!nzb || queuedNzbs.contains(nzb))
        return false;
    quint32 next = 0;
    for (const NzbFiles* other : qAsConst(queuedNzbs))
        next = std::max(next, unsignedId(other) + 1);
    // A record already on disk under that id is not ours to overwrite.
    while (QFileInfo::exists(recordPath(static_cast<int>(next))))
        ++next;
    nzb->id = static_cast<int>(next);
    queuedNzbs.append(nzb);
    return saveNzb(nzb);
}

bool NzbConfiguration::saveAllNzbs()
{
    // Write every record first and delete stale files only afterwards, so
    // that a crash or a failed write never leaves a queued NZB without a
    // record, and a removed NZB never deletes a record that a listed NZB
    // now owns under the same id.
    QList<NzbFiles*> keep;
    for (NzbFiles* nzb : qAsConst(queuedNzbs)) {
        if (!nzb->isFinished() && !nzb->deleted)
            keep.append(nzb);
    }
    queuedNzbs = keep;

    QSet<int> used;
    quint32 next = 0;
    for (const NzbFiles* nzb : qAsConst(keep))
        next = std::max(next, unsignedId(nzb) + 1);
    for (NzbFiles* nzb : qAsConst(keep)) {
        if (used.contains(nzb->id))
            nzb->id = static_cast<int>(next++);
        used.insert(nzb->id);
    }

    bool allOk = true;
    QSet<QString> keepNames;
    for (NzbFiles* nzb : qAsConst(keep)) {
        if (!saveNzb(nzb)) {
            allOk = false;
            // The file under this id may hold another NZB's older record;
            // one more try under a fresh id keeps this NZB on disk.
            const int previous = nzb->id;
            nzb->id = static_cast<int>(next);
            while (QFileInfo::exists(recordPath(nzb->id)))
                nzb->id = static_cast<int>(static_cast<quint32>(nzb->id) + 1);
            if (saveNzb(nzb))
                next = static_cast<quint32>(nzb->id) + 1;
            else
                nzb->id = previous;
        }
        const QString name = QStringLiteral("Nzb_") + QString::number(nzb->id);
        keepNames.insert(name);
        keepNames.insert(name + QStringLiteral(".rec"));
    }

    const QDir dir(getNzbFolder());
    if (dir.exists()) {
        const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            if (!keepNames.contains(name))
                QFile::remove(dir.filePath(name));
        }
    }
    return allOk;
}
