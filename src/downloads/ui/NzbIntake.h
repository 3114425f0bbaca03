#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class DialogDownloadNzb;
class NzbHistoryWriter;
class NzbFiles;
class QWidget;

// The one door by which an NZB file enters the download list, whatever the
// road (open, drop, command line, second start, history, watched folder,
// search, browser): the engine reads and names it, the user chooses files
// and destination (or saves the file elsewhere) unless the road named a
// destination or NZBs are added at once, then the history copy, the rows,
// the queue record and the engine's queue.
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

    // At most this many files of one drop are taken.
    static const int kMaxDroppedFiles = 32;

    explicit NzbIntake(Hooks hooks);
    // The history copies still asked for are made first.
    ~NzbIntake();
    NzbIntake(const NzbIntake&) = delete;
    NzbIntake& operator=(const NzbIntake&) = delete;

    Outcome addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                       const QString& destination, bool silent);

    // The drop road: the local file of each of the first 32 URLs.
    void addDroppedUrls(const QList<QUrl>& urls);

    // The roads that hand over a file of the program's own (history, watched
    // folder): the file is deleted once intake has read it, and only when it
    // lies in the cache folder's "NZB" folder; a file that could not be read
    // is kept.
    Outcome addHandedOverFile(const QString& nzbPath, bool bringWindowToFront, const QString& destination,
                              bool silent);

    // The roads whose file was fetched for intake alone (a search's NZB, a
    // browser download), under the title given: the file goes whatever the
    // outcome, and only when it lies in the "NZB" folder or the private
    // temporary base. A queued one goes after its history copy and queue
    // record are written, so a kill in between never loses the NZB.
    Outcome addFetchedFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                           const QString& destination, bool silent);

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
    // Deletes a taken file: at once, or once a queued NZB's writes are done.
    void removeTaken(const QString& nzbPath, Outcome outcome);
    void queue(NzbFiles* nzb, const QString& nzbPath, const QString& chosenFolder, bool historyBoxAllowed,
               bool successBoxAllowed);

    Hooks hooks;
    QString lastDestination;
    // The queue record the last NZB queued was given ("" when none).
    QString queuedRecord;
    bool closing = false;
    std::unique_ptr<NzbHistoryWriter> history;
};
