#pragma once

#include "engine/NntpConnection.h"
#include "engine/NntpServer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>

class DownloadNzbManager;
class NzbSegment;
class ThreadComputeSpeed;

// One download connection: takes segments from the download manager, keeps
// the requests of several in flight on its own NntpConnection (as many as
// the round trip needs), fetches them in order and reports each outcome by
// a signal. It stops by flags, never by being terminated: requestStop() also
// makes a running transfer end at its next read.
class ThreadNntp : public QThread
{
    Q_OBJECT

public:
    explicit ThreadNntp(QObject* parent = nullptr);
    ~ThreadNntp() override;

    void setServer(NntpServer* source);
    QString getNickname() const { return server.nickname; }
    bool isSecondary() const { return server.isSupportServer; }
    void setTimeout(int ms);
    void setSpeedLimit(quint64 bytesPerSecond) { connection.setSpeedLimit(bytesPerSecond); }
    quint64 getSpeedLimit() const { return connection.getSpeedLimit(); }
    void setPaused(bool value);
    // Raises the thread's and its connection's stop flags and cuts short any
    // wait between passes.
    void requestStop();

    // The wait after a failed connect: the first, doubled after each
    // further failure of the same kind up to the longest, back to the first
    // after a success. Process-wide; tests shorten it.
    static void setConnectRetryWaits(int firstMs, int longestMs);
    // The speed sample interval of connections started after the call.
    static void setSpeedSampleInterval(int ms);
    // How long a connection stays idle before it is dropped (9999 ms, a
    // drop more than that later); tests shorten it.
    static void setIdleDisconnectAfter(int ms);
    // The wait that follows a failed connect with this error (counts it).
    int nextConnectWait(const QString& error);
    // Gives the segment and those asked behind it back unanswered, as a
    // set-up that failed, after the server refused to serve them.
    void giveBackRefused(NzbSegment* segment, const QString& error);
    // When a connection idle since idleSinceMs (monotonic clock) is
    // dropped: more than 9999 ms later, on a grid every connection shares,
    // so the connections a download leaves idle drop together. The grid is
    // the whole seconds the window's once-a-second refreshes fire on, so a
    // drop and its report ride on their wake-up.
    static qint64 idleDisconnectDue(qint64 idleSinceMs);
    // When a connection dropped at droppedAtMs is reported idle again: the
    // first grid line at least half a second later.
    static qint64 idleReportDue(qint64 droppedAtMs);
    static constexpr int kIdleDisconnectGridMs = 1000;
    // Passes that gave the memory pools' free pages back (tests).
    static int poolTrims();

    QElapsedTimer idleTimer;
    NntpServer server;
    NntpConnection connection;
    NzbSegment* currentSegment = nullptr;
    quint32 threadId = 0;
    std::atomic<bool> paused{false};
    std::atomic<bool> stopRequested{false};
    // The last set-up (connect and login) failed; set before the failure is
    // reported, cleared by the next one that succeeds.
    std::atomic<bool> setUpFailing{false};
    int timeout = 30000;
    int activity = 3;
    // Counts the thread's moves out of idle; an idle report sent from
    // another thread is dropped when it has moved since.
    std::atomic<quint32> activityChanges{0};
    ThreadComputeSpeed* computeSpeed = nullptr;

signals:
    void signalPaused(quint32);
    void signalIdle(quint32);
    void signalWorking(quint32);
    void signalDownloadOK(NzbSegment*, quint32);
    void signalDownloadErrorException(NzbSegment*, QString);
    void signalDownloadErrorFailedCreateFile(NzbSegment*, QString = QString());
    void signalDownloadErrorMissingSegment(quint32, NzbSegment*, QString, QString);
    // Thread, segment, error, and the nickname of the server that could not
    // be reached (empty when the segment only goes back, as at a stop).
    void signalDownloadErrorFailedConnect(quint32, NzbSegment*, QString = QString(), QString = QString());
    // Lost or stalled during the segment's reply: thread, segment, error, server nickname.
    void signalDownloadErrorLostConnection(quint32, NzbSegment*, QString, QString);
    void signalBody(QString, quint32);
    void signalConnect(quint32);
    void signalDisconnect(quint32);
    void signalGetGroups(quint32);
    void signalSelectGroup(QString, quint32);
    void signalStat(QString, quint32);
    void signalHelp(quint32);
    void signalCapabilities(quint32);
    void signalDate(quint32);
    void signalAverageSpeed(quint64, quint32);
    void signalEndOfThread(quint32);

public slots:
    void slotNntpBody(QString text);
    void slotConnect();
    void slotDisconnect();
    void slotGetGroups();
    void slotSelectGroup(QString group);
    void slotStat(QString article);
    void slotHelp();
    void slotCapabilities();
    void slotDate();
    void slotAverageSpeed(quint64 speed);

protected:
    void run() override;

private:
    // Sleeps up to ms, returning early when a stop (or, while paused, a
    // resume) is requested.
    void pauseFor(int ms);
    // Sleeps until the thread is no longer paused or a stop is requested.
    void waitWhilePaused();
    // After an idle drop: reports the thread idle again later, from the
    // window's side.
    void reportIdleLater(quint32 seen);
    // On the main thread, once another thread shut the idle connection;
    // seen: the thread's moves out of idle when it offered it.
    void droppedWhileIdle(quint32 seen);
    NzbSegment* takeSegment(DownloadNzbManager* manager);
    // Takes segments and sends their requests until the connection's depth
    // is in flight.
    void fillPipeline(DownloadNzbManager* manager);
    // Segments whose requests died with the connection go back to the queue.
    void returnPipeline();
    // Segments whose requests are in flight, oldest first; only the last
    // may be unsent (its id cannot be sent; it fails at its turn).
    std::deque<NzbSegment*> pipeline;
    int connectFailures = 0;
    QString lastConnectError;
    // The last request was refused as a whole (no login, access denied).
    bool refused = false;
    void fetch(NzbSegment* segment);

    QMutex waitMutex;
    QWaitCondition wake;
};
