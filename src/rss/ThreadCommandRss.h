#pragma once

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "rss/RssCommand.h"

class RssResult;

// Runs the RSS page's database work off the GUI thread, one command at a
// time in queue order. Of page requests waiting one after the other only the
// last is read; read and favourite marks always run.
//
// A page is handed over without a lock: the thread fills results,
// totalCount and severalFeeds, emits signalRssResultsAvailable and waits
// until the window has taken the page (takeResults) or stop is set. Idle,
// the thread sleeps until a command, a taken page or a stop wakes it.
class ThreadCommandRss : public QThread
{
    Q_OBJECT
public:
    explicit ThreadCommandRss(QObject* parent = nullptr);
    ~ThreadCommandRss() override;

    void addCommand(const RssCommand& command);
    // Ends the loop and joins the thread (bounded); true when it ended. A
    // call kept waiting by another program's lock on the file gives up once
    // the first stop's wait is over, so the thread always ends.
    bool stopAndWait(int ms);

    // GUI thread, in the slot the signal reaches: the page, its total and
    // whether it holds items of several feeds. The thread is then released.
    // Null when there is no page waiting.
    QList<RssResult*>* takeResults(quint64* total, bool* several);

    // Commands waiting (tests).
    QList<RssCommand> queuedCommands();
    // Picks and removes the command to run next from a queue (the rule of the
    // loop; tests call it on their own lists).
    static bool takeNext(QList<RssCommand>* queue, RssCommand* command);

    std::atomic<bool> stop{false};
    std::atomic<bool> severalFeeds{true};
    std::atomic<QList<RssResult*>*> results{nullptr};
    std::atomic<quint64> totalCount{0};

signals:
    void signalRssResultsAvailable(QString text);
    // A read or favourite mark (kind, items, value) the file did not take,
    // and why.
    void signalRssMarkRefused(int kind, QList<quint64> resultIds, bool value, QString error);
    // The answer to an UnreadCount command: the feed's unread items, or why
    // the file could not tell.
    void signalRssUnreadCounted(int rssId, quint64 count, QString error);

protected:
    void run() override;

private:
    void execute(const RssCommand& command);
    // Whether a call kept waiting by another program's lock gives up now.
    bool pastStop() const;

    QMutex mutex;
    QWaitCondition wake;
    QList<RssCommand> commands;
    // When the first stop's wait ends (steady clock, ms); 0 until a stop.
    std::atomic<qint64> stopAt{0};
};
