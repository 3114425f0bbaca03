#pragma once

#include <QFrame>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

class MyWebView;
class NetworkAccessManager;

namespace Ui {
class FrameWebBrowser;
}

// One browser tab: a frame around its view. Every clicked link comes
// through here (so it stays in the tab and leads only where pages may
// lead), the last hovered link is kept for new-window requests, the page
// script runs on its site, and the view's events go out with the frame as
// sender where the tab widget needs it.
class FrameWebBrowser : public QFrame
{
    Q_OBJECT
public:
    explicit FrameWebBrowser(QWidget* parent = nullptr);
    ~FrameWebBrowser() override;

    MyWebView* webView() const;
    void setNetworkAccessManager(NetworkAccessManager* manager);
    // Loads an address the user gave; what pages lead to goes only to the web.
    void loadTyped(const QUrl& url);
    // Ends a load under way as a finished, failed one: a tab closed while
    // it loads tells the end of its load like any other.
    void stopLoading();
    // The address the tab stands for: the page it shows (not a file a link
    // of it led to), or, while its first page is still on its way (the
    // empty page shown until then), the one it opens.
    QUrl address() const;

    // The last non-empty link the pointer hovered.
    QUrl hoveredUrl;

signals:
    void webBrowserTitleChanged(QString title, QWidget* frame);
    void webBrowserLoadStarted();
    void webBrowserLoadFinished(bool ok);
    void webBrowserUrlChanged(QUrl url, QWidget* frame);
    void webBrowserNzbInternalSearch(QString text);
    void webBrowserMovieInfosSearch(QString text);
    void webBrowserUnsupportedContent(QNetworkReply* reply);
    void webBrowserDownloadRequested(QNetworkRequest request);
    void webBrowserCreateNewTab(QUrl url);
    void webBrowserIconChanged(QWidget* frame);

public slots:
    void webBrowserTitleChanged(QString title);
    void webBrowserLinkHovered(QString link, QString title, QString textContent);
    void slotWebBrowserLoadFinished(bool ok);
    void slotWebBrowserUrlChanged(QUrl url);
    void slotWebBrowserIconChanged();
    void slotLinkIsClicked(QUrl url);

private:
    std::unique_ptr<Ui::FrameWebBrowser> ui;
    NetworkAccessManager* networkAccessManager = nullptr;
    bool loading = false;
    // The last address the page handed over as a file: the view takes it as
    // its own, though the page it was on stays.
    QUrl handedOver;
};
