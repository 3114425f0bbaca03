/*
 * Searches the site and fetches the NZB of chosen hits. searchNzb keeps the search in members,
 * builds the page and NZB addresses from one query and sends the first; parsePage then reads the
 * answer apart from the client, and the records are swapped into results. getNzb posts to the
 * address the last search left, so a search has to come before it. The download gathers in nzbData
 * and ends in signalNzbDownloaded, after the file is saved or the fetch has failed.
 */
#include "search/BinSearch.h"

#include <QHash>
#include <QNetworkReply>
#include <QUrl>

#include "app/AppConfiguration.h"
#include "search/HtmlEntityDecoder.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

namespace {

// Where each marker next stands in the page: a marker missing from the rest
// of a large page is looked for once, not once for every row and field.
class Markers
{
public:
    // Keeps a reference, not a copy, so the page must outlive this object and the cursors that use
    // it.
    explicit Markers(const QString& page) : text(page) {}

    int next(const QString& marker, int from)
    {
        // A marker asked for the first time gets an unsearched entry here. If it was looked for
        // from 100 and found at 500, a question from 300 is answered with 500 at once, while one
        // from 50 or 501 searches again.
        Hit& hit = hits[marker];
        // Nothing between where it was looked for and where it was found.
        if (!hit.searched || hit.from > from || (hit.at >= 0 && hit.at < from))
            hit = {true, from, text.indexOf(marker, from)};
        return hit.at;
    }

    const QString& text;

private:
    // An at of -1 in a searched entry means the marker does not occur anywhere from that start to
    // the page's end.
    struct Hit
    {
        bool searched = false;
        int from = 0;
        int at = -1;
    };
    QHash<QString, Hit> hits;
};

// A window [pos, end) of the page, cut from the front as the scraper reads
// it; no copy is made until a field is taken.
struct Cursor
{
    // Shared by the cursors on a page, so what one of them searched for serves the others.
    Markers& markers;
    int pos;
    int end;

    int find(const QString& marker, int from = -1) const
    {
        // The search covers the whole page, and the window is applied afterwards: a marker must
        // lie in it entirely. With end at 1000, a four-character marker at 998 counts as missing.
        const int at = markers.next(marker, from < 0 ? pos : from);
        return at < 0 || at + marker.size() > end ? -1 : at;
    }
    bool contains(const QString& marker) const { return find(marker) >= 0; }
    // The text before marker; all of it when marker is missing.
    QString takeUpTo(const QString& marker) const
    {
        // Does not move pos; a caller that wants to go on follows it with cutAfter.
        const int at = find(marker);
        return markers.text.mid(pos, (at < 0 ? end : at) - pos);
    }
    // Drops marker and what comes before it; without marker, only its
    // length less one is dropped.
    void cutAfter(const QString& marker)
    {
        const int at = find(marker);
        // With pos at 100, a missing four-character marker moves it to 103. The limit keeps pos
        // from passing end, because takeUpTo would then ask mid for a negative length, which means
        // the rest of the page.
        pos = at < 0 ? qMin(end, pos + marker.size() - 1) : at + marker.size();
    }
    bool startsWith(const QString& marker) const
    {
        return end - pos >= marker.size() && markers.text.midRef(pos, marker.size()) == marker;
    }
};

// Percent codes go first, entities second: "%C3%A9" becomes one accented letter, and "%26amp%3B"
// becomes "&amp;" and then "&".
QString decodeField(const QString& text)
{
    // The page's bytes, percent-decoded, are UTF-8.
    return BinSearch::decodeHtmlEntities(QString::fromUtf8(QByteArray::fromPercentEncoding(text.toLatin1())));
}

}  // namespace

// The search stores indexes into these two lists, not the values. The closing 0 of the ages stands
// for no limit, which ageText sends as empty text.
BinSearch::BinSearch(QObject* parent)
    : SearchClient(parent), resultsPerPageValues{25, 50, 100, 250}, maxAgeValues{1,  7,   14,  21,  50,   70,
                                                                                 99, 120, 365, 600, 1100, 0},
      maxNzbBytes(SearchSite::kMaxNzbBytes)
{
    baseUrl = SearchSite::baseUrl(AppConfiguration::getInstance()->getBinSearchUrl());
}

BinSearch::~BinSearch()
{
    clearResults();
}

void BinSearch::clearResults()
{
    // The list owns its records as plain pointers, and qDeleteAll leaves them in it, so it has to
    // be cleared as well.
    qDeleteAll(results);
    results.clear();
}

