/*
 * Runs searches on three sites through one client each and shows the hits in a table with paging,
 * selection and NZB download. A start method stores the search's terms, beginSearch locks the
 * table, and the client's finished signal comes back to a slot that fills the table and ends in
 * endSearch, which unlocks it and reports. engine says which client is in use; filling, paging and
 * downloading branch on it. Since filling the table lets events run, answering, fetching and
 * searchingPage record what is under way, and closing and paging depend on them.
 */
#include "search/ui/FrameSearchResults.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>

#include "app/AppConfiguration.h"
#include "engine/SafeNames.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/SearchResult.h"
#include "search/ui/SearchDateTableWidgetItem.h"
#include "search/ui/SearchSizeTableWidgetItem.h"
#include "ui_FrameSearchResults.h"

namespace {
// Check box, subject, size, age, groups, parts and poster, in that order; the cells array in
// fillTable must match.
const int kColumns = 7;
const int kShownChars = 1024;

// One row's texts and colour, as each site's record gives them.
struct RowTexts
{
    // Kept in the check box cell and sent back to fetch the NZB: the address for NzbIndex, the id
    // for the other two.
    QString key;
    QString subject;
    QString size;
    QString age;
    QString groups;
    QString parts;
    QString poster;
    QColor color;
};

// BinSearch gives one details line, which is taken apart here. "Size: 700 MB, parts available: 10
// / 10" has its comma at index 12, so mid(6, 6) gives "700 MB"; "PARTS AVAILABLE" starts at 14,
// and skipping 16 characters, the colon included, leaves " 10 / 10". Without a comma both columns
// show "?". Subject, groups and poster are left for fillTable to set.
RowTexts binSearchRow(const SearchResult& record)
{
    RowTexts row;
    QString parts = record.parts;
    const QString red = QStringLiteral("<font color='red'>");
    // A red mark wins over the text. Its tags are removed before the offsets below are taken, as
    // they would shift them.
    if (parts.contains(red)) {
        row.color = Qt::red;
        parts.remove(red, Qt::CaseInsensitive).remove(QStringLiteral("</font>"), Qt::CaseInsensitive);
    } else {
        row.color = parts.toUpper().contains(QLatin1String("PARTS AVAILABLE")) ? Qt::darkGreen : Qt::black;
    }
    QString sizeText = QStringLiteral("?");
    QString partsText = QStringLiteral("?");
    if (parts.trimmed() != QLatin1String("?") && parts.contains(QLatin1Char(','))) {
        const QString upper = parts.trimmed().toUpper();
        if (upper.contains(QLatin1String("SIZE:"))) {
            const int comma = parts.indexOf(QLatin1Char(','));
            sizeText = comma > 6 ? parts.mid(6, comma - 6) : QString();
        }
        if (upper.contains(QLatin1String("PARTS AVAILABLE:")))
            partsText = parts.mid(parts.toUpper().indexOf(QLatin1String("PARTS AVAILABLE")) + 16);
    }
    row.key = record.id;
    row.size = sizeText;
    row.parts = partsText;
    row.age = QString(record.age).remove(QStringLiteral("<!--"));
    return row;
}
}  // namespace

