/*
 * Drives the search page: it turns the input fields into a search, opens a result tab for it and
 * hands fetched NZB files to the intake callback. A search runs through readSearch, addResultTab,
 * setBusy and start, and the frame's finished signal gives the controls back. Two sets of frames,
 * searching and fetching, record which tabs are still awaited, so closing a tab can free the
 * controls too. History, font size and the tab switch choice live in AppConfiguration and are
 * saved in the background after a change.
 */
#include "search/ui/SearchPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringListModel>
#include <QTabWidget>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/ui/FrameSearchResults.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/ui/CustomTabWidget.h"

namespace {
const int kMaxHistory = 100;
const int kTitleLength = 30;
// A search handed over by a page link or an RSS item is cut to this many
// characters: it enters the history, which is saved and listed whole.
const int kMaxOutsideSearchText = 256;

// Finds a widget below page by object name and type, so one renamed or retyped in the form must be
// changed here as well. The assertion names the missing widget, but only in builds that keep
// assertions.
template <typename T>
T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QLatin1String(name));
    Q_ASSERT_X(widget, "SearchPanel", name);
    return widget;
}

QString nzbFolder()
{
    return AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB");
}
}  // namespace

// One search as readSearch took it from the page. A search on several sites shares a single copy,
// so its tabs get the same values even if the fields change later.
struct SearchPanel::Parameters
{
    QString text;
    // This and the next two are combo box rows, not days or counts.
    int maxAgeIndex = 0;
    int resultsPerPageIndex = 0;
    int sortIndex = 0;
    // 0 also stands for an empty or unreadable field, here and in maxSize.
    quint32 minSize = 0;
    quint32 maxSize = 0;
    // 0 while the popular groups button is checked, 1 otherwise.
    int otherGroups = 0;
    bool onlyCollections = false;
    bool onlyNfo = false;
    QString newsgroup;
    QString title;
};

