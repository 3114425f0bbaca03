#pragma once

#include <QList>
#include <QString>

class DownloadNzbManager;
class NzbFiles;
class QTreeWidgetItem;

// The commands that change the download list as a whole: queueing an NZB,
// removing NZBs or single files, reordering the list and rebuilding the
// segment queue after files were paused or resumed. Owned by the download
// manager, whose slots forward here; GUI thread, under the manager's locks
// in their order.
class NzbListCommands
{
public:
    explicit NzbListCommands(DownloadNzbManager* manager) : manager(manager) {}

    NzbListCommands(const NzbListCommands&) = delete;
    NzbListCommands& operator=(const NzbListCommands&) = delete;

    void addNzbFiles(NzbFiles* nzb, QString& error);
    void deleteFilesList(QList<QTreeWidgetItem*> listItems);
    void deleteNzbList(QList<QTreeWidgetItem*> listItems);
    bool reorderNzbList(QList<QTreeWidgetItem*> listMovedItems);
    void pauseUnpauseFiles();

private:
    DownloadNzbManager* const manager;
};
