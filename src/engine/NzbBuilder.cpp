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

void NzbBuilder::reserveFolders(const NzbFiles* nzb)
{
    if (!nzb || nzb->files.isEmpty())
        return;
    QDir().mkpath(nzb->tempFolder);
    const QVector<NzbSegment*>& segments = nzb->files.first()->segmentsByNumber();
    if (!segments.isEmpty())
        QDir().mkpath(segments.first()->getTempFolder());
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
