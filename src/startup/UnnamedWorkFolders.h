#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Folders the intake made for a new NZB whose queue record never reached the
// disk: the program ended between the two, so no record names them and a
// later run would leave them behind for good. Only what proves to be such a
// folder goes: a real, empty folder of the program's own naming, directly in
// a base that lies inside the program's own data folder (a download or cache
// folder the user chose may be shared, and nothing of theirs is touched),
// named by no queue record and with no job journal beside it.
class UnnamedWorkFolders
{
public:
    enum class Naming {
        WorkFolder,  // "<title>-<n>" in the download folder
        RawFolder,   // "<n>-<file>" in the cache folder
    };

    // Removes them from base and returns the paths removed. named holds the
    // cleaned absolute paths every loaded record names.
    static QStringList removeEmpty(const QString& base, const QString& ownRoot, const QSet<QString>& named,
                                   Naming naming);
    // True when name is one the program gives such a folder.
    static bool isOwnName(const QString& name, Naming naming);
    // Removes from base the job journals (and what a write of one cut
    // short left) of working folders that are gone and that no queue record
    // names: a run killed after a job's record went but before its journal
    // did leaves one. Only a real file of this user, of the journal's naming
    // and holding a journal goes; the same bases as removeEmpty. Returns the
    // journals removed.
    static QStringList removeOrphanJournals(const QString& base, const QString& ownRoot,
                                            const QSet<QString>& named);
};
