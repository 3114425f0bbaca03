#include "movies/ui/CGoogleSearcher.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include "app/AppConfiguration.h"
#include "movies/MoviesNetwork.h"

namespace {

bool isImageResult(const QString& piece)
{
    return piece.contains(QLatin1String("GsearchResultClass")) &&
           piece.contains(QLatin1String("GimageSearch"));
}

// The value of "key" in one result's text: the part between commas that
// names the key, after its ":"; a value holding a comma is cut there.
QString extractValue(const QString& key, const QString& piece)
{
    const QString quotedKey = QLatin1Char('"') + key + QLatin1Char('"');
    for (const QString& part : piece.split(QLatin1Char(','))) {
        if (!part.contains(quotedKey))
            continue;
        QString value = part.split(QStringLiteral("\":\"")).value(1);
        value.remove(QLatin1Char('"'));
        value.remove(QLatin1Char('}'));
        return value;
    }
    return QString();
}

}  // namespace

CGoogleSearcher::CGoogleSearcher(QObject* parent)
    : QObject(parent), m_baseUrl(AppConfiguration::getInstance()->getImageSearchBaseUrl())
{
    m_pWebView = new QWebView();
    m_pManager = MoviesNetwork::createManager(this);
    m_pWebView->page()->setNetworkAccessManager(m_pManager);
    m_pWebView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The answer is only read as text: nothing in it runs.
    QWebSettings* settings = m_pWebView->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebSettings::AutoLoadImages, false);
    connect(m_pWebView, &QWebView::loadFinished, this, [this](bool) {
        // The end of a page that a new load replaces is told from within
        // that load: it belongs to no search any more.
        if (!m_startingLoad)
            searchComplete();
    });
    connect(this, &CGoogleSearcher::doParsing, this, &CGoogleSearcher::parse);
}

CGoogleSearcher::~CGoogleSearcher()
{
    // The view ends its load as it goes: that end belongs to no search, and
    // must not have this searcher read a page or ask the next one of a view
    // being deleted.
    m_pWebView->disconnect(this);
    // The view first: its page still uses the network object.
    delete m_pWebView;
}

QString CGoogleSearcher::pageAddress(const QString& text, int start) const
{
    // The search words are encoded, so they stay one query value; blanks
    // become "+" as the service reads them.
    const QString words = QString::fromLatin1(QUrl::toPercentEncoding(text, " ")).replace(' ', '+');
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/ajax/services/search/images?v=1.0&q=") + words +
           QStringLiteral("&start=") + QString::number(start) + QStringLiteral("&filter=0&rsz=large");
}

void CGoogleSearcher::search(QString searchString)
{
    int start = 4;
    if (!searchString.isEmpty()) {
        m_searchString = searchString;
        m_iRequestCount = 0;
    } else {
        if (m_iRequestCount > kMaxFollowingPages)
            return;
        start = m_iRequestCount + 4;
    }
    const QUrl address(pageAddress(m_searchString, start));
    // Only a web service: a setting never makes the view read a file.
    if (!MoviesNetwork::isWebAddress(address))
        return;
    m_startingLoad = true;
    m_pWebView->load(address);
    m_startingLoad = false;
    ++m_iRequestCount;
}

void CGoogleSearcher::searchComplete()
{
    emit doParsing(m_pWebView->page()->mainFrame()->toHtml());
    search();
}

void CGoogleSearcher::parse(QString rawData)
{
    for (const QString& piece : rawData.split(QLatin1Char('{'))) {
        if (!isImageResult(piece))
            continue;
        QHash<QString, QString> result;
        result.insert(QStringLiteral("url"), extractValue(QStringLiteral("url"), piece));
        result.insert(QStringLiteral("tbUrl"),
                      extractValue(QStringLiteral("tbUrl"), piece)
                              .replace(QStringLiteral("\\u003d"), QStringLiteral("=")));
        emit parsedResult(result);
    }
}
