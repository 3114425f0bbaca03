#pragma once

#include <QIcon>
#include <QList>

class QTableWidget;
class QTableWidgetItem;
class RssResult;
class RssStore;

// The page of items in the table: it owns the page's records and shows
// one row each (feed, title, date received), bold while unread, a star on
// favourites; the feed column and its star only when the page mixes feeds.
class RssResultsTable
{
public:
    // Titles and feed names past this are not shown: each paint measured
    // them whole (seconds for titles of a megabyte).
    static constexpr int kShownTitleChars = 1024;

    RssResultsTable(QTableWidget* table, RssStore* store);
    ~RssResultsTable();
    RssResultsTable(const RssResultsTable&) = delete;
    RssResultsTable& operator=(const RssResultsTable&) = delete;

    QTableWidget* widget() const { return table; }
    const QList<RssResult*>* records() const { return page; }
    // The record shown on the row; null when there is none.
    RssResult* recordAt(int row) const;
    // The page the table now owns; the one before goes unless it is the same.
    void take(QList<RssResult*>* records);
    // Rows and records, gone.
    void clear();
    // One row per record of the page taken; several: of more than one feed.
    void fill(bool several);

    // The column of the star: the first one shown.
    int starColumn() const;
    void setRowWeight(int row, int weight);
    static void setCellWeight(QTableWidgetItem* cell, int weight);
    static QIcon star(bool favourite);

private:
    QTableWidget* table;
    RssStore* store;
    QList<RssResult*>* page = nullptr;
};