QString BinSearch::decodeHtmlEntities(const QString& text)
{
    return HtmlEntityDecoder::decode(text, HtmlEntityDecoder::BinSearchTable);
}

QString BinSearch::perPageText() const
{
    // An index outside the list falls back to the first value: 2 gives "100", 9 gives "25".
    return QString::number(resultsPerPageValues.value(resultsPerPageIndex, resultsPerPageValues.first()));
}

QString BinSearch::ageText() const
{
    // An index outside the list counts as no limit, like the 0 entry.
    const int age = maxAgeValues.value(maxAgeIndex, 0);
    return age == 0 ? QString() : QString::number(age);
}

void BinSearch::searchNzb(const QString& text, int maxAge, int resultsPerPage, int others,
                          bool onlyCollections, bool onlyNfo, quint32 minSize, quint32 maxSize,
                          const QString& group, quint32 pageNumber)
{
    errorMessage.clear();
    // Kept in members because the answer is read against them later: the link to the next page
    // repeats these values.
    maxAgeIndex = maxAge;
    resultsPerPageIndex = resultsPerPage;
    otherGroups = others;
    // Pages count from 1; a 0 is taken as the first page.
    page = qMax<quint32>(1, pageNumber);
    query = text.trimmed();
    hasNextPage = false;
    clearResults();

    // A single filter is enough to switch to the advanced form, which sends the group field even
    // when it is empty and leaves out the choice of server.
    const bool advanced = onlyCollections || onlyNfo || minSize != 0 || maxSize != 0 || !group.isEmpty();
    SearchSite::QueryItems items;
    items.append({QStringLiteral("q"), searchWords(query)});
    items.append({QStringLiteral("max"), perPageText()});
    if (advanced)
        items.append({QStringLiteral("adv_g"), group});
    items.append({QStringLiteral("adv_age"), ageText()});
    if (advanced) {
        items.append({QStringLiteral("adv_sort"), QStringLiteral("date")});
        if (onlyCollections)
            items.append({QStringLiteral("adv_col"), QStringLiteral("on")});
        if (onlyNfo)
            items.append({QStringLiteral("adv_nfo"), QStringLiteral("on")});
        items.append({QStringLiteral("minsize"), minSize ? QString::number(minSize) : QString()});
        items.append({QStringLiteral("maxsize"), maxSize ? QString::number(maxSize) : QString()});
        items.append({QStringLiteral("font"), QString()});
    } else {
        items.append({QStringLiteral("server"), otherGroups ? QStringLiteral("2") : QString()});
    }
    // The offset is the number of hits to pass over: page 3 at 100 a page sends 200, the first
    // page sends none. The product is taken in 64 bits so that a high page number does not
    // overflow.
    if (page >= 2)
        items.append({QStringLiteral("min"), QString::number(qint64(perPageText().toInt()) * (page - 1))});

    // A relative address replaces what follows the last slash, so baseUrl has to end in one for
    // its path to be kept.
    nzbRequestUrl = SearchSite::withQuery(baseUrl.resolved(QUrl(QStringLiteral("fcgi/nzb.fcgi"))), items);
    searchUrl = SearchSite::withQuery(baseUrl, items);

    sendSearch([this](QNetworkReply* reply) { slotSearchNzbFinished(reply); });
}

void BinSearch::slotSearchNzbFinished(QNetworkReply* reply)
{
    QByteArray body;
    if (!takeSearchReply(reply, &body))
        return;
    // Copied here so that the parsing below works on the body and these values alone and touches
    // no member of the client.
    const PageFilter filter{perPageText(), ageText(), otherGroups, page};
    parseAside(
            [body, filter](ParsedPage* parsed) {
                const QString pageText = SearchSite::pageText(body);
                // An empty page is a failure by itself, and parsePage is not called for it.
                parsed->error = pageText.isEmpty() || parsePage(pageText, filter, &parsed->records,
                                                                &parsed->hasMore, &parsed->message);
            },
            [this](ParsedPage& parsed) {
                clearResults();
                // The list was emptied just before, so the swap hands over the new records and
                // leaves nothing behind to be deleted twice.
                results.swap(parsed.records);
                hasNextPage = parsed.hasMore;
            });
}

bool BinSearch::parseResultsPage(const QString& pageText)
{
    clearResults();
    QString message;
    const bool error = parsePage(pageText, {perPageText(), ageText(), otherGroups, page}, &results,
                                 &hasNextPage, &message);
    if (!message.isEmpty())
        errorMessage = message;
    return error;
}

