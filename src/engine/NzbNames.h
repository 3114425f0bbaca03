#pragma once

#include <QHash>
#include <QString>

class NzbFiles;

// The titles, raw article folder numbers and working folders taken by the
// NZBs of the download list and by NZBs built but not yet listed, kept as
// counted sets beside the list so that finding a free one costs the same
// with five or five thousand NZBs queued. Each kind also keeps, per base
// name, the lowest number that may still be free (every lower one is
// taken), so a run of numbered names is never walked again from its start.
class NzbNames
{
public:
    // title, else title followed by 1, 2, ... until no taken title equals it
    // (compared with case).
    QString uniqueTitle(const QString& title) const;
    // The first number from first on that no taken NZB uses and for which
    // none of the raw folders an NZB of fileCount files would use
    // ("<n>-0" ... in cacheFolder) is on disk.
    int freeRawFolderNumber(const QString& cacheFolder, int first, int fileCount) const;
    // The working folder assigned (a base, a dash and a number), or the next
    // number that no one took and that names nothing on disk yet (neither
    // the folder nor its job journal).
    QString freeTempFolder(const QString& assigned) const;

    void takeTitle(const QString& title);
    void releaseTitle(const QString& title);
    void takeRawNumber(int number);
    void releaseRawNumber(int number);
    void takeTempFolder(const QString& folder);
    void releaseTempFolder(const QString& folder);

    // The names of one NZB, remembered as they were taken, so that a release
    // gives back exactly those even after the NZB changed.
    void take(const NzbFiles* nzb);
    bool holds(const NzbFiles* nzb) const { return byNzb.contains(nzb); }
    // Its title alone: the folders stay taken until release.
    void releaseTitle(const NzbFiles* nzb);
    // The NZB's title changed: the new one is taken instead of the old.
    void retitle(const NzbFiles* nzb);
    void release(const NzbFiles* nzb);

    bool titleTaken(const QString& title) const { return titles.value(title) > 0; }
    bool rawNumberTaken(int number) const { return rawNumbers.value(number) > 0; }
    bool tempFolderTaken(const QString& folder) const { return tempFolders.value(folder) > 0; }

private:
    struct Entry
    {
        QString title;
        bool titleHeld = false;
        int rawNumber = -1;
        QString tempFolder;
    };
    // Lowers the hints a freed name of the form base + number belongs to.
    static void lowerHints(QHash<QString, quint64>& hints, const QString& name, const QString& separator);

    QHash<QString, int> titles;
    QHash<int, int> rawNumbers;
    QHash<QString, int> tempFolders;
    QHash<const NzbFiles*, Entry> byNzb;
    // Per base: every number below it is taken (a search may move it up).
    mutable QHash<QString, quint64> titleHints;
    mutable QHash<QString, quint64> tempHints;
    mutable int rawHint = 0;
};
