/*
 * Drives the browser page through the form's widgets: navigation, start tabs, favourites and
 * options. The home page, web search, site menu, favourites and addresses for a new tab are
 * written into the address line and then take the one path through webBrowserGoUrl, which checks
 * them and loads them into the current tab. The tab widget's signals come back to keep the address
 * line, the loading label and the Back and Forward buttons in step. The constructor only builds
 * and connects; openStartTabs puts the tabs into the layout and fills the menu. Settings are
 * changed in place in the shared configuration, then saved in the background.
 */
#include "web/ui/WebBrowserPanel.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebHistory>
#include <QWebSettings>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/BrowserLinks.h"
#include "web/ui/BrowserDownloads.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/DialogWebFavourite.h"
#include "web/ui/DialogWebOptions.h"
#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"

namespace {
// The search covers nested children too, so a widget may sit in any container of the page. A name
// that no longer matches the form, or a widget of another type, gives null and a log line.
template <typename T>
T* child(QWidget* page, const char* name)
{
    T* widget = page->findChild<T*>(QLatin1String(name));
    if (!widget) {
        QLOG_ERROR() << "Browser page: no widget" << name;
    }
    return widget;
}

// The home page of a search site whose search address is a setting.
QString homeOf(const QString& address)
{
    // Without a scheme the host name is parsed as part of the path, so the host is empty and the
    // result is an empty string.
    const QUrl url(address);
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    // Scheme, host and port stay. With scheme https, host h, path /find and a query, the result is
    // https, h and a single slash.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString() +
           QLatin1Char('/');
}

// Gives the shared object itself, not a copy: what the favourites and options code changes through
// it is what later calls read.
WebConfiguration* webSettings()
{
    return AppConfiguration::getInstance()->getWebConfiguration();
}
}  // namespace

// The window becomes the QObject parent and so deletes the panel. The parameter named hooks hides
// the member and is moved from here, so the body has to write this->hooks.
WebBrowserPanel::WebBrowserPanel(QWidget* window, QWidget* page, QTabWidget* mainTabs,
                                 NetworkAccessManager* manager, Hooks hooks)
    : QObject(window), window(window), page(page), mainTabs(mainTabs), hooks(std::move(hooks))
{
    lineEditWebUrl = child<QLineEdit>(page, "lineEditWebUrl");
    lineEditWebSearch = child<QLineEdit>(page, "lineEditWebSearch");
    pushButtonGoUrl = child<QPushButton>(page, "pushButtonGoUrl");
    pushButtonWebBack = child<QPushButton>(page, "pushButtonWebBack");
    pushButtonWebForward = child<QPushButton>(page, "pushButtonWebForward");
    pushButtonWebReload = child<QPushButton>(page, "pushButtonWebReload");
    pushButtonWebHome = child<QPushButton>(page, "pushButtonWebHome");
    pushButtonWebSearch = child<QPushButton>(page, "pushButtonWebSearch");
    pushButtonGoNzbEngine = child<QPushButton>(page, "pushButtonGoNzbEngine");
    pushButtonWebFavourite = child<QPushButton>(page, "pushButtonWebFavourite");
    comboBoxWebNzbSearch = child<QComboBox>(page, "comboBoxWebNzbSearch");
    comboBoxWebZoom = child<QComboBox>(page, "comboBoxWebZoom");
    labelLoadStartedInfo = child<QLabel>(page, "labelLoadStartedInfo");
    auto* labelWebDownloading = child<QLabel>(page, "labelWebDownloading");
    auto* progressBarWebDownload = child<QProgressBar>(page, "progressBarWebDownload");

    // The page owns the tab widget. Its network manager is set here, before openStartTabs adds the
    // first tab.
    browserTabs = new BrowserTabWidget(page);
    browserTabs->setObjectName(QStringLiteral("webTabView"));
    browserTabs->setTabsClosable(true);
    browserTabs->networkAccessManager = manager;
    browserDownloads = new BrowserDownloads(window, labelWebDownloading, progressBarWebDownload, manager,
                                            this->hooks.intake);
    menu = new QMenu(window);

    connect(pushButtonGoUrl, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserGoUrl);
    // Return in a field is a click of the button beside it.
    connect(lineEditWebUrl, &QLineEdit::returnPressed, this, [this] { emit pushButtonGoUrl->clicked(); });
    connect(pushButtonGoNzbEngine, &QPushButton::clicked, this,
            &WebBrowserPanel::webBrowserGoNzbSearchEngine);
    connect(pushButtonWebHome, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserGoHomePage);
    connect(pushButtonWebBack, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserBack);
    connect(pushButtonWebForward, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserForward);
    connect(pushButtonWebReload, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserReload);
    // Emitting clicked() directly, unlike calling click(), works whatever the button's enabled
    // state.
    connect(lineEditWebSearch, &QLineEdit::returnPressed, this,
            [this] { emit pushButtonWebSearch->clicked(); });
    connect(pushButtonWebSearch, &QPushButton::clicked, this, &WebBrowserPanel::webBrowserSearchClicked);
    connect(comboBoxWebZoom, &QComboBox::currentTextChanged, this,
            &WebBrowserPanel::webBrowserZoomCurrentIndexChanged);
    connect(browserTabs, &BrowserTabWidget::loadStarted, this, &WebBrowserPanel::webBrowserLoadStarted);
    connect(browserTabs, &BrowserTabWidget::loadFinished, this, &WebBrowserPanel::webBrowserLoadFinished);
    connect(browserTabs, &BrowserTabWidget::urlChanged, this, &WebBrowserPanel::webBrowserUrlChanged);
    // A hook may be left empty. Calling an empty std::function throws, so it is tested when the
    // signal comes.
    connect(browserTabs, &BrowserTabWidget::signalNzbInternalSearch, this, [this](const QString& text) {
        if (this->hooks.nzbSearch)
            this->hooks.nzbSearch(text);
    });
    connect(browserTabs, &BrowserTabWidget::signalMovieInfosSearch, this, [this](const QString& text) {
        if (this->hooks.movieSearch)
            this->hooks.movieSearch(text);
    });
    // Downloads go straight from the tabs to the download object without passing through the
    // panel. Qt::UniqueConnection refuses a second identical connection, which would handle one
    // reply twice.
    connect(browserTabs, &BrowserTabWidget::unsupportedContent, browserDownloads,
            &BrowserDownloads::webBrowserUnsupportedContent, Qt::UniqueConnection);
    connect(browserTabs, &BrowserTabWidget::downloadRequested, browserDownloads,
            &BrowserDownloads::webBrowserDownloadRequested, Qt::UniqueConnection);
    // QTabWidget only reports the click on a close button; the tab stays until the slot removes
    // it.
    connect(browserTabs, &QTabWidget::tabCloseRequested, this, &WebBrowserPanel::webBrowserTabCloseRequested);
    connect(browserTabs, &QTabWidget::currentChanged, this, &WebBrowserPanel::webBrowserCurrentTabChanged);
}

