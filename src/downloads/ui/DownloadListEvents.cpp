#include "downloads/ui/DownloadListEvents.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QPair>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "QsLog/LogStatements.h"
#include "QsLog/QsLog.h"
#include "downloads/DownloadProgress.h"
#include "downloads/ui/DownloadListBatch.h"
#include "downloads/ui/DownloadListRowRemoval.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

using Rows = DownloadListRows;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

const QString kDownloading = QStringLiteral(":/images/download_downloading.png");
const QString kWarning = QStringLiteral(":/images/download_warning.png");

// The events of a removed file or of a file of a removed NZB are late
// arrivals for something the user took away: ignored.
NzbFiles* liveNzbOf(NzbFile* file)
{
    if (!file || file->removed)
        return nullptr;
    NzbFiles* nzb = file->getNzbFiles();
    return (nzb && !nzb->deleted) ? nzb : nullptr;
}

// The row of a live file, with its NZB; null when either is gone.
QTreeWidgetItem* liveRowOf(NzbFile* file, NzbFiles** nzb)
{
    *nzb = liveNzbOf(file);
    return *nzb ? Rows::rowOf(file) : nullptr;
}

QString withoutLineFeeds(QString text)
{
    return text.remove(QLatin1Char('\n'));
}

void logSegmentException(NzbSegment* segment, NzbFile* file, const QString& text)
{
    QLOG_WARN() << tr("Segment %1 (Number %2 of NZB %3): %4")
                           .arg(segment->getMessageId(), segment->getNumber(), file->getSubject(), text);
}

// A warning on a file marks its row and its NZB's row; a paused file keeps
// its pause icon.
void markWarning(QTreeWidgetItem* row, const NzbFile* file)
{
    QTreeWidgetItem* nzbRow = row->parent();
    if (!file->paused) {
        Rows::setIcon(row, kWarning);
        Rows::setIcon(nzbRow, kWarning);
    }
    Rows::setWarningMark(row, 1);
    Rows::setWarningMark(nzbRow, 1);
}

// After an article event: with nothing to download (every file paused) the
// NZB row follows its file instead of showing 100.
quint64 nzbPercentWithFileFallback(const NzbFiles* nzb, const NzbFile* file)
{
    return nzb->bytesToDownload == 0 ? Rows::filePercent(file) : Rows::nzbPercent(nzb);
}

}  // namespace

DownloadListEvents::DownloadListEvents(QTreeWidget* l, DownloadNzbManager* m, NzbConfiguration* q, Hooks h,
                                       QObject* parent)
    : QObject(parent), list(l), manager(m), queue(q), hooks(std::move(h))
{
    // Five times a second: the progress still moves smoothly, and a list
    // of many rows is laid out a few times a second instead of per article.
    articleTimer.setInterval(200);
    articleTimer.setSingleShot(true);
    connect(&articleTimer, &QTimer::timeout, this, &DownloadListEvents::flushArticleUpdates);
    rowRemoval = new DownloadListRowRemoval(list, this);
    releaseTimer.setSingleShot(true);
    releaseTimer.setInterval(0);
    connect(&releaseTimer, &QTimer::timeout, this, &DownloadListEvents::releaseSome);
    if (list && list->model()) {
        QAbstractItemModel* model = list->model();
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                &DownloadListEvents::forgetRemovedRows);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this]() {
            pendingArticles.clear();
            hiddenArticles.clear();
            openRows.clear();
        });
    }
    if (list) {
        QAbstractItemModel* model = list->model();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->isExpanded(model->index(i, 0)))
                openRows.insert(list->topLevelItem(i));
        }
        connect(list, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* row) {
            openRows.insert(row);
            showHiddenArticles(row);
        });
        connect(list, &QTreeWidget::itemCollapsed, this,
                [this](QTreeWidgetItem* row) { openRows.remove(row); });
    }
}

DownloadListEvents::~DownloadListEvents()
{
    if (hooks.releaseNzbs && !toRelease.isEmpty())
        hooks.releaseNzbs(std::exchange(toRelease, {}));
}

void DownloadListEvents::setReleaseSlice(int nzbs)
{
    releaseSlice = qMax(1, nzbs);
}

