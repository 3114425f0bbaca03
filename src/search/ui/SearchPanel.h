#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class CustomTabWidget;
class FrameSearchResults;
class QCheckBox;
class QComboBox;
class QCompleter;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStringListModel;
class QTabWidget;
class QWidget;

// The main window's search page: the engine box and its options, the
// history and its completer, one result tab per search (or three), and the
// hand-over of fetched NZBs to intake. Works on the form's widgets, found
// by name under the page.
class SearchPanel : public QObject
{
    Q_OBJECT
public:
    // Hands a fetched NZB to intake, which then owns the file and deletes it
    // once taken in: path, bring to front, title, destination, silent.
    using Intake = std::function<void(const QString&, bool, const QString&, const QString&, bool)>;

    // window: where boxes and the wait cursor go; page: the search tab;
    // mainTabs: the window's tab widget (the search page is made current
    // for searches started from elsewhere).
    SearchPanel(QWidget* window, QWidget* page, QTabWidget* mainTabs, Intake intake);
    ~SearchPanel() override;

    // Searches text on the chosen site, as if the user had typed it (the
    // RSS items and in-page links use it); a text longer than a search
    // needs is cut.
    void searchFor(const QString& text);
    // The checked hits of the current tab, fetched for a destination folder
    // (empty: the default one).
    void downloadTo(const QString& destination);

    QTabWidget* resultTabs() const;
    // A new result tab for the engine, wired to the panel.
    FrameSearchResults* addResultTab(int engine, const QString& title, bool makeCurrent);
    QCompleter* completer() const { return searchCompleter; }

public slots:
    void fillSearchOptionCombos();
    void slotSearchEngineChanged(int index);
    void slotSearchNzb();
    void slotSearchNzbAllEngines();
    void slotSearchFinished(bool error, const QString& message);
    void slotSearchButtonDownloadNzb();
    void slotSearchNzbDownloaded(bool error, const QString& message, const QString& path,
                                 const QString& destination);
    void slotSearchTabCloseRequested(int index);
    void slotSearchCloseAllTabs();
    void slotSearchClearButton();
    void slotSearchButtonHideShowSearchParams();
    void slotSearchFontSizeChanged(int index);
    void slotSwitchToDownloadTabToggled(bool checked);

private:
    struct Parameters;
    bool readSearch(Parameters* parameters);
    void start(FrameSearchResults* frame, int engine, const Parameters& parameters);
    void setBusy(bool busy, bool searching);
    void fillMaximumAgeFromBinSearch();

    QWidget* window;
    QWidget* page;
    QTabWidget* mainTabs;
    Intake intake;
    QCompleter* searchCompleter = nullptr;
    QStringListModel* completerModel = nullptr;
    // Tabs whose answer the controls wait for: searches and fetches apart,
    // so that the end of one never forgets the other.
    QSet<FrameSearchResults*> searching;
    QSet<FrameSearchResults*> fetching;

    CustomTabWidget* tabWidgetSearchNzb;
    QComboBox* comboBoxSearchEngine;
    QComboBox* comboBoxSearchSortBy;
    QComboBox* comboBoxSearchMaximumAge;
    QComboBox* comboBoxSearchResultsPerPage;
    QComboBox* comboBoxSearchFontSize;
    QLineEdit* lineEditSearch;
    QLineEdit* lineEditSearchSizeMin;
    QLineEdit* lineEditSearchSizeMax;
    QLineEdit* lineEditSearchNewsgroup;
    QPushButton* pushButtonSearchNzb;
    QPushButton* pushButtonSearchNzbAllEngines;
    QPushButton* pushButtonSearchDownloadNzb;
    QPushButton* pushButtonSearchDownloadNzbDestination;
    QPushButton* pushButtonSearchCloseAllTabs;
    QPushButton* pushButtonSearchClear;
    QPushButton* pushButtonSearchHideShowSearchParams;
    QRadioButton* radioButtonSearchPopularGroups;
    QCheckBox* checkBoxSearchOnlyShowCollections;
    QCheckBox* checkBoxSearchOnlyShowNfo;
    QCheckBox* checkBoxSearchAutoOpenServerTab;
    QWidget* widgetSearchParams;
};
