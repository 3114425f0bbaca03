#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

#include "postprocess/Par2FileScan.h"
#include "postprocess/Par2Set.h"

// Verifies a download's files against its PAR2 index while they arrive, so
// that the par2 program's full read after the download is needed only when
// something is wrong. The file decoders hand over each file right after it
// was written: an index file is read at once, a data file is checksummed
// (slice by slice when an index already names it, else as a whole). When the
// PAR2 stage begins, the verdict says whether every file the index protects
// is whole, and which of them arrived under another name. Shared by the
// decoder threads and the PAR2 worker.
class Par2LiveVerifier
{
public:
    struct Verdict
    {
        bool verified = false;
        // Files found whole under another name: path now, then the index's name.
        QList<QPair<QString, QString>> renames;
        int damagedSlices = 0;
        int damagedFiles = 0;
        int missingFiles = 0;
        QString reason;  // why it is not verified
    };

    // Folders kept at most; the oldest is forgotten first.
    static constexpr int kMaxFolders = 64;

    // A file of folder is written in full (again, if it was before).
    // hasIndex, asked once per folder while no index has been read there,
    // says whether one is to come at all: without one nothing is checked.
    using IndexExpected = std::function<bool()>;
    void fileDecoded(const QString& folder, const QString& path,
                     const IndexExpected& hasIndex = IndexExpected());

    // How a data file about to be written to folder is best checksummed
    // while it is written: not at all (no index is to come), slice by slice
    // (every index read there has one slice size), or as a whole (no index
    // read yet, or the file, of about sizeHint bytes, has more slices than
    // a set protects). stream false: the file is to be read back afterwards.
    struct WritePlan
    {
        bool check = false;
        bool stream = false;
        quint64 sliceSize = 0;
    };
    WritePlan planFor(const QString& folder, const IndexExpected& hasIndex = IndexExpected(),
                      quint64 sizeHint = 0);

    // A data file of folder was written in full and scan holds the checksums
    // of the bytes written in order from its start. Kept when they stand for
    // the whole file as it is now and, with slices, a set read there names
    // the file; otherwise the file is read back as fileDecoded does.
    void fileWritten(const QString& folder, const QString& path, const Par2FileScan& scan,
                     const IndexExpected& hasIndex = IndexExpected());

    // Whether the files of folder verify against the set of indexPath, as
    // they stand now (a file changed since it was checksummed counts as
    // unknown).
    Verdict verdict(const QString& folder, const QString& indexPath) const;

    // For each slice of file (a set's description with slices of sliceSize),
    // whether path, a file of folder, held it when it was checksummed; false
    // when path was not checksummed as it stands now, or not in a way that
    // says so.
    bool knownSlices(const QString& folder, const QString& path, const Par2FileDescription& file,
                     quint64 sliceSize, QVector<bool>* good) const;

    // Gives each renamed file its index name, never replacing a file; false
    // (with what is done kept) when one could not be renamed.
    bool applyRenames(const QString& folder, const Verdict& verdict, QString* error);

    // The slice size and the protected files' lengths by name of the
    // complete sets read in folder; false when none is read or their slice
    // sizes differ.
    bool layout(const QString& folder, quint64* sliceSize, QHash<QString, quint64>* lengths) const;

    void forget(const QString& folder);

    // "x.par2", not a recovery volume "x.vol03+04.par2".
    static bool isIndexFileName(const QString& name);
    static bool isPar2FileName(const QString& name);

private:
    struct Stamp
    {
        quint64 device = 0, inode = 0, size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const Stamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
        }
    };
    struct Record
    {
        QString path;
        Stamp stamp;
        Par2FileScan scan;
    };
    struct Folder
    {
        QHash<QString, Par2Set> sets;  // by index path
        QHash<QString, Record> files;  // by path
        enum { Unasked, Expected, NotExpected } index = Unasked;
        quint64 lastUse = 0;
    };

    static QString key(const QString& path);
    static bool stampOf(const QString& path, Stamp* stamp);
    // Whether the record holds a whole copy of file; damaged counts its bad
    // slices when they are known.
    enum class Match { Whole, Damaged, Unknown };
    static Match check(const Record& record, const Par2FileDescription& file, const Par2Set& set,
                       int* damaged);
    Folder& folderFor(const QString& folderKey);
    // Under the lock: the slice size of the complete set that names a file
    // by its length and first bytes or by its name; 0 when none does.
    static quint64 namingSliceSize(const Folder& f, const QString& name, quint64 length,
                                   const QByteArray& md5First);

    mutable QMutex mutex;
    QHash<QString, Folder> folders;
    quint64 uses = 0;
};