WebBrowserPanel::~WebBrowserPanel() = default;

void WebBrowserPanel::applyWebSettings()
{
    const WebConfiguration* web = webSettings();
    // Global settings are the defaults a page falls back on where it has no value of its own, so
    // tabs already open follow a change too.
    QWebSettings* settings = QWebSettings::globalSettings();
    settings->setAttribute(QWebSettings::PluginsEnabled, web->getPluginsEnabled());
    // Applets run as plug-ins: with plug-ins off (the default), Java is off too.
    settings->setAttribute(QWebSettings::JavaEnabled, web->getJavaEnabled() && web->getPluginsEnabled());
    settings->setAttribute(QWebSettings::JavascriptEnabled, web->getJavascriptEnabled());
    // A script opens a window only on the user's click: a page opening them
    // on its own (a loop, a timer) would fill the browser with tabs.
    settings->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
    // Page scripts never read the clipboard, whatever the setting.
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
}

void WebBrowserPanel::openStartTabs()
{
    const WebConfiguration* web = webSettings();
    // With restoring off the list stays empty even if addresses are stored. The same list decides
    // below whether the home page may load.
    const QStringList stored = web->getWebRestoreTabsEnabled() ? web->getRestoreTabs() : QStringList();
    if (stored.isEmpty())
        browserTabs->addBrowserTab(QString());
    // Each stored entry adds one tab, a refused one an empty tab: three entries with one refused
    // still give three tabs.
    for (const QString& url : stored) {
        // What a settings file names is loaded only where a page may lead.
        if (BrowserLinks::isLoadedWhenTyped(QUrl(url)))
            browserTabs->addBrowserTab(url);
        else
            browserTabs->addBrowserTab(QString());
    }
    browserTabs->setMovable(true);
    if (auto* layout = page->findChild<QVBoxLayout*>(QStringLiteral("verticalLayout_2")))
        layout->insertWidget(0, browserTabs);
    // No page has been visited yet; updateHistoryButtons sets both again after each finished load
    // and tab change.
    pushButtonWebBack->setEnabled(false);
    pushButtonWebForward->setEnabled(false);
    pushButtonWebHome->setEnabled(!web->getHomePage().isEmpty());
    // The home page loads into the current tab, so it would replace a restored page; it is left
    // out when tabs were stored.
    if (web->getHomePageLaunch() && stored.isEmpty())
        webBrowserGoHomePage();
    webBrowserFillFavouritesMenu();
}

