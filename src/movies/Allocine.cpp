/*
 * Asks a web service for a page of titles or the details of one title, and turns the XML answers
 * into AllocineMovie records. Requests pass through sendRequest and their answers through
 * readReply, which has the document read aside into data of its own and then delivers the outcome
 * on the object. Members change and signals are emitted only in that last step or when a request
 * is refused at once. Searches and details share one request, so starting either drops the other.
 * Callers set the address, partner code, count and page first, and read results, details or
 * errorText once the signal comes.
 */
#include "movies/Allocine.h"

#include <QDomDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextCodec>

#include <memory>

#include "app/XmlNesting.h"
#include "movies/MovieServiceSettings.h"
#include "movies/MoviesNetwork.h"

namespace {

// An element's text is its first child's value.
QString textOf(const QDomNode& node)
{
    // A null node has a null first child, whose value is an empty string. A missing element or
    // attribute therefore reads as empty text, and as 0 where the caller converts it to a number,
    // so callers need no check of their own.
    return node.firstChild().nodeValue();
}

QString childText(const QDomNode& node, const char* name)
{
    return textOf(node.namedItem(QLatin1String(name)));
}

QString attributeText(const QDomNode& node, const char* name)
{
    return textOf(node.attributes().namedItem(QLatin1String(name)));
}

// The document says how it is encoded itself: a byte order mark, or an XML
// declaration that names the encoding.
bool namesItsEncoding(const QByteArray& body)
{
    // These are the marks of UTF-8 and of big-endian and little-endian UTF-16.
    if (body.startsWith("\xEF\xBB\xBF") || body.startsWith("\xFE\xFF") || body.startsWith("\xFF\xFE"))
        return true;
    if (!body.startsWith("<?xml"))
        return false;
    // The word is looked for only inside the declaration, so text further down cannot match. A
    // declaration giving just a version yields false, and so does one that is never closed, as
    // indexOf() then returns -1.
    const int end = body.indexOf("?>");
    return end > 0 && body.left(end).contains("encoding");
}

}  // namespace

Allocine::Allocine(const QString& q)
    : query(q), baseUrl(QString::fromLatin1(MovieServiceSettings::kDefaultAllocineBaseUrl))
{
    manager = MoviesNetwork::createManager(this);
}

Allocine::~Allocine()
{
    // The request is let go before the manager that owns its reply is deleted. Deleting the
    // manager here, rather than leaving it to the QObject parent, makes it go while this object's
    // members still exist.
    request.abandon();
    delete manager;
    manager = nullptr;
    clearResults();
}

// The records belong to results, so pointers taken from it are dead after this call. The same
// holds after a new search, which starts here, and after a successful answer, which replaces the
// list.
void Allocine::clearResults()
{
    qDeleteAll(results);
    results.clear();
    resultsInPage = 0;
    hasNext = false;
}

// The two checks below emit failSignal before this function returns, so a caller must be connected
// before it asks. Otherwise slot is called later with the reply.
void Allocine::sendRequest(const QString& resource, const QList<QPair<QString, QString>>& items,
                           void (Allocine::*slot)(QNetworkReply*), void (Allocine::*failSignal)(bool))
{
    // Only the latest request is answered: one still on its way is dropped.
    cancel();
    // Makes the joining slash optional in the setting: a base ending in "rest" and one ending in
    // "rest/" both lead to "rest/search". An empty base is left empty rather than turned into a
    // lone slash.
    QString base = baseUrl.trimmed();
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QUrl url(base + resource);
    if (!MoviesNetwork::isWebAddress(url)) {
        errorText = tr("Set the http or https address of the Allocine service in the setting %1")
                            .arg(QLatin1String(MovieServiceSettings::kAllocineBaseUrlName));
        emit(this->*failSignal)(false);
        return;
    }
    // Checked trimmed, as it is sent below, so a code made only of spaces counts as missing.
    if (partnerCode.trimmed().isEmpty()) {
        errorText = tr("No partner code for Allocine: fill in the setting %1")
                            .arg(QLatin1String(MovieServiceSettings::kAllocinePartnerCodeName));
        emit(this->*failSignal)(false);
        return;
    }
    QList<QPair<QString, QString>> all = {{QStringLiteral("partner"), partnerCode.trimmed()},
                                          {QStringLiteral("filter"), QStringLiteral("movie,tvseries")}};
    all += items;
    all.append({QStringLiteral("format"), QStringLiteral("xml")});
    MoviesNetwork::setQueryItems(url, all);
    request.send(manager, url, [this, slot](QNetworkReply* reply) { (this->*slot)(reply); });
}

