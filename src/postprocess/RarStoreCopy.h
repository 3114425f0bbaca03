#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

#include "postprocess/RarStoreReader.h"

// Unpacks a set of stored RAR volumes by copying each volume's byte ranges
// into the entry files, in whatever order the volumes come. Where a piece
// lands in its entry depends on the volumes before it; while one of those is
// missing its place is estimated from the pieces seen, and once every header
// is known each piece placed elsewhere is copied again, with whatever its
// misplaced bytes covered. A piece whose CRC does not match marks its volume
// damaged until that volume is added again.
class RarStoreCopy
{
public:
    // Entries are written under filesFolder (canonical, existing); the set's
    // volumes are named after firstName.
    RarStoreCopy(const QString& filesFolder, const QString& firstName);

    // The index of a volume of this set by its name, in any letter case; -1
    // for another name.
    int indexOf(const QString& name) const;
    // The name of the volume at index.
    QString nameOf(int index) const;

    // Reads the headers of the volume at path, a file that must stay that
    // very file (it is read again for its bytes, and a changed one counts as
    // missing); what was known of an earlier file at that index is
    // forgotten. False with error when the volume cannot be read by a copy;
    // the volume counts as missing then.
    bool addVolume(int index, const QString& path, QString* error);
    // Forgets the volume at index: it counts as missing.
    void dropVolume(int index);
    // Copies every piece that can be placed now. False on a failure to
    // write (a full disk), or on a set that cannot be unpacked this way;
    // the run is over then.
    bool copyReady(const std::atomic<bool>& cancel, QString* error);
    // Every volume is known, every piece copied at its place, every CRC matched.
    bool complete() const;
    // Sizes, modes and times of the entries, once complete.
    bool finish(QString* error);
    // The first volume still to come or damaged; empty when none.
    QString firstMissing() const;
    // The names of the volumes' files in order, once complete.
    QStringList volumeNames() const;

private:
    struct Placed
    {
        qint64 at = -1;  // where its bytes were written, -1 for not yet
        quint32 crc = 0;
    };
    struct Volume
    {
        QString path;
        quint64 device = 0, inode = 0, size = 0;
        qint64 mtimeNs = 0;
        bool damaged = false;
        RarStoreReader::Volume info;
        QVector<Placed> placed;
    };
    // Where piece of volume index starts in its entry; exact when every
    // volume it depends on is known. False when it cannot even be guessed.
    bool placeOf(int index, int piece, qint64* at, bool* exact) const;
    // With every header known: the set hangs together, and every piece
    // written elsewhere than its place is marked for copying again.
    bool settle(QString* error);
    enum class Copy { Done, SourceFailed, TargetFailed };
    Copy copyPiece(int index, int piece, qint64 at, const std::atomic<bool>& cancel, QString* error);
    // The path of an entry inside the folder, or empty when unsafe.
    QString targetOf(const QString& name) const;
    // Every volume up to the last one is known.
    bool allKnown() const;
    void checkCrcs();

    QString files;
    QString prefix, suffix;  // the name around the volume number
    int digits = 0;
    enum Style { NewStyle, OldStyle, Numbered, Single } style = Single;
    QMap<int, Volume> volumes;
    QSet<QString> created;  // entries made, by target path
    // Where each piece belongs, once every header is known.
    QMap<int, QVector<qint64>> exact;
    bool crcsMatch = false;  // every entry's own CRC, once all is placed
    QByteArray buffer;
};
