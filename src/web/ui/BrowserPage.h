#pragma once

#include <QWebPage>

// A browser tab's page: it goes only where a page may lead (http, https);
// an address the user gave may also be another network one (ftp). Never
// to a local file or the program's own resources.
class BrowserPage : public QWebPage
{
    Q_OBJECT
public:
    explicit BrowserPage(QObject* parent = nullptr);

    // Loads an address the user gave (typed, a favourite, a tab restored).
    void loadTyped(const QUrl& url);

protected:
    bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                 NavigationType type) override;

private:
    // Set only while loadTyped hands its address to the main frame: a
    // refresh or a script of the page navigates the same way, and must not
    // pass for the user.
    bool typedLoad = false;
};