// The widgets belong to the page; the panel only keeps pointers to them, so the page has to live
// as long as the panel is used. The panel itself is a child of the main window, which deletes it.
SearchPanel::SearchPanel(QWidget* mainWindow, QWidget* searchPage, QTabWidget* tabs, Intake nzbIntake)
    : QObject(mainWindow), window(mainWindow), page(searchPage), mainTabs(tabs), intake(std::move(nzbIntake))
{
    tabWidgetSearchNzb = child<CustomTabWidget>(page, "tabWidgetSearchNzb");
    comboBoxSearchEngine = child<QComboBox>(page, "comboBoxSearchEngine");
    comboBoxSearchSortBy = child<QComboBox>(page, "comboBoxSearchSortBy");
    comboBoxSearchMaximumAge = child<QComboBox>(page, "comboBoxSearchMaximumAge");
    comboBoxSearchResultsPerPage = child<QComboBox>(page, "comboBoxSearchResultsPerPage");
    comboBoxSearchFontSize = child<QComboBox>(page, "comboBoxSearchFontSize");
    lineEditSearch = child<QLineEdit>(page, "lineEditSearch");
    lineEditSearchSizeMin = child<QLineEdit>(page, "lineEditSearchSizeMin");
    lineEditSearchSizeMax = child<QLineEdit>(page, "lineEditSearchSizeMax");
    lineEditSearchNewsgroup = child<QLineEdit>(page, "lineEditSearchNewsgroup");
    pushButtonSearchNzb = child<QPushButton>(page, "pushButtonSearchNzb");
    pushButtonSearchNzbAllEngines = child<QPushButton>(page, "pushButtonSearchNzbAllEngines");
    pushButtonSearchDownloadNzb = child<QPushButton>(page, "pushButtonSearchDownloadNzb");
    pushButtonSearchDownloadNzbDestination =
            child<QPushButton>(page, "pushButtonSearchDownloadNzbDestination");
    pushButtonSearchCloseAllTabs = child<QPushButton>(page, "pushButtonSearchCloseAllTabs");
    pushButtonSearchClear = child<QPushButton>(page, "pushButtonSearchClear");
    pushButtonSearchHideShowSearchParams = child<QPushButton>(page, "pushButtonSearchHideShowSearchParams");
    radioButtonSearchPopularGroups = child<QRadioButton>(page, "radioButtonSearchPopularGroups");
    checkBoxSearchOnlyShowCollections = child<QCheckBox>(page, "checkBoxSearchOnlyShowCollections");
    checkBoxSearchOnlyShowNfo = child<QCheckBox>(page, "checkBoxSearchOnlyShowNfo");
    checkBoxSearchAutoOpenServerTab = child<QCheckBox>(page, "checkBoxSearchAutoOpenServerTab");
    widgetSearchParams = child<QWidget>(page, "widgetSearchParams");

    AppConfiguration* config = AppConfiguration::getInstance();
    // The model holds its own copy of the history and does not follow the configuration's list, so
    // readSearch and slotSearchClearButton set it again after a change.
    completerModel = new QStringListModel(config->getSearchIntellisense(), this);
    searchCompleter = new QCompleter(completerModel, this);
    searchCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    searchCompleter->setCompletionMode(QCompleter::PopupCompletion);
    lineEditSearch->setCompleter(searchCompleter);

    // The boxes are filled and given their stored values before the connections below. The other
    // way round, showing a stored value could run a slot that writes the configuration again.
    fillSearchOptionCombos();
    checkBoxSearchAutoOpenServerTab->setChecked(config->getAutoSwitchDownloadTabNzbAdded());
    // The stored size, so the box says what the result tabs use.
    comboBoxSearchFontSize->setCurrentIndex(qBound(0, config->getSearchFontSize(), 6));

    connect(checkBoxSearchAutoOpenServerTab, &QCheckBox::toggled, this,
            &SearchPanel::slotSwitchToDownloadTabToggled);
    connect(comboBoxSearchFontSize, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SearchPanel::slotSearchFontSizeChanged);
    connect(lineEditSearch, &QLineEdit::returnPressed, this, &SearchPanel::slotSearchNzb);
    connect(pushButtonSearchNzb, &QPushButton::clicked, this, &SearchPanel::slotSearchNzb);
    connect(pushButtonSearchNzbAllEngines, &QPushButton::clicked, this,
            &SearchPanel::slotSearchNzbAllEngines);
    connect(tabWidgetSearchNzb, &QTabWidget::tabCloseRequested, this,
            &SearchPanel::slotSearchTabCloseRequested);
    connect(pushButtonSearchDownloadNzb, &QPushButton::clicked, this,
            &SearchPanel::slotSearchButtonDownloadNzb);
    connect(pushButtonSearchHideShowSearchParams, &QPushButton::clicked, this,
            &SearchPanel::slotSearchButtonHideShowSearchParams);
    connect(pushButtonSearchClear, &QPushButton::clicked, this, &SearchPanel::slotSearchClearButton);
    connect(pushButtonSearchCloseAllTabs, &QPushButton::clicked, this, &SearchPanel::slotSearchCloseAllTabs);
}

SearchPanel::~SearchPanel() = default;

QTabWidget* SearchPanel::resultTabs() const
{
    return tabWidgetSearchNzb;
}

// Entries are added in list order, so a row number equals the index into maxAgeValues, which
// readSearch relies on when it takes currentIndex. The entry of 0 days means no limit and is
// preselected.
void SearchPanel::fillMaximumAgeFromBinSearch()
{
    // A short-lived client, made only to read its value lists.
    BinSearch lists;
    comboBoxSearchMaximumAge->clear();
    for (int i = 0; i < lists.maxAgeValues.size(); ++i) {
        const int days = lists.maxAgeValues.at(i);
        comboBoxSearchMaximumAge->addItem(days == 0 ? tr("-- All results --") : QString::number(days), i);
        if (days == 0)
            comboBoxSearchMaximumAge->setCurrentIndex(i);
    }
}

