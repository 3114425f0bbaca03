/*
 * Turns queued NZBs into rows of the download list and ties each engine object to its row through
 * the object's treeItem pointer. makeRows fills and binds an NZB row with its file rows apart from
 * the list; addNzbToDownloadList appends one such tree, while restoreDownloadList hands over many
 * at once and then feeds the manager. Later updates go from object to row with rowOf; the way back
 * compares pointers along the queue. The pointers are plain, so deleting a row has to go together
 * with unbind.
 */
#include "downloads/ui/DownloadListRows.h"

#include <QHash>
#include <QIcon>
#include <QSet>
#include <QTreeWidget>

#include "app/AppConfiguration.h"
#include "downloads/DownloadProgress.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "uicommon/SizeFormat.h"

namespace {

// The complement of the two drag and drop bits: ANDed with an item's flags it clears those and
// keeps the others.
const Qt::ItemFlags kNoDragDrop = ~(Qt::ItemIsDropEnabled | Qt::ItemIsDragEnabled);

// Up to this many NZB rows, an added row has the subject column fitted to
// every row again (it costs little).
const int kFitAllRows = 200;

// The slots that follow the engine set an icon per article: load each
// resource once.
const QIcon& iconFor(const QString& path)
{
    // Filled on demand and never emptied; a path is kept whatever it loads to, so it is tried only
    // once.
    static QHash<QString, QIcon> cache;
    auto it = cache.find(path);
    if (it == cache.end())
        it = cache.insert(path, QIcon(path));
    return *it;
}

QString sizeText(quint64 bytes)
{
    // The size is passed in whole KiB, rounded down by the shift: 1535 bytes become 1, and
    // anything under 1024 becomes 0.
    return SizeFormat::formatSize(double(bytes >> 10), "MainWindow");
}

}  // namespace

void DownloadListRows::bind(NzbFiles* nzb, QTreeWidgetItem* row)
{
    nzb->treeItem = row;
}

void DownloadListRows::bind(NzbFile* file, QTreeWidgetItem* row)
{
    file->treeItem = row;
}

// The row itself is not touched. From here on rowOf gives null, which the cell setters accept and
// ignore.
void DownloadListRows::unbind(NzbFiles* nzb)
{
    if (nzb)
        nzb->treeItem = nullptr;
}

void DownloadListRows::unbind(NzbFile* file)
{
    if (file)
        file->treeItem = nullptr;
}

QTreeWidgetItem* DownloadListRows::rowOf(const NzbFiles* nzb)
{
    return nzb ? nzb->treeItem : nullptr;
}

QTreeWidgetItem* DownloadListRows::rowOf(const NzbFile* file)
{
    return file ? file->treeItem : nullptr;
}

QTreeWidgetItem* DownloadListRows::nzbRowOfFile(const NzbFile* file)
{
    QTreeWidgetItem* row = rowOf(file);
    // A file without a row gives null here, not a crash on parent().
    return row ? row->parent() : nullptr;
}

NzbFiles* DownloadListRows::nzbOfRow(const QTreeWidgetItem* row, const QList<NzbFiles*>& nzbs)
{
    // Needed for more than speed: an unbound NZB has a null treeItem, so a null row would match
    // the first of those.
    if (!row)
        return nullptr;
    for (NzbFiles* nzb : nzbs) {
        if (nzb && nzb->treeItem == row)
            return nzb;
    }
    return nullptr;
}

NzbFiles* DownloadListRows::nzbOfRow(const QTreeWidgetItem* row)
{
    return nzbOfRow(row, DownloadNzbManager::getInstance()->getNzbList());
}

NzbFile* DownloadListRows::fileOfRow(const QTreeWidgetItem* row, const QList<NzbFiles*>& nzbs)
{
    if (!row)
        return nullptr;
    for (NzbFiles* nzb : nzbs) {
        if (!nzb)
            continue;
        // Only file pointers are compared, so an NZB row matches nothing. The cost grows with the
        // files of the whole queue, not with the number of NZBs.
        for (NzbFile* file : nzb->files) {
            if (file && file->treeItem == row)
                return file;
        }
    }
    return nullptr;
}

