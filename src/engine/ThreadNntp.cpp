#include "engine/ThreadNntp.h"

#include "app/AppConfiguration.h"
#include "engine/ConnectGate.h"
#include "engine/DownloadNzbManager.h"
#include "engine/IdleConnectionDrops.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/PipelineSupport.h"
#include "engine/SafeNames.h"
#include "engine/ThreadComputeSpeed.h"

#include <QDeadlineTimer>
#include <QTimer>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QDir>

#include <atomic>

namespace {
std::atomic<int> idleDisconnectMs{9999};
const int kPausedPassMs = 500;

// Connection threads fetching now, in the whole process, and the passes
// that gave the memory pools back.
std::atomic<int> threadsWorking{0};
std::atomic<int> trims{0};

// Moves a thread's activity (0 idle, 1 working, 2 paused) and keeps the
// count; true when no thread is fetching afterwards.
bool moveActivity(int& activity, int to)
{
    int now;
    if (activity == 1 && to != 1)
        now = threadsWorking.fetch_sub(1) - 1;
    else if (activity != 1 && to == 1)
        now = threadsWorking.fetch_add(1) + 1;
    else
        now = threadsWorking.load();
    activity = to;
    return now == 0;
}
std::atomic<int> connectRetryFirstMs{5000};
std::atomic<int> connectRetryLongestMs{5 * 60 * 1000};
std::atomic<int> speedSampleMs{1000};
const int kSoftFailureWaitMs = 1000;
const int kSamplerJoinMs = 5000;
const int kOutputIdleCloseMs = 2000;

// A set-up that failed, as its connection's row tells it.
QString nextTryText(const QString& error, int waitMs)
{
    return ThreadNntp::tr("%1 (next try in %2 s)").arg(error.trimmed()).arg((waitMs + 999) / 1000);
}
}  // namespace

ThreadNntp::ThreadNntp(QObject* parent) : QThread(parent)
{
    connection.setProbeWithFirstRequests(true);
    connect(&connection, &NntpConnection::signalBody, this, &ThreadNntp::slotNntpBody);
    connect(&connection, &NntpConnection::signalCapabilities, this, &ThreadNntp::slotCapabilities);
    connect(&connection, &NntpConnection::signalConnect, this, &ThreadNntp::slotConnect);
    connect(&connection, &NntpConnection::signalDate, this, &ThreadNntp::slotDate);
    connect(&connection, &NntpConnection::signalDisconnect, this, &ThreadNntp::slotDisconnect);
    connect(&connection, &NntpConnection::signalGetGroups, this, &ThreadNntp::slotGetGroups);
    connect(&connection, &NntpConnection::signalHelp, this, &ThreadNntp::slotHelp);
    connect(&connection, &NntpConnection::signalSelectGroup, this, &ThreadNntp::slotSelectGroup);
    connect(&connection, &NntpConnection::signalStat, this, &ThreadNntp::slotStat);
    connect(&connection, &NntpConnection::signalAverageSpeed, this, &ThreadNntp::slotAverageSpeed,
            Qt::DirectConnection);
}

ThreadNntp::~ThreadNntp()
{
    disconnect(&connection, nullptr, this, nullptr);
    if (computeSpeed) {
        computeSpeed->quit();
        if (computeSpeed->wait(QDeadlineTimer(kSamplerJoinMs)))
            delete computeSpeed;
        // else: left running rather than deleted under its own feet
        computeSpeed = nullptr;
    }
}

void ThreadNntp::setServer(NntpServer* source)
{
    if (!source)
        return;
    server.id = source->id;
    server.isActive = source->isActive;
    server.serverNbConnections = source->serverNbConnections;
    server.nickname = source->nickname;
    server.login = source->login;
    server.password = source->password;
    server.isSsl = source->isSsl;
    server.serverPort = source->serverPort;
    server.serverAddress = source->serverAddress;
    server.isSupportServer = source->isSupportServer;
    connection.setLogin(server.login);
    connection.setPassword(server.password);
    connection.setSsl(server.isSsl);
    connection.setPort(server.serverPort);
    connection.setHost(server.serverAddress);
    server.pinnedCertificate = source->pinnedCertificate;
    connection.setPinnedCertificate(server.pinnedCertificate);
}

void ThreadNntp::setTimeout(int ms)
{
    timeout = ms;
    connection.setTimeout(ms);
}

void ThreadNntp::setPaused(bool value)
{
    paused = value;
    {
        QMutexLocker locker(&waitMutex);
        wake.wakeAll();
    }
    // An idle thread sleeps on the manager's work.
    DownloadNzbManager::getInstance()->wakeConnections();
}

