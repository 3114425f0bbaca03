#pragma once

#include <QObject>
#include <QVector>

class DownloadListTreeWidget;
class QAction;
class QGridLayout;
class QPushButton;
class QWidget;

// The download list's context menu (fifteen commands and a separator, all
// disabled until a selection enables them) and the column of eight file
// buttons beside the list. It makes and places them; what they do is
// connected by the window.
class DownloadListMenu : public QObject
{
    Q_OBJECT
public:
    // In menu order; the separator stands between DeleteFiles and VideoPreview.
    enum Command {
        RedownloadFiles,
        UnpauseFiles,
        PauseFiles,
        DeleteFiles,
        VideoPreview,
        PauseNzb,
        Uncompress,
        DoNotUncompress,
        ArchivePassword,
        ExtractNow,
        OpenFolder,
        ModifyDestination,
        ModifyTitle,
        DeleteNzb,
        KeepPar2,
        CommandCount
    };
    enum FileButton {
        MoveFilesTop,
        MoveFilesUp,
        MoveFilesDown,
        MoveFilesBottom,
        PauseFileButton,
        PlayFileButton,
        RedownloadFilesButton,
        DeleteFilesButton,
        FileButtonCount
    };

    // The actions go onto the list (its context menu); the buttons get
    // buttonParent (the downloads tab) as their parent.
    DownloadListMenu(DownloadListTreeWidget* list, QWidget* buttonParent, QObject* parent = nullptr);

    QAction* action(Command command) const { return actions.at(command); }
    QAction* separator() const { return separatorAction; }
    QPushButton* fileButton(FileButton button) const { return buttons.at(button); }
    QVector<QAction*> allActions() const { return actions; }
    QVector<QPushButton*> allFileButtons() const { return buttons; }

    // Takes the list out of where it stands in grid and puts it, with the
    // buttons in a column to its right, into cell 0, 0 of grid.
    void place(QGridLayout* grid);

    // The list's own style: white, rounded, the download picture at the
    // bottom right.
    static QString listStyleSheet();

private:
    DownloadListTreeWidget* downloadList = nullptr;
    QAction* separatorAction = nullptr;
    QVector<QAction*> actions;
    QVector<QPushButton*> buttons;
};