void DownloadListEvents::releaseSome()
{
    // Thousands of NZBs cleared at once: the engine looks each one over
    // before letting it go, a share per turn so the window stays quick.
    const QList<NzbFiles*> slice = toRelease.mid(0, releaseSlice);
    toRelease.erase(toRelease.begin(), toRelease.begin() + slice.size());
    if (!toRelease.isEmpty())
        releaseTimer.start();
    if (hooks.releaseNzbs)
        hooks.releaseNzbs(slice);
}

void DownloadListEvents::setArticleRefreshInterval(int ms)
{
    articleTimer.setInterval(qMax(0, ms));
    if (ms <= 0)
        flushArticleUpdates();
}

void DownloadListEvents::flushArticleUpdates()
{
    articleTimer.stop();
    if (pendingArticles.isEmpty())
        return;
    const QHash<QTreeWidgetItem*, NzbFile*> pending = std::exchange(pendingArticles, {});
    // The next round is about as large: its table is not grown step by step.
    pendingArticles.reserve(pending.size());
    // Thousands of rows a second in a long queue: set quietly, and only
    // what is on screen is painted again.
    DownloadListBatch batch(list);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        // A file moved to another row meanwhile shows there.
        if (Rows::rowOf(it.value()) != it.key())
            continue;
        // Under a closed NZB row only the NZB row is seen: the file row
        // catches up when it opens.
        QTreeWidgetItem* nzbRow = it.key()->parent();
        if (nzbRow && !openRows.contains(nzbRow)) {
            showFetchedNzbFigures(it.value(), &batch);
            hiddenArticles.insert(it.key(), it.value());
            continue;
        }
        showFetchedArticles(it.value(), &batch);
    }
}

void DownloadListEvents::showHiddenArticles(QTreeWidgetItem* nzbRow)
{
    if (hiddenArticles.isEmpty() || !nzbRow)
        return;
    DownloadListBatch batch(list);
    for (int i = 0; i < nzbRow->childCount(); ++i) {
        QTreeWidgetItem* row = nzbRow->child(i);
        const auto found = hiddenArticles.find(row);
        if (found == hiddenArticles.end())
            continue;
        NzbFile* file = found.value();
        hiddenArticles.erase(found);
        if (Rows::rowOf(file) == row)
            showFetchedArticles(file, &batch);
    }
}

void DownloadListEvents::flushArticleUpdate(NzbFile* file)
{
    QTreeWidgetItem* row = Rows::rowOf(file);
    if (!row)
        return;
    const bool pending = pendingArticles.remove(row) > 0;
    if (hiddenArticles.remove(row) > 0 || pending)
        showFetchedArticles(file);
}

void DownloadListEvents::forgetRemovedRows(const QModelIndex& parent, int first, int last)
{
    if ((pendingArticles.isEmpty() && hiddenArticles.isEmpty()) || !list)
        return;
    // The rows leaving, looked at once: a clear of thousands comes in runs.
    QSet<const QTreeWidgetItem*> leaving;
    QTreeWidgetItem* owner = nullptr;
    if (!parent.isValid()) {
        owner = list->invisibleRootItem();
    } else if (!parent.parent().isValid()) {
        owner = list->topLevelItem(parent.row());
    }
    if (!owner)
        return;
    for (int i = first; i <= last && i < owner->childCount(); ++i)
        leaving.insert(owner->child(i));
    const auto isLeaving = [&leaving](const QTreeWidgetItem* row) {
        return leaving.contains(row) || (row->parent() && leaving.contains(row->parent()));
    };
    for (auto it = pendingArticles.begin(); it != pendingArticles.end();) {
        it = isLeaving(it.key()) ? pendingArticles.erase(it) : std::next(it);
    }
    // A row taken out may come back (a move puts it elsewhere): what its
    // file row missed while closed is set now, quietly, as it is still
    // bound to its file. The rows of objects that went are only forgotten.
    QList<QPair<QTreeWidgetItem*, NzbFile*>> catchUp;
    for (auto it = hiddenArticles.begin(); it != hiddenArticles.end();) {
        if (!isLeaving(it.key())) {
            ++it;
            continue;
        }
        catchUp.append({it.key(), it.value()});
        it = hiddenArticles.erase(it);
    }
    if (catchUp.isEmpty())
        return;
    const QSignalBlocker quiet(list->model());
    for (const auto& entry : qAsConst(catchUp)) {
        if (Rows::rowOf(entry.second) == entry.first)
            showFetchedArticles(entry.second);
    }
}