// The three clients are made once and stay connected for the frame's life. Each has its own slot
// for the end of a search, as their records and paging differ, while a finished download goes to
// one shared slot.
FrameSearchResults::FrameSearchResults(QWidget* parent)
    : QFrame(parent), ui(new Ui::FrameSearchResults), binSearch(new BinSearch), nzbIndex(new NzbIndex),
      nzbCc(new NzbCC)
{
    ui->setupUi(this);
    connect(ui->pushButtonBack, &QPushButton::clicked, this, &FrameSearchResults::slotBack);
    connect(ui->pushButtonNext, &QPushButton::clicked, this, &FrameSearchResults::slotNext);
    connect(ui->checkBoxSelectAll, &QCheckBox::stateChanged, this,
            &FrameSearchResults::slotSelectUnselectStateChanged);

    ui->tableWidgetResults->setFont(QFont(QStringLiteral("Arial"), 8));
    ui->pushButtonBack->setEnabled(false);
    ui->pushButtonNext->setEnabled(false);
    ui->labelInfoNbResults->clear();
    ui->labelSearchTitle->clear();
    // The search text may come from a page's link: shown as it reads.
    ui->labelSearchTitle->setTextFormat(Qt::PlainText);

    connect(binSearch.get(), &BinSearch::signalSearchFinished, this,
            &FrameSearchResults::slotBinSearchSearchFinished);
    connect(nzbIndex.get(), &NzbIndex::signalSearchFinished, this,
            &FrameSearchResults::slotNzbIndexSearchFinished);
    connect(nzbCc.get(), &NzbCC::signalSearchFinished, this, &FrameSearchResults::slotNzbCcSearchFinished);
    connect(binSearch.get(), &BinSearch::signalNzbDownloaded, this, &FrameSearchResults::slotNzbDownloaded);
    connect(nzbIndex.get(), &NzbIndex::signalNzbDownloaded, this, &FrameSearchResults::slotNzbDownloaded);
    connect(nzbCc.get(), &NzbCC::signalNzbDownloaded, this, &FrameSearchResults::slotNzbDownloaded);
    connect(ui->tableWidgetResults, &QTableWidget::itemDoubleClicked, this,
            &FrameSearchResults::slotItemDoubleClicked);
}

FrameSearchResults::~FrameSearchResults()
{
    // An answer still on its way is never reported.
    binSearch->disconnect(this);
    nzbIndex->disconnect(this);
    nzbCc->disconnect(this);
}

QString FrameSearchResults::nzbFileNameFor(const QString& text)
{
    return SafeNames::cleanFileName(text) + QStringLiteral(".nzb");
}

// currentPage and searchText must be set before this, since it shows both. The old rows stay in
// the disabled table until fillTable replaces them, so a page that fails can leave them there.
void FrameSearchResults::beginSearch()
{
    searchingPage = true;
    resultCount = 0;
    ui->pushButtonBack->setEnabled(false);
    ui->pushButtonNext->setEnabled(false);
    ui->labelInfoNbResults->clear();
    ui->labelSearchTitle->setText(searchText);
    ui->tableWidgetResults->setEnabled(false);
    setCursor(Qt::WaitCursor);
    ui->labelPageNumber->setText(QString::number(currentPage));
}

void FrameSearchResults::startBinSearch(const QString& text, int maxAge, int resultsPerPage, int others,
                                        bool collections, bool nfo, quint32 minimum, quint32 maximum,
                                        const QString& group, int page)
{
    engine = EngineBinSearch;
    searchText = text;
    maxAgeIndex = maxAge;
    resultsPerPageIndex = resultsPerPage;
    otherGroups = others;
    onlyCollections = collections;
    onlyNfo = nfo;
    minSize = minimum;
    maxSize = maximum;
    newsgroup = group;
    currentPage = page;
    beginSearch();
    // qMax keeps a page of 0 or less from becoming a wrong unsigned number: -1 would turn into
    // 4294967295.
    binSearch->searchNzb(text, maxAgeIndex, resultsPerPageIndex, otherGroups, onlyCollections, onlyNfo,
                         minSize, maxSize, newsgroup, quint32(qMax(1, page)));
}

void FrameSearchResults::startNzbIndex(const QString& text, int maxAge, int resultsPerPage, quint32 minimum,
                                       quint32 maximum, int sort)
{
    engine = EngineNzbIndex;
    searchText = text;
    maxAgeIndex = maxAge;
    resultsPerPageIndex = resultsPerPage;
    minSize = minimum;
    maxSize = maximum;
    sortIndex = sort;
    currentPage = 1;
    beginSearch();
    nzbIndex->searchNzb(text, maxAgeIndex, resultsPerPageIndex, sortIndex, minSize, maxSize);
}

void FrameSearchResults::startNzbCc(const QString& text, int sort, int page)
{
    engine = EngineNzbCc;
    searchText = text;
    sortIndex = sort;
    currentPage = page;
    beginSearch();
    // Pages count from 1 in the frame and from 0 in this call, so page 3 is asked for as 2.
    nzbCc->searchNzb(text, sortIndex, page - 1);
}