void Allocine::search()
{
    // The list is emptied before anything is sent, so a search that fails leaves no titles of the
    // previous one. The page number is not advanced here: the caller sets page before asking for
    // the next one.
    clearResults();
    sendRequest(QStringLiteral("search"),
                {{QStringLiteral("count"), QString::number(count)},
                 {QStringLiteral("page"), QString::number(page)},
                 {QStringLiteral("q"), query}},
                &Allocine::successResponse, &Allocine::signalAllocineFinished);
}

// Starts details from the given entry, so its titles, names and poster can be shown before the
// answer comes and remain if the answer lacks them. The fields cleared here are ones the list
// entry does not fill.
void Allocine::loadDetails(const AllocineMovie& movie)
{
    const QString keptWebLink = details.webLink;
    const quint32 keptSeasons = details.seasonCount;
    const quint32 keptEpisodes = details.episodeCount;
    details = movie;
    details.pressReviewCount.clear();
    details.userReviewCount.clear();
    details.userRatingCount.clear();
    details.trailerUrl.clear();
    details.releaseDate.clear();
    // Has to be empty before a details answer is read: readDetails appends genres to what is
    // there, so old ones would stay in front.
    details.genres.clear();
    details.synopsis.clear();
    details.synopsisShort.clear();
    details.runtime = 0;
    details.webLink = keptWebLink;
    details.seasonCount = keptSeasons;
    details.episodeCount = keptEpisodes;
}

void Allocine::getMovieInfos(const AllocineMovie& movie)
{
    loadDetails(movie);
    sendRequest(QStringLiteral("movie"), {{QStringLiteral("code"), QString::number(details.code)}},
                &Allocine::successMovieInfosResponse, &Allocine::signalAllocineMovieFinished);
}

void Allocine::getTvSeriesInfos(const AllocineMovie& movie)
{
    loadDetails(movie);
    sendRequest(QStringLiteral("tvseries"),
                {{QStringLiteral("code"), QString::number(details.code)},
                 {QStringLiteral("profile"), QStringLiteral("large")}},
                &Allocine::successTvSeriesInfosResponse, &Allocine::signalAllocineMovieFinished);
}

// The second function passed to readAside runs on the parsing thread, so it must not touch this
// object's members. It notes a failure in a local, and the function it returns sets errorText and
// emits the signal.
void Allocine::readReply(QNetworkReply* reply, void (Allocine::*signal)(bool),
                         const std::function<Delivery(const QDomDocument&, const QUrl&)>& read)
{
    request.readAside(
            reply,
            [this, signal](const MovieRequest::Answer& taken) {
                errorText = taken.error;
                emit(this->*signal)(false);
            },
            [this, signal, read](const QByteArray& body, const QByteArray& contentType,
                                 const QUrl& url) -> MovieRequest::Delivery {
                QString error;
                Delivery deliver;
                QDomDocument document(QStringLiteral("allocine"));
                QString message;
                int line = 0;
                int column = 0;
                // Without a word of its own on its encoding, the document is
                // in the character set the answer names, if any.
                QTextCodec* codec = namesItsEncoding(body) ? nullptr : MoviesNetwork::namedCodec(contentType);
                // With a codec, the decoded text is what gets checked and parsed; without one, the
                // raw bytes are, and the parser finds the encoding itself. The checks below must
                // use the same form as setContent, or they would judge another document than the
                // one parsed.
                const QString text = codec ? codec->toUnicode(body) : QString();
                // The order matters: nesting and entity declarations are checked first, so a
                // document refused for either never reaches setContent. The false passed there
                // turns namespace processing off, so element names are compared as they are
                // written.
                if (body.isEmpty())
                    error = tr("Request suceeded but no ALLOCINE result returned");
                else if (codec ? !XmlNesting::withinBound(text) : !XmlNesting::withinBound(body))
                    error = tr("ALLOCINE XML parsing error : elements nested deeper than %1")
                                    .arg(XmlNesting::kMaxDepth);
                else if (codec ? XmlNesting::declaresEntities(text) : XmlNesting::declaresEntities(body))
                    error = tr("ALLOCINE XML parsing error : entity declarations are not read");
                else if (codec ? !document.setContent(text, false, &message, &line, &column)
                               : !document.setContent(body, false, &message, &line, &column))
                    error = tr("ALLOCINE XML parsing error : %1 (Line %2, column %3)")
                                    .arg(message)
                                    .arg(line)
                                    .arg(column);
                else
                    deliver = read(document, url);
                return [this, signal, error, deliver]() {
                    // After an error deliver is still empty, and calling an empty std::function
                    // throws, hence the return.
                    if (!error.isEmpty()) {
                        errorText = error;
                        emit(this->*signal)(false);
                        return;
                    }
                    deliver();
                };
            });
}

