#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class DownloadListBatch;
class DownloadListRowRemoval;
class DownloadNzbManager;
class NzbConfiguration;
class NzbFile;
class NzbFiles;
class NzbSegment;
class QAbstractButton;
class QAction;
class QModelIndex;
class QTreeWidget;
class QTreeWidgetItem;

// The engine's article and file events in the download list: progress,
// state icons, "Messages" texts, warning marks and their log lines; and the
// clearing of finished NZBs, the other end of the NZB's life.
class DownloadListEvents : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Hands rows to the manager's deleteNzbList (the window's signal,
        // direct-connected): the NZBs are dropped when it returns.
        std::function<void(const QList<QTreeWidgetItem*>&)> deleteNzbRows;
        // The selection handler, run after the list changed underneath.
        std::function<void()> selectionChanged;
        // Frees finished NZBs once their rows are gone (the manager's
        // releaseNzbs); one still referred to is kept.
        std::function<void(const QList<NzbFiles*>&)> releaseNzbs;
    };

    DownloadListEvents(QTreeWidget* list, DownloadNzbManager* manager, NzbConfiguration* queue, Hooks hooks,
                       QObject* parent = nullptr);
    // Releases what is still waiting to be released.
    ~DownloadListEvents() override;

    // The preview command that a decoded file of a video NZB refreshes.
    void setPreviewCommand(QAbstractButton* button, QAction* action);

    // Articles arrive by the thousand a second and each would lay out its
    // rows again: a fetched article's rows are brought up to date once per
    // interval (0: at once). A failure, a decoded file or the end of an NZB
    // brings them up to date first.
    void setArticleRefreshInterval(int ms);
    void flushArticleUpdates();

    void fileDecodedProgress(NzbFile* file, quint32 done, quint32 total);
    void segmentDownloadOK(NzbSegment* segment);
    void fileWarning(NzbFile* file, const QString& warning);
    void segmentDownloadException(NzbSegment* segment, const QString& message, bool willRetry);
    void segmentIsMissing(NzbSegment* segment);
    void segmentFailedToCreateFile(NzbSegment* segment, const QString& message);
    void fileResumed(NzbFile* file);
    void filesDeleted(const QList<NzbFile*>& files);
    void fileDecoded(NzbFile* file);
    // The "clear finished" button. The finished NZBs leave the engine at
    // once and are released over the next turns of the event loop.
    void deleteNzbFinished();
    // NZBs released per turn of the event loop after a clear.
    void setReleaseSlice(int nzbs);
    // Takes rows out of the list and frees them over the next turns of the
    // event loop.
    DownloadListRowRemoval* rowRemover() const { return rowRemoval; }

private:
    enum FailureKind { Exception, Missing, CreateFile };
    void segmentFailure(NzbSegment* segment, FailureKind kind, const QString& message);
    void refreshPreviewCommand(NzbFiles* nzb);
    void showFetchedArticles(NzbFile* file, DownloadListBatch* batch = nullptr);
    // The NZB row's part of it alone, for a file row nobody can see.
    void showFetchedNzbFigures(NzbFile* file, DownloadListBatch* batch);
    void flushArticleUpdate(NzbFile* file);
    void forgetRemovedRows(const QModelIndex& parent, int first, int last);
    void showHiddenArticles(QTreeWidgetItem* nzbRow);

    QTreeWidget* list;
    DownloadNzbManager* manager;
    NzbConfiguration* queue;
    Hooks hooks;
    QPointer<QAbstractButton> previewButton;
    QPointer<QAction> previewAction;
    // Rows with fetched articles not shown yet, and their files. A row that
    // leaves the list is forgotten at once: its file may be gone with it.
    QHash<QTreeWidgetItem*, NzbFile*> pendingArticles;
    // File rows under closed NZB rows whose fetched articles wait until
    // their NZB row opens (or they leave the list): thousands of NZBs
    // downloading at once would otherwise have rows nobody sees set again
    // and again.
    QHash<QTreeWidgetItem*, NzbFile*> hiddenArticles;
    // NZB rows the user opened, followed through the list's signals: asking
    // the tree costs a search among all its rows for each row. Compared,
    // never followed: a row taken out may stay here, and then it is only
    // set as an open one would be.
    QSet<const QTreeWidgetItem*> openRows;
    QTimer articleTimer;
    DownloadListRowRemoval* rowRemoval = nullptr;
    // Cleared NZBs still to be released, and how many go per turn.
    QList<NzbFiles*> toRelease;
    QTimer releaseTimer;
    int releaseSlice = 250;
    void releaseSome();
};
