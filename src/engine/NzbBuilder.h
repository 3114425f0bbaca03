#pragma once

#include <QString>

class NzbFiles;
class NzbNames;

// Turns an NZB file into an NzbFiles ready for the download list: download
// order, a unique title, destination, working folder and raw article
// folders. The download manager keeps the names its list and its earlier
// builds took (NzbNames) and hands them in, so NZBs built back to back never
// share a folder. Building makes nothing on disk: an NZB the user
// turns down, or one a crash takes before its queue record is written,
// leaves no folder behind. Its folders are made once it is queued.
class NzbBuilder
{
public:
    struct Settings
    {
        QString cacheFolder;           // the Cache setting
        QString downloadFolder;        // the Download setting
        QString destinationFolder;     // the Destination setting
        bool smartDownload = false;    // AutoSmartDownload
        bool createSubFolder = false;  // AutoCreateSubFolderInDestination
    };

    struct ListState
    {
        const NzbNames* names = nullptr;  // names taken: listed NZBs and earlier builds
        int size = 0;                     // how many NZBs the list holds
    };

    // A new NzbFiles owned by the caller, or null with error set (and
    // detail, when given, for a malformed document).
    static NzbFiles* createNzbFiles(const QString& path, QString& error, const QString& title,
                                    const QString& destination, const ListState& list,
                                    const Settings& settings, QString* detail = nullptr);

    // The two halves of createNzbFiles: reading the file (no list state
    // needed, so it can run outside the list's lock), then the names.
    static NzbFiles* parseNzbFile(const QString& path, QString& error, const Settings& settings,
                                  QString* detail = nullptr);
    static void assignNames(NzbFiles* nzb, const QString& title, const QString& destination,
                            const ListState& list, const Settings& settings);

    // The title before it is made unique.
    static QString baseTitle(const NzbFiles* nzb, const QString& proposed);
    // Makes the working folder and the first raw folder of a queued NZB,
    // so that later builds, of this run or another, find them taken; false
    // with the reason when one could not be made.
    static bool reserveFolders(const NzbFiles* nzb, QString* error = nullptr);
    // Why a configured folder cannot take downloads (empty when it can): it
    // must be a folder that exists and can be written. Only a missing
    // folder inside ownBase (the data folder's defaults) is made here; one
    // elsewhere may be a drive that is not mounted.
    static QString unusableFolder(const QString& folder, const QString& ownBase);

private:
    NzbBuilder() = delete;
};