NzbFile* DownloadListRows::fileOfRow(const QTreeWidgetItem* row)
{
    return fileOfRow(row, DownloadNzbManager::getInstance()->getNzbList());
}

bool DownloadListRows::isFileRow(const QTreeWidgetItem* row)
{
    // Depth alone tells the two kinds apart: NZB rows are top-level, file rows are their children.
    // A null row counts as no file row.
    return row && row->parent();
}

quint64 DownloadListRows::nzbPercent(const NzbFiles* nzb)
{
    return DownloadProgress::nzbPercent(nzb->bytesToDownload, nzb->downloadedBytes);
}

quint64 DownloadListRows::filePercent(const NzbFile* file)
{
    return DownloadProgress::filePercent(file->countedSegments, file->getNbSegments());
}

QString DownloadListRows::nzbStateIcon(const NzbFiles* nzb)
{
    // The order of the tests is the priority: an encrypted NZB shows the key even while paused,
    // and a paused one hides that a preview is available.
    if (nzb->encrypted)
        return QStringLiteral(":/images/Key.png");
    if (nzb->paused)
        return QStringLiteral(":/images/download_pause.png");
    if (nzb->previewAvailable)
        return QStringLiteral(":/images/play_video.png");
    return QStringLiteral(":/images/download_nzb.png");
}

QString DownloadListRows::fileStateIcon(const NzbFile* file)
{
    // Decoded comes first, so a finished file keeps its OK icon even if its paused flag is set.
    if (file->decoded)
        return QStringLiteral(":/images/download_ok.png");
    if (file->isDownloaded())
        return QStringLiteral(":/images/download_downloading.png");
    if (file->paused)
        return QStringLiteral(":/images/download_pause.png");
    return QStringLiteral(":/images/download_wait.png");
}

QString DownloadListRows::uncompressIcon(const NzbFiles* nzb, bool autoUnrar, bool autoUnsplit)
{
    // A choice made for this NZB beats both settings: with unrarChosen and unrarNotToDo set, the
    // icon says no even when autoUnrar is on. Without a choice, either setting is enough for yes.
    const bool uncompress = nzb->unrarChosen ? !nzb->unrarNotToDo : (autoUnrar || autoUnsplit);
    return uncompress ? QStringLiteral(":/images/winrar.png") : QStringLiteral(":/images/notwinrar.png");
}

void DownloadListRows::refreshUncompressIcons(const QList<NzbFiles*>& nzbs, bool autoUnrar, bool autoUnsplit)
{
    for (const NzbFiles* nzb : nzbs) {
        if (QTreeWidgetItem* row = nzb ? rowOf(nzb) : nullptr)
            row->setIcon(ColumnDestination, iconFor(uncompressIcon(nzb, autoUnrar, autoUnsplit)));
    }
}

QString DownloadListRows::folderShown(const NzbFiles* nzb)
{
    return nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
}

QIcon DownloadListRows::icon(const QString& resourcePath)
{
    return iconFor(resourcePath);
}

bool DownloadListRows::setIcon(QTreeWidgetItem* row, const QString& resourcePath)
{
    if (!row)
        return false;
    // Icons never compare equal as values: the shared icon's key tells.
    const QIcon& icon = iconFor(resourcePath);
    // Works only while cells get their icons from iconFor: a second QIcon made from the same path
    // has another key and would be set again.
    if (row->icon(ColumnSubject).cacheKey() == icon.cacheKey())
        return false;
    row->setIcon(ColumnSubject, icon);
    return true;
}

