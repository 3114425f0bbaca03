#pragma once

#include <QString>
#include <QStringList>

// Proof that a hidden folder of one of the program's name prefixes is the
// program's own: a file in it holding the folder's device and inode numbers,
// written right after the folder was made. A folder that only carries such a
// name (one an archive placed there, or the user's) has no mark that
// matches, so clearing what a killed process left never takes it.
class FolderMark
{
public:
    // The mark's file name inside a marked folder.
    static const char* const kName;

    // Writes the mark of a folder just made; false when it cannot.
    static bool mark(const QString& folder);
    // True when folder is a real folder (not a link) of this user whose mark
    // matches it.
    static bool isMarked(const QString& folder);
    // The marked folders of parent whose names start with prefix.
    static QStringList markedFolders(const QString& parent, const QString& prefix);
};
