#include "downloads/ui/DownloadSpeedRefresh.h"

#include <QAbstractItemModel>
#include <QAbstractSlider>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QSet>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTreeWidget>

#include <utility>

#include "downloads/DownloadProgress.h"
#include "downloads/ui/DownloadListBatch.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/NzbFiles.h"
#include "platform/TaskbarProgress.h"
#include "uicommon/SizeFormat.h"

using Rows = DownloadListRows;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString sizeText(DownloadProgress::ByteSum bytes)
{
    return SizeFormat::formatSize(double(bytes >> 10), "MainWindow");
}

}  // namespace

DownloadSpeedRefresh::DownloadSpeedRefresh(Targets targets) : t(std::move(targets))
{
    if (QAbstractItemModel* model = t.list ? t.list->model() : nullptr) {
        // Rows that leave may be followed by new rows at the same place in
        // memory, and only this class writes the remaining time (its own
        // writes keep the model quiet): either way the rows' texts are
        // looked at once more.
        const auto rowsLeft = [this]() { verifyRows = true; };
        const auto cellsChanged = [this](const QModelIndex& from, const QModelIndex& to) {
            if (from.column() <= Rows::ColumnEstimatedTime && to.column() >= Rows::ColumnEstimatedTime)
                verifyRows = true;
        };
        rowWatch << QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, model, rowsLeft)
                 << QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, model, rowsLeft)
                 << QObject::connect(model, &QAbstractItemModel::dataChanged, model, cellsChanged);
    }
}

DownloadSpeedRefresh::~DownloadSpeedRefresh()
{
    for (const QMetaObject::Connection& connection : qAsConst(rowWatch))
        QObject::disconnect(connection);
}

void DownloadSpeedRefresh::setInfo(int row, const QString& text)
{
    if (!t.downloadInfos)
        return;
    QTableWidgetItem* item = t.downloadInfos->item(row, 1);
    if (!item) {
        item = new QTableWidgetItem();
        t.downloadInfos->setItem(row, 1, item);
    }
    item->setText(text);
}