bool DownloadListRows::setProgress(QTreeWidgetItem* row, quint64 percent)
{
    if (!row)
        return false;
    const QVariant shown = row->data(ColumnProgress, Qt::DisplayRole);
    // An untouched cell holds an invalid value that would convert to 0. Without the isValid test a
    // first 0 percent would be taken as already shown and never stored.
    if (shown.isValid() && shown.toULongLong() == percent)
        return false;
    row->setData(ColumnProgress, Qt::DisplayRole, QVariant::fromValue<quint64>(percent));
    return true;
}

int DownloadListRows::warningMark(const QTreeWidgetItem* row)
{
    // The mark lives in the subject cell under the user role, beside the text; a cell never marked
    // reads as 0, the same as a null row.
    return row ? row->data(ColumnSubject, Qt::UserRole).toInt() : 0;
}

void DownloadListRows::setWarningMark(QTreeWidgetItem* row, int mark)
{
    if (row)
        row->setData(ColumnSubject, Qt::UserRole, mark);
}

bool DownloadListRows::setMessage(QTreeWidgetItem* row, const QString& text)
{
    if (!row || row->text(ColumnMessages) == text)
        return false;
    row->setText(ColumnMessages, text);
    return true;
}

void DownloadListRows::setTitleColour(QTreeWidgetItem* row, const QColor& colour)
{
    if (!row)
        return;
    QBrush brush = row->foreground(ColumnSubject);
    // A cell never coloured returns a default brush whose style is NoBrush, and setColor alone
    // would keep that style.
    if (brush.style() == Qt::NoBrush)
        brush.setStyle(Qt::SolidPattern);
    brush.setColor(colour);
    row->setForeground(ColumnSubject, brush);
}

void DownloadListRows::refreshNzbSize(NzbFiles* nzb)
{
    // rowOf turns a null NZB into a null row, so this one test also guards the read of totalBytes.
    if (QTreeWidgetItem* row = rowOf(nzb))
        row->setText(ColumnSize, sizeText(nzb->totalBytes));
}

// Needs a non-null NZB. The caller owns the returned row until it gives it to a list, and an NZB
// or file that had a row before now points to the new one.
QTreeWidgetItem* DownloadListRows::makeRows(NzbFiles* nzb, const QIcon& uncompress)
{
    // Built apart from the list: filling a row the list holds has every
    // cell announce its change to the view.
    auto* row = new QTreeWidgetItem();
    row->setFlags(row->flags() & kNoDragDrop);
    // From here rowOf finds the row although no list holds it yet, so its treeWidget() is still
    // null.
    bind(nzb, row);

    if (nzb->encrypted)
        setTitleColour(row, Qt::red);
    setIcon(row, nzbStateIcon(nzb));
    row->setText(ColumnSubject, nzb->title);
    setWarningMark(row, 0);
    setProgress(row, nzbPercent(nzb));
    row->setText(ColumnSize, sizeText(nzb->totalBytes));
    row->setTextAlignment(ColumnSize, Qt::AlignRight | Qt::AlignVCenter);
    row->setText(ColumnDestination, folderShown(nzb));
    row->setIcon(ColumnDestination, uncompress);
    row->setText(ColumnMessages, QString());
    row->setText(ColumnEstimatedTime, QString());
    row->setTextAlignment(ColumnEstimatedTime, Qt::AlignRight | Qt::AlignVCenter);

    const int files = int(nzb->getNbFiles());
    QList<QTreeWidgetItem*> children;
    children.reserve(files);
    for (int i = 0; i < files; ++i) {
        NzbFile* file = nzb->getFile(quint64(i));
        // A null file gets no row, so a child's index may be lower than its file's: if file 1 of
        // three is null, file 2 becomes child 1.
        if (!file)
            continue;
        auto* child = new QTreeWidgetItem();
        // File rows must stay selectable, as the file commands act on the selected ones.
        child->setFlags((child->flags() & kNoDragDrop) | Qt::ItemIsSelectable);
        bind(file, child);
        child->setText(ColumnSubject, DownloadProgress::fileRowText(file->getSubject()));
        setWarningMark(child, 0);
        setIcon(child, fileStateIcon(file));
        setProgress(child, filePercent(file));
        child->setText(ColumnSize, sizeText(file->totalSize));
        child->setTextAlignment(ColumnSize, Qt::AlignRight | Qt::AlignVCenter);
        child->setText(ColumnFileDate, file->getDateText() + QLatin1Char(' ') + file->getAgeText());
        child->setTextAlignment(ColumnFileDate, Qt::AlignRight | Qt::AlignVCenter);
        child->setText(ColumnMessages, QString());
        children.append(child);
    }
    // Ownership of all file rows passes to the NZB row, so deleting that row deletes them too.
    row->addChildren(children);
    return row;
}

