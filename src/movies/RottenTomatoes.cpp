/*
 * Searches Rotten Tomatoes for one page of titles and keeps them as movie records. search() checks
 * the settings and sends the GET, and successResponse() hands the reply to the request object with
 * one function for failure and one that parses the body. Parsing fills a separate holder; the
 * function it returns then moves the outcome into the members and emits
 * signalRottenTomatoesFinished. The object owns the movies in results, so a pointer taken from
 * there is dangling once the next search() has begun.
 */
#include "movies/RottenTomatoes.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

#include "movies/JsonCodec.h"
#include "movies/MovieServiceSettings.h"
#include "movies/MovieValues.h"
#include "movies/MoviesNetwork.h"

using namespace MovieValues;

namespace {

// base: the answer's address, which relative addresses in it are relative to.
void fillMovie(RottenTomatoesMovie& movie, const QVariantMap& m, const QUrl& base)
{
    // A missing key gives an invalid QVariant, which the MovieValues conversions turn into an
    // empty text, 0 or an empty container. No field of the answer is therefore required.
    auto at = [&](const QVariantMap& map, const char* key) { return map.value(QLatin1String(key)); };
    // A missing address stays empty: absoluteAddress() returns a blank text as it came instead of
    // resolving it to base.
    auto address = [&](const QVariantMap& map, const char* key) {
        return MoviesNetwork::absoluteAddress(text(at(map, key)), base);
    };
    movie.id = text(at(m, "id"));
    movie.title = text(at(m, "title"));
    movie.year = integer(at(m, "year"));
    movie.runtime = integer(at(m, "runtime"));
    movie.criticsConsensus = text(at(m, "critics_consensus"));
    const QVariantMap dates = object(at(m, "release_dates"));
    movie.theaterReleaseDate = text(at(dates, "theater"));
    movie.dvdReleaseDate = text(at(dates, "dvd"));
    const QVariantMap ratings = object(at(m, "ratings"));
    movie.criticsRating = text(at(ratings, "critics_rating"));
    movie.criticsScore = integer(at(ratings, "critics_score"));
    movie.audienceRating = text(at(ratings, "audience_rating"));
    movie.audienceScore = integer(at(ratings, "audience_score"));
    movie.synopsis = text(at(m, "synopsis"));
    const QVariantMap posters = object(at(m, "posters"));
    movie.posterThumbnail = address(posters, "thumbnail");
    movie.posterProfile = address(posters, "profile");
    movie.posterDetailed = address(posters, "detailed");
    movie.posterOriginal = address(posters, "original");
    // An element that is not an object still adds a member, with an empty name and no characters.
    for (const QVariant& c : array(at(m, "abridged_cast"))) {
        const QVariantMap cast = object(c);
        RottenTomatoesCastMember member;
        member.name = text(at(cast, "name"));
        member.characters = list(at(cast, "characters"));
        movie.abridgedCast.append(member);
    }
    movie.alternateLink = address(object(at(m, "links")), "alternate");
}

}  // namespace

// Only the base address gets its default here; search() fails for as long as apiKey is blank.
RottenTomatoes::RottenTomatoes(const QString& q)
    : query(q), baseUrl(QString::fromLatin1(MovieServiceSettings::kDefaultRottenTomatoesBaseUrl))
{
    manager = MoviesNetwork::createManager(this);
}

RottenTomatoes::~RottenTomatoes()
{
    // The request is let go while the manager and its replies still exist; deleting the manager
    // destroys the replies it owns.
    request.abandon();
    delete manager;
    manager = nullptr;
    clearResults();
}

// Frees the movies and resets the paging values, so that a failed search does not leave the
// previous total or hasNext behind. errorText and replyText are kept.
void RottenTomatoes::clearResults()
{
    qDeleteAll(results);
    results.clear();
    total = 0;
    hasNext = false;
}

void RottenTomatoes::fail(const QString& text)
{
    // Set before the signal, because a directly connected slot runs inside the emit and may read
    // it.
    errorText = text;
    emit signalRottenTomatoesFinished(false);
}