// The results per page are filled only here and keep their rows when the engine changes, while the
// ages are refilled by slotSearchEngineChanged.
void SearchPanel::fillSearchOptionCombos()
{
    BinSearch lists;
    comboBoxSearchResultsPerPage->clear();
    for (int i = 0; i < lists.resultsPerPageValues.size(); ++i)
        comboBoxSearchResultsPerPage->addItem(QIcon(), QString::number(lists.resultsPerPageValues.at(i)), i);
    fillMaximumAgeFromBinSearch();
}

// Adapts the page to the chosen site: fields its search does not take are disabled, and the age
// and sort boxes get that site's choices. Refilling drops the earlier selection, so age falls back
// to all results and sorting to the first entry.
void SearchPanel::slotSearchEngineChanged(int engine)
{
    // A combo box reports -1 when no row is current; such a value leaves the page as it is.
    if (engine < 0 || engine > 2)
        return;
    const bool binSearch = engine == FrameSearchResults::EngineBinSearch;
    const bool nzbCc = engine == FrameSearchResults::EngineNzbCc;
    child<QWidget>(page, "groupBoxSearchGroups")->setVisible(binSearch);
    for (const char* name :
         {"radioButtonSearchPopularGroups", "radioButtonSearchOtherGroups", "lineEditSearchNewsgroup",
          "checkBoxSearchOnlyShowCollections", "checkBoxSearchOnlyShowNfo"})
        child<QWidget>(page, name)->setEnabled(binSearch);
    child<QWidget>(page, "groupBoxSearchExperimental")->setEnabled(!nzbCc);
    for (const char* name : {"labelSearchSortBy", "comboBoxSearchSortBy"})
        child<QWidget>(page, name)->setEnabled(!binSearch);
    // start passes neither age, page size nor size limits to startNzbCc, so these fields have no
    // effect there.
    for (const char* name :
         {"labelSearchMaximumAge", "comboBoxSearchMaximumAge", "labelSearchResultsPerPage",
          "comboBoxSearchResultsPerPage", "labelSearchExperimentalSizeMin", "labelSearchExperimentalSizeMax",
          "labelSearchMiB1", "labelSearchMiB2", "lineEditSearchSizeMin", "lineEditSearchSizeMax"})
        child<QWidget>(page, name)->setEnabled(!nzbCc);

    if (binSearch) {
        fillMaximumAgeFromBinSearch();
    } else if (engine == FrameSearchResults::EngineNzbIndex) {
        comboBoxSearchSortBy->clear();
        // The row travels on as sortIndex, so the order of these entries carries the meaning and
        // the wording may be translated freely.
        comboBoxSearchSortBy->addItems({tr("Age (newest first)"), tr("Age (oldest first)"),
                                        tr("Size (smallest first)"), tr("Size (largest first)")});
        comboBoxSearchSortBy->setCurrentIndex(0);
        NzbIndex lists;
        comboBoxSearchMaximumAge->clear();
        for (int i = 0; i < lists.maxAgeValues.size(); ++i) {
            // Here the ages are strings, and an empty one takes the part that 0 has in the
            // BinSearch list.
            const QString& days = lists.maxAgeValues.at(i);
            comboBoxSearchMaximumAge->addItem(days.isEmpty() ? tr("-- All results --") : days, i);
            if (days.isEmpty())
                comboBoxSearchMaximumAge->setCurrentIndex(i);
        }
    } else {
        comboBoxSearchSortBy->clear();
        // Again the row counts: choosing Size hands startNzbCc a sortIndex of 2.
        comboBoxSearchSortBy->addItems({tr("Relevance"), tr("Date"), tr("Size")});
        comboBoxSearchSortBy->setCurrentIndex(0);
    }
}

