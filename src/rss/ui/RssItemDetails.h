#pragma once

#include <QCoreApplication>
#include <QString>

#include <functional>

#include "rss/ui/RssPanelWidgets.h"

class QObject;
class RssItemMarks;
class RssResult;
class RssResultsTable;
class RssStore;

// The selected item's details: its description in the pane (the feed's
// HTML, without scripts, plugins or anything fetched by itself), the link
// to its page, and the NZB and movie searches started from it.
class RssItemDetails
{
    // The user reads these texts as the panel's own.
    Q_DECLARE_TR_FUNCTIONS(RssPanel)

public:
    // Starts a search from an item; false when nothing can search it.
    using SearchHandler = std::function<bool(const QString& text)>;

    // The pane lays a description out on the window's thread: one of
    // megabytes froze the window for seconds. What is past this is not
    // shown (the stored item keeps it whole).
    static constexpr int kShownDescriptionChars = 128 * 1024;

    // context: the object the pane's link clicks are delivered to.
    RssItemDetails(QObject* context, const RssPanelWidgets& widgets, RssStore* store, RssResultsTable& table,
                   RssItemMarks& marks);

    void setNzbSearch(SearchHandler handler) { nzbSearch = std::move(handler); }
    void setMovieSearch(SearchHandler handler) { movieSearch = std::move(handler); }

    // Gives the pane its own page and settings; links open only on a click.
    void setUpPane();
    // The table's selection: its item shown and read, or the pane emptied.
    void showSelected();
    // A new page: no item to search from.
    void forgetItem();
    void openLink();
    void searchNzb();
    void searchMovie();

private:
    QString fileNameIn(const RssResult* item) const;

    QObject* context;
    RssPanelWidgets w;
    RssStore* store;
    RssResultsTable& table;
    RssItemMarks& marks;
    SearchHandler nzbSearch;
    SearchHandler movieSearch;
    QString selectedLink;
    // The address of the selected item's feed, against which its link is read.
    QString selectedFeedUrl;
    QString fileNameToSearch;
};