// Shows the records a client already holds by running its slot as if a search had just succeeded.
// engine must be set first, since fillTable reads the records by it.
void FrameSearchResults::showResults(int shown, const QString& text)
{
    engine = shown;
    searchText = text;
    ui->labelSearchTitle->setText(text);
    if (engine == EngineNzbIndex)
        slotNzbIndexSearchFinished(false);
    else if (engine == EngineNzbCc)
        slotNzbCcSearchFinished(false);
    else
        slotBinSearchSearchFinished(false);
}

// Rebuilds the table from records. They must stay alive until the loop ends, as it keeps reading
// them across processEvents, during which other slots can run; this is why the page buttons are
// off during a search.
void FrameSearchResults::fillTable(const QList<SearchResult*>& records)
{
    QTableWidget* table = ui->tableWidgetResults;
    // With sorting on, placing a cell could move its row, and the next cells of the same record
    // would land in another one.
    table->setSortingEnabled(false);
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    table->clearContents();
    QApplication::processEvents();

    const int n = records.size();
    table->setRowCount(n);
    resultCount = n;
    previousResultCount = n;

    const int fontSize = AppConfiguration::getInstance()->getSearchFontSize();
    // Settings 0 to 6 give 8 to 14 points; anything else gives 8.
    const QFont font(QStringLiteral("Arial"), fontSize >= 0 && fontSize <= 6 ? 8 + fontSize : 8);

    for (int i = 0; i < n; ++i) {
        const SearchResult& record = *records.at(i);
        RowTexts texts;
        switch (engine) {
        case EngineNzbIndex:
            texts.key = record.nzbUrl;
            texts.size = record.size;
            texts.age = record.age;
            texts.parts = record.parts;
            // The colour codes are looked for anywhere in the site's text; with neither of them
            // the row is black.
            texts.color = record.color.contains(QLatin1String("C20000"))   ? Qt::red
                          : record.color.contains(QLatin1String("3DA233")) ? Qt::darkGreen
                                                                           : Qt::black;
            break;
        case EngineNzbCc:
            texts.key = record.id;
            texts.size = record.sizeMb;
            texts.age = record.age;
            texts.parts = record.parts;
            texts.color = Qt::darkGreen;
            break;
        default:
            texts = binSearchRow(record);
            break;
        }
        texts.subject = record.subject;
        texts.groups = record.groups;
        texts.poster = record.poster;

        QTableWidgetItem* cells[kColumns] = {new QTableWidgetItem,          new QTableWidgetItem,
                                             new SearchSizeTableWidgetItem, new SearchDateTableWidgetItem,
                                             new QTableWidgetItem,          new QTableWidgetItem,
                                             new QTableWidgetItem};
        // A site's texts can be of any length: the table measures each one
        // it paints, so only their start is shown.
        cells[1]->setText(texts.subject.left(kShownChars));
        cells[2]->setText(QLatin1Char(' ') + texts.size.left(kShownChars));
        cells[3]->setText(QLatin1Char(' ') + texts.age.left(kShownChars));
        cells[4]->setText(QLatin1Char(' ') + texts.groups.left(kShownChars));
        cells[5]->setText(QLatin1Char(' ') + texts.parts.left(kShownChars));
        cells[6]->setText(QLatin1Char(' ') + texts.poster.left(kShownChars));
        for (int column = 1; column < kColumns; ++column) {
            cells[column]->setForeground(QBrush(texts.color));
            cells[column]->setFont(font);
        }
        cells[0]->setCheckState(Qt::Unchecked);
        // Stored in the row's own cell, the key stays with its hit when the user sorts the table.
        cells[0]->setData(Qt::UserRole, texts.key);
        cells[0]->setFont(font);
        for (int column = 0; column < kColumns; ++column)
            table->setItem(i, column, cells[column]);
        // Events run after every 70th row, so the window stays responsive during a long fill: with
        // 200 rows, after rows 70 and 140.
        if ((i + 1) % 70 == 0)
            QApplication::processEvents();
    }
    for (int column = 0; column < kColumns - 1; ++column)
        table->resizeColumnToContents(column);
    table->setSortingEnabled(true);
}

