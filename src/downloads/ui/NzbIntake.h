#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class DialogDownloadNzb;
class NzbHistoryWriter;
class NzbFiles;
class NzbReadQueue;
class QWidget;

// The one door by which an NZB file enters the download list, whatever the
// road (open, drop, command line, second start, history, watched folder,
// search, browser): the file is read on a thread of its own (a large NZB
// never freezes the window), then, in the order the NZBs came, the engine
// names it, the user chooses files and destination (or saves the file
// elsewhere) unless the road named a destination or NZBs are added at once,
// then the history copy, the rows, the queue record and the engine's queue.
class NzbIntake
{
public:
    enum class Outcome {
        Rejected,    // not read, or no file in it: nothing added
        Queued,      // in the list and the engine's queue
        Cancelled,   // the dialog was cancelled
        SavedToDisk  // the dialog's save mode: copied, not queued
    };

    // What intake asks of the window.
    struct Hooks
    {
        QWidget* window = nullptr;  // parent of the dialog and the boxes
        std::function<void()> bringToFront;
        std::function<void(NzbFiles*)> addRows;
        std::function<void()> updateDestinationMenus;
        std::function<void()> showDownloadsPage;
        // Runs the modal dialog; null: exec. Tests answer it here.
        std::function<int(DialogDownloadNzb&)> runDialog;
    };

    // Told once the NZB has gone through intake (after its dialog, boxes
    // and queueing), on the GUI thread.
    using Finished = std::function<void(Outcome)>;

    // At most this many files of one drop are taken.
    static const int kMaxDroppedFiles = 32;

    explicit NzbIntake(Hooks hooks);
    // The history copies still asked for are made first. NZBs still being
    // read, or whose record is being made, are dropped: their files stay
    // where they are.
    ~NzbIntake();
    NzbIntake(const NzbIntake&) = delete;
    NzbIntake& operator=(const NzbIntake&) = delete;

    void addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                    const QString& destination, bool silent, const Finished& finished = {});

    // The drop road: the local file of each of the first 32 URLs.
    void addDroppedUrls(const QList<QUrl>& urls);

    // The roads that hand over a file of the program's own (history, watched
    // folder): the file is deleted once intake has read it, and only when it
    // lies in the cache folder's "NZB" folder; a file that could not be read
    // is kept.
    void addHandedOverFile(const QString& nzbPath, bool bringWindowToFront, const QString& destination,
                           bool silent, const Finished& finished = {});

    // The roads whose file was fetched for intake alone (a search's NZB, a
    // browser download), under the title given: the file goes whatever the
    // outcome, and only when it lies in the "NZB" folder or the private
    // temporary base. A queued one goes after its history copy and queue
    // record are written, so a kill in between never loses the NZB.
    void addFetchedFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                        const QString& destination, bool silent, const Finished& finished = {});

    // At close, before the queue is saved: the NZBs handed in that need no
    // dialog (silent, with a destination or added at once) are read and
    // queued, as when intake read them on the window's thread; the others
    // are dropped and their files stay. Waits at most boundMs.
    void finishQuietOnesBeforeClose(int boundMs);

    // NZBs handed in that have not gone through intake yet.
    int pendingCount() const { return int(pending.size()) + (queueingItem ? 1 : 0); }

    QString lastChosenDestination() const { return lastDestination; }

    // The folder whose files intake may delete after reading them.
    static QString handOverFolder();

    // A retitled NZB's history entry takes the new title, after the copies
    // asked for before it.
    void renameHistory(const QString& oldTitle, const QString& newTitle);
    // Waits for the history copies asked for so far and reports them: for
    // tests only, the window never waits on them.
    void finishHistoryCopies();

private:
    // Which files intake deletes once it has taken them.
    enum class Road { Given, HandedOver, Fetched };
    struct Pending
    {
        QString path;
        QString title;
        QString destination;
        bool silent = false;
        Road road = Road::Given;
        Finished finished;
        bool read = false;
        NzbFiles* nzb = nullptr;  // read, not yet named; null when it could not be
        QString error;
        QString detail;
        NzbFiles* queueing = nullptr;  // taken in, its record being made
        bool historyBoxAllowed = false;
        bool successBoxAllowed = false;
    };

    void enqueue(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                 const QString& destination, bool silent, Road road, const Finished& finished);
    // Takes the NZBs read, in the order they came; one at a time, even when
    // a dialog or a box lets the event loop run.
    void takeReady();
    // Neither a dialog nor a box: taken even while the window closes.
    static bool needsNoDialog(const Pending& item);
    Outcome take(Pending& item);
    // What the road does with its file once the NZB went through, then the
    // caller told.
    void settle(Pending& item, Outcome outcome);
    // Queueing in three steps: the NZB's last settings, its record made off
    // the GUI thread, then the history copy, rows, record and engine.
    void prepareQueue(Pending& item, NzbFiles* nzb, const QString& chosenFolder, bool historyBoxAllowed,
                      bool successBoxAllowed);
    void startQueue(std::unique_ptr<Pending> item);
    void queue(NzbFiles* nzb, const QString& nzbPath, bool historyBoxAllowed, bool successBoxAllowed,
               const QByteArray& record, int recordId);
    // Deletes a taken file: at once, or once a queued NZB's writes are done.
    void removeTaken(const QString& nzbPath, Outcome outcome);

    Hooks hooks;
    QString lastDestination;
    // The record writer's name of the last NZB queued (0 when none).
    quint64 queuedOwner = 0;
    bool closing = false;
    bool taking = false;
    bool closeDrain = false;  // only the NZBs that need no dialog are taken
    std::deque<std::unique_ptr<Pending>> pending;
    std::unique_ptr<Pending> queueingItem;  // its record being made
    std::unique_ptr<NzbHistoryWriter> history;
    std::unique_ptr<NzbReadQueue> reader;
};