void RottenTomatoes::search()
{
    // Done before the settings are checked, so a refused search leaves the results empty too. The
    // two refusals below emit the finished signal before search() returns, so the caller must be
    // connected, and ready for it, by then.
    clearResults();
    cancel();
    QUrl url(baseUrl.trimmed());
    if (!MoviesNetwork::isWebAddress(url)) {
        fail(tr("Set the http or https address of the Rotten Tomatoes service in the setting %1")
                     .arg(QLatin1String(MovieServiceSettings::kRottenTomatoesBaseUrlName)));
        return;
    }
    if (apiKey.trimmed().isEmpty()) {
        fail(tr("No API key for Rotten Tomatoes: fill in the setting %1")
                     .arg(QLatin1String(MovieServiceSettings::kRottenTomatoesApiKeyName)));
        return;
    }
    // The items replace any query already in the base address. For the query "a b", limit 30 and
    // page 2, the part after the key is "q=a%20b&page_limit=30&page=2".
    MoviesNetwork::setQueryItems(url, {{QStringLiteral("apikey"), apiKey.trimmed()},
                                       {QStringLiteral("q"), query},
                                       {QStringLiteral("page_limit"), QString::number(pageLimit)},
                                       {QStringLiteral("page"), QString::number(page)}});
    request.send(manager, url, [this](QNetworkReply* reply) { successResponse(reply); });
}

void RottenTomatoes::successResponse(QNetworkReply* reply)
{
    // Owns the parsed movies until they are handed over: if the delivery function is destroyed
    // without having run, the destructor frees them.
    struct Parsed
    {
        QString text;
        QString error;
        bool hasTotal = false;
        int total = 0;
        bool hasLinks = false;
        bool hasNext = false;
        QList<RottenTomatoesMovie*> movies;
        ~Parsed() { qDeleteAll(movies); }
    };
    // No more titles than a page asked for, whatever the service lists.
    const quint32 most = pageLimit;
    request.readAside(
            reply,
            [this](const MovieRequest::Answer& taken) {
                // The body is kept even for a failed reply, provided one was received; otherwise
                // replyText keeps its earlier value.
                if (taken.received)
                    replyText = MoviesNetwork::replyText(taken.body, taken.contentType);
                fail(taken.error);
            },
            [this, most](const QByteArray& body, const QByteArray& contentType,
                         const QUrl& url) -> MovieRequest::Delivery {
                // From here to the returned function no member is read or written: the page limit
                // was copied into most beforehand, and the results go into parsed. Keep it so,
                // since member changes belong in the delivery.
                auto parsed = std::make_shared<Parsed>();
                parsed->text = MoviesNetwork::replyText(body, contentType);
                bool ok = true;
                const QVariantMap answer =
                        parsed->text.isEmpty() ? QVariantMap() : object(JsonCodec::parse(parsed->text, ok));
                // An empty body is tested first because it is never parsed and so leaves ok true.
                // Valid JSON that is not an object becomes an empty map, which counts as a success
                // without movies.
                if (parsed->text.isEmpty()) {
                    parsed->error = tr("Request succeeded but no Rotten Tomatoes result returned");
                } else if (!ok) {
                    parsed->error = tr("An error occured during Rotten Tomatoes parsing");
                } else {
                    // Presence is noted apart from the value, so that a missing total can be told
                    // from a total of 0.
                    parsed->hasTotal = answer.contains(QStringLiteral("total"));
                    parsed->total = integer(answer.value(QStringLiteral("total")));
                    parsed->hasLinks = answer.contains(QStringLiteral("links"));
                    parsed->hasNext =
                            object(answer.value(QStringLiteral("links"))).contains(QStringLiteral("next"));
                    for (const QVariant& element : array(answer.value(QStringLiteral("movies")))) {
                        // A limit of 0 means no limit here. With 30, the loop stops before a 31st
                        // movie is created.
                        if (most > 0 && quint32(parsed->movies.size()) >= most)
                            break;
                        auto* movie = new RottenTomatoesMovie();
                        fillMovie(*movie, object(element), url);
                        parsed->movies.append(movie);
                    }
                }
                // The shared pointer keeps the parsed data alive for as long as this function
                // exists.
                return [this, parsed]() {
                    replyText = parsed->text;
                    if (!parsed->error.isEmpty()) {
                        fail(parsed->error);
                        return;
                    }
                    if (parsed->hasTotal)
                        total = parsed->total;
                    if (parsed->hasLinks)
                        hasNext = parsed->hasNext;
                    // The list is emptied before the swap, so parsed gets an empty list back and
                    // its destructor does not free the movies now in results. The signal comes
                    // last, when total, hasNext and results all belong to this answer.
                    qDeleteAll(results);
                    results.clear();
                    results.swap(parsed->movies);
                    emit signalRottenTomatoesFinished(true);
                };
            });
}

// Emits no signal itself and leaves the results alone; only clearResults() and a successful
// delivery replace them.
void RottenTomatoes::cancel()
{
    request.cancel();
}
