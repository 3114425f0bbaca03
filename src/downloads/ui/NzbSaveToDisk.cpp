#include "downloads/ui/NzbSaveToDisk.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "QsLog/QsLog.h"
#include "app/UtilsFilesFolders.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

QString NzbSaveToDisk::save(QWidget* parent, const QString& nzbPath, const QString& title,
                            const QString& savePath, bool replace)
{
    const QString boxTitle = QStringLiteral("Gravelwick+");
    QLOG_INFO() << tr("NZB %1 saved to disk: %2").arg(title, savePath);

    QString target = savePath;
    bool ok = false;
    // The free name is looked for (it waits between tries), then the copy
    // made and synced, on a thread of its own: a disk busy with a
    // download's data must not freeze the window.
    AsideWork::run([&]() {
        const QFileInfo info(savePath);
        ok = !info.isDir();
        if (ok && !replace && (info.exists() || info.isSymLink())) {
            target = UtilsFilesFolders::freeName(info.absolutePath(), info.fileName());
            ok = !target.isEmpty();
        }
        if (ok)
            ok = UtilsFilesFolders::copyFile(nzbPath, target);
    });
    if (!ok) {
        const QString text = tr("Error while saving NZB %1 to disk: %2").arg(title, savePath);
        QLOG_ERROR() << text;
        MessageBoxSeam::critical(parent, boxTitle, text);
        return QString();
    }
    MessageBoxSeam::information(parent, boxTitle,
                                tr("NZB %1 successfully saved to disk : %2").arg(title, target));
    return target;
}