// Fills p and returns true, or reports an empty request, puts the focus back in the field and
// returns false with only the text set. The trimmed text is written back to the field, so the user
// sees what is really searched.
bool SearchPanel::readSearch(Parameters* p)
{
    lineEditSearch->setText(lineEditSearch->text().trimmed());
    p->text = lineEditSearch->text();
    if (p->text.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"), tr("Please enter a search request."));
        lineEditSearch->setFocus();
        return false;
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    // A reference, so the edits below change the configuration's own list and the save that
    // follows includes them.
    QStringList& history = config->getSearchIntellisense();
    // Compared with case, so "Linux" and "linux" are two entries. A repeated search neither moves
    // up nor triggers a save; with 100 entries stored, a new one pushes out the oldest.
    if (!history.contains(p->text, Qt::CaseSensitive)) {
        history.append(p->text);
        while (history.size() > kMaxHistory)
            history.removeFirst();
        config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
            if (!saved) {
                QLOG_WARN() << "The search history could not be saved:" << error;
            }
        });
    }
    completerModel->setStringList(history);

    // The title alone is shortened: 31 characters become the first 30 plus the dots, while 30 stay
    // whole. The search uses the full text.
    p->title = p->text.size() > kTitleLength ? p->text.left(kTitleLength) + tr("...") : p->text;
    p->maxAgeIndex = comboBoxSearchMaximumAge->currentIndex();
    p->resultsPerPageIndex = comboBoxSearchResultsPerPage->currentIndex();
    p->sortIndex = comboBoxSearchSortBy->currentIndex();
    // toUInt gives 0 for anything that is no unsigned 32-bit number: an empty field, "abc", "-5"
    // or 4294967296.
    p->minSize = lineEditSearchSizeMin->text().toUInt();
    p->maxSize = lineEditSearchSizeMax->text().toUInt();
    p->otherGroups = radioButtonSearchPopularGroups->isChecked() ? 0 : 1;
    p->onlyCollections = checkBoxSearchOnlyShowCollections->isChecked();
    p->onlyNfo = checkBoxSearchOnlyShowNfo->isChecked();
    p->newsgroup = lineEditSearchNewsgroup->text().trimmed();
    return true;
}

// Creates the frame and its tab but starts nothing. The signals are connected here, before start
// is called, so even an immediate answer is heard.
FrameSearchResults* SearchPanel::addResultTab(int engine, const QString& title, bool makeCurrent)
{
    auto* frame = new FrameSearchResults(window);
    connect(frame, &FrameSearchResults::signalNzbDownloaded, this, &SearchPanel::slotSearchNzbDownloaded);
    connect(frame, &FrameSearchResults::signalSearchFinished, this, &SearchPanel::slotSearchFinished);
    QString icon;
    QString suffix;
    switch (engine) {
    case FrameSearchResults::EngineNzbIndex:
        icon = QStringLiteral(":/images/nzbindex.png");
        suffix = QStringLiteral(" (NzbIndex)");
        break;
    case FrameSearchResults::EngineNzbCc:
        icon = QStringLiteral(":/images/nzbcc.png");
        suffix = QStringLiteral(" (") + NzbCC::displayName() + QStringLiteral(")");
        break;
    default:
        icon = QStringLiteral(":/images/BinSearch.png");
        suffix = QStringLiteral(" (BinSearch)");
        break;
    }
    // The search text is text: an ampersand in it is no tab shortcut.
    const QString label = QString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
    // addTab moves the frame from the window into the tab widget, which is its parent from then
    // on.
    const int index = tabWidgetSearchNzb->addTab(frame, QIcon(icon), label + suffix);
    if (makeCurrent)
        tabWidgetSearchNzb->setCurrentIndex(index);
    return frame;
}

// Starts at page 1; later pages are turned by the frame itself.
void SearchPanel::start(FrameSearchResults* frame, int engine, const Parameters& p)
{
    // Entered before the search starts: if the frame answered during the call, slotSearchFinished
    // would clear the set first, and a later insert would leave an answered tab marked as awaited.
    searching.insert(frame);
    switch (engine) {
    case FrameSearchResults::EngineNzbIndex:
        frame->startNzbIndex(p.text, p.maxAgeIndex, p.resultsPerPageIndex, p.minSize, p.maxSize, p.sortIndex);
        break;
    case FrameSearchResults::EngineNzbCc:
        frame->startNzbCc(p.text, p.sortIndex, 1);
        break;
    default:
        frame->startBinSearch(p.text, p.maxAgeIndex, p.resultsPerPageIndex, p.otherGroups, p.onlyCollections,
                              p.onlyNfo, p.minSize, p.maxSize, p.newsgroup, 1);
        break;
    }
}

