#pragma once

#include <QList>
#include <QString>

#include <atomic>

class DownloadNzbManager;
class NzbFile;
class NzbSegment;

// The connections' side of the segment queue: a server's retry queue first,
// then the main queue, a batch at a time within a fair share of what is
// left; segments given back unanswered; an idle connection's wait for work.
// Owned by the download manager, whose calls of the same names forward here;
// runs in the connection threads, under the manager's segmentQueueMutex.
class SegmentHandOut
{
public:
    explicit SegmentHandOut(DownloadNzbManager* manager) : manager(manager) {}

    SegmentHandOut(const SegmentHandOut&) = delete;
    SegmentHandOut& operator=(const SegmentHandOut&) = delete;

    NzbSegment* takeNextSegment(const QString& nickname);
    NzbSegment* takeNextSecondarySegment(const QString& nickname);
    int takeSegments(const QString& nickname, bool secondary, int most, int held, QList<NzbSegment*>* out);
    static int fairShare(int queued, int connections, int most);
    void noteConnectionStarted();
    void noteConnectionEnded();
    // Segments given back unanswered by a connection of server nickname.
    void returnSegments(const QList<NzbSegment*>& segments, const QString& nickname = QString());
    bool hasSegmentFor(const QString& nickname, bool secondary);
    quint64 currentWork();
    void waitForWork(quint64 seen, int ms, const std::atomic<bool>& stop, const std::atomic<bool>& paused);
    void wakeConnections();

private:
    NzbSegment* takeFromRetryQueue(const QString& nickname, bool* hadQueue);
    // Under segmentQueueMutex: how many connections write into the output of
    // file now, for the hand-out's limit per file (0 where none is shared).
    int sharedWritesOn(const NzbFile* file) const;

    DownloadNzbManager* const manager;
    // The connections that take from the queue, counted while connected.
    std::atomic<int> takingConnections{0};
};