bool DownloadSpeedRefresh::refresh()
{
    const quint64 s = t.totalSpeed ? t.totalSpeed() : 0;
    if (t.bandwidthReference && t.autoDetectBandwidth && t.autoDetectBandwidth() &&
        s > *t.bandwidthReference) {
        *t.bandwidthReference = s;
        if (t.bandwidthSlider)
            t.bandwidthSlider->setEnabled(true);
    }
    // Most seconds nothing is selected: no list of items is made then.
    const bool anySelected = t.list && t.list->selectionModel() && t.list->selectionModel()->hasSelection();
    const QList<QTreeWidgetItem*> selectedList =
            anySelected ? t.list->selectedItems() : QList<QTreeWidgetItem*>();
    QSet<QTreeWidgetItem*> selected;
    if (!selectedList.isEmpty())
        selected = QSet<QTreeWidgetItem*>(selectedList.begin(), selectedList.end());

    // History, newest first, always 30 entries; the chart shows it oldest first.
    QList<quint64> fallback;
    QList<quint64>& history = t.speedHistory ? *t.speedHistory : fallback;
    if (asleepUnseen.isValid()) {
        // Each second slept would have added a zero.
        const qint64 missed = asleepUnseen.elapsed() / qMax(1, t.intervalMs);
        for (qint64 i = 0; i < qMin<qint64>(missed, 30); ++i)
            history.prepend(0);
        asleepUnseen.invalidate();
    }
    history.prepend(s);
    while (history.size() > 30)
        history.removeLast();
    while (history.size() < 30)
        history.append(0);
    if (t.chart) {
        // Every point moves each second: one change for the chart, which
        // otherwise measures all its points again for each of them. A flat
        // line that stays flat (idle) is not repainted at all.
        const int rows = qMin(30, t.chart->rowCount());
        bool changed = false;
        {
            const QSignalBlocker quiet(t.chart);
            for (int i = 0; i < rows; ++i) {
                const QModelIndex point = t.chart->index(i, 1);
                const quint64 kib = history.at(29 - i) >> 10;
                const QVariant shown = t.chart->data(point, Qt::EditRole);
                // The model starts with int zeros, which the chart does not
                // plot: equal only once written as the unsigned number.
                if (shown.userType() == QMetaType::ULongLong && shown.toULongLong() == kib)
                    continue;
                t.chart->setData(point, QVariant::fromValue<quint64>(kib), Qt::EditRole);
                changed = true;
            }
        }
        if (changed)
            emit t.chart->dataChanged(t.chart->index(0, 1), t.chart->index(rows - 1, 1),
                                      {Qt::DisplayRole, Qt::EditRole});
    }

    quint64 a = 0;
    if (history.at(0) != 0 || history.at(1) != 0 || history.at(2) != 0) {
        DownloadProgress::ByteSum sum = 0;
        for (quint64 v : history)
            sum += v;
        a = quint64(sum / 30);
    }
    average = a;

    DownloadProgress::ByteSum d = 0, total = 0, dSel = 0, totalSel = 0;
    int nzbRows = 0;
    const QList<NzbFiles*> nzbs = t.nzbs ? t.nzbs() : QList<NzbFiles*>();
    // What each row's remaining time shows; rows whose figure stays are
    // left alone, so the list repaints only what changed. The table is kept
    // from second to second; only after rows left the list or the column
    // was written elsewhere are the rows' own texts looked at (a new row may
    // take the place in memory of one that was deleted), and the rows that
    // went forgotten.
    const bool verify = std::exchange(verifyRows, false);
    bool timesChanged = verify;
    {
        DownloadListBatch batch(t.list);
        for (NzbFiles* nzb : nzbs) {
            if (!nzb || nzb->deleted)
                continue;
            const quint64 downloaded = nzb->downloadedBytes;
            const quint64 toDownload = nzb->bytesToDownload;
            d += downloaded;
            total += toDownload;
            QTreeWidgetItem* row = Rows::rowOf(nzb);
            if (!row)
                continue;
            ++nzbRows;
            const quint64 left = DownloadProgress::remainingBytes(downloaded, toDownload);
            // The text depends on the whole seconds left alone.
            const quint64 seconds = (left == 0 || a == 0) ? ~quint64(0) : left / a;
            ShownTime& shown = shownTimes[row];
            if (!shown.fresh || shown.seconds != seconds ||
                (verify && row->data(Rows::ColumnEstimatedTime, Qt::DisplayRole).toString() != shown.text)) {
                shown.text = DownloadProgress::formatRemainingTime(left, a);
                shown.seconds = seconds;
                shown.fresh = true;
                row->setData(Rows::ColumnEstimatedTime, Qt::DisplayRole, shown.text);
                batch.changed(row, Rows::ColumnEstimatedTime);
                timesChanged = true;
            }
            if (selected.contains(row)) {
                dSel += downloaded;
                totalSel += toDownload;
            }
        }
    }
    if (verify || shownTimes.size() > 2 * nzbRows + 64) {
        // Rows that left: forget them, keeping those still listed.
        QHash<const QTreeWidgetItem*, ShownTime> kept;
        kept.reserve(nzbRows);
        for (NzbFiles* nzb : nzbs) {
            const QTreeWidgetItem* row = (nzb && !nzb->deleted) ? Rows::rowOf(nzb) : nullptr;
            auto it = row ? shownTimes.constFind(row) : shownTimes.cend();
            if (it != shownTimes.cend())
                kept.insert(row, it.value());
        }
        shownTimes.swap(kept);
    }
    const int p = DownloadProgress::overallPercent(d, total);
    const DownloadProgress::ByteSum r = DownloadProgress::remainingBytes(d, total);
    const int pSel = DownloadProgress::overallPercent(dSel, totalSel);
    const DownloadProgress::ByteSum rSel = DownloadProgress::remainingBytes(dSel, totalSel);
    percent = p;

    bool moving = false;
    for (quint64 v : qAsConst(history))
        moving = moving || v != 0;
    const bool listHasNzb = t.list ? t.list->topLevelItemCount() > 0 : nzbRows > 0;
    // Every text below follows from these figures: while they stay (the
    // chart's run-down after a download, an idle queue) nothing is formatted,
    // translated or set again.
    const Figures figures{s, a, d, total, dSel, totalSel, selected.isEmpty(), listHasNzb};
    if (shownFigures.valid && figures == shownFigures.figures && !timesChanged) {
        if (t.serverCounters)
            t.serverCounters();
        if (moving && s == 0 && a == 0 && t.chartShown && !t.chartShown()) {
            asleepUnseen.start();
            return false;
        }
        return moving;
    }
    shownFigures.valid = true;
    shownFigures.figures = figures;

    setInfo(0, DownloadProgress::speedText(s));
    setInfo(1, DownloadProgress::speedText(a));
    if (t.taskbar) {
        if (!listHasNzb || p == 100)
            t.taskbar->clear();
        else
            t.taskbar->setProgress(p, 99);
    }

    setInfo(2, sizeText(d) + QStringLiteral(" (") + QString::number(p) + tr("%)"));
    setInfo(3, sizeText(r));
    const QString doneSel = sizeText(dSel) + QStringLiteral(" (") + QString::number(pSel) + tr("%)");
    const QString restSel = sizeText(rSel);
    const QString timeSel = DownloadProgress::formatRemainingTime(DownloadProgress::capped(rSel), a);
    const QString remaining = DownloadProgress::formatRemainingTime(DownloadProgress::capped(r), a);
    setInfo(4, remaining);

    QString tip = tr("Gravelwick+");
    const QString averageText = DownloadProgress::speedText(a);
    if (t.window) {
        if (a == 0)
            t.window->setWindowTitle(t.windowTitleBase);
        else
            t.window->setWindowTitle(t.windowTitleBase + tr(" - Avg Speed: ") + averageText);
    }
    if (a != 0)
        tip += QStringLiteral("\r\n") + tr("Avg Speed: ") + averageText;
    if (!remaining.isEmpty())
        tip += QStringLiteral("\r\n") + tr("Time: ") + remaining;
    if (t.tray)
        t.tray->setToolTip(tip);

    if (t.list) {
        if (selected.isEmpty())
            t.list->setToolTip(QString());
        else
            t.list->setToolTip(doneSel + QStringLiteral(" / ") + restSel + QStringLiteral(" - ") + timeSel);
    }

    if (t.serverCounters)
        t.serverCounters();

    QString shown = tip + QLatin1Char('\n') + doneSel + restSel + timeSel;
    if (t.downloadInfos)
        for (int row = 0; row < 5; ++row)
            if (const QTableWidgetItem* item = t.downloadInfos->item(row, 1))
                shown += QLatin1Char('\n') + item->text();
    shown += QLatin1Char('\n') + QString::number(p);
    const bool changed = timesChanged || shown != lastShown;
    lastShown = shown;
    // Not before the average has fallen to 0: the title and the tray tip
    // must lose the speed of a download that stopped unseen.
    if (moving && s == 0 && a == 0 && t.chartShown && !t.chartShown()) {
        asleepUnseen.start();
        return false;
    }
    return moving || changed;
}