void DownloadListEvents::setPreviewCommand(QAbstractButton* button, QAction* action)
{
    previewButton = button;
    previewAction = action;
}

void DownloadListEvents::fileDecodedProgress(NzbFile* file, quint32 done, quint32 total)
{
    if (!liveNzbOf(file))
        return;
    QTreeWidgetItem* row = Rows::rowOf(file);
    if (!row)
        return;
    // A file without articles has nothing to decode: it is done.
    const quint32 percent = total == 0 ? 100 : quint32(quint64(done) * 100 / total);
    Rows::setMessage(row, tr("Decoding progress : %1%").arg(percent));
}

void DownloadListEvents::segmentDownloadOK(NzbSegment* segment)
{
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (!row)
        return;
    if (articleTimer.interval() <= 0) {
        showFetchedArticles(file);
        return;
    }
    pendingArticles.insert(row, file);
    if (!articleTimer.isActive())
        articleTimer.start();
}

void DownloadListEvents::showFetchedNzbFigures(NzbFile* file, DownloadListBatch* batch)
{
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (row && Rows::setProgress(row->parent(), nzbPercentWithFileFallback(nzb, file)))
        batch->changed(row->parent(), Rows::ColumnProgress);
}

void DownloadListEvents::showFetchedArticles(NzbFile* file, DownloadListBatch* batch)
{
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (!row)
        return;
    if (Rows::setProgress(row, Rows::filePercent(file)) && batch)
        batch->changed(row, Rows::ColumnProgress);
    if (Rows::setProgress(row->parent(), nzbPercentWithFileFallback(nzb, file)) && batch)
        batch->changed(row->parent(), Rows::ColumnProgress);
    if (!file->paused) {
        const int mark = Rows::warningMark(row);
        bool iconChanged = false;
        if (mark == 0)
            iconChanged = Rows::setIcon(row, kDownloading);
        else if (mark == 1)
            iconChanged = Rows::setIcon(row, kWarning);
        if (iconChanged && batch)
            batch->changed(row, Rows::ColumnSubject);
    }
}

void DownloadListEvents::segmentDownloadException(NzbSegment* segment, const QString& message, bool willRetry)
{
    if (!willRetry) {
        segmentFailure(segment, Exception, message);
        return;
    }
    // Another try follows: only the texts say so.
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (!row)
        return;
    const QString text = withoutLineFeeds(message);
    Rows::setMessage(row, text);
    logSegmentException(segment, file, text);
    Rows::setMessage(row->parent(), text);
}

void DownloadListEvents::segmentIsMissing(NzbSegment* segment)
{
    segmentFailure(segment, Missing, QString());
}

void DownloadListEvents::segmentFailedToCreateFile(NzbSegment* segment, const QString& message)
{
    segmentFailure(segment, CreateFile, message);
}

void DownloadListEvents::segmentFailure(NzbSegment* segment, FailureKind kind, const QString& message)
{
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (!row)
        return;
    flushArticleUpdate(file);
    QTreeWidgetItem* nzbRow = row->parent();
    Rows::setProgress(row, Rows::filePercent(file));
    Rows::setProgress(nzbRow, nzbPercentWithFileFallback(nzb, file));
    markWarning(row, file);

    QString fileText;
    QString nzbText;
    switch (kind) {
    case Exception:
        fileText = nzbText = withoutLineFeeds(message);
        Rows::setMessage(row, fileText);
        logSegmentException(segment, file, fileText);
        break;
    case Missing:
        fileText = tr("Segment %1 is missing").arg(segment->getNumber());
        nzbText = tr("%1: segment %2 is missing").arg(row->text(Rows::ColumnSubject), segment->getNumber());
        Rows::setMessage(row, fileText);
        QLOG_WARN() << tr("Segment %1 (Number %2 of NZB %3) is missing")
                               .arg(segment->getMessageId(), segment->getNumber(), file->getSubject());
        break;
    case CreateFile:
        fileText = nzbText = message;
        Rows::setMessage(row, fileText);
        QLOG_ERROR() << tr("Failed to create file for segment %1 (Number %2 of NZB %3)")
                                .arg(segment->getMessageId(), segment->getNumber(), file->getSubject());
        break;
    }
    if (nzbRow)
        Rows::setMessage(nzbRow, nzbText);
}

