#pragma once

#include <QList>
#include <QObject>

#include <functional>

class DownloadNzbManager;
class NzbConfiguration;
class NzbFiles;
class QAction;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The download list's commands on the order of the queued work and on the
// state of single NZBs and files: NZB and file moves, pause and resume,
// the uncompress and keep-PAR2 choices, the archive password, and pausing,
// resuming and downloading files again. They act on the list's selection.
class DownloadListOrderCommands : public QObject
{
    Q_OBJECT
public:
    // dialogParent: the window the password dialog opens over.
    DownloadListOrderCommands(QTreeWidget* list, DownloadNzbManager* manager, NzbConfiguration* store,
                              QWidget* dialogParent, QObject* parent = nullptr);

    // The context action whose text follows the keep-PAR2 flag.
    void setKeepPar2Action(QAction* action) { keepPar2Action = action; }
    // Runs after a change the list made behind the user's back (the
    // selection handler).
    void setSelectionRefresh(std::function<void()> refresh) { selectionRefresh = std::move(refresh); }
    // A pause after a reorder before the records are written (ms); none by
    // default: the GUI thread does not sleep.
    void setReorderPauseMs(int ms) { reorderPauseMs = ms; }

signals:
    // Each connected to the manager with a direct connection.
    void signalReorderNzbList(QList<QTreeWidgetItem*> rows);
    void signalPauseUnpauseFiles();

public slots:
    void slotMoveUpNzb();
    void slotMoveDownNzb();
    void slotMoveTopNzb();
    void slotMoveBottomNzb();
    void slotDownloadListItemMoved();
    void slotMoveUpFiles();
    void slotMoveDownFiles();
    void slotMoveTopFiles();
    void slotMoveBottomFiles();
    void slotDownloadListNzbPause();
    void slotUnrarToDoOnNzb();
    void slotUnrarNotToDoOnNzb();
    void slotKeepPar2Files();
    void slotUnrarPassword();
    void slotPauseSelectedFiles();
    void slotUnpauseSelectedFiles();
    void slotRedownloadSelectedFiles();

private:
    enum class Move { Up, Down, Top, Bottom };
    void moveNzbs(Move move);
    void moveFiles(Move move);
    // The selected NZB rows' NZBs in the selection's order, cleaned ones
    // left out.
    QList<NzbFiles*> selectedUncleanedNzbs() const;
    // The NZB of the single selected NZB row, when it is not cleaned.
    NzbFiles* singleUncleanedNzb() const;
    void setUncompress(bool uncompress);
    enum class FileState { Pause, Resume, Redownload };
    void changeFiles(FileState state);
    void refresh();

    QTreeWidget* list = nullptr;
    DownloadNzbManager* manager = nullptr;
    NzbConfiguration* store = nullptr;
    QWidget* dialogParent = nullptr;
    QAction* keepPar2Action = nullptr;
    std::function<void()> selectionRefresh;
    int reorderPauseMs = 0;
};
