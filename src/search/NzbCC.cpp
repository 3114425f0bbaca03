/*
 * Searches an NZB index through its q.php page and fetches chosen hits through nzb.php.
 * searchNzb() builds the query address; the answer reaches slotSearchNzbFinished(), where
 * answerText() turns it into text and parseRows() cuts the script arrays in it into SearchResult
 * records. The finished page then replaces searchResults, whose records this object owns. getNzb()
 * turns ids into addresses and leaves downloading and merging to MergedNzbFetch, passing along the
 * words of the last search.
 */
#include "search/NzbCC.h"

#include <QNetworkReply>
#include <QTextCodec>

#include "app/AppConfiguration.h"
#include "search/HtmlEntityDecoder.h"
#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

namespace {
const int kHitsPerPage = 25;

// The closing tag is matched with a backslash before its slash, as script strings write it; one
// without the backslash stays in the text.
QString untagged(QString text)
{
    return text.remove(QLatin1String("<b>"), Qt::CaseInsensitive)
            .remove(QLatin1String("<\\/b>"), Qt::CaseInsensitive);
}

// Drops the opening quote that splitting a row leaves on a piece; empty text stays empty.
QString withoutFirst(const QString& text)
{
    return text.mid(1);
}
}  // namespace

NzbCC::NzbCC(QObject* parent)
    : SearchClient(parent), sortCodes{QString(), QStringLiteral("d"), QStringLiteral("s")}
{
    fetch = makeMergedFetch();
    baseUrl = SearchSite::baseUrl(AppConfiguration::getInstance()->getNzbCcUrl());
}

NzbCC::~NzbCC()
{
    clearResults();
}

// Pointers taken from searchResults are dead after this call.
void NzbCC::clearResults()
{
    qDeleteAll(searchResults);
    searchResults.clear();
}

QString NzbCC::decodeHtmlEntities(const QString& text)
{
    return HtmlEntityDecoder::decode(text, HtmlEntityDecoder::NzbCcTable);
}

void NzbCC::searchNzb(const QString& text, int sortIndex, int pageNumber)
{
    errorMessage.clear();
    searchText = text;
    hasMoreResults = false;
    // Pages count from 0, and a negative number means the first.
    page = qMax(0, pageNumber);
    query = text.trimmed();
    clearResults();

    SearchSite::QueryItems items;
    items.append({QStringLiteral("q"), searchWords(query)});
    items.append({QStringLiteral("r"), QStringLiteral("0")});
    // An index outside the list gives an empty code, the same as index 0, and then no sort
    // parameter is sent.
    const QString sort = sortCodes.value(sortIndex);
    if (!sort.isEmpty())
        items.append({QStringLiteral("s"), sort});
    // The offset is the number of hits to skip: page 2 sends 50. The product is taken in 64 bits,
    // so a large page number cannot overflow it.
    if (page > 0)
        items.append({QStringLiteral("m"), QString::number(qint64(page) * kHitsPerPage)});
    searchUrl = SearchSite::withQuery(baseUrl.resolved(QUrl(QStringLiteral("q.php"))), items);

    sendSearch([this](QNetworkReply* reply) { slotSearchNzbFinished(reply); });
}

// A body with invalid UTF-8 is read as Latin-1 as a whole: a lone byte E9 before a space counts as
// invalid and comes out as é.
QString NzbCC::answerText(const QByteArray& body)
{
    const QByteArray bytes = SearchSite::beforeZero(body);
    QTextCodec::ConverterState state;
    const QString text =
            QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 ? text : QString::fromLatin1(bytes);
}

void NzbCC::slotSearchNzbFinished(QNetworkReply* reply)
{
    QByteArray body;
    if (!takeSearchReply(reply, &body))
        return;
    // Taken by value, since a new search may change the member while the parse runs.
    const int pageNumber = page;
    parseAside(
            [body, pageNumber](ParsedPage* parsed) {
                parsed->error = parseRows(answerText(body), pageNumber, &parsed->records, &parsed->hasMore,
                                          &parsed->message);
            },
            [this](ParsedPage& parsed) {
                // After clearResults() the swap leaves parsed with an empty list, so the records
                // have a single owner.
                clearResults();
                searchResults.swap(parsed.records);
                hasMoreResults = parsed.hasMore;
            });
}

// Runs the same parser directly on this object's list, which is cleared first because parseRows()
// appends to it. True means failure here too.
bool NzbCC::parseAnswer(const QString& answer)
{
    clearResults();
    QString message;
    const bool error = parseRows(answer, page, &searchResults, &hasMoreResults, &message);
    if (!message.isEmpty())
        errorMessage = message;
    return error;
}