void DownloadListEvents::fileWarning(NzbFile* file, const QString& warning)
{
    NzbFiles* nzb = nullptr;
    QTreeWidgetItem* row = liveRowOf(file, &nzb);
    if (!row)
        return;
    QTreeWidgetItem* nzbRow = row->parent();
    markWarning(row, file);
    Rows::setMessage(row, warning);
    const QString oneLine = withoutLineFeeds(warning);
    QLOG_WARN() << tr("File %1 of NZB %2: %3").arg(file->getSubject(), nzb->title, oneLine);
    if (nzbRow)
        Rows::setMessage(nzbRow, oneLine);
}

void DownloadListEvents::fileResumed(NzbFile* file)
{
    NzbFiles* nzb = liveNzbOf(file);
    if (!nzb)
        return;
    QLOG_INFO() << tr("File %1 of NZB %2 resumed").arg(file->getSubject(), nzb->title);
    QTreeWidgetItem* row = Rows::rowOf(file);
    if (!row)
        return;
    Rows::setIcon(row, kDownloading);
    QTreeWidgetItem* nzbRow = row->parent();
    if (!nzbRow)
        return;
    if (!nzb->paused) {
        Rows::setIcon(nzbRow, Rows::warningMark(nzbRow) == 0 ? QStringLiteral(":/images/download_nzb.png")
                                                             : kWarning);
    }
    Rows::setProgress(nzbRow, Rows::nzbPercent(nzb));
}

void DownloadListEvents::filesDeleted(const QList<NzbFile*>& files)
{
    QList<NzbFiles*> owners;
    for (NzbFile* file : files) {
        NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
        if (nzb && !owners.contains(nzb))
            owners.append(nzb);
    }
    for (NzbFiles* nzb : owners)
        Rows::refreshNzbSize(nzb);
}

void DownloadListEvents::fileDecoded(NzbFile* file)
{
    NzbFiles* nzb = liveNzbOf(file);
    if (!nzb)
        return;
    // Its last articles show before the row says decoded, never after.
    flushArticleUpdate(file);
    QLOG_INFO() << tr("File %1 of NZB %2 decoded").arg(file->getSubject(), nzb->title);
    QTreeWidgetItem* nzbRow = Rows::rowOf(nzb);
    if (!nzb->encrypted) {
        if (nzb->previewAvailable && !nzb->paused)
            Rows::setIcon(nzbRow, QStringLiteral(":/images/play_video.png"));
    } else {
        QLOG_WARN() << tr("NZB %1 requires a password in order to extract the archive !").arg(nzb->title);
        Rows::setTitleColour(nzbRow, Qt::red);
        if (!nzb->paused)
            Rows::setIcon(nzbRow, QStringLiteral(":/images/Key.png"));
    }
    QTreeWidgetItem* row = Rows::rowOf(file);
    if (!row || !nzbRow)
        return;
    row->setData(Rows::ColumnProgress, Qt::DisplayRole, 100);
    if (Rows::warningMark(row) == 0)
        Rows::setIcon(row, QStringLiteral(":/images/download_ok.png"));
    Rows::setMessage(row, QString());
    if (nzb->previewAvailable)
        refreshPreviewCommand(nzb);
    Rows::setProgress(nzbRow, Rows::nzbPercent(nzb));
    // Only what this file changed is written, off this thread.
    if (queue && !queue->saveFileState(nzb, file)) {
        QLOG_ERROR() << "The queue record of" << nzb->title << "was not written:" << queue->getLastError();
    }
}

