#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

#include "platform/FileIdentity.h"

class CopyNotes;

// Places what a job made in a private folder into a folder that may already
// hold the user's files, never replacing any of them: every file is renamed
// in with a rename that refuses to replace, and a taken name gets the
// clean-up's collision name instead (UtilsFilesFolders::collisionName). Folders are walked through descriptors
// opened without following links, so nothing is written through a link that
// appears in the destination.
class NoReplaceMove
{
public:
    // A fresh owner-only hidden folder inside folder, so that a job's output
    // lands on the destination's file system and moves in by renames alone.
    // Empty on failure.
    static QString createStagingFolder(const QString& folder);

    // The same in two steps, so that the name can be written down before the
    // folder exists: a fresh random name inside folder, then the folder made
    // owner-only at that name, never over anything already there.
    static QString newStagingName(const QString& folder);
    static bool makeStagingFolder(const QString& path);

    // Moves every entry of staging into destination. Files keep their names
    // when free, else take the first free collision name; a folder merges
    // into a real folder of the same name, or takes the name plus a number
    // when that name is a file or a link. Across file systems a file is
    // copied into a new hidden file of the destination, synced, given its
    // name by the same renames, and only then removed from staging; notes,
    // when given, hears of that hidden file (CopyNotes). created receives the
    // path (destination as given, then the entry's path) of every file placed.
    // False when an entry could not be placed; its text goes to errors and it
    // stays in staging. A taken name whose file isOwn recognises (by its
    // identity) as one this job placed in an earlier, interrupted run is
    // replaced instead: the job's own file, never a copy beside it.
    using OwnCheck = std::function<bool(const FileIdentity& identity)>;
    static bool moveIn(const QString& staging, const QString& destination, QStringList& created,
                       QStringList& errors, const OwnCheck& isOwn = OwnCheck(), CopyNotes* notes = nullptr);

    // Places the one file name of the open folder from into the open folder
    // to as wanted, by the same rule: the first free collision name when
    // wanted is taken, or the taken name itself when its file isOwn
    // recognises. mode is used if it must be copied. 0, with the name used
    // in placed, or an errno (EEXIST: no free name).
    static int placeFileAt(int from, const QByteArray& name, mode_t mode, int to, const QByteArray& wanted,
                           QByteArray* placed, const OwnCheck& isOwn = OwnCheck());

    // The clean-up's move of the regular file source into folder, by the
    // same rule, except that no file is ever replaced: a taken name whose
    // file holds the source's very bytes counts as the source placed (by an
    // earlier run stopped before it removed the source, or the user's own
    // copy), and the source goes without a second copy. notes as for moveIn.
    // 0, with the path used in placed, or an errno (EEXIST: no free name).
    // alreadyThere, when given, tells whether placed is such a file that was
    // there before.
    static int moveFileInto(const QString& source, const QString& folder, QString* placed,
                            CopyNotes* notes = nullptr, bool* alreadyThere = nullptr);

    // Tests: every file placed behaves as one on another file system, so
    // that the copy is taken.
    static void setCopyAlwaysForTesting(bool on);
    // Tests: step is told of each step of a copy across file systems
    // ("opened", "writing" after each block, "whole", "named" before the
    // source goes) with the name wanted; an empty one stops it.
    using CopyStep = std::function<void(const char* step, const QByteArray& name)>;
    static void setCopyStepForTesting(const CopyStep& step);
};