// Returns true on failure: a variable is missing or there are too many rows. The list must come in
// empty, as its size decides whether more pages follow. Rows are all cut and counted before the
// first record is made, so a failure leaves none behind.
bool NzbCC::parseRows(const QString& answer, int page, QList<SearchResult*>* searchResults,
                      bool* hasMoreResults, QString* message)
{
    *hasMoreResults = false;
    const int totalAt = answer.indexOf(QLatin1String("var t="), 0, Qt::CaseInsensitive);
    const int rowsAt = answer.indexOf(QLatin1String("var d="), 0, Qt::CaseInsensitive);
    if (answer.isEmpty() || totalAt < 0 || rowsAt < 0)
        return true;
    const int totalStart = totalAt + 6;
    const int totalEnd = answer.indexOf(QLatin1Char(';'), totalStart);
    bool ok = false;
    qint64 total = answer.mid(totalStart, totalEnd < 0 ? -1 : totalEnd - totalStart).toLongLong(&ok, 10);
    // An unreadable count means no hits, not an error.
    if (!ok)
        total = 0;

    if (total != 0) {
        // Strips the outer array: [[1,"a"],[2,"b"]];dt=... becomes [1,"a"],[2,"b"].
        QString d = answer.mid(rowsAt + 6);
        const int dt = d.indexOf(QLatin1String(";dt="), 0, Qt::CaseInsensitive);
        if (dt >= 0)
            d.truncate(dt);
        if (d.startsWith(QLatin1Char('[')))
            d.remove(0, 1);
        if (d.endsWith(QLatin1Char(']')))
            d.chop(1);

        const QString rowEnd = QStringLiteral("\"],");
        QStringList rows;
        int from = 0;
        const auto tooMany = [&rows, message] {
            if (rows.size() < SearchSite::kMaxHits)
                return false;
            if (message)
                *message = SearchSite::tooManyHits();
            return true;
        };
        for (;;) {
            // In that example the first end is found at 5, so the row is the 5 characters from 1
            // on, 1,"a" with its closing quote, and the next row starts at 8.
            const int end = d.indexOf(rowEnd, from);
            if (end < 0)
                break;
            if (tooMany())
                return true;
            rows.append(d.mid(from + 1, end - from));
            from = end + rowEnd.size();
        }
        // The last row has no comma after it: of the 7 characters of [2,"b"] the 5 inside the
        // brackets are kept, the same shape as the others. A single leftover character gives an
        // empty row, which has no id and is dropped below.
        if (from < d.size()) {
            if (tooMany())
                return true;
            const int left = d.size() - from;
            rows.append(left >= 2 ? d.mid(from + 1, left - 2) : QString());
        }

        const QString identifierSeparator = QStringLiteral(",\"");
        for (const QString& row : qAsConst(rows)) {
            auto* record = new SearchResult;
            // Cutting at quote and comma leaves an unquoted number joined to the text after it, so
            // pieces 0 and 4 can hold two values: 123,"abc gives the id 123. Pieces past the sixth
            // are ignored.
            const QStringList pieces = row.split(QStringLiteral("\","), Qt::KeepEmptyParts);
            for (int i = 0; i < pieces.size() && i <= 5; ++i) {
                const QString& piece = pieces.at(i);
                const int separator = piece.indexOf(identifierSeparator);
                switch (i) {
                case 0: {
                    QString rest = piece;
                    if (separator >= 0) {
                        record->id = piece.left(separator);
                        rest = piece.mid(separator + 2);
                        rest.chop(1);
                    }
                    // Tags are removed before entities are decoded, so a tag that only decoding
                    // produces stays as text.
                    record->subject = decodeHtmlEntities(untagged(rest));
                    break;
                }
                case 1:
                    record->poster = withoutFirst(decodeHtmlEntities(untagged(piece)));
                    break;
                case 2:
                    // Relies on piece 0 having set the subject: A followed by "B gives A - B.
                    record->subject +=
                            decodeHtmlEntities(QStringLiteral(" - ")) + withoutFirst(untagged(piece));
                    break;
                case 3:
                    record->groups =
                            withoutFirst(untagged(piece)).replace(QLatin1Char(' '), QLatin1String(", "));
                    break;
                case 4: {
                    QString rest = piece;
                    if (separator >= 0) {
                        record->sizeMb = piece.left(separator) + tr(" MB");
                        rest = piece.mid(separator + 2);
                        rest.chop(1);
                    }
                    record->age = untagged(rest);
                    break;
                }
                case 5:
                    record->parts = decodeHtmlEntities(
                            withoutFirst(untagged(piece)).replace(QLatin1Char(' '), QLatin1String(", ")));
                    break;
                default:
                    break;
                }
            }
            // getNzb() builds its address from the id, so a row without one could not be fetched.
            if (record->id.isEmpty())
                delete record;
            else
                searchResults->append(record);
        }
    }
    // A page without a hit is the last, whatever the site counts: one that
    // counts more hits than it serves would offer empty pages without end.
    *hasMoreResults =
            !searchResults->isEmpty() && total > qint64(page) * kHitsPerPage + searchResults->size();
    // With 57 hits counted, page 1 with 25 records gives 57 > 50, so more follow; page 2 with 7
    // records gives 57 > 57, so it is the last.
    return false;
}

void NzbCC::getNzb(const QStringList& ids, const QString& folder, const QString& fileName)
{
    errorMessage.clear();
    if (!checkNzbFolder(folder))
        return;
    // The addresses keep the order of ids, which is the order of merging. An empty list is not
    // refused here; the fetch reports it as a failure.
    QList<QUrl> addresses;
    const QUrl nzbPage = baseUrl.resolved(QUrl(QStringLiteral("nzb.php")));
    for (const QString& id : ids)
        addresses.append(SearchSite::withQuery(nzbPage, {{QStringLiteral("c"), id}}));
    // Copied at each call, so a changed deadline applies from the next fetch on.
    fetch->replyDeadlineMs = replyDeadlineMs;
    fetch->start(addresses, folder, fileName, query);
}
