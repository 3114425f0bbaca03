#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTabWidget>
#include <QUrl>

class FrameWebBrowser;
class MyWebView;
class NetworkAccessManager;
class QMouseEvent;

// The browser's tabs: one page frame each, a "+" corner button, titles and
// icons that follow the pages, and the tabs' events gathered as its own.
class BrowserTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit BrowserTabWidget(QWidget* parent = nullptr);
    ~BrowserTabWidget() override;

    // Given to every tab added afterwards; not owned.
    NetworkAccessManager* networkAccessManager = nullptr;

    // Adds a tab in the background (the first one becomes current by
    // itself) and loads url there unless it is empty.
    FrameWebBrowser* addBrowserTab(const QString& url);
    // The addresses of the tabs in tab order, empty pages left out.
    QStringList openUrls() const;
    MyWebView* currentWebView() const;

signals:
    void loadStarted();
    void loadFinished(bool ok);
    void urlChanged(QUrl url, QWidget* frame);
    void signalNzbInternalSearch(QString text);
    void signalMovieInfosSearch(QString text);
    void unsupportedContent(QNetworkReply* reply);
    void downloadRequested(QNetworkRequest request);

public slots:
    void slotNewTabClicked();
    void webBrowserTitleChanged(QString title, QWidget* frame);
    void webBrowserCreateNewTab(QUrl url);
    void webBrowserIconChanged(QWidget* frame);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
