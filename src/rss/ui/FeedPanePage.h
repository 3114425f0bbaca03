#pragma once

#include <QWebPage>

// The details pane's page: a feed's HTML shows only what it holds. A frame,
// an object or a refresh in it, and the pages its links open, reach http and
// https only; a local file or a resource of the program (file:, qrc: ...) is
// never loaded. Link clicks are left to the page's delegation.
class FeedPanePage : public QWebPage
{
    Q_OBJECT
public:
    using QWebPage::QWebPage;

protected:
    bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                 NavigationType type) override;
};