void WebBrowserPanel::storeOpenTabs()
{
    // With restoring off, the stored list is left as it was. Otherwise it is replaced in memory
    // through the reference the getter returns; no save is started here.
    WebConfiguration* web = webSettings();
    if (!web->getWebRestoreTabsEnabled())
        return;
    web->getRestoreTabs() = browserTabs->openUrls();
}

// The comparison is case-sensitive, so the key must already be in lower case, as
// webBrowserGoNzbSearchEngine passes it. A configured site yields an empty string when its setting
// has no host.
QString WebBrowserPanel::nzbSiteAddress(const QString& key)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (key == QLatin1String("binsearch"))
        return homeOf(config->getBinSearchUrl());
    if (key == QLatin1String("nzbindex"))
        return homeOf(config->getNzbIndexUrl());
    if (key == QLatin1String("nfo:news"))
        return QStringLiteral("http://www.nfonews.net/");
    if (key == QLatin1String("nzbcc"))
        return homeOf(config->getNzbCcUrl());
    if (key == QLatin1String("yabsearch"))
        return QStringLiteral("http://www.yabsearch.nl/news/index");
    if (key == QLatin1String("yubse"))
        return QStringLiteral("http://www.yubse.com/");
    if (key == QLatin1String("nzbclub"))
        return QStringLiteral("https://www.nzbclub.com/");
    // An unknown key leads to the invalid address message once webBrowserGoUrl sees the empty
    // text.
    return QString();
}

// The text "a&b c" ends the address as "q=a%26b c": the ampersand is encoded, the blank is exempt.
// Percent encoding leaves plain ASCII, so fromLatin1 loses nothing.
QString WebBrowserPanel::webSearchAddress(const QString& text)
{
    // The words stay one value: "&", "#", "+" or "%" in them neither add
    // parameters nor cut the query. Blanks stay readable in the address line.
    return QStringLiteral("http://www.google.com/search?q=") +
           QString::fromLatin1(QUrl::toPercentEncoding(text, " "));
}

// The callers compare the result with QDialog::Accepted, so a replacement in runDialog has to
// return the same codes as exec.
int WebBrowserPanel::run(QDialog& dialog)
{
    return runDialog ? runDialog(dialog) : dialog.exec();
}

void WebBrowserPanel::webBrowserGoUrl()
{
    const QString text = lineEditWebUrl->text().trimmed();
    lineEditWebUrl->setText(text);
    QUrl url(text, QUrl::TolerantMode);
    if (text.isEmpty() || !url.isValid()) {
        MessageBoxSeam::warning(window, tr("Gravelwick+"), tr("This is not a valid URL"));
        return;
    }
    // Relative means that no scheme was given. Leading slashes go first, so both "host/a" and
    // "//host/a" become http with host "host" and path "/a".
    if (url.isRelative()) {
        QString rest = text;
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        url = QUrl(QStringLiteral("http://") + rest, QUrl::TolerantMode);
    }
    // Checked after the scheme is added, so that the rule judges the address that would really be
    // loaded.
    if (!BrowserLinks::isLoadedWhenTyped(url)) {
        MessageBoxSeam::warning(window, tr("Gravelwick+"), tr("This is not a valid URL"));
        return;
    }
    lineEditWebUrl->setText(url.toString());
    // All tabs may have been closed, so one is opened to load into. The current widget is looked
    // up only afterwards, because it may be the new tab.
    if (!browserTabs->currentWebView())
        browserTabs->slotNewTabClicked();
    // The load goes through the frame and not its view, because the frame tells addresses given by
    // the user from those a page leads to.
    if (auto* frame = qobject_cast<FrameWebBrowser*>(browserTabs->currentWidget()))
        frame->loadTyped(url);
}

// Without an open tab there is no view and the click does nothing; forward and reload behave the
// same.
void WebBrowserPanel::webBrowserBack()
{
    if (MyWebView* view = browserTabs->currentWebView())
        view->back();
}

void WebBrowserPanel::webBrowserForward()
{
    if (MyWebView* view = browserTabs->currentWebView())
        view->forward();
}

