/*
 * Ties each numbered temporary folder to a marker file beside it and deletes only folders whose
 * marker matches. mark writes the marker once the folder exists, isProgramMade checks name and
 * marker together, and removeProgramFolders uses that answer before it removes anything.
 */
#include "app/TempFolderMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FolderMark.h"
#include "platform/SafeRemove.h"

namespace {

const QLatin1String kMarkerSuffix(".gravelwick");

}  // namespace

bool TempFolderMark::isNumberedName(const QString& name)
{
    static const QRegularExpression numbered(QStringLiteral("^(Preview|Extract)[0-9]+$"));
    return numbered.match(name).hasMatch();
}

QString TempFolderMark::markerPath(const QString& folder)
{
    // cleanPath drops a trailing slash, which would leave fileName empty: "/t/Preview3/" gives
    // "/t/.Preview3.gravelwick".
    const QFileInfo info(QDir::cleanPath(folder));
    return info.path() + QStringLiteral("/.") + info.fileName() + kMarkerSuffix;
}

bool TempFolderMark::mark(const QString& folder)
{
    return FolderMark::writeMark(folder, markerPath(folder));
}

void TempFolderMark::unmark(const QString& folder)
{
    const QString marker = markerPath(folder);
    // lstat looks at the entry itself, so a link, a folder or another user's file under the
    // marker's name is left in place.
    struct stat st;
    if (::lstat(QFile::encodeName(marker).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
        ::unlink(QFile::encodeName(marker).constData());
}

bool TempFolderMark::isProgramMade(const QString& folder)
{
    return isNumberedName(QFileInfo(QDir::cleanPath(folder)).fileName()) &&
           FolderMark::markMatches(folder, markerPath(folder));
}

void TempFolderMark::removeProgramFolders(const QString& base)
{
    const QDir dir(base);
    // An empty path would make QDir mean the current folder.
    if (base.isEmpty() || !dir.exists())
        return;
    const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        // The marker goes last: if removal fails it stays, and a later run can still recognise the
        // folder.
        if (isProgramMade(folder) && SafeRemove::removeTree(folder))
            unmark(folder);
    }
    // Markers whose folder is already gone.
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(kMarkerSuffix))
            continue;
        // Takes off the leading dot and the suffix: ".Preview3.gravelwick" has 20 characters, and
        // 20 - 1 - 11 leaves the 8 of "Preview3".
        const QString folderName = name.mid(1, name.size() - 1 - kMarkerSuffix.size());
        const QString folder = dir.filePath(folderName);
        struct stat st;
        // Only ENOENT proves the folder gone; after another error, such as denied access, the
        // marker is kept.
        if (isNumberedName(folderName) && ::lstat(QFile::encodeName(folder).constData(), &st) != 0 &&
            errno == ENOENT)
            unmark(folder);
    }
}
