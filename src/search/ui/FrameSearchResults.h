#pragma once

#include <QFrame>
#include <QString>

#include <functional>
#include <memory>

class BinSearch;
class NzbCC;
class NzbIndex;
class QTableWidgetItem;
class SearchClient;
class SearchResult;

namespace Ui {
class FrameSearchResults;
}

// One search tab: runs a search on one site, shows the hits of a page in a
// sortable, coloured table with a check box per row, pages where the site
// allows it and fetches the checked hits as one NZB.
class FrameSearchResults : public QFrame
{
    Q_OBJECT
public:
    enum Engine { EngineBinSearch = 0, EngineNzbIndex = 1, EngineNzbCc = 2 };

    explicit FrameSearchResults(QWidget* parent = nullptr);
    ~FrameSearchResults() override;

    void startBinSearch(const QString& text, int maxAgeIndex, int resultsPerPageIndex, int otherGroups,
                        bool onlyCollections, bool onlyNfo, quint32 minSize, quint32 maxSize,
                        const QString& newsgroup, int page);
    void startNzbIndex(const QString& text, int maxAgeIndex, int resultsPerPageIndex, quint32 minSize,
                       quint32 maxSize, int sortIndex);
    void startNzbCc(const QString& text, int sortIndex, int page);
    // Fetches the checked rows' NZB; nothing while this tab's fetch runs.
    void downloadSelectedNzb(const QString& nzbFolder, const QString& destinationFolder);

    int getEngine() const { return engine; }
    int getCurrentPage() const { return currentPage; }
    int getResultCount() const { return resultCount; }
    QString getSearchText() const { return searchText; }
    // The clients (tests and the benchmark read and feed them).
    BinSearch* binSearchClient() const { return binSearch.get(); }
    NzbIndex* nzbIndexClient() const { return nzbIndex.get(); }
    NzbCC* nzbCcClient() const { return nzbCc.get(); }

    // Shows what the engine's client holds now as the answer to a search
    // of text (pictures of the page and the benchmark fill the client
    // themselves).
    void showResults(int engine, const QString& text);

    // The file name a fetch saves to: the search text cleaned, plus ".nzb".
    static QString nzbFileNameFor(const QString& searchText);

signals:
    void signalSearchFinished(bool error, QString message);
    void signalNzbDownloaded(bool error, QString message, QString path, QString destination);

public slots:
    void slotBinSearchSearchFinished(bool error);
    void slotNzbIndexSearchFinished(bool error);
    void slotNzbCcSearchFinished(bool error);
    void slotNzbDownloaded(bool error, const QString& path);
    void slotBack();
    void slotNext();
    void slotSelectUnselectStateChanged(int state);
    void slotItemDoubleClicked(QTableWidgetItem* item);

protected:
    bool event(QEvent* event) override;

private:
    // Runs a site's answer; a close asked for meanwhile (the fill lets the
    // event loop run) takes effect once the answer is handled.
    void answer(const std::function<void()>& handle);
    SearchClient* currentClient() const;
    void beginSearch();
    void fillTable(const QList<SearchResult*>& records);
    void endSearch(bool error, QString message, bool pages, bool hasNextPage);
    void showPageButtons(bool pages, bool hasNextPage);
    void endPagedSearch(bool error, const QList<SearchResult*>& records, const QString& message,
                        bool hasNextPage);
    void turnPage(int step);
    // The check box of every row, as stateOf says.
    void setChecks(const std::function<Qt::CheckState(int row)>& stateOf);

    std::unique_ptr<Ui::FrameSearchResults> ui;
    std::unique_ptr<BinSearch> binSearch;
    std::unique_ptr<NzbIndex> nzbIndex;
    std::unique_ptr<NzbCC> nzbCc;
    QString searchText;
    int maxAgeIndex = 0;
    int resultsPerPageIndex = 0;
    int otherGroups = 0;
    int sortIndex = 0;
    int currentPage = 1;
    int previousPage = 1;
    int resultCount = 0;
    int previousResultCount = 0;
    bool onlyCollections = false;
    bool onlyNfo = false;
    quint32 minSize = 0;
    quint32 maxSize = 0;
    QString destination;
    // A site client takes one fetch at a time: a second one before the
    // first has answered would mix their NZBs.
    bool fetching = false;
    // A search or page under way: its end sets the page buttons.
    bool searchingPage = false;
    int answering = 0;
    bool closedWhileAnswering = false;
    QString newsgroup;
    int engine = EngineBinSearch;
};
