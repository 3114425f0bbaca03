#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DownloadNzbManager;
class NzbConfiguration;
class NzbFiles;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// The download list's commands that take NZBs and files out of the queue,
// give an NZB a new title or destination folder, and open its folder. They
// act on the list's selection.
class DownloadListCommands : public QObject
{
    Q_OBJECT
public:
    // dialogParent: the window the boxes and choosers open over.
    DownloadListCommands(QTreeWidget* list, DownloadNzbManager* manager, NzbConfiguration* store,
                         QWidget* dialogParent, QObject* parent = nullptr);

    void setSelectionRefresh(std::function<void()> refresh) { selectionRefresh = std::move(refresh); }
    // Shows a local folder in the desktop's file manager.
    void setFolderOpener(std::function<void(const QString&)> opener) { openFolder = std::move(opener); }
    // Renames an NZB's history entry (old title, new title).
    void setHistoryRenamer(std::function<void(const QString&, const QString&)> renamer)
    {
        renameHistory = std::move(renamer);
    }

    // A new destination for an NZB whose post-processing may have placed
    // files in its current one: change gives it the new folders; true when
    // the mover took the change over (its files follow it there), false
    // when it applies at once.
    using DestinationChange = std::function<void(NzbFiles*)>;
    void setDestinationMover(std::function<bool(NzbFiles*, const DestinationChange&)> mover)
    {
        moveDestination = std::move(mover);
    }

    // A title as the user typed it, made usable: the characters a file name
    // cannot hold removed, trimmed, cut to 50 characters, trimmed again.
    static QString cleanTitle(const QString& typed);

signals:
    // Each connected to the manager with a direct connection.
    void signalDeleteNzbList(QList<QTreeWidgetItem*> rows);
    void signalDeleteFileList(QList<QTreeWidgetItem*> rows);

public slots:
    void slotDownloadListNzbItemDelete();
    void slotDownloadListFilesItemDelete();
    void slotDownloadListSupprEvent();
    void slotModifyNzbTitle();
    void slotDownloadListRenameEvent();
    void slotModifyDestinationDirectory();
    void slotOpenDownloadDestinationFolder();

private:
    // The NZBs of the selected NZB rows, in queue order, that meet the test.
    QList<NzbFiles*> selectedNzbs(const std::function<bool(const NzbFiles*)>& test) const;
    // Of the rows asked about, those still selected once the user has
    // answered: the window's events go on meanwhile, and a row can leave.
    QList<QTreeWidgetItem*> stillSelected(const QList<QTreeWidgetItem*>& asked) const;
    // The same for NZBs: those still selected and not cleaned.
    QList<NzbFiles*> stillChosen(const QList<NzbFiles*>& asked) const;
    void refresh();
    void changeDestination(NzbFiles* nzb, const DestinationChange& change);

    QTreeWidget* list = nullptr;
    DownloadNzbManager* manager = nullptr;
    NzbConfiguration* store = nullptr;
    QWidget* dialogParent = nullptr;
    std::function<void()> selectionRefresh;
    std::function<void(const QString&)> openFolder;
    std::function<void(const QString&, const QString&)> renameHistory;
    std::function<bool(NzbFiles*, const DestinationChange&)> moveDestination;
};