void WebBrowserPanel::webBrowserReload()
{
    if (MyWebView* view = browserTabs->currentWebView())
        view->reload();
}

// Loads into the current tab and replaces what the address line held. The Home button is off while
// no home page is set.
void WebBrowserPanel::webBrowserGoHomePage()
{
    lineEditWebUrl->setText(webSettings()->getHomePage());
    webBrowserGoUrl();
}

void WebBrowserPanel::webBrowserSearchClicked()
{
    // The trimmed copy only decides whether there is anything to search for; the address is built
    // from the field's own text.
    const QString text = lineEditWebSearch->text().trimmed();
    if (text.isEmpty())
        return;
    lineEditWebUrl->setText(webSearchAddress(lineEditWebSearch->text()));
    webBrowserGoUrl();
}

void WebBrowserPanel::webBrowserGoNzbSearchEngine()
{
    lineEditWebUrl->setText(nzbSiteAddress(comboBoxWebNzbSearch->currentText().toLower()));
    webBrowserGoUrl();
}

// The entry "150%" becomes 150 and then a factor of 1.5. Only the current tab's view is changed.
void WebBrowserPanel::webBrowserZoomCurrentIndexChanged(const QString& text)
{
    QString number = text;
    number.remove(QLatin1Char('%'));
    const float value = number.toFloat();
    if (MyWebView* view = browserTabs->currentWebView())
        view->setZoomFactor(value / 100);
}

void WebBrowserPanel::webBrowserLoadStarted()
{
    labelLoadStartedInfo->setText(tr("Loading page..."));
    labelLoadStartedInfo->show();
}

// Without a view both buttons go off; the null test comes first, so the history is not asked for
// then.
void WebBrowserPanel::updateHistoryButtons()
{
    MyWebView* view = browserTabs->currentWebView();
    pushButtonWebBack->setEnabled(view && view->history()->canGoBack());
    pushButtonWebForward->setEnabled(view && view->history()->canGoForward());
}

// The result does not matter here: a failed load has to take away the loading label just as a good
// one does.
void WebBrowserPanel::webBrowserLoadFinished(bool ok)
{
    Q_UNUSED(ok);
    labelLoadStartedInfo->hide();
    updateHistoryButtons();
}

void WebBrowserPanel::webBrowserCurrentTabChanged(int index)
{
    // QTabWidget reports index -1 when its last tab is gone.
    if (index < 0) {
        pushButtonWebBack->setEnabled(false);
        pushButtonWebForward->setEnabled(false);
        return;
    }
    updateHistoryButtons();
    MyWebView* view = browserTabs->currentWebView();
    // A tab without an address yet leaves the address line as it is.
    if (view && !view->url().toString().trimmed().isEmpty())
        lineEditWebUrl->setText(view->url().toString());
}

void WebBrowserPanel::webBrowserUrlChanged(QUrl url, QWidget* frame)
{
    // Pages in background tabs change their address too, for instance by a redirect; the line
    // belongs to the tab in front.
    if (frame != browserTabs->currentWidget())
        return;
    if (!url.toString().trimmed().isEmpty())
        lineEditWebUrl->setText(url.toString());
}

void WebBrowserPanel::webBrowserTabCloseRequested(int index)
{
    // An index out of range gives null.
    QWidget* frame = browserTabs->widget(index);
    if (!frame)
        return;
    // Its page would never tell the end of its load once the tab is gone:
    // "Loading page..." stayed, and a page that had switched scripts off
    // left them off for every tab.
    if (auto* browser = qobject_cast<FrameWebBrowser*>(frame))
        browser->stopLoading();
    // Removing a tab does not delete its widget, so the frame is deleted separately. It has to
    // come after stopLoading, whose signal still needs the frame's way through the tab widget.
    // deleteLater waits for the event loop, so calls of the frame still under way can return.
    browserTabs->removeTab(index);
    frame->deleteLater();
}

void WebBrowserPanel::webBrowserOpenUrlInNewTab(const QString& url)
{
    browserTabs->slotNewTabClicked();
    // webBrowserGoUrl loads into the current tab, so the new one, taken to be the last, must come
    // to the front first. That switch can rewrite the address line, which is why the line is set
    // after it.
    browserTabs->setCurrentIndex(browserTabs->count() - 1);
    lineEditWebUrl->setText(url);
    webBrowserGoUrl();
    // The page comes to the front even when the address was refused. A null mainTabs skips this.
    if (mainTabs)
        mainTabs->setCurrentWidget(page);
}

