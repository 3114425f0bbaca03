#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "downloads/DownloadProgress.h"

class NzbFiles;
class QAbstractSlider;
class QStandardItemModel;
class QSystemTrayIcon;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TaskbarProgress;

// The once-a-second refresh: current and average speed, downloaded and
// remaining amounts, remaining times per NZB and overall, task bar, title,
// tray tip, speed chart, the selection's figures and the servers' counters.
class DownloadSpeedRefresh
{
public:
    struct Targets
    {
        QTreeWidget* list = nullptr;
        QTableWidget* downloadInfos = nullptr;
        QStandardItemModel* chart = nullptr;
        QAbstractSlider* bandwidthSlider = nullptr;
        QWidget* window = nullptr;
        QSystemTrayIcon* tray = nullptr;
        TaskbarProgress* taskbar = nullptr;  // null: no task bar
        QList<quint64>* speedHistory = nullptr;
        quint64* bandwidthReference = nullptr;
        std::function<bool()> connectionsPaused;
        QString windowTitleBase;
        std::function<quint64()> totalSpeed;
        std::function<QList<NzbFiles*>()> nzbs;
        std::function<void()> serverCounters;  // the servers table's Counter column again
        std::function<bool()> autoDetectBandwidth;
        // Whether the chart can be seen now (null: always). While it cannot
        // and nothing flows, its run-down to zero is not stepped through.
        std::function<bool()> chartShown;
        int intervalMs = 1000;  // the caller's pace, for the seconds skipped
    };

    explicit DownloadSpeedRefresh(Targets targets);
    ~DownloadSpeedRefresh();
    Q_DISABLE_COPY(DownloadSpeedRefresh)

    // False once the chart is flat at zero and nothing shown changed since
    // the last refresh: the next one would show the same, so the caller may
    // let its timer sleep until something changes. False too while nothing
    // flows, the average is back to 0 and the chart cannot be seen: the
    // next refresh (the chart shown
    // again, or new bytes) first moves the chart by the seconds it slept.
    bool refresh();

    // What the last refresh showed (tests and the window read them).
    int lastPercent() const { return percent; }
    quint64 lastAverage() const { return average; }

private:
    void setInfo(int row, const QString& text);

    Targets t;
    // Per NZB row, the whole seconds its remaining time was last shown for,
    // and the text shown.
    struct ShownTime
    {
        quint64 seconds = 0;
        QString text;
        bool fresh = false;  // false: never shown
    };
    QHash<const QTreeWidgetItem*, ShownTime> shownTimes;
    // Set when rows left the list or their remaining time was written by
    // someone else: the next refresh checks the rows' texts.
    bool verifyRows = false;
    QList<QMetaObject::Connection> rowWatch;
    int percent = 0;
    quint64 average = 0;
    // The figures the texts were last made from.
    struct Figures
    {
        quint64 speed, average;
        DownloadProgress::ByteSum done, total, doneSel, totalSel;
        bool noSelection, listHasNzb;
        bool operator==(const Figures& o) const
        {
            return speed == o.speed && average == o.average && done == o.done && total == o.total &&
                   doneSel == o.doneSel && totalSel == o.totalSel && noSelection == o.noSelection &&
                   listHasNzb == o.listHasNzb;
        }
    };
    struct
    {
        Figures figures{};
        bool valid = false;
    } shownFigures;
    QString lastShown;           // every figure of the last refresh, joined
    QElapsedTimer asleepUnseen;  // valid while the run-down waits unseen
};
