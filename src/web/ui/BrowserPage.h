#pragma once

#include <QWebPage>

// A browser tab's page: it goes only where a page may lead (http, https)
// or, for what the user typed, to another network address; never to a
// local file or the program's own resources.
class BrowserPage : public QWebPage
{
    Q_OBJECT
public:
    explicit BrowserPage(QObject* parent = nullptr);

protected:
    bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                 NavigationType type) override;
};