void FrameSearchResults::showPageButtons(bool pages, bool hasNextPage)
{
    ui->pushButtonNext->setEnabled(pages && hasNextPage);
    ui->pushButtonBack->setEnabled(pages && currentPage > 1);
}

// error and message are taken by value because an empty table overwrites them. The signal goes out
// last, when the table, the buttons and the count are already settled for whoever hears it.
void FrameSearchResults::endSearch(bool error, QString message, bool pages, bool hasNextPage)
{
    // A closed tab reports nothing: its answer is lost, as when it comes late.
    if (closedWhileAnswering)
        return;
    searchingPage = false;
    ui->tableWidgetResults->setEnabled(true);
    showPageButtons(pages, hasNextPage);
    ui->labelPageNumber->setText(QString::number(currentPage));
    QString info = QString::number(resultCount) + tr(" result(s)");
    if (pages && hasNextPage)
        info += tr(" - More results available");
    ui->labelInfoNbResults->setText(info);
    setCursor(Qt::ArrowCursor);
    // An empty table says there was nothing found, unless the site's
    // failure says more.
    if (ui->tableWidgetResults->rowCount() == 0 && !(error && !message.isEmpty())) {
        error = true;
        message = tr("No result found for \"%1\"").arg(searchText);
    }
    emit signalSearchFinished(error, message);
}

// On failure the table is not touched, so the page number and the count go back to what turnPage
// saved before it asked: if page 3 fails after page 2, 2 is shown again with its count.
void FrameSearchResults::endPagedSearch(bool error, const QList<SearchResult*>& records,
                                        const QString& message, bool hasNextPage)
{
    // A page that failed leaves the one shown before.
    if (error) {
        currentPage = previousPage;
        resultCount = previousResultCount;
    } else {
        fillTable(records);
    }
    endSearch(error, error ? message : QString(), true, hasNextPage);
}

SearchClient* FrameSearchResults::currentClient() const
{
    if (engine == EngineNzbIndex)
        return nzbIndex.get();
    if (engine == EngineNzbCc)
        return nzbCc.get();
    // Any other value means BinSearch, as in fillTable and showResults.
    return binSearch.get();
}

// Holds back a deferred delete while the frame is busy. Returning true swallows the event, so
// whichever finishes last, answer or slotNzbDownloaded, must call deleteLater again; without that
// the frame would never go away.
bool FrameSearchResults::event(QEvent* event)
{
    // Deleted in the middle of filling the table, the frame would pull its
    // table and its site client from under the code still running.
    // Closed while its NZB is fetched, the fetch is stopped; a file already
    // being written is waited for and then removed: nobody else would ever
    // read or delete it.
    if (event->type() == QEvent::DeferredDelete && (answering > 0 || fetching)) {
        closedWhileAnswering = true;
        if (fetching)
            currentClient()->cancelNzbFetch();
        // The stopped fetch may have answered at once.
        if (answering > 0 || fetching)
            return true;
    }
    return QFrame::event(event);
}

// Counts the handlers on the stack, since an event run inside fillTable can bring in another. Only
// the outermost one asks for the deletion, and if a fetch is still under way by then, event holds
// it back again until slotNzbDownloaded.
void FrameSearchResults::answer(const std::function<void()>& handle)
{
    ++answering;
    handle();
    if (--answering == 0 && closedWhileAnswering)
        deleteLater();
}

void FrameSearchResults::slotBinSearchSearchFinished(bool error)
{
    answer([this, error] {
        endPagedSearch(error, binSearch->results, binSearch->errorMessage, binSearch->hasNextPage);
    });
}

void FrameSearchResults::slotNzbIndexSearchFinished(bool error)
{
    answer([this, error] {
        if (!error)
            fillTable(nzbIndex->results);
        endSearch(error, error ? nzbIndex->errorMessage : QString(), false, false);
    });
}

void FrameSearchResults::slotNzbCcSearchFinished(bool error)
{
    answer([this, error] {
        endPagedSearch(error, nzbCc->searchResults, nzbCc->errorMessage, nzbCc->hasMoreResults);
    });
}

