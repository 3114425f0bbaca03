#include "app/TemporaryFolders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "platform/DeferredRemoval.h"

QString TemporaryFolders::privateBase()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Gravelwick_Plus/Temp");
}

void TemporaryFolders::cleanAtStartup(AppConfiguration& config, int nzbsLoaded)
{
    // Queue records are only dropped when the queue was loaded and is empty;
    // without a load we cannot tell stale files from the user's queue.
    if (nzbsLoaded == 0) {
        const QDir nzbDir(config.getNzbFolder());
        const QStringList files = nzbDir.entryList(QDir::Files);
        for (const QString& name : files)
            QFile::remove(nzbDir.filePath(name));
    }

    if (config.getTempExtractPreview().isEmpty()) {
        // A private per-user base rather than the shared temporary folder,
        // where another user could plant the folders we delete or fill.
        const QString base = privateBase();
        if (QDir().mkpath(base))
            QFile::setPermissions(base,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        config.setTempExtractPreview(base);
        config.saveConfigurationInBackground();
    }

    // The base may be any folder the user chose, even a shared one: only the
    // folders this program made there, as their markers prove, are removed.
    TempFolderMark::removeProgramFolders(config.getTempExtractPreview());
    // Previews stopped by a process ended before their removal.
    DeferredRemoval::removeLeftovers(config.getTempExtractPreview());
    // Finished downloads' folders a process ended before it could free them.
    DeferredRemoval::removeLeftovers(config.getDownloadFolder());
    // And decoded files' raw articles.
    DeferredRemoval::removeLeftovers(config.getCacheFolder());
}
