#pragma once

#include <QList>
#include <QObject>

class DownloadListTreeWidget;
class DownloadNzbManager;
class NzbFiles;
class QGridLayout;
class QTableWidget;
class QWidget;

// The download list as the window holds it: created with its delegate,
// titles and stored column state, placed into the downloads tab, and the
// post-processing row put first in the connections table.
class DownloadsPanel : public QObject
{
    Q_OBJECT
public:
    // The list's parent is the window; it goes into cell 0, 0 of listPlace
    // when one is given. serverThreads may be null.
    DownloadsPanel(QWidget* window, QGridLayout* listPlace, QTableWidget* serverThreads,
                   QObject* parent = nullptr);

    DownloadListTreeWidget* list() const { return downloadList; }
    QTableWidget* serverThreads() const { return serverThreadsTable; }

    // Row 0 of the connections table: " Repair / Decompression", idle.
    void insertPostProcessRow();
    // The rows of one NZB at the end of the list (null: nothing).
    void addNzbToDownloadList(NzbFiles* nzb);
    // The queue store's NZBs at start: rows first, then the manager.
    void restoreDownloadList(const QList<NzbFiles*>& queued, DownloadNzbManager* manager);
    // The columns' current visual positions into the configuration store.
    void storeColumnPositions();

private:
    DownloadListTreeWidget* downloadList = nullptr;
    QTableWidget* serverThreadsTable = nullptr;
};