// Saves the page and the count before the start method overwrites currentPage and beginSearch
// zeroes the count, so that endPagedSearch can restore them. NzbIndex has no branch, as its page
// buttons stay off.
void FrameSearchResults::turnPage(int step)
{
    previousPage = currentPage;
    previousResultCount = resultCount;
    if (engine == EngineBinSearch)
        startBinSearch(searchText, maxAgeIndex, resultsPerPageIndex, otherGroups, onlyCollections, onlyNfo,
                       minSize, maxSize, newsgroup, currentPage + step);
    else if (engine == EngineNzbCc)
        startNzbCc(searchText, sortIndex, currentPage + step);
}

void FrameSearchResults::slotBack()
{
    turnPage(-1);
}

void FrameSearchResults::slotNext()
{
    turnPage(1);
}

void FrameSearchResults::setChecks(const std::function<Qt::CheckState(int row)>& stateOf)
{
    QTableWidget* table = ui->tableWidgetResults;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QTableWidgetItem* cell = table->item(row, 0))
            cell->setCheckState(stateOf(row));
}

void FrameSearchResults::slotSelectUnselectStateChanged(int state)
{
    // The check box's int state has the values of Qt::CheckState, so it can be converted directly.
    setChecks([state](int) { return Qt::CheckState(state); });
}

void FrameSearchResults::slotItemDoubleClicked(QTableWidgetItem* item)
{
    if (!item || fetching)
        return;
    const int chosen = item->row();
    // Leaves this row as the only checked one, because downloadSelectedNzb reads its choice from
    // the check boxes.
    setChecks([chosen](int row) { return row == chosen ? Qt::Checked : Qt::Unchecked; });
    downloadSelectedNzb(AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB"),
                        QString());
}

void FrameSearchResults::downloadSelectedNzb(const QString& nzbFolder, const QString& destinationFolder)
{
    // The fetch under way answers for this request too.
    if (fetching)
        return;
    // Keys are gathered in the order the table shows now, after any sorting.
    QStringList keys;
    QTableWidget* table = ui->tableWidgetResults;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* cell = table->item(row, 0);
        if (cell && cell->checkState() == Qt::Checked)
            keys.append(cell->data(Qt::UserRole).toString());
    }
    if (keys.isEmpty()) {
        emit signalNzbDownloaded(true, tr("No selected result."), nzbFolder, destination);
        return;
    }
    ui->pushButtonBack->setEnabled(false);
    ui->pushButtonNext->setEnabled(false);
    destination = destinationFolder;
    // Must be set before getNzb: an answer given inside that call clears it in slotNzbDownloaded,
    // and setting it afterwards would leave the frame busy for good.
    fetching = true;
    const QString fileName = nzbFileNameFor(searchText);
    if (engine == EngineNzbIndex)
        nzbIndex->getNzb(keys, nzbFolder, fileName);
    else if (engine == EngineNzbCc)
        nzbCc->getNzb(keys, nzbFolder, fileName);
    else
        binSearch->getNzb(BinSearch::buildNzbRequestData(keys), nzbFolder, fileName);
}

void FrameSearchResults::slotNzbDownloaded(bool error, const QString& path)
{
    // Cleared first, so that event does not hold back the deleteLater below. While answering is
    // above 0, the deletion is left to answer.
    fetching = false;
    if (closedWhileAnswering) {
        if (!error && !path.isEmpty())
            QFile::remove(path);
        if (answering == 0)
            deleteLater();
        return;
    }
    // While a page is on its way (or its table fills) another page must not
    // start: it would drop the records the table is being filled from.
    if (searchingPage)
        showPageButtons(false, false);
    else if (engine == EngineBinSearch)
        showPageButtons(true, binSearch->hasNextPage);
    else if (engine == EngineNzbCc)
        showPageButtons(true, nzbCc->hasMoreResults);
    else
        showPageButtons(false, false);
    // The client's signal brings only the path, so the reason for a failure is read from the
    // client itself.
    const QString message = error ? currentClient()->errorMessage : QString();
    emit signalNzbDownloaded(error, message, path, destination);
}
