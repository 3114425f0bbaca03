/*
 * Builds an NzbFiles in two steps, which createNzbFiles runs back to back. Parsing reads the
 * document, drops repeated files and sorts the rest; naming then settles the title, the
 * destination, the working folder and the raw article folders against the names already taken.
 * Naming relies on the file list parsing leaves behind, both its order and its size, so the steps
 * cannot be swapped. Making the working folders is a separate call, and a configured folder can be
 * checked on its own.
 */
#include "engine/NzbBuilder.h"

#include "QsLog/QsLog.h"
#include "app/StartupArguments.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbNames.h"
#include "engine/NzbParser.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

QString NzbBuilder::baseTitle(const NzbFiles* nzb, const QString& proposed)
{
    // A title taken from the file name wins even over a proposed one.
    if (nzb->titleFromFileName)
        return SafeNames::cleanFileName(nzb->title);
    if (!proposed.trimmed().isEmpty())
        return proposed;
    // The cut can end on a space, so trimming comes after it.
    if (!nzb->files.isEmpty())
        return SafeNames::leftWhole(SafeNames::cleanFileName(nzb->files.first()->getSubject()), 50).trimmed();
    return QCoreApplication::translate("DownloadNzbManager", "Unknown NZB Subject");
}

bool NzbBuilder::reserveFolders(const NzbFiles* nzb, QString* error)
{
    // Nothing to reserve counts as success.
    if (!nzb || nzb->files.isEmpty())
        return true;
    QStringList folders{nzb->tempFolder};
    const QVector<NzbSegment*>& segments = nzb->files.first()->segmentsByNumber();
    if (!segments.isEmpty())
        folders << segments.first()->getTempFolder();
    // Stops at the first failure; a folder made before it stays.
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QCoreApplication::translate("NzbBuilder", "the folder %1 could not be made")
                                 .arg(folder);
            return false;
        }
    }
    return true;
}

QString NzbBuilder::unusableFolder(const QString& folder, const QString& ownBase)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("NzbBuilder", text); };
    if (folder.trimmed().isEmpty())
        return tr("no folder is set");
    const QString path = QDir(folder).absolutePath();
    QFileInfo info(path);
    // A symbolic link whose target is gone does not "exist" either; it skips the creation here and
    // is reported as not a folder below.
    if (!info.exists() && !info.isSymLink()) {
        if (ownBase.isEmpty() || !SafeNames::isInside(ownBase, path))
            return tr("the folder %1 does not exist").arg(path);
        if (!QDir().mkpath(path))
            return tr("the folder %1 could not be made").arg(path);
        // QFileInfo caches what it saw before mkpath; without this, isDir() could still answer for
        // the missing folder.
        info.refresh();
    }
    if (!info.isDir())
        return tr("%1 is not a folder").arg(path);
    // access() asks the kernel: a read-only mount refuses even root.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return tr("the folder %1 cannot be written").arg(path);
    return QString();
}

NzbFiles* NzbBuilder::parseNzbFile(const QString& path, QString& error, const Settings& settings,
                                   QString* detail)
{
    NzbFiles* nzb = NzbParser::parseFile(path, error, detail);
    if (!nzb)
        return nullptr;
    // Both names may carry the archive password ("{{...}}", "password=..."),
    // which never goes into the log.
    const auto masked = [nzb](const QString& text) {
        QString out = StartupArguments::maskPassword(text);
        // Replacing an empty string would put the stars between all characters: "ab" would become
        // "***a***b***".
        if (!nzb->password.isEmpty())
            out.replace(nzb->password, QStringLiteral("***"));
        return out;
    };
    // Before anything is numbered or named: a repeated entry would take a
    // name of its own and pass for another file (a RAR volume listed twice
    // then looks like a second set).
    for (const QString& subject : nzb->dropRepeatedFiles())
        QLOG_INFO() << qPrintable(
                QStringLiteral("NZB %1: the file \"%2\" is listed twice with the same "
                               "articles; it is downloaded once")
                        .arg(masked(QFileInfo(path).fileName()), masked(SafeNames::subjectName(subject))));
    // Decides which file is first, and baseTitle may take the title from that one's subject.
    nzb->sortPar2Files(settings.smartDownload);
    return nzb;
}

void NzbBuilder::assignNames(NzbFiles* nzb, const QString& title, const QString& destination,
                             const ListState& list, const Settings& settings)
{
    // Stands in when the list hands over no names; it must outlive the reference below.
    const NzbNames none;
    const NzbNames& names = list.names ? *list.names : none;
    // baseTitle may read the title that is overwritten here, so a second call would start from the
    // already unique one.
    nzb->title = names.uniqueTitle(baseTitle(nzb, title));

    const QString dest = destination.isEmpty() ? settings.destinationFolder : destination;
    nzb->setDestinationFolder(QDir(dest).absolutePath(), settings.createSubFolder);

    nzb->setTempFolder(QDir(settings.downloadFolder).absolutePath(), static_cast<quint32>(list.size));
    // The folder set from the list's size is only a proposal; the names taken decide the final
    // one.
    nzb->tempFolder = names.freeTempFolder(nzb->tempFolder);

    const QString cache = QDir(settings.cacheFolder).absolutePath();
    nzb->setTempPaths(cache, names.freeRawFolderNumber(cache, list.size, nzb->files.size()));
}

NzbFiles* NzbBuilder::createNzbFiles(const QString& path, QString& error, const QString& title,
                                     const QString& destination, const ListState& list,
                                     const Settings& settings, QString* detail)
{
    NzbFiles* nzb = parseNzbFile(path, error, settings, detail);
    // After a failed parse there is nothing to name, and null goes back with the parser's error.
    if (nzb)
        assignNames(nzb, title, destination, list, settings);
    return nzb;
}
