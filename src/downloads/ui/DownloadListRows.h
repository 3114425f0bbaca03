#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class DownloadNzbManager;
class NzbFile;
class NzbFiles;
class QColor;
class QIcon;
class QTreeWidget;
class QTreeWidgetItem;

// The download list's rows and the engine objects behind them. This class
// alone sets and reads the row pointers that NzbFiles and NzbFile keep
// (their treeItem); everything else in the panel goes through it. A row
// holds no pointer or id of its object: from a row back to its object is
// a walk over the manager's NZBs.
class DownloadListRows
{
public:
    enum Column {
        ColumnSubject = 0,
        ColumnProgress = 1,
        ColumnSize = 2,
        ColumnFileDate = 3,
        ColumnDestination = 4,
        ColumnMessages = 5,
        ColumnEstimatedTime = 6,
        ColumnCount = 7
    };

    // Builds the NZB's row and its file rows at the end of the list and binds
    // them; a null NZB does nothing.
    static void addNzbToDownloadList(QTreeWidget* list, NzbFiles* nzb);
    // The queue store's NZBs at start: all rows first, then each NZB handed to
    // the manager in the same order (its error text is not looked at); an
    // NZB the manager already holds is not handed over again.
    static void restoreDownloadList(QTreeWidget* list, const QList<NzbFiles*>& queued,
                                    DownloadNzbManager* manager);

    // Object to row; null when the object has none.
    static QTreeWidgetItem* rowOf(const NzbFiles* nzb);
    static QTreeWidgetItem* rowOf(const NzbFile* file);
    // The NZB row of a file: the parent of its row.
    static QTreeWidgetItem* nzbRowOfFile(const NzbFile* file);
    // Forgets an object's row (the row is the caller's to remove or delete).
    static void unbind(NzbFiles* nzb);
    static void unbind(NzbFile* file);

    // Row to object: a linear walk over the given NZBs (the manager's list
    // when none is given); null when no object has that row.
    static NzbFiles* nzbOfRow(const QTreeWidgetItem* row, const QList<NzbFiles*>& nzbs);
    static NzbFiles* nzbOfRow(const QTreeWidgetItem* row);
    static NzbFile* fileOfRow(const QTreeWidgetItem* row, const QList<NzbFiles*>& nzbs);
    static NzbFile* fileOfRow(const QTreeWidgetItem* row);
    static bool isFileRow(const QTreeWidgetItem* row);

    // Percentages as the rows show them (see DownloadProgress).
    static quint64 nzbPercent(const NzbFiles* nzb);
    static quint64 filePercent(const NzbFile* file);

    // State icons of column 0 and the uncompress icon of column 4, by
    // resource path.
    static QString nzbStateIcon(const NzbFiles* nzb);
    static QString fileStateIcon(const NzbFile* file);
    static QString uncompressIcon(const NzbFiles* nzb, bool autoUnrar, bool autoUnsplit);
    // What column 4 of an NZB row shows: its destination when that is
    // enabled, else the folder its files are assembled in.
    static QString folderShown(const NzbFiles* nzb);

    // The icon of a resource, loaded once and shared by every cell showing it.
    static QIcon icon(const QString& resourcePath);

    // Cell helpers every Part of the panel uses. The setters leave a cell
    // that already shows the value alone and say whether they changed it.
    static bool setIcon(QTreeWidgetItem* row, const QString& resourcePath);
    static bool setProgress(QTreeWidgetItem* row, quint64 percent);
    static int warningMark(const QTreeWidgetItem* row);
    static void setWarningMark(QTreeWidgetItem* row, int mark);
    static bool setMessage(QTreeWidgetItem* row, const QString& text);
    // Column 0's text colour, kept on the brush the cell already has.
    static void setTitleColour(QTreeWidgetItem* row, const QColor& colour);
    // Column 2 of an NZB row from its total bytes.
    static void refreshNzbSize(NzbFiles* nzb);
    // The extraction icon of every listed NZB's row again, after the
    // automatic extraction or join was switched.
    static void refreshUncompressIcons(const QList<NzbFiles*>& nzbs, bool autoUnrar, bool autoUnsplit);

private:
    // The NZB's row and its file rows, bound, not yet in a list.
    static QTreeWidgetItem* makeRows(NzbFiles* nzb, const QIcon& uncompress);
    static void bind(NzbFiles* nzb, QTreeWidgetItem* row);
    static void bind(NzbFile* file, QTreeWidgetItem* row);
};