void Allocine::successResponse(QNetworkReply* reply)
{
    // Owns the records until they are delivered. If the delivery is dropped, the last shared
    // pointer to this goes with it and the destructor frees them.
    struct Parsed
    {
        QList<AllocineMovie*> movies;
        bool hasPage = false;
        quint32 page = 0;
        qint64 total = 0;
        ~Parsed() { qDeleteAll(movies); }
    };
    // Copied here because the reader runs on another thread, where count must not be read. The
    // same value then serves for the cap and for the sum that sets hasNext.
    const quint32 perPage = count;
    readReply(reply, &Allocine::signalAllocineFinished,
              [this, perPage](const QDomDocument& document, const QUrl& url) -> Delivery {
                  auto parsed = std::make_shared<Parsed>();
                  for (QDomNode n = document.documentElement().firstChild(); !n.isNull();
                       n = n.nextSibling()) {
                      const QString name = n.nodeName();
                      if (name == QLatin1String("page")) {
                          parsed->hasPage = true;
                          parsed->page = textOf(n).toUInt();
                      } else if (name == QLatin1String("totalResults")) {
                          // Without this element total stays 0, and hasNext then comes out false.
                          parsed->total = textOf(n).toInt();
                      } else if (name == QLatin1String("movie") || name == QLatin1String("tvseries")) {
                          // No more titles than a page asked for; the page and total
                          // that may follow are still read.
                          if (perPage > 0 && quint32(parsed->movies.size()) >= perPage)
                              continue;
                          const bool series = name == QLatin1String("tvseries");
                          const QDomNode code = n.attributes().namedItem(QStringLiteral("code"));
                          // A title without a code is left out: the details requests identify a
                          // title by that code alone.
                          if (code.isNull())
                              continue;
                          auto* movie = new AllocineMovie();
                          movie->kind = series ? 1 : 0;
                          movie->code = textOf(code).toUInt();
                          movie->originalTitle = childText(n, "originalTitle");
                          movie->title = childText(n, "title");
                          const QDomNode casting = n.namedItem(QStringLiteral("castingShort"));
                          if (series) {
                              movie->yearStart = childText(n, "yearStart").toInt();
                              movie->yearEnd = childText(n, "yearEnd").toInt();
                              movie->creators = childText(casting, "creators");
                          } else {
                              movie->productionYear = childText(n, "productionYear").toInt();
                              movie->directors = childText(casting, "directors");
                          }
                          movie->actors = childText(casting, "actors");
                          const QDomNode statistics = n.namedItem(QStringLiteral("statistics"));
                          movie->pressRating = childText(statistics, "pressRating");
                          movie->userRating = childText(statistics, "userRating");
                          movie->posterUrl = MoviesNetwork::absoluteAddress(
                                  attributeText(n.namedItem(QStringLiteral("poster")), "href"), url);
                          const QDomNode links = n.namedItem(QStringLiteral("linkList"));
                          // There is no break, so with several links that have an href the last
                          // one wins.
                          for (QDomNode l = links.firstChild(); !l.isNull(); l = l.nextSibling()) {
                              if (l.nodeName() == QLatin1String("link") && l.attributes().count() > 0 &&
                                  !l.attributes().namedItem(QStringLiteral("href")).isNull())
                                  movie->webLink =
                                          MoviesNetwork::absoluteAddress(attributeText(l, "href"), url);
                          }
                          parsed->movies.append(movie);
                      }
                  }
                  return [this, parsed, perPage]() {
                      // The service's own page number replaces the one asked for, so the sum below
                      // relies on what was really returned.
                      if (parsed->hasPage)
                          page = parsed->page;
                      qDeleteAll(results);
                      results.clear();
                      // The swap hands the records over and leaves parsed with an empty list, so
                      // its destructor deletes nothing that results now holds.
                      results.swap(parsed->movies);
                      resultsInPage = results.size();
                      // Titles before this page are full pages of count; this page may be the
                      // partial last one, so its own titles are what it adds.
                      const qint64 seen = qint64(page > 0 ? page - 1 : 0) * qint64(perPage) + resultsInPage;
                      // An empty page ends the paging even when the total claims more, so a caller
                      // following hasNext cannot go on forever over empty pages.
                      hasNext = resultsInPage > 0 && seen < parsed->total;
                      emit signalAllocineFinished(true);
                  };
              });
}