void SearchPanel::slotSearchNzb()
{
    Parameters p;
    if (!readSearch(&p))
        return;
    // The row of the engine box serves as the engine number; any other value, such as -1 for no
    // selection, falls back to BinSearch.
    int engine = comboBoxSearchEngine->currentIndex();
    if (engine != FrameSearchResults::EngineNzbIndex && engine != FrameSearchResults::EngineNzbCc)
        engine = FrameSearchResults::EngineBinSearch;
    FrameSearchResults* frame = addResultTab(engine, p.title, true);
    // Busy before start, since an answer given during the call would otherwise free the controls
    // first and this line would lock them again.
    setBusy(true, true);
    start(frame, engine, p);
}

// Opens the three tabs before starting a search, with BinSearch in front. They share one busy
// state, set once.
void SearchPanel::slotSearchNzbAllEngines()
{
    Parameters p;
    if (!readSearch(&p))
        return;
    FrameSearchResults* binSearch = addResultTab(FrameSearchResults::EngineBinSearch, p.title, true);
    FrameSearchResults* nzbIndex = addResultTab(FrameSearchResults::EngineNzbIndex, p.title, false);
    FrameSearchResults* nzbCc = addResultTab(FrameSearchResults::EngineNzbCc, p.title, false);
    setBusy(true, true);
    start(binSearch, FrameSearchResults::EngineBinSearch, p);
    start(nzbIndex, FrameSearchResults::EngineNzbIndex, p);
    start(nzbCc, FrameSearchResults::EngineNzbCc, p);
}

// With searching false only the download and close-all controls and the cursor change, so the user
// can type and start a search while an NZB is fetched.
void SearchPanel::setBusy(bool busy, bool searching)
{
    if (searching) {
        pushButtonSearchNzb->setEnabled(!busy);
        lineEditSearch->setEnabled(!busy);
    }
    pushButtonSearchDownloadNzb->setEnabled(!busy);
    // When the work ends this button comes back only if destinations are enabled in the
    // configuration.
    pushButtonSearchDownloadNzbDestination->setEnabled(
            !busy && AppConfiguration::getInstance()->getDestinationEnabled());
    pushButtonSearchCloseAllTabs->setEnabled(!busy);
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->setCursor(Qt::ArrowCursor);
}

void SearchPanel::slotSearchFinished(bool error, const QString& message)
{
    // The first answer ends the searching state, for all the tabs it started.
    searching.clear();
    if (error)
        MessageBoxSeam::critical(window, tr("Gravelwick+"), tr("%1").arg(message));
    setBusy(false, true);
}

void SearchPanel::slotSearchButtonDownloadNzb()
{
    downloadTo(QString());
}

// Fetches from the tab in front; an empty destination means none was chosen. Without a tab the
// cast gives null and the controls stay untouched. The frame is noted in fetching before the call,
// so an immediate answer finds it there.
void SearchPanel::downloadTo(const QString& destination)
{
    auto* frame = qobject_cast<FrameSearchResults*>(tabWidgetSearchNzb->currentWidget());
    if (!frame)
        return;
    setBusy(true, false);
    fetching.insert(frame);
    frame->downloadSelectedNzb(nzbFolder(), destination);
}

// Ends a fetch and passes the file on. The name given to intake loses only its last suffix:
// "disk.v2.nzb" becomes "disk.v2". After an error the path is not used.
void SearchPanel::slotSearchNzbDownloaded(bool error, const QString& message, const QString& path,
                                          const QString& destination)
{
    // sender() is the frame whose signal is being handled, which tells apart several tabs fetching
    // at once.
    fetching.remove(qobject_cast<FrameSearchResults*>(sender()));
    setBusy(false, false);
    if (error) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"), tr("Download error : %1").arg(message));
        return;
    }
    // Intake deletes the file, after the history copy and the queue record
    // that still read it or stand for it.
    intake(path, true, QFileInfo(path).completeBaseName(), destination, false);
}

