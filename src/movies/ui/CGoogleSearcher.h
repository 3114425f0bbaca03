#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QWebView;

// The picture wall's web image search: asks the image-search service for a
// text, page after page, through a hidden web view, and cuts each result out
// of the answer as the full-size address ("url") and its thumbnail's
// ("tbUrl").
class CGoogleSearcher : public QObject
{
    Q_OBJECT
public:
    explicit CGoogleSearcher(QObject* parent = nullptr);
    ~CGoogleSearcher() override;

    void setSearchString(QString searchString) { m_searchString = searchString; }

    // The service's address, without its path; the configured one by default.
    void setBaseUrl(const QString& baseUrl) { m_baseUrl = baseUrl; }
    // The address of the page that starts at start, for text (tests).
    QString pageAddress(const QString& text, int start) const;

    // Pages asked for after the first one, at most.
    static constexpr int kMaxFollowingPages = 20;

signals:
    void parsedResult(QHash<QString, QString> result);
    void doParsing(QString rawData);

public slots:
    // A text starts a new search; an empty one asks for the next page.
    void search(QString searchString = QString());

private slots:
    void searchComplete();
    void parse(QString rawData);

private:
    QWebView* m_pWebView = nullptr;
    int m_iRequestCount = 0;
    QString m_searchString;
    QNetworkAccessManager* m_pManager = nullptr;
    QString m_baseUrl;
    // Within the view's load: a page it replaces ends meanwhile.
    bool m_startingLoad = false;
};
