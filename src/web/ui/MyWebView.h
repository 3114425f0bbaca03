#pragma once

#include <QUrl>
#include <QWebView>

// The view of one browser tab. A page asking for a new window gets none:
// the link the pointer last hovered either starts a search inside the
// program (its marker says which) or opens in a new tab.
class MyWebView : public QWebView
{
    Q_OBJECT
public:
    explicit MyWebView(QWidget* parent = nullptr);
    ~MyWebView() override;

signals:
    void signalNzbInternalSearch(QString text);
    void signalMovieInfosSearch(QString text);
    void signalCreateNewTab(QUrl url);

protected:
    QWebView* createWindow(QWebPage::WebWindowType type) override;
};
