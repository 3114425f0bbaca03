/*
 * Shows a list of item records as table rows and owns those records until another list replaces
 * them. take() comes first and fill() second, since fill() reads the list without testing for
 * null. Row i shows record i, and recordAt() relies on this to get from a row back to its record,
 * so sorting the rows inside the widget would break it.
 */
#include "rss/ui/RssResultsTable.h"

#include <QDate>
#include <QItemSelectionModel>
#include <QMap>
#include <QTableWidget>

#include "app/AppConfiguration.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"

RssResultsTable::RssResultsTable(QTableWidget* table, RssStore* store) : table(table), store(store) {}

RssResultsTable::~RssResultsTable()
{
    // Frees the records without calling clear(), which would also reach into the table widget.
    if (page) {
        qDeleteAll(*page);
        delete page;
    }
}

QIcon RssResultsTable::star(bool favourite)
{
    return QIcon(favourite ? QStringLiteral(":/images/star_favourite.png")
                           : QStringLiteral(":/images/star_notfavourite.png"));
}

void RssResultsTable::setCellWeight(QTableWidgetItem* cell, int weight)
{
    QFont font = cell->font();
    font.setWeight(weight);
    cell->setData(Qt::FontRole, font);
}

void RssResultsTable::setRowWeight(int row, int weight)
{
    // The feed column is included even while hidden, so all cells of a row keep one weight.
    for (int c = 0; c < 3; ++c) {
        if (QTableWidgetItem* cell = table->item(row, c))
            setCellWeight(cell, weight);
    }
}

RssResult* RssResultsTable::recordAt(int row) const
{
    // Row -1, which Qt gives for no current row, ends here as well.
    if (!page || row < 0 || row >= page->size())
        return nullptr;
    return page->at(row);
}

int RssResultsTable::starColumn() const
{
    return table->isColumnHidden(0) ? 1 : 0;
}

void RssResultsTable::clear()
{
    // Without a current row: removing it made the view select the row
    // above, which was shown and marked read, and so on up the page.
    if (QItemSelectionModel* selection = table->selectionModel())
        selection->clear();
    // All rows at once: one by one, a page of 10,000 took a tenth of a second.
    table->setRowCount(0);
    if (page) {
        qDeleteAll(*page);
        delete page;
        // Cleared so that neither the destructor nor the next take() deletes the list a second
        // time.
        page = nullptr;
    }
}

void RssResultsTable::take(QList<RssResult*>* records)
{
    // Taking the list already held must not clear, as that would delete the very records about to
    // be shown.
    if (page != records)
        clear();
    page = records;
}

void RssResultsTable::fill(bool several)
{
    table->setColumnHidden(0, !several);
    QMap<int, QString> names;
    for (const RssFolder* folder : store->configuration()->getRssFolders()) {
        for (const RssFeed* feed : folder->feeds)
            names.insert(feed->id, feed->name);
    }
    // Asked only after the feed column was shown or hidden above, because the answer depends on
    // it.
    const int starAt = starColumn();
    const QDate today = QDate::currentDate();
    // One font and one icon of each kind shared by every row: a thousand
    // rows each making their own cost more than the rest of the page.
    QFont bold;
    bold.setWeight(QFont::Bold);
    QFont normal;
    normal.setWeight(QFont::Normal);
    // The index is the item's mark: 0 is unread and bold, 1 is read; for the stars, 1 is a
    // favourite.
    const QVariant fonts[2] = {QVariant(bold), QVariant(normal)};
    const QIcon stars[2] = {star(false), star(true)};
    table->setUpdatesEnabled(false);
    table->setRowCount(page->size());
    for (int i = 0; i < page->size(); ++i) {
        const RssResult* item = page->at(i);
        const QString date = item->dateReceived.date() == today
                                     ? item->dateReceived.toString(QStringLiteral("hh:mm"))
                                     : item->dateReceived.toString(QStringLiteral("dd MMMM yyyy"));
        // A feed no longer in the configuration gives an empty name, not an error.
        const QString texts[3] = {names.value(item->rssId).left(kShownTitleChars),
                                  item->title.left(kShownTitleChars), date};
        for (int c = 0; c < 3; ++c) {
            auto* cell = new QTableWidgetItem(texts[c]);
            cell->setData(Qt::FontRole, fonts[item->read ? 1 : 0]);
            if (c == starAt)
                cell->setIcon(stars[item->favourite ? 1 : 0]);
            // The table owns the cell from here and deletes one already in that place, so the same
            // page can be filled again.
            table->setItem(i, c, cell);
        }
    }
    table->setUpdatesEnabled(true);
    table->resizeColumnToContents(0);
    table->resizeColumnToContents(1);
    const int w0 = table->columnWidth(0);
    const int w1 = table->columnWidth(1);
    const int w2 = table->columnWidth(2);
    if (w0 > 150)
        table->setColumnWidth(0, 150);
    // Widths of 300 and 120 for title and date give the title 270; 100 and 100 would give 50, so
    // it gets the minimum of 200.
    table->setColumnWidth(1, qMax(200, w1 + w2 - 150));
}