// Also called by slotSearchCloseAllTabs. An index without a tab is ignored.
void SearchPanel::slotSearchTabCloseRequested(int index)
{
    QWidget* frame = tabWidgetSearchNzb->widget(index);
    if (!frame)
        return;
    auto* results = qobject_cast<FrameSearchResults*>(frame);
    // removeTab only takes the page out and does not delete it. Deletion waits for the event loop,
    // so the pointer may still be used as a key in the sets below.
    frame->deleteLater();
    tabWidgetSearchNzb->removeTab(index);
    // A tab closed before it answered never will: the controls come back
    // once no open tab is awaited.
    if (results && searching.remove(results) && searching.isEmpty())
        setBusy(false, true);
    if (results && fetching.remove(results) && fetching.isEmpty())
        setBusy(false, false);
}

// Runs from the last tab to the first because removal shifts the later ones down: counting up over
// three tabs, removing 0 would move the second to 0 and index 1 would skip it.
void SearchPanel::slotSearchCloseAllTabs()
{
    // Each as if closed alone, so awaited tabs give the controls back.
    for (int index = tabWidgetSearchNzb->count() - 1; index >= 0; --index)
        slotSearchTabCloseRequested(index);
}

// Forgets the history and empties the field; result tabs stay open. The configuration is saved
// only if there was something to forget.
void SearchPanel::slotSearchClearButton()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getSearchIntellisense().isEmpty()) {
        config->getSearchIntellisense().clear();
        config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
            if (!saved) {
                QLOG_WARN() << "The search history could not be saved:" << error;
            }
        });
    }
    completerModel->setStringList(QStringList());
    lineEditSearch->clear();
}

void SearchPanel::slotSearchButtonHideShowSearchParams()
{
    // isHidden asks for the widget's own state. isVisible would also be false while a parent is
    // not shown, and the toggle would then go the wrong way.
    const bool visible = widgetSearchParams->isHidden();
    widgetSearchParams->setVisible(visible);
    pushButtonSearchHideShowSearchParams->setIcon(
            QIcon(visible ? QStringLiteral(":/images/SearchParamsHide.png")
                          : QStringLiteral(":/images/SearchParamsShow.png")));
}

// Stores the row itself as the size; the constructor limits it to 0 to 6 when showing it again.
void SearchPanel::slotSearchFontSizeChanged(int index)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setSearchFontSize(index);
    config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
        if (!saved) {
            QLOG_WARN() << "The search font size could not be saved:" << error;
        }
    });
}

// The new choice applies in memory at once; a failed save is only logged and does not undo it.
void SearchPanel::slotSwitchToDownloadTabToggled(bool checked)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setAutoSwitchDownloadTabNzbAdded(checked);
    config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
        if (!saved) {
            QLOG_WARN() << "The download tab choice could not be saved:" << error;
        }
    });
}

// Entry for searches from elsewhere in the program. The text goes through the input field and
// slotSearchNzb, so it is checked, recorded and sent to the currently chosen engine like a typed
// one; blank text ends in the same message.
void SearchPanel::searchFor(const QString& text)
{
    if (mainTabs)
        mainTabs->setCurrentWidget(page);
    const QString trimmed = text.trimmed();
    // Counted in UTF-16 units: if 300 units have a high surrogate at position 255, the cut moves
    // from 256 to 255 and drops the whole pair.
    int length = qMin(trimmed.size(), kMaxOutsideSearchText);
    // Never half a letter: a pair cut in two is no text.
    if (length < trimmed.size() && length > 0 && trimmed.at(length - 1).isHighSurrogate())
        --length;
    lineEditSearch->setText(trimmed.left(length));
    slotSearchNzb();
}
