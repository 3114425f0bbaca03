#ifndef UTILSFILESFOLDERS_H
#define UTILSFILESFOLDERS_H

#include <QDir>
#include <QObject>
#include <QString>

// The file-system operations the program shares. Note the result senses:
// copyFile answers true on success, the two folder operations true on failure
// (their callers rely on that).
class UtilsFilesFolders : public QObject
{
    Q_OBJECT
public:
    // Copies in 2 MiB blocks. A failed read, write or close removes the
    // partial destination and answers false; so does a source or destination
    // that cannot be opened. Two paths naming one file answer true untouched.
    static bool copyFile(const QString &source, const QString &destination);

    // Moves every entry of the source into the destination (created with its
    // parents), then removes the source. Symbolic links are moved as links.
    static bool moveFolder(const QDir &source, const QDir &destination);

    // Deletes the folder and everything in it, stopping at the first entry
    // that cannot be removed. A symbolic link is removed, never followed.
    static bool deleteFolder(const QDir &folder);

    static const qint64 copyBlockSize = 2 * 1024 * 1024;
};

#endif
