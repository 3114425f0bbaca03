#include "rss/ThreadCommandRss.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutexLocker>

#include <chrono>

#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssResult.h"

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

ThreadCommandRss::ThreadCommandRss(QObject* parent) : QThread(parent)
{
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
}

ThreadCommandRss::~ThreadCommandRss()
{
    // A call kept waiting gives up when the stop's wait ends, so the thread
    // ends just after it: it is joined, never destroyed while it runs.
    stopAndWait(5000);
    wait();
    QList<RssResult*>* left = results.exchange(nullptr);
    if (left) {
        qDeleteAll(*left);
        delete left;
    }
}

void ThreadCommandRss::addCommand(const RssCommand& command)
{
    QMutexLocker locker(&mutex);
    commands.append(command);
    wake.wakeAll();
}

bool ThreadCommandRss::stopAndWait(int ms)
{
    {
        QMutexLocker locker(&mutex);
        stop = true;
        qint64 unset = 0;
        stopAt.compare_exchange_strong(unset, steadyMs() + qMax(0, ms));
        wake.wakeAll();
    }
    if (!isRunning())
        return true;
    return wait(QDeadlineTimer(ms));
}

QList<RssCommand> ThreadCommandRss::queuedCommands()
{
    QMutexLocker locker(&mutex);
    return commands;
}

QList<RssResult*>* ThreadCommandRss::takeResults(quint64* total, bool* several)
{
    // The two fields are read before the page is taken: once results is
    // null the thread goes on and may write them again.
    if (total)
        *total = totalCount.load();
    if (several)
        *several = severalFeeds.load();
    QList<RssResult*>* page = results.exchange(nullptr);
    QMutexLocker locker(&mutex);
    wake.wakeAll();
    return page;
}

bool ThreadCommandRss::pastStop() const
{
    const qint64 at = stopAt.load();
    return at != 0 && steadyMs() >= at;
}

bool ThreadCommandRss::takeNext(QList<RssCommand>* queue, RssCommand* command)
{
    if (queue->isEmpty())
        return false;
    // A page request that another page request follows is out of date: only
    // the last of a run is read. Marks are never dropped.
    while (queue->size() > 1 && RssCommand::isPage(queue->at(0).kind) &&
           RssCommand::isPage(queue->at(1).kind))
        queue->removeFirst();
    *command = queue->takeFirst();
    return true;
}

void ThreadCommandRss::run()
{
    while (!stop) {
        RssCommand command;
        {
            QMutexLocker locker(&mutex);
            if (commands.isEmpty()) {
                // Every change of the queue or of stop wakes the condition.
                if (!stop)
                    wake.wait(&mutex);
                continue;
            }
            takeNext(&commands, &command);
        }
        execute(command);
    }
    // The program is closing: the marks the user made are still written, or
    // the next start would show them undone. Pages are no longer wanted.
    QList<RssCommand> left;
    {
        QMutexLocker locker(&mutex);
        left.swap(commands);
    }
    for (const RssCommand& command : left) {
        if (command.kind == SetRead || command.kind == SetFavourite)
            execute(command);
    }
    DatabaseManager::releaseThreadConnection();
}

void ThreadCommandRss::execute(const RssCommand& command)
{
    totalCount = 0;
    DatabaseRss db;
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    if (command.kind < SetRead || command.kind > UnreadCount)
        return;
    if (command.kind == UnreadCount) {
        // Counted here, behind the marks queued before: counted beside them,
        // an item the user read could still be unread in the file.
        RssFeed feed;
        feed.id = command.rssId;
        QString error = db.openForEdit(false);
        if (error.isEmpty()) {
            db.setBusyWait([this] { return stop.load(); });
            if (!db.updateRssUnreadCount(&feed))
                error = db.refusal();
        }
        emit signalRssUnreadCounted(command.rssId, feed.unreadCount, error);
        return;
    }
    if (command.kind == SetRead || command.kind == SetFavourite) {
        if (command.resultIds.isEmpty())
            return;
        // The window shows a mark at once: one the file refused is told, so
        // the window can show what the file holds again.
        QString error = db.openForEdit(true);
        if (error.isEmpty()) {
            // Another program's lock is waited for, at close no longer than
            // the stop's wait: a thread still running then would outlive
            // the program's end.
            db.setBusyWait([this] { return pastStop(); });
            const bool written =
                    command.kind == SetRead
                            ? db.setRssResultsRead(command.resultIds, command.value)
                            : command.resultIds.size() != 1 ||
                                      db.setRssResultFavourite(command.resultIds.first(), command.value);
            if (!written)
                error = db.refusal();
        }
        if (!error.isEmpty())
            emit signalRssMarkRefused(command.kind, command.resultIds, command.value, error);
        return;
    }
    if (!QFile::exists(path) || !db.openDatabase(DatabaseRss::fileName()))
        return;
    // A page is no longer wanted once the program closes.
    db.setBusyWait([this] { return stop.load(); });
    const bool page = RssCommand::isPage(command.kind);
    auto* list = page ? new QList<RssResult*> : nullptr;
    quint64 total = 0;
    const quint64 first = quint64(qMax(0, command.firstRow));
    const quint64 rows = quint64(qMax(0, command.rowCount));
    switch (command.kind) {
    case FeedPage:
        if (command.onlyUnread)
            db.getUnreadRssResults(list, &total, quint32(command.rssId), first, rows, command.recentFirst);
        else
            db.getRssResults(list, &total, quint32(command.rssId), first, rows, command.recentFirst);
        break;
    case FolderPage:
        if (command.onlyUnread)
            db.getUnreadFolderRssResults(list, &total, quint32(command.folderId), first, rows,
                                         command.recentFirst);
        else
            db.getFolderRssResults(list, &total, quint32(command.folderId), first, rows, command.recentFirst);
        break;
    case Search:
        db.searchRssResults(list, &total, command.text, first, rows);
        break;
    case FavouritesPage:
        if (command.onlyUnread)
            db.getUnreadFavouriteRssResults(list, &total, first, rows, command.recentFirst);
        else
            db.getFavouriteRssResults(list, &total, first, rows, command.recentFirst);
        break;
    default:
        break;
    }
    if (!page)
        return;
    totalCount = total;
    severalFeeds = command.kind != FeedPage;
    results = list;
    emit signalRssResultsAvailable(command.text);
    QMutexLocker locker(&mutex);
    while (results.load() && !stop)
        wake.wait(&mutex);
}
