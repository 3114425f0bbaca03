#pragma once

#include <QString>
#include <QStringList>

// Proof that a folder is one the program made: a mark file holding the
// folder's device and inode numbers, written right after the folder was
// made. A folder that only carries one of the program's names (one an
// archive placed there, or the user's) has no mark that matches, so
// clearing what a killed process left never takes it.
class FolderMark
{
public:
    // The mark's file name inside a marked folder.
    static const char* const kName;

    // Writes the mark of a folder just made, inside it; false when it cannot.
    static bool mark(const QString& folder);
    // True when folder is a real folder (not a link) of this user whose mark
    // inside matches it.
    static bool isMarked(const QString& folder);
    // The marked folders of parent whose names start with prefix.
    static QStringList markedFolders(const QString& parent, const QString& prefix);

    // The same with the mark at a path of the caller's choosing (beside the
    // folder, say): an older mark there is replaced, never followed.
    static bool writeMark(const QString& folder, const QString& markPath);
    static bool markMatches(const QString& folder, const QString& markPath);
};
