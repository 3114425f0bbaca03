#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class BrowserDownloads;
class BrowserTabWidget;
class NetworkAccessManager;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QWidget;

// The main window's web browser page: its tabs, the navigation bar, the
// site menu, zoom, favourites and options, and the downloads pages lead to.
// Works on the form's widgets, found by name under the page.
class WebBrowserPanel : public QObject
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<void(const QString&)> nzbSearch;    // runs an NZB search of the text
        std::function<void(const QString&)> movieSearch;  // searches the movies tab
        // path, bring to front, title, destination, silent; deletes the file
        std::function<void(const QString&, bool, const QString&, const QString&, bool)> intake;
    };

    // window: where boxes go; page: the web browser tab; mainTabs: the
    // window's tab widget; manager: shared by every tab.
    WebBrowserPanel(QWidget* window, QWidget* page, QTabWidget* mainTabs, NetworkAccessManager* manager,
                    Hooks hooks);
    ~WebBrowserPanel() override;

    BrowserTabWidget* tabs() const { return browserTabs; }
    BrowserDownloads* downloads() const { return browserDownloads; }
    QMenu* favouritesMenu() const { return menu; }

    // Opens the start tabs: the stored ones when they are to be restored,
    // else one empty tab and the home page when it is to be loaded.
    void openStartTabs();
    // Remembers the open tabs for the next start when the user wants them back.
    void storeOpenTabs();
    // Applies the browser's settings to every page.
    static void applyWebSettings();

    // Runs a dialog modally; null: exec (tests answer it here).
    std::function<int(QDialog&)> runDialog;

    // The site menu's addresses by key (the entry's text in lower case).
    static QString nzbSiteAddress(const QString& key);
    // The web search's address for a text.
    static QString webSearchAddress(const QString& text);

public slots:
    void webBrowserGoUrl();
    void webBrowserBack();
    void webBrowserForward();
    void webBrowserReload();
    void webBrowserGoHomePage();
    void webBrowserSearchClicked();
    void webBrowserGoNzbSearchEngine();
    void webBrowserZoomCurrentIndexChanged(const QString& text);
    void webBrowserLoadStarted();
    void webBrowserLoadFinished(bool ok);
    void webBrowserCurrentTabChanged(int index);
    void webBrowserUrlChanged(QUrl url, QWidget* frame);
    void webBrowserTabCloseRequested(int index);
    void webBrowserOpenUrlInNewTab(const QString& url);

    void webBrowserFillFavouritesMenu();
    void webBrowserAddFavourite();
    void webBrowserBrowserOptions();
    void webBrowserLoadFavourite();

private:
    void updateHistoryButtons();
    int run(QDialog& dialog);
    // Saves the web settings off the GUI thread; a failure is told to the
    // user, whose settings stay as they are in this run.
    void saveWebSettings(const char* what);

    QWidget* window;
    QWidget* page;
    QTabWidget* mainTabs;
    Hooks hooks;
    BrowserTabWidget* browserTabs = nullptr;
    BrowserDownloads* browserDownloads = nullptr;
    QMenu* menu = nullptr;

    QLineEdit* lineEditWebUrl;
    QLineEdit* lineEditWebSearch;
    QPushButton* pushButtonGoUrl;
    QPushButton* pushButtonWebBack;
    QPushButton* pushButtonWebForward;
    QPushButton* pushButtonWebReload;
    QPushButton* pushButtonWebHome;
    QPushButton* pushButtonWebSearch;
    QPushButton* pushButtonGoNzbEngine;
    QPushButton* pushButtonWebFavourite;
    QComboBox* comboBoxWebNzbSearch;
    QComboBox* comboBoxWebZoom;
    QLabel* labelLoadStartedInfo;
};
