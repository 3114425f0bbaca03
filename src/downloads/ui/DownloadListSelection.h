#pragma once

#include <QList>

class DownloadListMenu;
class NzbFiles;
class QPushButton;
class QTreeWidgetItem;

// What the current selection of the download list allows: the context
// commands, the file buttons and the form's NZB buttons are enabled from
// scratch on every change of the selection.
class DownloadListSelection
{
public:
    // The form's NZB buttons the selection enables (any may be null).
    struct NzbButtons
    {
        QPushButton* moveUp = nullptr;
        QPushButton* moveDown = nullptr;
        QPushButton* moveTop = nullptr;
        QPushButton* moveBottom = nullptr;
        QPushButton* deleteNzb = nullptr;
        QPushButton* openFolder = nullptr;
        QPushButton* streaming = nullptr;
    };

    // The selected NZB rows (top-level) and file rows (children), each in
    // the order of the selection.
    static QList<QTreeWidgetItem*> nzbRows(const QList<QTreeWidgetItem*>& selected);
    static QList<QTreeWidgetItem*> fileRows(const QList<QTreeWidgetItem*>& selected);

    // selected: the list's selected rows; nzbs: the manager's NZBs in queue
    // order; autoVideoPreview: the setting of that name.
    static void apply(const QList<QTreeWidgetItem*>& selected, const QList<NzbFiles*>& nzbs,
                      DownloadListMenu* menu, const NzbButtons& buttons, bool autoVideoPreview);
};
