#include "search/NzbIndex.h"

#include <QNetworkReply>

#include "app/AppConfiguration.h"
#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/NzbIndexScanner.h"
#include "search/NzbIndexStreamReader.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

namespace {
QString withoutLineBreaks(QString text)
{
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

// More than limit tags that may open an item ("<item" then an end of name):
// a page can hold no more items than that. The page is cut at its first
// zero byte, so its tags are single bytes.
bool itemTagsExceed(const QByteArray& body, int limit)
{
    const QByteArray tag("<item");
    int count = 0;
    for (int at = body.indexOf(tag); at >= 0; at = body.indexOf(tag, at + tag.size())) {
        const int next = at + tag.size();
        const char after = next < body.size() ? body.at(next) : '\0';
        if ((after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' ||
             after == '\n') &&
            ++count > limit)
            return true;
    }
    return false;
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
    const QUrl base = searchUrl.isEmpty() ? baseUrl : searchUrl;
    parseAside(
            [body, base](ParsedPage* parsed) {
                const QByteArray bytes = SearchSite::beforeZero(body);
                parsed->error =
                        bytes.isEmpty() || parseItems(bytes, base, &parsed->records, &parsed->message);
            },
            [this](ParsedPage& parsed) {
                clearResults();
                results.swap(parsed.records);
            });
}

using RssItem = NzbIndexScanner::Item;

bool NzbIndex::parseRss(const QByteArray& body)
{
    clearResults();
    QString message;
    const bool error = parseItems(body, searchUrl.isEmpty() ? baseUrl : searchUrl, &results, &message);
    if (!message.isEmpty())
        errorMessage = message;
    return error;
}

bool NzbIndex::parseItems(const QByteArray& body, const QUrl& base, QList<SearchResult*>* results,
                          QString* errorMessage)
{
    // The bytes go to the readers, which follow the document's own
    // encoding: titles keep their accents. The scanner reads the pages the
    // site sends several times faster than Qt's readers; those read the rest.
    // Each item a reader keeps costs many times its bytes: a page of
    // millions of tiny items, within its size bound, is refused before it
    // is read instead of filling the memory only to be refused after.
    if (itemTagsExceed(body, SearchSite::kMaxHits)) {
        *errorMessage = SearchSite::tooManyHits();
        return true;
    }
    QList<RssItem> items;
    if (!NzbIndexScanner::scanItems(body, &items) && !NzbIndexStreamReader::items(body, &items)) {
        *errorMessage = tr("Failed to parse NzbIndex Rss results");
        return true;
    }
    if (items.size() > SearchSite::kMaxHits) {
        *errorMessage = SearchSite::tooManyHits();
        return true;
    }
    for (const RssItem& item : items) {
        auto* record = new SearchResult;
        if (item.hasTitle)
            record->subject = item.title;
        if (item.hasDate)
            record->age = item.date;
        if (item.hasUrl) {
            // Only an http or https address, taken relative to the search.
            const QUrl url = NetworkAccessManager::siteUrl(base, item.url);
            record->nzbUrl = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        }
        if (item.hasDescription) {
            QList<DescriptionCell> cells;
            if (item.descriptionUtf8.isNull() ||
                !NzbIndexScanner::scanCells(item.descriptionUtf8, 10, &cells))
                cells = descriptionCells(item.descriptionUtf8.isNull()
                                                 ? item.description
                                                 : QString::fromUtf8(item.descriptionUtf8),
                                         10);
            for (int position = 0; position < cells.size(); ++position) {
                const DescriptionCell& cell = cells.at(position);
                switch (position) {
                case 0:
                    record->groups = cell.value;
                    break;
                case 2:
                    record->size = cell.value;
                    break;
                case 6:
                    record->parts += withoutLineBreaks(cell.value) + QStringLiteral(" - ");
                    if (cell.hasColor)
                        record->color = cell.color;
                    break;
                case 7:
                    record->poster = cell.value;
                    break;
                case 9:
                    record->parts += withoutLineBreaks(cell.value);
                    break;
                default:
                    break;
                }
            }
        }
        if (record->parts.size() > 3 && record->parts.endsWith(QLatin1String(" - ")))
            record->parts.chop(3);
        results->append(record);
    }
    return false;
}

void NzbIndex::getNzb(const QStringList& nzbUrls, const QString& folder, const QString& fileName)
{
    errorMessage.clear();
    if (!checkNzbFolder(folder))
        return;
    QList<QUrl> addresses;
    // A hit without an NZB address names nothing: resolved, it would be the
    // site's search page, read as an NZB without files and the fetch told
    // a success without that hit.
    for (const QString& address : nzbUrls)
        addresses.append(address.trimmed().isEmpty() ? QUrl()
                                                     : NetworkAccessManager::siteUrl(baseUrl, address));
    fetch->replyDeadlineMs = replyDeadlineMs;
    fetch->start(addresses, folder, fileName, query);
}

QList<NzbIndex::DescriptionCell> NzbIndex::descriptionCells(const QString& html, int count)
{
    return NzbIndexStreamReader::cells(html, count);
}
