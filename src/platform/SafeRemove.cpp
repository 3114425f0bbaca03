/*
 * Deletes a path depth first with lstat, unlink and rmdir, so a link goes as a mere entry and its
 * target is not entered.
 */
#include "platform/SafeRemove.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool SafeRemove::removeTree(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // A path already gone counts as success; any other lstat error is a failure.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0;

    // Owner needs write and search rights on the folder to empty it.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), st.st_mode | S_IRWXU);
    bool ok = true;
    const QDir dir(path);
    const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The call stands before && so that one failure does not stop the remaining entries.
    for (const QString& name : names)
        ok = removeTree(dir.filePath(name)) && ok;
    if (::rmdir(native.constData()) != 0)
        ok = false;
    return ok;
}
