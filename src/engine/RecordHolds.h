#pragma once

#include <QString>

class DownloadNzbManager;
class NzbFiles;

// A listed NZB is not downloaded before its queue record is on disk: the
// NZBs whose record's write is still queued are held, and let go as the
// store's writer tells what it finished. A record that could not be written
// pauses the downloads and is written again on Play. Owned by the download
// manager; its count is guarded by segmentQueueMutex.
class RecordHolds
{
public:
    explicit RecordHolds(DownloadNzbManager* manager) : manager(manager) {}

    RecordHolds(const RecordHolds&) = delete;
    RecordHolds& operator=(const RecordHolds&) = delete;

    // An NZB just listed (nzbListMutex and segmentQueueMutex held): held
    // while its record's write is queued.
    void holdLocked(NzbFiles* nzb);
    // The store's writer finished its writes up to done.
    void recordsWritten(quint64 done);
    // Play: the records that failed are written again; each NZB goes on once
    // its record is on disk.
    void retryRefusedRecords();

private:
    // Under segmentQueueMutex, for an NZB whose record's write is done: true
    // when it failed, the NZB then held until Play and the user told.
    bool recordRefusedLocked(NzbFiles* nzb);
    // Tells, from the event loop, that the NZB's record was not written.
    void tellRecordNotWritten(NzbFiles* nzb, const QString& why);

    DownloadNzbManager* const manager;
    int recordHolds = 0;  // segmentQueueMutex: listed NZBs waiting for their record
};