// Overwrites only what the document mentions; other fields keep the value the caller put in
// details. Being static, it can reach no member of the object, which is what lets it run aside.
void Allocine::readDetails(const QDomDocument& document, const QUrl& url, bool series, AllocineMovie& details)
{
    for (QDomNode n = document.documentElement().firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QString name = n.nodeName();
        if (!series && name == QLatin1String("runtime")) {
            // Whole division: 5430 gives 90 and 5459 gives 90 too. The formatTime of a series is
            // stored undivided below.
            details.runtime = textOf(n).toInt() / 60;
        } else if (!series && name == QLatin1String("release")) {
            details.releaseDate = childText(n, "releaseDate");
        } else if (series && name == QLatin1String("formatTime")) {
            details.runtime = textOf(n).toInt();
        } else if (series && name == QLatin1String("seasonCount")) {
            details.seasonCount = textOf(n).toUInt();
        } else if (series && name == QLatin1String("episodeCount")) {
            details.episodeCount = textOf(n).toUInt();
        } else if (name == QLatin1String("genreList")) {
            for (QDomNode g = n.firstChild(); !g.isNull(); g = g.nextSibling()) {
                // The separator goes in only once there is text, so Drama and Comedy give "Drama,
                // Comedy" with none in front.
                if (!details.genres.isEmpty())
                    details.genres += tr(", ");
                details.genres += textOf(g);
            }
        } else if (name == QLatin1String("synopsis")) {
            details.synopsis = textOf(n);
        } else if (name == QLatin1String("synopsisShort")) {
            details.synopsisShort = textOf(n);
        } else if (name == QLatin1String("statistics")) {
            // Unlike a missing statistics element, a missing child of a present one empties its
            // field, since childText returns empty text for it.
            details.pressRating = childText(n, "pressRating");
            details.userRating = childText(n, "userRating");
            details.pressReviewCount = childText(n, "pressReviewCount");
            details.userRatingCount = childText(n, "userRatingCount");
            details.userReviewCount = childText(n, "userReviewCount");
        } else if (name == QLatin1String("trailer")) {
            details.trailerUrl = MoviesNetwork::absoluteAddress(attributeText(n, "href"), url);
        }
    }
}

void Allocine::successMovieInfosResponse(QNetworkReply* reply)
{
    readDetailsReply(reply, false);
}

void Allocine::successTvSeriesInfosResponse(QNetworkReply* reply)
{
    readDetailsReply(reply, true);
}

void Allocine::readDetailsReply(QNetworkReply* reply, bool series)
{
    // The reader works on this copy, so details stays untouched until delivery. If the answer
    // cannot be parsed, details still holds what loadDetails put there.
    const AllocineMovie asked = details;
    readReply(reply, &Allocine::signalAllocineMovieFinished,
              [this, asked, series](const QDomDocument& document, const QUrl& url) {
                  auto read = std::make_shared<AllocineMovie>(asked);
                  readDetails(document, url, series, *read);
                  return [this, read]() {
                      // Replaces the whole record, so changes made to details while the answer was
                      // being read are lost.
                      details = *read;
                      emit signalAllocineMovieFinished(true);
                  };
              });
}

// sendRequest calls this before its checks, so a request refused for a bad address or a missing
// partner code still drops the earlier one.
void Allocine::cancel()
{
    request.cancel();
}
