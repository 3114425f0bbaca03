#ifndef NZBBUILDER_H
#define NZBBUILDER_H

#include <QList>
#include <QString>
#include <QStringList>

class NzbFiles;

// Turns an NZB file into an NzbFiles ready for the download list: download
// order, a title unique in the list, destination, working folder and raw
// article folders. The download manager's createNzbFiles gathers what the
// list holds and calls this.
class NzbBuilder
{
public:
    struct Settings
    {
        QString cacheFolder;          // the Cache setting
        QString downloadFolder;       // the Download setting
        QString destinationFolder;    // the Destination setting
        bool smartDownload = false;   // AutoSmartDownload
        bool createSubFolder = false; // AutoCreateSubFolderInDestination
    };

    struct ListState
    {
        QStringList titles;           // titles of the NZBs of the download list
        QList<int> rawFolderNumbers;  // raw folder numbers those NZBs use
        int size = 0;                 // how many NZBs the list holds
    };

    // A new NzbFiles owned by the caller, or null with error set.
    static NzbFiles* createNzbFiles(const QString& path, QString& error, const QString& title,
                                    const QString& destination, const ListState& list,
                                    const Settings& settings);

    // The title before it is made unique.
    static QString baseTitle(const NzbFiles* nzb, const QString& proposed);
    // title, else title followed by 1, 2, ... until no listed title equals it.
    static QString uniqueTitle(const QString& title, const QStringList& titles);
    // The first number from first on that no listed NZB uses and that names
    // no raw folder in the cache yet, so two NZBs never share raw articles.
    static int freeRawFolderNumber(const QString& cacheFolder, int first, const QList<int>& used);

private:
    NzbBuilder() = delete;
};

#endif // NZBBUILDER_H