void ThreadNntp::requestStop()
{
    stopRequested = true;
    connection.stopRequested = true;
    {
        QMutexLocker locker(&waitMutex);
        wake.wakeAll();
    }
    DownloadNzbManager::getInstance()->wakeConnections();
}

void ThreadNntp::pauseFor(int ms)
{
    QDeadlineTimer deadline(ms);
    const bool wasPaused = paused;
    QMutexLocker locker(&waitMutex);
    while (!stopRequested && paused == wasPaused && !deadline.hasExpired())
        wake.wait(&waitMutex, deadline);
}

void ThreadNntp::reportIdleLater(quint32 seen)
{
    // The second idle report comes from the window's side half a second or
    // more after the drop, unless work came meanwhile (seen: the thread's moves
    // out of idle when it was last idle). The thread itself sleeps on: no
    // wake-up for it (costly on virtual machines), and work that comes
    // within that half second is taken at once.
    auto report = [this, seen] {
        if (!stopRequested && activityChanges.load() == seen)
            emit signalIdle(threadId);
    };
    // The reports of connections dropped together come in one pass, on the
    // first grid line at least the pause away, as the drop itself did.
    if (IdleConnectionDrops* drops = IdleConnectionDrops::instance()) {
        QElapsedTimer clock;
        clock.start();
        drops->laterAt(this, idleReportDue(clock.msecsSinceReference()), report);
        return;
    }
    QMetaObject::invokeMethod(
            this, [this, report] { QTimer::singleShot(kPausedPassMs, Qt::CoarseTimer, this, report); },
            Qt::QueuedConnection);
}

void ThreadNntp::droppedWhileIdle(quint32 seen)
{
    // Work may have woken the thread since its socket was shut: it then
    // let go of it quietly and reports what it does now.
    if (activityChanges.load() != seen)
        return;
    emit signalDisconnect(threadId);
    reportIdleLater(seen);
}

int ThreadNntp::poolTrims()
{
    return trims.load();
}

void ThreadNntp::setIdleDisconnectAfter(int ms)
{
    idleDisconnectMs = qMax(0, ms);
}

void ThreadNntp::waitWhilePaused()
{
    QMutexLocker locker(&waitMutex);
    while (!stopRequested && paused)
        wake.wait(&waitMutex);
}

void ThreadNntp::setConnectRetryWaits(int firstMs, int longestMs)
{
    connectRetryFirstMs = qMax(1, firstMs);
    connectRetryLongestMs = qMax(connectRetryFirstMs.load(), longestMs);
}

void ThreadNntp::setSpeedSampleInterval(int ms)
{
    speedSampleMs = qMax(1, ms);
}

int ThreadNntp::nextConnectWait(const QString& error)
{
    // A wrong password or a refused port stays so: ever longer waits spare
    // the server (and the user's account) a knock every few seconds.
    if (error == lastConnectError) {
        ++connectFailures;
    } else {
        lastConnectError = error;
        connectFailures = 1;
    }
    const int longest = connectRetryLongestMs.load();
    qint64 wait = connectRetryFirstMs.load();
    for (int i = 1; i < connectFailures && wait < longest; ++i)
        wait *= 2;
    return int(qMin<qint64>(wait, longest));
}

qint64 ThreadNntp::idleDisconnectDue(qint64 idleSinceMs)
{
    // Each connection's drop reaches the window as its own wake-up and
    // repaint; on a shared grid the ones a download left idle within the
    // same half second come as one burst.
    const qint64 due = idleSinceMs + idleDisconnectMs.load() + 1;
    return (due + kIdleDisconnectGridMs - 1) / kIdleDisconnectGridMs * kIdleDisconnectGridMs;
}

qint64 ThreadNntp::idleReportDue(qint64 droppedAtMs)
{
    const qint64 due = droppedAtMs + kPausedPassMs;
    return (due + kIdleDisconnectGridMs - 1) / kIdleDisconnectGridMs * kIdleDisconnectGridMs;
}