// Returns true on failure. Records read before the failure stay in the list, and the caller owns
// them.
bool BinSearch::parsePage(const QString& pageText, const PageFilter& filter, QList<SearchResult*>* results,
                          bool* hasNextPage, QString* errorMessage)
{
    *hasNextPage = false;
    const QString checkbox = QStringLiteral("checkbox");
    const int first = pageText.indexOf(checkbox);
    // A page without a checkbox has no hits; that is an empty result, not a failure.
    if (first < 0)
        return false;

    const int perPage = filter.perPage.toInt();
    // The tail of the link to the next page, whose offset is hits per page times the current page.
    // At 25 a page, with age 14 and on page 1, it holds max=25, adv_age=14, an empty server and
    // min=25.
    const QString marker = QStringLiteral("&amp;max=") + filter.perPage + QStringLiteral("&amp;adv_age=") +
                           filter.age + QStringLiteral("&amp;server=") +
                           (filter.otherGroups ? QStringLiteral("2") : QString()) +
                           QStringLiteral("&amp;min=") + QString::number(qint64(perPage) * filter.page) +
                           QStringLiteral("\">&gt;");
    *hasNextPage = pageText.contains(marker);

    // The window ends with the table, so nothing behind it can be read as part of a hit.
    const int tableEnd = pageText.indexOf(QStringLiteral("</table>"), first);
    if (tableEnd < 0) {
        *errorMessage = tr("Tag format exception in the answer");
        return true;
    }
    Markers markers(pageText);
    Cursor text{markers, first, tableEnd};
    const QString nameMarker = QStringLiteral("name=\"");
    const QString quote = QStringLiteral("\"");
    const QString tagEnd = QStringLiteral("\">");
    const QString td = QStringLiteral("<td>");
    const QString linkEnd = QStringLiteral("</a>");
    const QString br = QStringLiteral("<br>");
    const QString tr_ = QStringLiteral("<tr");
    for (;;) {
        if (!text.contains(nameMarker)) {
            *errorMessage = tr("Tag format exception in the answer");
            return true;
        }
        // Tested before the record is made, so that returning here leaves none without an owner.
        if (results->size() >= SearchSite::kMaxHits) {
            *errorMessage = SearchSite::tooManyHits();
            return true;
        }
        auto* record = new SearchResult;
        text.cutAfter(nameMarker);
        // A row's fields are read from that row alone: a field whose end is
        // missing takes the rest of its row, never the rest of the page
        // (every row copying all that follows it ran out of memory).
        const int rowEnd = text.find(tr_);
        Cursor row{markers, text.pos, rowEnd < 0 ? text.end : rowEnd};
        record->id = row.takeUpTo(quote);
        row.cutAfter(QStringLiteral("<td><span class=\"s\">"));
        record->subject = decodeField(row.takeUpTo(QStringLiteral("</span>")));
        row.cutAfter(QStringLiteral("</span>"));
        // Either the next cell starts right behind the subject, and the number of parts is
        // unknown, or there is more text in between to read it from.
        if (!row.startsWith(td)) {
            row.cutAfter(linkEnd);
            QString parts = row.takeUpTo(br) + QLatin1Char(' ');
            row.cutAfter(br);
            parts += row.takeUpTo(br);
            row.cutAfter(td);
            row.cutAfter(tagEnd);
            // Whatever stood there is kept only if it speaks of parts available, in any case of
            // letters.
            if (!parts.toUpper().contains(QLatin1String("PARTS AVAILABLE")))
                parts = QStringLiteral("?");
            parts.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
            record->parts = parts;
        } else {
            record->parts = QStringLiteral("?");
            row.cutAfter(tagEnd);
        }
        record->poster = decodeField(row.takeUpTo(linkEnd));
        row.cutAfter(td);
        row.cutAfter(tagEnd);
        const int cellEnd = row.find(td);
        Cursor cell{markers, row.pos, cellEnd < 0 ? row.end : cellEnd};
        // Two links "a.one" and "a.two" with a break between them give "a.one - a.two". Each turn
        // either leaves the loop or moves past a closed link, so it comes to an end.
        for (;;) {
            // A link that never closes takes the rest of the cell, once.
            const bool closed = cell.contains(linkEnd);
            record->groups += cell.takeUpTo(linkEnd);
            if (!closed)
                break;
            cell.cutAfter(linkEnd);
            if (!cell.contains(br))
                break;
            cell.cutAfter(tagEnd);
            record->groups += QLatin1String(" - ");
        }
        // A break with nothing after it leaves a separator at the end, which is taken off.
        if (record->groups.size() > 3 && record->groups.endsWith(QLatin1String(" - ")))
            record->groups.chop(3);
        row.cutAfter(td);
        // The row's window stops before the next row's tag, so this takes all that is left of the
        // row.
        record->age = row.takeUpTo(tr_);
        text.pos = row.pos;

        // The site's own notice comes as a row like the others. It is dropped here, and deleted
        // because no list owns it yet.
        if (record->subject.toLower().contains(QLatin1String("binsearch may only be used for personal use")))
            delete record;
        else
            results->append(record);

        if (rowEnd < 0)
            break;
        // Goes straight to the next checkbox, so rows without one in between are passed over.
        const int next = text.find(checkbox);
        if (next >= 0)
            text.pos = next;
    }
    return false;
}

