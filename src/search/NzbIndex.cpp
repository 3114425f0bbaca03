#include "search/NzbIndex.h"

#include <QDomDocument>
#include <QNetworkReply>

#include "app/AppConfiguration.h"
#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

namespace {
QString firstChildValue(const QDomNode& node)
{
    return node.firstChild().nodeValue();
}

QString withoutLineBreaks(QString text)
{
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}
}  // namespace

NzbIndex::NzbIndex(QObject* parent)
    : SearchClient(parent), sortValues{QStringLiteral("agedesc"), QStringLiteral("age"),
                                       QStringLiteral("size"), QStringLiteral("sizedesc")},
      resultsPerPageValues{25, 50, 100, 250}
{
    // Days: 30, 60, then 100 to 700 by 50; the empty text means no limit.
    maxAgeValues << QStringLiteral("30") << QStringLiteral("60");
    for (int days = 100; days <= 700; days += 50)
        maxAgeValues.append(QString::number(days));
    maxAgeValues.append(QString());
    fetch = makeMergedFetch();
    baseUrl = SearchSite::baseUrl(AppConfiguration::getInstance()->getNzbIndexUrl());
}

NzbIndex::~NzbIndex()
{
    clearResults();
}

void NzbIndex::clearResults()
{
    qDeleteAll(results);
    results.clear();
}

void NzbIndex::searchNzb(const QString& text, int maxAgeIndex, int resultsPerPageIndex, int sortIndex,
                         quint32 minSize, quint32 maxSize)
{
    errorMessage.clear();
    const QString age = maxAgeValues.value(maxAgeIndex);
    const QString sort = sortValues.value(sortIndex, sortValues.first());
    const QString perPage =
            QString::number(resultsPerPageValues.value(resultsPerPageIndex, resultsPerPageValues.first()));
    query = text.trimmed();
    clearResults();

    SearchSite::QueryItems items;
    items.append({QStringLiteral("q"), searchWords(query)});
    items.append({QStringLiteral("sort"), sort});
    items.append({QStringLiteral("max"), perPage});
    if (!age.isEmpty())
        items.append({QStringLiteral("age"), age});
    if (minSize != 0)
        items.append({QStringLiteral("minsize"), QString::number(minSize)});
    if (maxSize != 0)
        items.append({QStringLiteral("maxsize"), QString::number(maxSize)});
    searchUrl = SearchSite::withQuery(baseUrl, items);

    sendSearch([this](QNetworkReply* reply) { slotSearchNzbFinished(reply); });
}

void NzbIndex::slotSearchNzbFinished(QNetworkReply* reply)
{
    QByteArray body;
    if (!takeSearchReply(reply, &body))
        return;
    body = SearchSite::beforeZero(body);
    if (body.isEmpty()) {
        emit signalSearchFinished(true);
        return;
    }
    emit signalSearchFinished(parseRss(body));
}

bool NzbIndex::parseRss(const QByteArray& body)
{
    clearResults();
    // The bytes go to the XML reader, which follows the document's own
    // encoding: titles keep their accents.
    QDomDocument document;
    if (!document.setContent(body, false)) {
        errorMessage = tr("Failed to parse NzbIndex Rss results");
        return true;
    }
    QDomNodeList nodes = document.documentElement().childNodes();
    if (nodes.count() == 1)
        nodes = nodes.at(0).childNodes();
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomNode item = nodes.at(i);
        if (item.nodeName() != QLatin1String("item"))
            continue;
        auto* record = new SearchResult;
        const QDomElement title = item.firstChildElement(QStringLiteral("title"));
        if (!title.isNull())
            record->subject = firstChildValue(title);
        const QDomElement date = item.firstChildElement(QStringLiteral("pubDate"));
        if (!date.isNull())
            record->age = firstChildValue(date);
        const QDomElement enclosure = item.firstChildElement(QStringLiteral("enclosure"));
        if (!enclosure.isNull() && enclosure.hasAttribute(QStringLiteral("url"))) {
            // Only an http or https address, taken relative to the search.
            const QUrl url = NetworkAccessManager::siteUrl(searchUrl.isEmpty() ? baseUrl : searchUrl,
                                                           enclosure.attribute(QStringLiteral("url")));
            record->nzbUrl = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        }
        const QDomElement description = item.firstChildElement(QStringLiteral("description"));
        QDomDocument html;
        if (!description.isNull() && html.setContent(firstChildValue(description), false)) {
            const QDomNodeList cells = html.documentElement().childNodes();
            for (int position = 0; position < cells.count() && position <= 9; ++position) {
                const QDomNode cell = cells.at(position);
                switch (position) {
                case 0:
                    record->groups = firstChildValue(cell);
                    break;
                case 2:
                    record->size = firstChildValue(cell);
                    break;
                case 6:
                    record->parts += withoutLineBreaks(firstChildValue(cell)) + QStringLiteral(" - ");
                    if (cell.isElement() && cell.toElement().hasAttribute(QStringLiteral("color")))
                        record->color = cell.toElement().attribute(QStringLiteral("color"));
                    break;
                case 7:
                    record->poster = firstChildValue(cell);
                    break;
                case 9:
                    record->parts += withoutLineBreaks(firstChildValue(cell));
                    break;
                default:
                    break;
                }
            }
        }
        if (record->parts.size() > 3 && record->parts.endsWith(QLatin1String(" - ")))
            record->parts.chop(3);
        results.append(record);
    }
    return false;
}

void NzbIndex::getNzb(const QStringList& nzbUrls, const QString& folder, const QString& fileName)
{
    errorMessage.clear();
    if (!checkNzbFolder(folder))
        return;
    QList<QUrl> addresses;
    for (const QString& address : nzbUrls)
        addresses.append(NetworkAccessManager::siteUrl(baseUrl, address));
    fetch->start(addresses, folder, fileName, query);
}
