#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class NzbFiles;

// Turns an NZB file into an NzbFiles ready for the download list: download
// order, a unique title, destination, working folder and raw article
// folders. The download manager's createNzbFiles gathers what the list holds
// and every name it assigned before, and calls this, so NZBs built back to
// back never share a folder. Building makes nothing on disk: an NZB the user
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
        QStringList titles;           // titles taken: listed NZBs and earlier builds
        QList<int> rawFolderNumbers;  // raw folder numbers taken, the same way
        QStringList tempFolders;      // working folders taken, the same way
        int size = 0;                 // how many NZBs the list holds
    };

    // A new NzbFiles owned by the caller, or null with error set (and
    // detail, when given, for a malformed document).
    static NzbFiles* createNzbFiles(const QString& path, QString& error, const QString& title,
                                    const QString& destination, const ListState& list,
                                    const Settings& settings, QString* detail = nullptr);

    // The title before it is made unique.
    static QString baseTitle(const NzbFiles* nzb, const QString& proposed);
    // title, else title followed by 1, 2, ... until no listed title equals it.
    static QString uniqueTitle(const QString& title, const QStringList& titles);
    // The first number from first on that no listed NZB uses and that names
    // no raw folder in the cache yet, so two NZBs never share raw articles.
    static int freeRawFolderNumber(const QString& cacheFolder, int first, const QList<int>& used);
    // The working folder assigned (folder, a dash and a number), or the next
    // number that no one took and that names nothing on disk yet.
    static QString freeTempFolder(const QString& assigned, const QStringList& taken);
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
