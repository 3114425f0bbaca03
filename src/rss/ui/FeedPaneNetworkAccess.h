#pragma once

#include <QNetworkAccessManager>

// The details pane's network access: a feed's HTML (a frame, a refresh, a
// style sheet) and the pages its links open reach http and https only; any
// other address (file:, qrc:, data:...) fails at once without being read.
class FeedPaneNetworkAccess : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* data) override;
};
