#pragma once

#include <QList>
#include <QString>

class DownloadNzbManager;
class NzbFile;
class NzbFiles;
class NzbSegment;

// What becomes of a segment a connection reports back: done, fetched again,
// handed to the next server, or counted missing or failed, with the PAR2
// volumes a missing article calls for resumed at once. Owned by the download
// manager, whose outcome slots forward here and whose signals carry the
// reports; runs in the GUI thread, under the manager's queue locks.
class SegmentOutcomes
{
public:
    explicit SegmentOutcomes(DownloadNzbManager* manager) : manager(manager) {}

    SegmentOutcomes(const SegmentOutcomes&) = delete;
    SegmentOutcomes& operator=(const SegmentOutcomes&) = delete;

    void processDownload_OK(NzbSegment* pSegment, quint32 uiServerId);
    void processDownload_ErrorException(NzbSegment* pSegment, QString strMessage);
    void processDownload_ErrorFailedCreateFile(NzbSegment* pSegment, QString strMessage);
    void processDownload_ErrorMissingSegment(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                             QString strServerNickname);
    // A server named by strServerNickname could not be reached (nor logged
    // in to) for the segment.
    void processDownload_ErrorFailedConnect(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                            QString strServerNickname = QString());
    void processDownload_ErrorLostConnection(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                             QString strServerNickname);
    // A decoded PAR2 index tells how many slices the articles found missing
    // so far damage: the volumes for them are resumed now.
    void resumeVolumesForIndexLayout(NzbFile* decoded);

private:
    void missingOnServer(NzbSegment* pSegment, const QString& strServerNickname, int othersInFlight);
    void resumeVolumesForMissingLocked(NzbFiles* nzb, const QString& damagedSubject,
                                       QList<NzbFile*>& resumed);

    DownloadNzbManager* const manager;
};