// Rebuilt from nothing each time: clear() deletes the actions the menu owns, and the two fixed
// entries come back ahead of the favourites.
void WebBrowserPanel::webBrowserFillFavouritesMenu()
{
    menu->clear();
    menu->addAction(QIcon(QStringLiteral(":/images/Add_Favourites.png")), tr("Add to Favourite"), this,
                    &WebBrowserPanel::webBrowserAddFavourite);
    menu->addAction(QIcon(QStringLiteral(":/images/settings.png")), tr("Browser options"), this,
                    &WebBrowserPanel::webBrowserBrowserOptions);
    menu->addSeparator();
    const QHash<QString, QString>& favourites = webSettings()->getFavourites();
    // A QHash has no fixed order, so the names are sorted. The sort is case-sensitive: "Zoo"
    // stands before "apple".
    QStringList names = favourites.keys();
    names.sort();
    for (const QString& name : qAsConst(names)) {
        // The name often is a page's title: an ampersand in it is no shortcut.
        QAction* action = menu->addAction(QString(name).replace(QLatin1Char('&'), QLatin1String("&&")), this,
                                          &WebBrowserPanel::webBrowserLoadFavourite);
        // The address travels with the action, because the shown text cannot serve as the key:
        // "Q&A" is written there as "Q&&A".
        action->setData(favourites.value(name));
    }
    pushButtonWebFavourite->setMenu(menu);
}

void WebBrowserPanel::webBrowserLoadFavourite()
{
    // sender() is set only while a signal is being delivered; a direct call finds no action and
    // does nothing.
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    lineEditWebUrl->setText(action->data().toString());
    webBrowserGoUrl();
}

void WebBrowserPanel::webBrowserAddFavourite()
{
    DialogWebFavourite dialog(window, Qt::Sheet);
    MyWebView* view = browserTabs->currentWebView();
    // The page's title and the address line are only suggestions; what counts is what the dialog
    // holds when it is accepted.
    dialog.setTitle(view ? view->title().trimmed() : tr("New favourite"));
    dialog.setUrl(lineEditWebUrl->text().trimmed());
    if (run(dialog) != QDialog::Accepted)
        return;
    const QString title = dialog.getTitle();
    const QString url = dialog.getUrl();
    if (title.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"), tr("Title must not be empty"));
        return;
    }
    if (url.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"), tr("URL must not be empty"));
        return;
    }
    // A reference into the configuration, so the change holds at once. Titles are the keys: adding
    // one that exists gives it the new address.
    QHash<QString, QString>& favourites = webSettings()->getFavourites();
    favourites.remove(title);
    favourites.insert(title, url);
    saveWebSettings("Favourite");
    // The menu does not wait for the save, because it reads the configuration in memory.
    webBrowserFillFavouritesMenu();
}

void WebBrowserPanel::webBrowserBrowserOptions()
{
    // The dialog starts from the current settings, and nothing is stored until it is accepted.
    DialogWebOptions dialog(*webSettings(), window, Qt::Sheet);
    if (run(dialog) != QDialog::Accepted)
        return;
    dialog.storeInto(webSettings());
    // Home leads to the home page just set, and is off without one.
    pushButtonWebHome->setEnabled(!webSettings()->getHomePage().isEmpty());
    // Open pages follow at once, by the same rule for Java as in applyWebSettings. The window and
    // clipboard attributes are no user options and stay as set there.
    QWebSettings* settings = QWebSettings::globalSettings();
    settings->setAttribute(QWebSettings::PluginsEnabled, dialog.pluginsEnabled);
    settings->setAttribute(QWebSettings::JavaEnabled, dialog.javaEnabled && dialog.pluginsEnabled);
    settings->setAttribute(QWebSettings::JavascriptEnabled, dialog.javascriptEnabled);
    saveWebSettings("Browser options");
    webBrowserFillFavouritesMenu();
}

// The callback runs after this method has returned and keeps only the pointer, so the text passed
// must live that long; the callers pass string literals.
void WebBrowserPanel::saveWebSettings(const char* what)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->saveConfigurationInBackground(this, [this, what](bool saved, const QString& error) {
        if (saved)
            return;
        QLOG_ERROR() << what << ": the configuration was not saved:" << error;
        // Not waited for: the save's outcome comes while the user goes on.
        MessageBoxSeam::notice(window, MessageBoxSeam::Critical, tr("Gravelwick+"),
                               tr("The favourites and browser options could not be saved: %1\n"
                                  "They stay in use until the program closes; the next change saves "
                                  "them again.")
                                       .arg(error));
    });
}
