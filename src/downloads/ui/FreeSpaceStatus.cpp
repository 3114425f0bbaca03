#include "downloads/ui/FreeSpaceStatus.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>

#include "app/AppConfiguration.h"
#include "downloads/DownloadControlsEngine.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

FreeSpaceStatus::FreeSpaceStatus(QStatusBar* bar, DownloadControlsEngine& eng,
                                 std::function<QStringList()> driveList,
                                 FreeSpaceGuard::SpaceQuery spaceQuery, std::function<bool()> pausedState,
                                 std::function<void()> pauseAll, QWidget* parentForBox, QObject* parent)
    : QObject(parent), statusBar(bar), engine(eng), drives(std::move(driveList)),
      query(std::move(spaceQuery)), isPaused(std::move(pausedState)), pause(std::move(pauseAll)),
      boxParent(parentForBox)
{}

// The labels belong to the status bar once added, and go with it.
FreeSpaceStatus::~FreeSpaceStatus() = default;

QString FreeSpaceStatus::labelText(const FreeSpaceGuard::DriveLabel& label)
{
    return QCoreApplication::translate("MainWindow", "<b><font color='%1'>%2</font></b>")
            .arg(label.colour, label.path + QLatin1Char(' ') + SizeFormat::formatSize(label.freeKiB));
}

void FreeSpaceStatus::slotRefreshDrivesFreeSpaceTick()
{
    for (QLabel* label : qAsConst(driveLabels))
        statusBar->removeWidget(label);
    qDeleteAll(driveLabels);
    driveLabels.clear();

    AppConfiguration* config = AppConfiguration::getInstance();
    QStringList destinations{config->getDestination()};
    destinations += config->getWatchedFoldersDestinations();
    const FreeSpaceGuard::Result result = FreeSpaceGuard::check(
            drives ? drives() : QStringList(), query, config->getCache(), config->getDownload(), destinations,
            config->getAutoMiniDiskSpaceAvailable());
    for (const FreeSpaceGuard::DriveLabel& drive : result.labels) {
        auto* label = new QLabel(labelText(drive));
        statusBar->addWidget(label, 0);
        driveLabels.append(label);
    }
    if (FreeSpaceGuard::shouldPause(result, engine.totalSpeed(), engine.connectionCount(), isPaused())) {
        pause();
        MessageBoxSeam::critical(boxParent, QCoreApplication::translate("MainWindow", "Gravelwick+"),
                                 result.message);
    }
}
