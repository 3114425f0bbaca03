#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>

#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// Takes many NZB rows out of the download list at once. When most rows go,
// the list gives up all its rows in one step and takes back those that stay,
// open, selected and current as they were; otherwise the rows leave in runs
// of neighbours, one removal per run. The rows taken out are freed a slice
// per turn of the event loop: thousands of rows with their file rows cost
// the window tens of milliseconds to free in one go.
class DownloadListRowRemoval : public QObject
{
    Q_OBJECT
public:
    explicit DownloadListRowRemoval(QTreeWidget* list, QObject* parent = nullptr);
    ~DownloadListRowRemoval() override;

    // Top-level rows; one no longer in the list (taken out earlier) is
    // freed with the others.
    void remove(const QList<QTreeWidgetItem*>& rows);

    // Top-level rows of the list taken out and freed at once, in runs of
    // neighbours, one removal per run, the rows that stay untouched; rows
    // the list does not hold are left alone.
    static void removeInRuns(QTreeWidget* list, const QList<QTreeWidgetItem*>& rows);

    // Rows (file rows included) freed per turn of the event loop.
    void setFreeSlice(int rows);
    // Rows taken out and not freed yet.
    int waitingToBeFreed() const;

private:
    // Runs of neighbours among the top-level rows, as (first, count); the
    // rows that stay go to kept when asked. leaving is sorted.
    static QList<QPair<int, int>> runsOf(QTreeWidgetItem* root, const std::vector<QTreeWidgetItem*>& leaving,
                                         QList<QTreeWidgetItem*>* kept);
    static void removeRuns(QTreeWidget* list, const QList<QPair<int, int>>& runs);
    void takeAllKeepOthers(const QList<QTreeWidgetItem*>& kept);
    void freeLater(const QList<QTreeWidgetItem*>& rows);
    void freeSome();

    QPointer<QTreeWidget> list;
    QList<QTreeWidgetItem*> toFree;
    QTimer freeTimer;
    int freeSlice = 500;
};
