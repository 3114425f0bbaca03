#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

// The program's own calls over the UnRAR library: finding, listing, testing
// and extracting RAR volume sets. Every pass that opens an archive holds
// unrarMutex, so at most one such pass runs at a time. Names and paths travel
// through the library's wide-character calls, so any file name survives.
class RarFunctions
{
public:
    // Serialises the archive passes of this class.
    static QMutex unrarMutex;
    // Held while a numbered temporary folder (preview or extraction) is chosen
    // and created. Lock order: unrarMutex before tempFolderMutex.
    static QMutex tempFolderMutex;

    // First volumes of the RAR sets in a folder: new-style ".part01.rar",
    // old-style ".rar", then ".001" files that start with a RAR signature.
    static QStringList findFirstVolumes(const QString& folder);
    // Whether the file at path is one findFirstVolumes would list.
    static bool isFirstVolume(const QString& path);
    // The first volume of the set a volume's name belongs to, in the same
    // folder, whether it exists or not ("a.part07.rar" -> "a.part01.rar",
    // "a.r03" -> "a.rar", "a.004" -> "a.001"); empty for another name.
    static QString firstVolumeOf(const QString& path);

    // Walks a set from its first volume; volumes gets every volume opened.
    static bool listArchivesFromFirstVolume(const QString& firstVolume, const QString& password,
                                            QStringList& volumes, QStringList& errors);

    // True when a file of a first volume in the folder is encrypted (data or names).
    static bool isArchiveNeedsPassword(const QString& folder, QString& errorText);
    // The same for the one set that starts at firstVolume.
    static bool isSetNeedsPassword(const QString& firstVolume, QString& errorText);

    // Names of the files (not folders) of an archive. Entries that are absolute,
    // contain "..", or are links never appear in files; they are reported in
    // unsafeEntries instead, when given, so that extraction can skip them.
    // True only for a whole listing: a volume still to come is a failure here.
    static bool listFilesFromArchive(const QString& archive, const QString& password, QStringList& files,
                                     QStringList* unsafeEntries = nullptr);

    // How a listing of the volumes at hand ended.
    enum class Listing {
        Complete,  // every volume was there and every header read
        Partial,   // stopped at the first next volume not there yet; files holds what came before
        Failed     // not an archive, a header that cannot be read, a wrong password
    };

    // The same listing while a set still downloads: a file that goes on in a
    // volume not there yet ends the walk cleanly instead of failing it.
    static Listing listArrivedFilesFromArchive(const QString& archive, const QString& password,
                                               QStringList& files, QStringList* unsafeEntries = nullptr);

    // Tests every file of a set.
    static bool testArchivesFromFirstVolume(const QString& firstVolume, const QString& password,
                                            QStringList& errors);

    // Extracts a set into a fresh numbered "Extract" folder under the configured
    // temporary folder, then moves the result into destination without
    // replacing anything there (taken names get collision names). Entries that
    // are absolute, contain "..", or are links are skipped, each with a text.
    static bool extractArchivesFromVolume(const QString& firstVolume, const QString& password,
                                          const QString& destination, QStringList& errors);

    // The library callback of every pass: refuses a missing volume (the pass
    // ends there instead of waiting) and notes which one it was, records the
    // volumes opened for the listing pass and answers password requests in
    // wide characters.
    static int listVolumesCallback(unsigned int msg, long userData, long p1, long p2);

    // Text of a library result code 11..22, plain or with "%1" filled; empty otherwise.
    static QString errorCodeText(int code);
    static QString errorCodeText(int code, const QString& archiveName);

    // While alive, the calling thread's character conversions are UTF-8, as
    // Qt's file names are: the library turns wide names into file-system
    // names with the C library, which follows the thread's locale.
    class Utf8Scope
    {
    public:
        Utf8Scope();
        ~Utf8Scope();
        Utf8Scope(const Utf8Scope&) = delete;
        Utf8Scope& operator=(const Utf8Scope&) = delete;

    private:
        void* previous = nullptr;
        void* utf8 = nullptr;
    };

    // Why an archive entry must not be written anywhere: empty when it is safe.
    static QString unsafeEntryReason(const QString& name, bool isLink);

    // True when writing target cannot leave the folder canonicalFolder: no
    // link at the target itself, and its nearest existing ancestor resolves
    // inside it.
    static bool landsInside(const QString& canonicalFolder, const QString& target);
    // Makes the folders of path that lie below base, never base itself nor
    // anything above it: a folder deleted meanwhile (a working folder whose
    // job was deleted) is not made again. False when one could not be made.
    static bool makeFoldersBelow(const QString& base, const QString& path);

    // Creates "<base>/<prefix>N", owner-only, for the first free N (under
    // tempFolderMutex, which the caller holds) with the marker that lets the
    // start-up clean-up delete it; empty on failure, with the path tried in triedPath.
    static QString createNumberedFolder(const QString& base, const QString& prefix,
                                        QString* triedPath = nullptr);
};