QString BinSearch::buildNzbRequestData(const QStringList& keys)
{
    // The keys "12" and "a&b" give "12=on&a%26b=on". No keys give an empty text, which getNzb
    // refuses.
    QString data;
    for (const QString& key : keys) {
        if (!data.isEmpty())
            data += QLatin1Char('&');
        // A key is the site's text: encoded as a form would send it, an
        // "&", "=" or "%" in it neither adds a field nor changes another.
        data += QString::fromLatin1(QUrl::toPercentEncoding(key)) + QStringLiteral("=on");
    }
    return data;
}

void BinSearch::getNzb(const QString& requestData, const QString& folder, const QString& fileName)
{
    errorMessage.clear();
    if (!checkNzbFolder(folder))
        return;
    if (requestData.isEmpty()) {
        errorMessage = tr("No selected result.");
        emit signalNzbDownloaded(true, QString());
        return;
    }
    destinationFolder = folder;
    nzbFileName = fileName;
    nzbData.clear();

    const QByteArray body = (requestData + QStringLiteral("&action=nzb")).toUtf8();
    QNetworkRequest request = NetworkAccessManager::request(nzbRequestUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setRawHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    QNetworkReply* reply = manager->post(request, body);
    // A size of 0 means an unlimited read buffer; the limit on the answer is set by capReply and
    // checked again at the end.
    reply->setReadBufferSize(0);
    NetworkAccessManager::capReply(reply, maxNzbBytes);
    NetworkAccessManager::limitTime(reply, replyDeadlineMs);
    nzbReply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, &BinSearch::slotGetNzbProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { slotGetNzbFinished(reply); });
}

void BinSearch::cancelNzbFetch()
{
    // Aborting makes Qt finish the reply, so a cancelled fetch is cleaned up and reported by
    // slotGetNzbFinished.
    if (nzbReply)
        nzbReply->abort();
}

void BinSearch::slotGetNzbProgress(qint64, qint64)
{
    // Takes what has come so far out of the reply; slotGetNzbFinished adds the remainder.
    if (nzbReply)
        nzbData += nzbReply->readAll();
}

void BinSearch::slotGetNzbFinished(QNetworkReply* reply)
{
    if (!reply) {
        errorMessage = tr("The server does not respond.");
        emit signalNzbDownloaded(true, QString());
        return;
    }
    // From here on progress no longer adds to nzbData and a cancel finds nothing to abort. The
    // reply can still be read below, since deleteLater waits for the event loop.
    disconnect(reply, &QNetworkReply::downloadProgress, this, &BinSearch::slotGetNzbProgress);
    nzbReply.clear();
    reply->deleteLater();
    QString failure = NetworkAccessManager::errorText(reply);
    if (failure.isEmpty()) {
        // The site's bytes, as they came: no text round trip, no cut.
        nzbData += reply->readAll();
        // Qt now and then finishes a reply cut short as if it were whole:
        // the part that came is no NZB.
        failure = NetworkAccessManager::errorText(reply, nzbData.size());
    }
    if (!failure.isEmpty()) {
        errorMessage = failure;
    } else {
        // An answer of exactly the limit is still accepted.
        if (nzbData.size() > maxNzbBytes) {
            errorMessage = tr("Network reply error: the answer is larger than %1 bytes").arg(maxNzbBytes);
        } else if (nzbData.isEmpty()) {
            errorMessage = tr("Request suceeded but no NZB returned");
        } else {
            // Written off the GUI thread; the end comes once the file is there.
            SearchSite::saveNzbAside(this, destinationFolder, nzbFileName, query, nzbData,
                                     [this](bool saved, const QString& path, const QString& error) {
                                         if (!saved)
                                             errorMessage = error;
                                         emit signalNzbDownloaded(!saved, saved ? path : QString());
                                     });
            nzbData.clear();
            return;
        }
    }
    // Only failures get here; a save reports its own end from the callback above.
    nzbData.clear();
    emit signalNzbDownloaded(true, QString());
}
