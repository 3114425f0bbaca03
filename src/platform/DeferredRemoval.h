#pragma once

#include <QString>

// Files a job no longer needs go out of its way at once and are removed on
// threads of their own: the kernel frees a large file's cached pages one by
// one (about a second for 2 GiB of volumes), which a job's end need not wait
// for. What is handed over is first renamed to a hidden name beside it, in
// the same folder, so nothing else meets it again; a process ended before
// the removal leaves those names, and removeLeftovers() takes them away.
class DeferredRemoval
{
public:
    // Hidden names of what waits for removal start with this.
    static const char* const kPrefix;

    // Moves the folder at path aside and removes it later; false (nothing
    // done) when path is not a folder or cannot be renamed in its parent.
    static bool removeFolderLater(const QString& path);
    // Moves the files into one new hidden folder of folder and removes them
    // later; false when none was moved (the caller removes them itself).
    // Those that could not be moved are left in paths.
    static bool removeFilesLater(const QString& folder, QStringList& paths);
    // Removes what a process ended before the removal left in folder.
    static void removeLeftovers(const QString& folder);
    // Tests: true once nothing handed over is still waiting or being removed.
    static bool waitUntilDone(int timeoutMs);
};
