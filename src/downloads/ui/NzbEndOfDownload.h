#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

#include "downloads/NzbEndMail.h"

class NzbConfiguration;
class NzbFiles;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class ThreadClean;
class ThreadRelocate;

// The end of an NZB: a clean-up worker per finished NZB, then, polled once a
// second, one ended clean-up finished per tick: queue record deleted, row
// and post-processing row updated, log, tray message, sound and e-mail.
class NzbEndOfDownload : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // A clean-up worker for the NZB, parented, not started.
        std::function<ThreadClean*(NzbFiles* nzb, QObject* parent)> createCleanWorker;
        // The worker that moves an NZB's placed files to a new destination,
        // parented, not started; null: a plain one.
        std::function<ThreadRelocate*(QObject* parent)> createMoveWorker;
        std::function<void(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                           int ms)>
                trayMessage;
        std::function<void(const QString& path, bool looped)> playSound;
        NzbEndMailSender sendMail;
        // The folder a click on the tray message opens.
        std::function<void(const QString& folder)> setTrayFolder;
        std::function<void()> selectionChanged;
        // A finished NZB whose row is gone leaves the engine (the manager's
        // releaseNzb); false while something still refers to it.
        std::function<bool(NzbFiles* nzb)> releaseNzb;
        // A clean-up found a folder full: everything that writes pauses, the
        // text is shown once, and Play runs the clean-up again.
        std::function<void(NzbFiles* nzb, const QString& folder, const QString& text)> stopForSpace;
    };

    // The workers go into cleanThreads (the window's list, which its close
    // looks at) with workerParent as their parent.
    NzbEndOfDownload(QTreeWidget* list, QTableWidget* serverThreads, QList<ThreadClean*>& cleanThreads,
                     NzbConfiguration* queue, QObject* workerParent, Hooks hooks, QObject* parent = nullptr);

    // signalNzbFinished: the clean-up starts.
    void nzbFinished(NzbFiles* nzb);
    // The one-second poll: finishes the first ended clean-up not yet handled
    // and deletes its worker.
    void finishedAndCleaned();
    // Play: the clean-ups that could not place every file run again (room
    // may be back), for the NZBs still queued.
    void retryUnplaced();

    // A new destination for nzb (change sets its folders): when its
    // post-processing may have placed files in the current one, the files
    // it placed move there once its clean-up has ended, and its folder
    // changes only when they all did; true then. False when the change can
    // be made at once.
    bool changeDestination(NzbFiles* nzb, const std::function<void(NzbFiles*)>& change);

    // Shows the end of nzb on its row (title colour, icon and message by its
    // outcome) and gives the message.
    static QString showOutcome(QTreeWidgetItem* row, const NzbFiles* nzb);

    // The NZBs that ended well and left the list and the engine on their
    // own: the end-of-downloads watch no longer sees them, yet they ended.
    int takenOutCount() const { return takenOut; }

private:
    // The end of an NZB whose clean-up could not place every file.
    void unplaced(const ThreadClean* ended, NzbFiles* nzb, QTreeWidgetItem* row);
    void sendMail(const QString& title, const QString& folder, bool success);
    // The end of an NZB whose files are all placed.
    void placedAll(NzbFiles* nzb, QTreeWidgetItem* row);
    // Starts moving nzb's files to the destination asked for meanwhile;
    // false when none was.
    bool startMove(NzbFiles* nzb, const QStringList& extracted);
    void moveEnded(const ThreadRelocate* move, NzbFiles* nzb, QTreeWidgetItem* row);

    // What the clean-ups of an NZB placed so far, and the destination its
    // files go to once the last one ended (wanted).
    struct Placement
    {
        QPointer<NzbFiles> nzb;
        QStringList placed;
        bool wanted = false;
        QString base;
        QString folder;
        // A move a stopped run left half-done, finished before any other.
        QString unfinishedBase;
        QString unfinishedFolder;
        // Where a move under way takes the files (empty when none is).
        QString movingFolder;
    };
    // The live entry of nzb, or null (one of a freed NZB goes).
    Placement* placementOf(NzbFiles* nzb);

    QTreeWidget* list;
    QTableWidget* serverThreads;
    QList<ThreadClean*>& cleanThreads;
    NzbConfiguration* queue;
    QObject* workerParent;
    Hooks hooks;
    int takenOut = 0;
    // Still queued, waiting for a clean-up that can place every file.
    // Guarded: one deleted meanwhile is freed, and another NZB may take its
    // address.
    QList<QPointer<NzbFiles>> unplacedNzbs;
    QHash<NzbFiles*, Placement> placements;
};
