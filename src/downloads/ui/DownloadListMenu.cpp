/*
 * Builds the commands and file buttons of the download list from two constant tables and sets the
 * list and its buttons out in a grid. The constructor fills one vector from each table in table
 * order, so an enum value is also the index under which the header's accessors and place() find an
 * entry. Everything starts disabled, and nothing here enables or connects it. place() only
 * arranges widgets that already exist, so it can be called once the grid is known.
 */
#include "downloads/ui/DownloadListMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "downloads/ui/DownloadListTreeWidget.h"

namespace {

// QT_TRANSLATE_NOOP only marks a string and leaves it as it is, so a table row holds plain source
// text and needs no running application.
struct ActionEntry
{
    // Rows carry no command number: moving a row without moving its enum value would put this text
    // on another command.
    const char* text;
    const char* icon;  // "" for none
};

// In menu order, as the enum lists them.
const ActionEntry kActions[DownloadListMenu::CommandCount] = {
        {QT_TRANSLATE_NOOP("MainWindow", "Redownload file(s)"), ":/images/download_again.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Unpause selected files"), ":/images/Play.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Pause selected files"), ":/images/download_pause.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Delete selected files"),
         ":/images/Crystal_Clear_action_button_cancel.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Video Preview"), ":/images/streaming.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Pause / Unpause NZB"), ":/images/PlayPause.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Uncompress"), ":/images/winrar.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Do not uncompress"), ":/images/notwinrar.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Password of the archive"), ":/images/winrarpassword.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Extract successful download"), ":/images/ManualRepairExtract.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Open download / destination folder"),
         ":/images/folder_destination.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Modify Destination directory"), ":/images/Destinations.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Modify NZB title"), ":/images/modify.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Delete selected NZB"),
         ":/images/Crystal_Clear_action_button_cancel.png"},
        {QT_TRANSLATE_NOOP("MainWindow", "Keep PAR2 file(s)"), ""},
};

// One row for each FileButton value, in the same order, since the row's position becomes the
// button's index.
struct ButtonEntry
{
    // Becomes the object name, by which style sheets and findChild() can address the button.
    const char* name;
    const char* icon;
    const char* toolTip;
};

const ButtonEntry kButtons[DownloadListMenu::FileButtonCount] = {
        {"pushButtonMoveNzbFilesToTop", ":/images/Move_Top.png",
         QT_TRANSLATE_NOOP("MainWindow", "Move file(s) to top")},
        {"pushButtonMoveUpFiles", ":/images/Move_Up.png", QT_TRANSLATE_NOOP("MainWindow", "Move file(s) up")},
        {"pushButtonMoveDownFiles", ":/images/Move_Down.png",
         QT_TRANSLATE_NOOP("MainWindow", "Move file(s) down")},
        {"pushButtonMoveNzbFilesToBottom", ":/images/Move_Bottom.png",
         QT_TRANSLATE_NOOP("MainWindow", "Move file(s) to bottom")},
        {"pushButtonPauseFile", ":/images/Pause_File.png",
         QT_TRANSLATE_NOOP("MainWindow", "Pause selected files")},
        {"pushButtonPlayFile", ":/images/Play_File.png",
         QT_TRANSLATE_NOOP("MainWindow", "Unpause selected files")},
        {"pushButtonRedownloadFiles", ":/images/download_again.png",
         QT_TRANSLATE_NOOP("MainWindow", "Redownload selected files")},
        {"pushButtonDeleteFiles", ":/images/Crystal_Clear_action_button_cancel.png",
         QT_TRANSLATE_NOOP("MainWindow", "Delete selected file(s)")},
};

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

DownloadListMenu::DownloadListMenu(DownloadListTreeWidget* list, QWidget* buttonParent, QObject* parent)
    : QObject(parent), downloadList(list)
{
    list->setStyleSheet(listStyleSheet());
    list->setContextMenuPolicy(Qt::ActionsContextMenu);

    // The list is the parent of the separator and of the actions, so they are deleted with the
    // list and not with this object.
    separatorAction = new QAction(list);
    separatorAction->setSeparator(true);
    actions.reserve(CommandCount);
    for (const ActionEntry& entry : kActions) {
        auto* action = new QAction(list);
        // The first character is read without a null test, so a row without a picture needs "" and
        // not a null pointer.
        if (*entry.icon)
            action->setIcon(QIcon(QLatin1String(entry.icon)));
        action->setText(tr(entry.text));
        action->setEnabled(false);
        actions.append(action);
    }
    // With ActionsContextMenu the menu shows the list's actions in the order they were added. The
    // separator follows index 3 and becomes the fifth entry, but it stays out of the actions
    // vector, so VideoPreview is still at index 4.
    for (int i = 0; i < CommandCount; ++i) {
        list->addAction(actions.at(i));
        if (i == DeleteFiles)
            list->addAction(separatorAction);
    }

    buttons.reserve(FileButtonCount);
    for (const ButtonEntry& entry : kButtons) {
        auto* button = new QPushButton(buttonParent);
        button->setObjectName(QLatin1String(entry.name));
        button->setEnabled(false);
        // Equal minimum and maximum sizes fix the button at 30 by 23, whatever the layout has to
        // spare.
        button->setMinimumSize(30, 23);
        button->setMaximumSize(30, 23);
        button->setIcon(QIcon(QLatin1String(entry.icon)));
        button->setIconSize(QSize(20, 17));
        button->setText(QString());
        button->setToolTip(tr(entry.toolTip));
        buttons.append(button);
    }
}

QString DownloadListMenu::listStyleSheet()
{
    // The selector holds for a tree widget whose object name is treeWidgetDownloadList; under
    // another name the list would get none of this style.
    return QStringLiteral(
            "QTreeWidget#treeWidgetDownloadList { border: 0px solid gray; border-radius: 10px;"
            "background-attachment: fixed; background-clip: border; background-origin: content; "
            "background-color:#FFFFFF; background-image: url(:/images/Download_256x256.png); "
            "background-repeat: no-repeat; background-position: bottom right; }");
}

void DownloadListMenu::place(QGridLayout* grid)
{
    if (!grid)
        return;
    // Only the layout entry goes. The list itself lives on and is added to the new row below.
    grid->removeWidget(downloadList);

    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout_TreeContainer"));
    row->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout_ButtonsTreeContainer"));
    column->setSpacing(1);

    // The grid takes ownership of the row here, as the row does of the column below, so neither
    // layout is deleted by hand.
    grid->addLayout(row, 0, 0, 1, 1);
    row->addWidget(downloadList, 0);
    row->addItem(new QSpacerItem(5, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    row->addLayout(column, 0);

    // Relies on the enum's order: indexes 0 to 3 are the moves, and 4 to 7, after the gap, act on
    // the files' state.
    for (int i = MoveFilesTop; i <= MoveFilesBottom; ++i)
        column->addWidget(buttons.at(i));
    column->addItem(new QSpacerItem(5, 5, QSizePolicy::Fixed, QSizePolicy::Fixed));
    for (int i = PauseFileButton; i <= DeleteFilesButton; ++i)
        column->addWidget(buttons.at(i));
    // Takes up the spare height, so the buttons stay together at the top.
    column->addItem(new QSpacerItem(5, 0, QSizePolicy::Fixed, QSizePolicy::Expanding));
}