void DownloadListEvents::refreshPreviewCommand(NzbFiles* nzb)
{
    QList<QTreeWidgetItem*> nzbRows;
    for (QTreeWidgetItem* item : list->selectedItems()) {
        if (!item->parent())
            nzbRows.append(item);
    }
    if (nzbRows.size() != 1 || nzbRows.first() != Rows::rowOf(nzb))
        return;
    QString icon = QStringLiteral(":/images/streaming.png");
    QString tip = tr("Video Preview");
    bool enabled = true;
    if (nzb->previewRunning) {
        icon = QStringLiteral(":/images/streaming_stop.png");
        tip = tr("Stop Video Preview");
    } else if (nzb->postProcessing) {
        enabled = false;
    }
    const auto apply = [&](auto* command) {
        if (!command)
            return;
        command->setIcon(QIcon(icon));
        command->setToolTip(tip);
        command->setEnabled(enabled);
    };
    apply(previewButton.data());
    apply(previewAction.data());
}

void DownloadListEvents::deleteNzbFinished()
{
    QList<NzbFiles*> finished;
    QList<QTreeWidgetItem*> rows;
    // One look at the engine's list, not one lock per NZB.
    for (NzbFiles* nzb : manager->getNzbList()) {
        if (nzb && !nzb->deleted && nzb->cleaned && Rows::rowOf(nzb)) {
            finished.append(nzb);
            rows.append(Rows::rowOf(nzb));
        }
    }
    if (rows.isEmpty())
        return;
    if (hooks.deleteNzbRows)
        hooks.deleteNzbRows(rows);
    // The rows are deleted below: no object may keep pointing at them.
    for (NzbFiles* nzb : finished) {
        Rows::unbind(nzb);
        for (NzbFile* file : nzb->getFilesList())
            Rows::unbind(file);
    }
    // One time stamp and one write for all the lines: thousands of rows
    // can leave at once.
    QStringList titles;
    titles.reserve(rows.size());
    for (QTreeWidgetItem* row : qAsConst(rows))
        titles << row->text(Rows::ColumnSubject);
    const QString removedText = tr("NZB %1 removed from download list");
    // The text around its one place holder, found once: arg() reads the
    // whole text again for every line, and each line is put together once.
    const int at = removedText.indexOf(QLatin1String("%1"));
    const bool plain = at >= 0 && !removedText.midRef(at + 2).contains(QLatin1Char('%')) &&
                       !removedText.leftRef(at).contains(QLatin1Char('%'));
    if (plain) {
        QsLogging::writeStatements(QsLogging::InfoLevel, removedText.left(at), titles,
                                   removedText.mid(at + 2));
    } else {
        QStringList removedLines;
        removedLines.reserve(titles.size());
        for (const QString& title : qAsConst(titles))
            removedLines << removedText.arg(title);
        QsLogging::writeStatements(QsLogging::InfoLevel, removedLines);
    }
    // Articles waiting for rows that stay are still shown when the rows are
    // taken out and put back.
    QHash<QTreeWidgetItem*, NzbFile*> keptArticles;
    if (!pendingArticles.isEmpty()) {
        std::vector<const QTreeWidgetItem*> leaving(rows.cbegin(), rows.cend());
        std::sort(leaving.begin(), leaving.end());
        for (auto it = pendingArticles.cbegin(); it != pendingArticles.cend(); ++it) {
            const QTreeWidgetItem* top = it.key()->parent() ? it.key()->parent() : it.key();
            if (!std::binary_search(leaving.cbegin(), leaving.cend(), top))
                keptArticles.insert(it.key(), it.value());
        }
    }
    rowRemoval->remove(rows);
    for (auto it = keptArticles.cbegin(); it != keptArticles.cend(); ++it)
        pendingArticles.insert(it.key(), it.value());
    if (queue && !queue->saveQueueOrder(manager->getNzbList())) {
        QLOG_ERROR() << "The queue records were not all written:" << queue->getLastError();
    }
    // Out of the engine's queue already; freed from the next turn on.
    toRelease.append(finished);
    if (!releaseTimer.isActive())
        releaseTimer.start();
    if (hooks.selectionChanged)
        hooks.selectionChanged();
}