void DownloadListRows::addNzbToDownloadList(QTreeWidget* list, NzbFiles* nzb)
{
    if (!list || !nzb)
        return;
    AppConfiguration* config = AppConfiguration::getInstance();
    QTreeWidgetItem* row =
            makeRows(nzb, iconFor(uncompressIcon(nzb, config->getAutoUnrar(), config->getAutoUnsplit())));
    list->addTopLevelItem(row);
    // Fitting the column measures up to a thousand rows; in a long list the
    // new row alone is measured and the column only widens for it.
    if (list->topLevelItemCount() <= kFitAllRows) {
        // The count already includes the new row: the 200th still has every row fitted, the 201st
        // is measured alone.
        list->resizeColumnToContents(ColumnSubject);
        return;
    }
    // Appended: the last top-level row.
    const QModelIndex index = list->model()->index(list->topLevelItemCount() - 1, ColumnSubject);
    // The size hint covers the cell only, so the indentation of a decorated root is added. With a
    // hint of 300 and an indentation of 20, a column of 310 widens to 320 and one of 400 stays.
    const int needed =
            list->sizeHintForIndex(index).width() + (list->rootIsDecorated() ? list->indentation() : 0);
    if (needed > list->columnWidth(ColumnSubject))
        list->setColumnWidth(ColumnSubject, needed);
}

void DownloadListRows::restoreDownloadList(QTreeWidget* list, const QList<NzbFiles*>& queued,
                                           DownloadNzbManager* manager)
{
    // Both loops walk this copy, so they stay valid should the caller's list change while the
    // manager takes the NZBs.
    const QList<NzbFiles*> copy = queued;
    if (list && !copy.isEmpty()) {
        // All rows in one pass and handed to the list at once, the subject
        // column measured once at the end.
        AppConfiguration* config = AppConfiguration::getInstance();
        const bool autoUnrar = config->getAutoUnrar();
        const bool autoUnsplit = config->getAutoUnsplit();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(copy.size());
        for (NzbFiles* nzb : copy) {
            if (nzb)
                rows.append(makeRows(nzb, iconFor(uncompressIcon(nzb, autoUnrar, autoUnsplit))));
        }
        // The former state is put back rather than true, so a caller that had already switched
        // updates off keeps them off.
        const bool updates = list->updatesEnabled();
        list->setUpdatesEnabled(false);
        list->addTopLevelItems(rows);
        list->resizeColumnToContents(ColumnSubject);
        list->setUpdatesEnabled(updates);
    }
    // The two halves are independent: without a manager only rows are made, and without a list the
    // NZBs are still handed over.
    if (!manager)
        return;
    // A window made again in the same process finds the manager holding
    // them already: listing an NZB twice would queue and delete it twice.
    const QList<NzbFiles*> heldList = manager->getNzbList();
    const QSet<NzbFiles*> held(heldList.begin(), heldList.end());
    // The rows were bound above, so whatever the manager sets off for an NZB can already reach its
    // row through rowOf.
    for (NzbFiles* nzb : copy) {
        if (held.contains(nzb))
            continue;
        QString error;
        manager->addNzbFiles(nzb, error);
    }
}