void ThreadNntp::run()
{
    computeSpeed = new ThreadComputeSpeed;
    computeSpeed->connection = &connection;
    computeSpeed->intervalMs = speedSampleMs;
    computeSpeed->start(QThread::InheritPriority);
    idleTimer.start();

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    // Counted among the connections that share the queue's last segments
    // only while connected: one still greeting (or waiting to connect
    // again) takes nothing, so it must not shrink the others' share.
    bool counted = false;
    const auto count = [&] {
        const bool up = !server.isSupportServer && connection.isConnected();
        if (up == counted)
            return;
        counted = up;
        if (up)
            manager->noteConnectionStarted();
        else
            manager->noteConnectionEnded();
    };
    while (!stopRequested) {
        count();
        // Requests in flight are answered before a pause takes effect.
        if (paused && pipeline.empty()) {
            emit signalPaused(threadId);
            moveActivity(activity, 2);
            ++activityChanges;
            if (connection.isConnected()) {
                connection.disconnectFromServer();
                pauseFor(kPausedPassMs);
                emit signalPaused(threadId);
            }
            // Nothing changes while paused: asleep until play or a stop,
            // instead of a pass (and a report to the window) every half second.
            waitWhilePaused();
            idleTimer.restart();
            if (stopRequested)
                paused = false;
            continue;
        }

        // Read before looking for work, so work that comes after the look
        // ends the idle wait below.
        const quint64 seen = manager->currentWork();

        // The server closed between two replies: what was asked is asked again.
        if (!pipeline.empty() && !connection.isConnected())
            returnPipeline();

        // A thread connects and logs in before it takes a segment: set-ups
        // run side by side (in waves on a server slow to greet), and no
        // segment waits on a connection that is not there yet (or never
        // comes).
        if (!connection.isConnected() && manager->hasSegmentFor(server.nickname, server.isSupportServer)) {
            const QString gateKey = PipelineSupport::key(server.serverAddress, connection.getPort());
            const bool gated = ConnectGate::enter(gateKey, stopRequested, 2 * connection.getTimeout());
            const bool connected = !stopRequested && connection.connectToServer();
            if (gated)
                ConnectGate::leave(gateKey,
                                   connected       ? ConnectGate::Up
                                   : stopRequested ? ConnectGate::Abandoned
                                                   : ConnectGate::Failed,
                                   connection.greetingWaitMs());
            if (!connected) {
                if (stopRequested)
                    continue;
                const QString error = connection.getLastError();
                const int waitMs = nextConnectWait(error);
                setUpFailing = true;
                // The failure is reported with the segment it kept from
                // being fetched, which goes back to the head of the queue.
                currentSegment = takeSegment(manager);
                if (currentSegment) {
                    if (activity != 1) {
                        emit signalWorking(threadId);
                        moveActivity(activity, 1);
                        ++activityChanges;
                    }
                    emit signalDownloadErrorFailedConnect(threadId, currentSegment,
                                                          nextTryText(error, waitMs), server.nickname);
                    currentSegment = nullptr;
                }
                pauseFor(waitMs);
                idleTimer.restart();
                continue;
            }
            // A server that lets the connection in and then refuses every
            // request keeps its growing waits until it serves one.
            if (!refused) {
                connectFailures = 0;
                lastConnectError.clear();
            }
            setUpFailing = false;
            // A fresh connection is not idle, even when its segment went to
            // another thread meanwhile.
            idleTimer.restart();
        }

        count();
        if (connection.isConnected() && !paused)
            fillPipeline(manager);
        currentSegment = nullptr;
        if (!pipeline.empty()) {
            currentSegment = pipeline.front();
            pipeline.pop_front();
        }
        if (!currentSegment) {
            if (activity != 0) {
                emit signalIdle(threadId);
                // Nothing to fetch: the article buffer (about 1 MB) goes
                // back to the system until work comes; a job's other stages
                // (repair, extraction) then run without twenty of them.
                [[maybe_unused]] const bool released = connection.releaseArticleBuffer();
                [[maybe_unused]] const bool noneWorking = moveActivity(activity, 0);
#ifdef __GLIBC__
                // Freed below the program's mmap threshold, it would stay
                // with its pool. One pass over every pool serves all the
                // threads: the last to stop fetching makes it, after its
                // own release. Twenty passes while the last articles come
                // in cost those threads a share of their processor time.
                if (released && noneWorking) {
                    malloc_trim(0);
                    ++trims;
                }
#endif
                // Outputs nobody writes into any more are closed; a file
                // whose parts did not all arrive stays open no longer.
                OutputFileWriter::closeIdle(kOutputIdleCloseMs);
            }
            const qint64 idleSince = idleTimer.msecsSinceReference();
            const qint64 due = idleDisconnectDue(idleSince);
            if (idleSince + idleTimer.elapsed() >= due && connection.isConnected()) {
                OutputFileWriter::closeIdle(kOutputIdleCloseMs);
                connection.disconnectFromServer();
                reportIdleLater(activityChanges.load());
            }
            // Asleep until work comes. The connection is dropped without
            // waking this thread when the main thread can do it; an output
            // still open (closed at the drop) keeps the drop here.
            IdleConnectionDrops* drops = IdleConnectionDrops::instance();
            const qintptr socket = connection.socketDescriptor();
            if (drops && socket >= 0 && OutputFileWriter::openFileCount() == 0) {
                drops->offer(this, socket, due,
                             [this, seen = activityChanges.load()] { droppedWhileIdle(seen); });
                manager->waitForWork(seen, -1, stopRequested, paused);
                // Shut meanwhile: what is left of it goes, the window was told.
                if (drops->withdraw(this))
                    connection.disconnectFromServer(false);
                continue;
            }
            // Otherwise the thread wakes in time to drop its connection once
            // it has been idle that long.
            const qint64 left = due - (idleSince + idleTimer.elapsed());
            manager->waitForWork(seen, connection.isConnected() ? int(qMax<qint64>(1, left)) : -1,
                                 stopRequested, paused);
            continue;
        }

        if (activity != 1) {
            emit signalWorking(threadId);
            moveActivity(activity, 1);
            ++activityChanges;
        }
        refused = false;
        fetch(currentSegment);
        if (!refused) {
            connectFailures = 0;
            lastConnectError.clear();
        }
        connection.noteArticleBuffer();
        currentSegment = nullptr;
        idleTimer.restart();
    }

    returnPipeline();
    if (connection.isConnected())
        connection.disconnectFromServer();
    moveActivity(activity, 3);
    count();
    OutputFileWriter::closeIdle(kOutputIdleCloseMs);
    emit signalEndOfThread(threadId);
}

