#include "engine/NzbBuilder.h"

#include "engine/JobJournal.h"

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Taken by anything at all, a dangling link included.
bool nameTaken(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QString NzbBuilder::baseTitle(const NzbFiles* nzb, const QString& proposed)
{
    if (nzb->titleFromFileName)
        return SafeNames::cleanFileName(nzb->title);
    if (!proposed.trimmed().isEmpty())
        return proposed;
    if (!nzb->files.isEmpty())
        return SafeNames::cleanFileName(nzb->files.first()->getSubject()).left(50).trimmed();
    return QCoreApplication::translate("DownloadNzbManager", "Unknown NZB Subject");
}

QString NzbBuilder::uniqueTitle(const QString& title, const QStringList& titles)
{
    QString candidate = title;
    for (int n = 1; titles.contains(candidate, Qt::CaseSensitive); ++n)
        candidate = title + QString::number(n);
    return candidate;
}

int NzbBuilder::freeRawFolderNumber(const QString& cacheFolder, int first, const QList<int>& used)
{
    const QDir cache(cacheFolder);
    int n = first < 0 ? 0 : first;
    for (;;) {
        if (!used.contains(n)) {
            const QStringList taken =
                    cache.exists()
                            ? cache.entryList(QStringList() << QString::number(n) + QStringLiteral("-*"),
                                              QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                            : QStringList();
            bool clash = false;
            const QString prefix = QString::number(n) + QLatin1Char('-');
            for (const QString& name : taken) {
                bool isNumber = false;
                name.mid(prefix.size()).toInt(&isNumber, 10);
                if (isNumber) {
                    clash = true;
                    break;
                }
            }
            if (!clash)
                return n;
        }
        ++n;
    }
}

QString NzbBuilder::freeTempFolder(const QString& assigned, const QStringList& taken)
{
    const int dash = assigned.lastIndexOf(QLatin1Char('-'));
    const QString base = assigned.left(dash);
    quint64 n = assigned.mid(dash + 1).toULongLong();
    for (int tries = 0; tries < 100000; ++tries, ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        // A journal left beside a folder of that name belongs to another job.
        if (taken.contains(candidate) || nameTaken(candidate) || nameTaken(JobJournal::pathFor(candidate)))
            continue;
        return candidate;
    }
    return assigned;
}

bool NzbBuilder::reserveFolders(const NzbFiles* nzb, QString* error)
{
    if (!nzb || nzb->files.isEmpty())
        return true;
    QStringList folders{nzb->tempFolder};
    const QVector<NzbSegment*>& segments = nzb->files.first()->segmentsByNumber();
    if (!segments.isEmpty())
        folders << segments.first()->getTempFolder();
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
    if (!info.exists() && !info.isSymLink()) {
        if (ownBase.isEmpty() || !SafeNames::isInside(ownBase, path))
            return tr("the folder %1 does not exist").arg(path);
        if (!QDir().mkpath(path))
            return tr("the folder %1 could not be made").arg(path);
        info.refresh();
    }
    if (!info.isDir())
        return tr("%1 is not a folder").arg(path);
    // access() asks the kernel: a read-only mount refuses even root.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return tr("the folder %1 cannot be written").arg(path);
    return QString();
}

NzbFiles* NzbBuilder::createNzbFiles(const QString& path, QString& error, const QString& title,
                                     const QString& destination, const ListState& list,
                                     const Settings& settings, QString* detail)
{
    NzbFiles* nzb = NzbParser::parseFile(path, error, detail);
    if (!nzb)
        return nullptr;

    nzb->sortPar2Files(settings.smartDownload);
    nzb->title = uniqueTitle(baseTitle(nzb, title), list.titles);

    const QString dest = destination.isEmpty() ? settings.destinationFolder : destination;
    nzb->setDestinationFolder(QDir(dest).absolutePath(), settings.createSubFolder);

    nzb->setTempFolder(QDir(settings.downloadFolder).absolutePath(), static_cast<quint32>(list.size));
    nzb->tempFolder = freeTempFolder(nzb->tempFolder, list.tempFolders);

    const QString cache = QDir(settings.cacheFolder).absolutePath();
    nzb->setTempPaths(cache, freeRawFolderNumber(cache, list.size, list.rawFolderNumbers));
    return nzb;
}
