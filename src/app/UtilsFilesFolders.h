#pragma once

#include <QDir>
#include <QObject>
#include <QString>

#include <functional>

// The file-system operations the program shares. Note the result senses:
// copyFile answers true on success, the two folder operations true on failure
// (their callers rely on that).
class UtilsFilesFolders : public QObject
{
    Q_OBJECT
public:
    // Copies in 2 MiB blocks into a new file beside the destination, synced,
    // then renamed over it: until the copy is whole the old destination stays.
    // A failed open, read, write or sync answers false and leaves no partial
    // file. Two paths naming one file answer true untouched.
    static bool copyFile(const QString& source, const QString& destination);

    // Renames a file that does not read out of the way of the next save, as
    // "<path>.bad-<date-time>"; the new path, or empty when it stays.
    static QString keepDamagedAside(const QString& path);

    // Deletes the folder and everything in it, stopping at the first entry
    // that cannot be removed. A symbolic link is removed, never followed.
    static bool deleteFolder(const QDir& folder);

    // Creates a new, empty, hidden file in the open folder folderFd, never
    // through a link and never over an existing entry. The descriptor (opened
    // write-only) or -1; name receives the file's name within the folder.
    // noteName, when given, hears each name before a file is made at it, so
    // that a record of it can exist before the file does; when it answers
    // false no file is made (-1, errno ENOSPC: the record had no room).
    static int createTemporaryAt(int folderFd, QByteArray* name,
                                 const std::function<bool(const QByteArray&)>& noteName = {});

    // rename(2) that never replaces an existing entry; false with errno set
    // (EEXIST when the target is taken). The At form names both entries
    // relative to open folders (AT_FDCWD for the current one).
    static bool renameNoReplace(const QString& source, const QString& target);
    static bool renameNoReplaceAt(int fromFolderFd, const QByteArray& from, int toFolderFd,
                                  const QByteArray& to);

    // The n-th collision name of fileName: the part before the first dot, n, a
    // dot and the rest ("movie.part01.rar" -> "movie1.part01.rar", "README" ->
    // "README1.").
    static QString collisionName(const QString& fileName, quint32 n);
    static QByteArray collisionName(const QByteArray& fileName, quint32 n);
    // The name-collision rule: the first free path in folder of the form base
    // name (up to the first dot), n = 1, 2, 3 ..., "." and the complete
    // suffix: movie.part01.rar gives movie1.part01.rar, README gives "README1." (the suffix is empty).
    // Sleeps 10 ms after each name that is taken; empty when none is free.
    static QString freeName(const QString& folder, const QString& fileName);
    // text cut at the end of a character until its file-name encoding holds
    // at most bytes bytes (a longer name could never be made).
    static QString cutToNameBytes(QString text, int bytes);

    static const qint64 copyBlockSize = 2 * 1024 * 1024;
};
