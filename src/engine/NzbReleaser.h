#pragma once

#include <QList>
#include <QMutex>

class DownloadNzbManager;
class NzbFiles;
class QTimer;

// The end of an NZB that left the list: it is released once no connection,
// decoder, retry queue or post-processing stage refers to it any more, and
// freed from the event loop after the events already on their way. Deleted
// NZBs still in use are tried again on a timer. Owned by the download
// manager, whose release slots forward here.
class NzbReleaser
{
public:
    explicit NzbReleaser(DownloadNzbManager* manager) : manager(manager) {}

    NzbReleaser(const NzbReleaser&) = delete;
    NzbReleaser& operator=(const NzbReleaser&) = delete;

    QList<NzbFiles*> releaseNzbs(const QList<NzbFiles*>& nzbs);
    int releaseWhenUnused(const QList<NzbFiles*>& nzbs);

private:
    // Released NZBs waiting to be freed from the event loop.
    void freeLater(NzbFiles* nzb);
    void freeSome();

    DownloadNzbManager* const manager;
    QMutex toFreeMutex;
    QList<NzbFiles*> toFree;
    // Tries the deleted NZBs still in use again while there are any.
    QTimer* removedRetry = nullptr;
    QList<NzbFiles*> releaseWanted;  // GUI thread
};