void ThreadNntp::fillPipeline(DownloadNzbManager* manager)
{
    const int depth = connection.pipelineDepth();
    const int held = int(pipeline.size());
    // An unsent segment at the tail stops the line: replies come in order.
    if (held < depth && held == connection.requestsInFlight() && !stopRequested) {
        QList<NzbSegment*> taken;
        manager->takeSegments(server.nickname, server.isSupportServer, depth, held, &taken);
        // A pause that came while they were taken: the manager pauses before
        // it hands a failed segment back, so one seen here goes back unasked.
        if (!taken.isEmpty() && (paused || stopRequested)) {
            manager->returnSegments(taken, server.nickname);
            taken.clear();
        }
        for (int i = 0; i < taken.size(); ++i) {
            pipeline.push_back(taken.at(i));
            if (!connection.queueBody(taken.at(i)->getMessageId())) {
                // This one fails at its turn; those behind it were never asked.
                if (i + 1 < taken.size())
                    manager->returnSegments(taken.mid(i + 1), server.nickname);
                break;
            }
        }
    }
    connection.flushRequests();
}

void ThreadNntp::returnPipeline()
{
    if (pipeline.empty())
        return;
    const QList<NzbSegment*> segments(pipeline.begin(), pipeline.end());
    pipeline.clear();
    DownloadNzbManager::getInstance()->returnSegments(segments, server.nickname);
}

NzbSegment* ThreadNntp::takeSegment(DownloadNzbManager* manager)
{
    return server.isSupportServer ? manager->takeNextSecondarySegment(server.nickname)
                                  : manager->takeNextSegment(server.nickname);
}

