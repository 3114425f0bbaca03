#pragma once

#include <QString>

// Proof that the program made a numbered preview or extraction folder
// ("Preview3", "Extract2"): a marker file beside it, ".Preview3.gravelwick",
// owned by the user and holding the folder's device and inode numbers. The
// start-up clean-up deletes only folders that carry it, so a user's folder of
// the same name, under whatever base the user chose, is never touched.
class TempFolderMark
{
public:
    // "Preview" or "Extract" followed by digits, in that letter case.
    static bool isNumberedName(const QString& name);

    static QString markerPath(const QString& folder);

    // Writes the marker of a folder just made; false when it cannot.
    static bool mark(const QString& folder);

    // Removes the marker once its folder is gone.
    static void unmark(const QString& folder);

    // True when folder is a real folder of a numbered name whose marker
    // matches it, both owned by this user.
    static bool isProgramMade(const QString& folder);

    // Deletes, without following links, every folder of base that the
    // program made, with its marker; markers left without their folder go too.
    static void removeProgramFolders(const QString& base);
};
