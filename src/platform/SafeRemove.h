#pragma once

#include <QString>

// Deletion that never follows a symbolic link: a link met on the way is
// removed itself, never what it points to.
class SafeRemove
{
public:
    // Removes the file, link or folder tree at path; true when nothing is left.
    static bool removeTree(const QString& path);
};