void ThreadNntp::fetch(NzbSegment* segment)
{
    NzbFile* file = segment->getNzbFile();
    NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    const bool inMemory = file && nzb && nzb->decodeInMemory;
    if (!inMemory) {
        const QString folder = segment->getTempFolder();
        if (!folder.isEmpty() && !QDir(folder).exists())
            QDir().mkpath(folder);
    }
    const QString displayName = file ? SafeNames::subjectName(file->getSubject()) : QString();
    const int nbSegments = file ? file->getNbSegments() : -1;

    bool ok;
    if (inMemory) {
        ok = connection.bodyDecodeInMemory(segment, file->getSubject(), displayName, nbSegments);
    } else {
        QString messageId = segment->getMessageId();
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        // Held whole only for the decoder following the file just behind
        // it, which takes the bytes from memory instead of reading them
        // back; any other article goes to its file as it arrives.
        const bool hold = manager->wantsFreshArticle(segment, qint64(segment->getBytesValue()));
        // Whole-article buffers go round between the connections and the
        // decoders: one is taken for an article held whole, and one a
        // connection no longer needs goes back.
        QByteArray& buffer = connection.lastArticle();
        if (hold && buffer.capacity() < int(segment->getBytesValue())) {
            QByteArray spare = manager->takeSpareArticleBuffer();
            if (spare.capacity() > buffer.capacity())
                buffer.swap(spare);
        } else if (!hold && buffer.capacity() > NntpConnection::kStreamedCapacity) {
            manager->giveBackArticleBuffer(std::move(buffer));
            buffer = QByteArray();
        }
        ok = connection.bodyToTempFile(messageId, segment->getTempFilePath(), displayName,
                                       segment->getNumberValue(), nbSegments, segment->getBytesValue(), hold);
        if (ok && hold)
            manager->offerFreshArticle(segment, connection.lastArticle());
    }
    if (ok) {
        emit signalDownloadOK(segment, server.id);
        return;
    }

    delete segment->data;
    segment->data = nullptr;
    const QString lastError = connection.getLastError();
    const int reconnectWaitMs = int(AppConfiguration::getInstance()->getSocketTimeToReconnect()) * 1000;
    switch (connection.getState()) {
    case NntpConnection::StateStopped:
        emit signalDownloadErrorFailedConnect(threadId, segment, lastError);
        connection.disconnectFromServer();
        returnPipeline();
        break;
    case NntpConnection::StateLost:
        if (connection.failedOnProbe()) {
            // Refused before any article was asked for, as a set-up that
            // failed: nothing counts against the segment, and the server is
            // tried again after the same waits.
            giveBackRefused(segment, lastError);
            break;
        }
        emit signalDownloadErrorLostConnection(threadId, segment, lastError, server.nickname);
        connection.disconnectFromServer();
        returnPipeline();
        // A server found not to take several requests is asked again at once.
        if (!connection.failedOnPipelining())
            pauseFor(reconnectWaitMs);
        break;
    case NntpConnection::StateFileError:
        // The manager pauses every connection until there is room again.
        emit signalDownloadErrorFailedCreateFile(segment, lastError);
        if (!connection.isConnected()) {
            connection.disconnectFromServer();
            returnPipeline();
        }
        pauseFor(kSoftFailureWaitMs);
        break;
    default:
        if (lastError.size() > 2 &&
            (lastError.startsWith(QLatin1String("430")) || lastError.startsWith(QLatin1String("423")))) {
            // The server answered at once and the connection is sound: the
            // next article goes out without a wait.
            emit signalDownloadErrorMissingSegment(threadId, segment, QString(), server.nickname);
        } else if (lastError.startsWith(QLatin1String("480")) || lastError.startsWith(QLatin1String("502"))) {
            // The server wants a login, or will not serve this account: no
            // article is at fault, and none may run out of attempts on it.
            giveBackRefused(segment, lastError);
        } else {
            emit signalDownloadErrorException(segment, lastError);
            connection.disconnectFromServer();
            returnPipeline();
            pauseFor(reconnectWaitMs);
        }
        break;
    }
}

void ThreadNntp::giveBackRefused(NzbSegment* segment, const QString& error)
{
    connection.disconnectFromServer();
    const int waitMs = nextConnectWait(error);
    const QString text = nextTryText(error, waitMs);
    setUpFailing = true;
    refused = true;
    // Every request behind it was refused the same way; reported last
    // first, they go back in their order.
    for (auto it = pipeline.rbegin(); it != pipeline.rend(); ++it)
        emit signalDownloadErrorFailedConnect(threadId, *it, text, server.nickname);
    pipeline.clear();
    emit signalDownloadErrorFailedConnect(threadId, segment, text, server.nickname);
    pauseFor(waitMs);
}

void ThreadNntp::slotNntpBody(QString text)
{
    emit signalBody(text, threadId);
}
void ThreadNntp::slotConnect()
{
    emit signalConnect(threadId);
}
void ThreadNntp::slotDisconnect()
{
    emit signalDisconnect(threadId);
}
void ThreadNntp::slotGetGroups()
{
    emit signalGetGroups(threadId);
}
void ThreadNntp::slotSelectGroup(QString group)
{
    emit signalSelectGroup(group, threadId);
}
void ThreadNntp::slotStat(QString article)
{
    emit signalStat(article, threadId);
}
void ThreadNntp::slotHelp()
{
    emit signalHelp(threadId);
}
void ThreadNntp::slotCapabilities()
{
    emit signalCapabilities(threadId);
}
void ThreadNntp::slotDate()
{
    emit signalDate(threadId);
}
void ThreadNntp::slotAverageSpeed(quint64 speed)
{
    emit signalAverageSpeed(speed, threadId);
}
