/*
 * Searches an IMDb service by title and turns its JSON answer into a list of ImdbMovie records.
 * search() empties the list, drops a query still on its way and sends the new one; successResponse
 * has the answer parsed aside into a holder of its own. The function it hands back then moves the
 * records into results and emits the signal on the object. Failures go through fail(), which sets
 * errorText before signalling. A bad address is reported from within search() itself, so callers
 * connect to the signal first.
 */
#include "movies/Imdb.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <memory>

#include "movies/JsonCodec.h"
#include "movies/MovieServiceSettings.h"
#include "movies/MovieValues.h"
#include "movies/MoviesNetwork.h"

using namespace MovieValues;

namespace {

// Case does not matter but the whole word must match: "TVS" gives 1 and "tv" gives 2. Other text,
// the empty string included, gives 0.
int typeCode(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("tvs"))
        return 1;
    if (lower == QLatin1String("tv"))
        return 2;
    if (lower == QLatin1String("v"))
        return 3;
    if (lower == QLatin1String("vg"))
        return 4;
    return 0;
}

// base: the answer's address, which relative addresses in it are relative to.
void fillMovie(ImdbMovie& movie, const QVariantMap& element, const QUrl& base)
{
    // Each field is set only if its key is in the answer, so an absent key leaves the movie's
    // value as it was, while a key that is present replaces it even with an empty value.
    auto has = [&](const char* key) { return element.contains(QLatin1String(key)); };
    auto at = [&](const char* key) { return element.value(QLatin1String(key)); };
    if (has("runtime"))
        movie.runtime = list(at("runtime"));
    if (has("actors"))
        movie.actors = list(at("actors"));
    if (has("also_known_as"))
        movie.alsoKnownAs = list(at("also_known_as"));
    if (has("country"))
        movie.country = list(at("country"));
    if (has("directors"))
        movie.directors = list(at("directors"));
    if (has("episodes")) {
        for (const QVariant& e : array(at("episodes"))) {
            const QVariantMap episode = object(e);
            ImdbEpisode item;
            item.season = quint32(integer(episode.value(QStringLiteral("season"))));
            item.episode = quint32(integer(episode.value(QStringLiteral("episode"))));
            item.title = text(episode.value(QStringLiteral("title")));
            movie.episodes.append(item);
        }
    }
    if (has("filming_locations"))
        movie.filmingLocations = text(at("filming_locations"));
    if (has("genres"))
        movie.genres = list(at("genres"));
    if (has("imdb_url"))
        movie.imdbUrl = MoviesNetwork::absoluteAddress(text(at("imdb_url")), base);
    if (has("language"))
        movie.language = list(at("language"));
    if (has("plot_simple"))
        movie.plotSimple = text(at("plot_simple"));
    if (has("plot"))
        movie.plot = text(at("plot"));
    if (has("rating"))
        movie.rating = text(at("rating"));
    if (has("rating_count"))
        movie.ratingCount = integer(at("rating_count"));
    if (has("release_date")) {
        const QString date = text(at("release_date"));
        // Takes the digits by position: "19990331" gives 1999, 3 and 31. A bare year such as
        // "1999" has no month digits, so the month becomes 0 and the date is invalid.
        movie.releaseDate.setDate(QDate(date.left(4).toInt(), date.mid(4, 2).toInt(), date.right(2).toInt()));
    }
    if (has("title"))
        movie.title = text(at("title"));
    if (has("type"))
        movie.type = typeCode(text(at("type")));
    if (has("writers"))
        movie.writers = list(at("writers"));
    if (has("year"))
        movie.year = integer(at("year"));
    if (has("poster")) {
        const QVariantMap poster = object(at("poster"));
        // The keys are tried in order of preference and the first one present wins, even if its
        // value is empty; the later ones are then not looked at.
        for (const char* key : {"imdb", "cover", "source"}) {
            if (poster.contains(QLatin1String(key))) {
                movie.poster = MoviesNetwork::absoluteAddress(text(poster.value(QLatin1String(key))), base);
                break;
            }
        }
    }
    if (!movie.episodes.isEmpty())
        std::sort(movie.episodes.begin(), movie.episodes.end());
}

}  // namespace

Imdb::Imdb(const QString& title)
    : searchTitle(title), baseUrl(QString::fromLatin1(MovieServiceSettings::kDefaultImdbBaseUrl))
{
    manager = MoviesNetwork::createManager(this);
}

Imdb::~Imdb()
{
    // The request is let go first, since the manager deleted next owns its reply.
    request.abandon();
    delete manager;
    manager = nullptr;
    clearResults();
}

void Imdb::clearResults()
{
    // The records belong to results, so pointers to them must not be kept across a new search.
    qDeleteAll(results);
    results.clear();
}

void Imdb::fail(const QString& text)
{
    // Set before the signal, so that a directly connected slot can already read the reason.
    errorText = text;
    emit signalImdbFinished(false);
}

void Imdb::search()
{
    // Done before the address check, so a refused search also leaves the list empty.
    clearResults();
    // A query still on its way is superseded: its answer must not land here.
    cancel();
    QUrl url(baseUrl.trimmed());
    if (!MoviesNetwork::isWebAddress(url)) {
        fail(tr("Set the http or https address of the IMDb service in the setting %1")
                     .arg(QLatin1String(MovieServiceSettings::kImdbBaseUrlName)));
        return;
    }
    MoviesNetwork::setQueryItems(url, {{QStringLiteral("title"), searchTitle},
                                       {QStringLiteral("type"), QStringLiteral("json")},
                                       {QStringLiteral("limit"), QString::number(limit)},
                                       {QStringLiteral("plot"), QStringLiteral("full")}});
    request.send(manager, url, [this](QNetworkReply* reply) { successResponse(reply); });
}

void Imdb::successResponse(QNetworkReply* reply)
{
    // Owns the records while they are between threads. If the answer is never delivered, the
    // destructor frees them.
    struct Parsed
    {
        QString text;
        QList<ImdbMovie*> movies;
        QString error;
        ~Parsed() { qDeleteAll(movies); }
    };
    // A service that ignores the limit gives no more than was asked for: a
    // list of thousands would freeze the table that shows it.
    const quint32 most = limit;
    request.readAside(
            reply,
            [this](const MovieRequest::Answer& taken) {
                // A failed answer may still have a body, and its text is kept so the caller can
                // see what the service said.
                if (taken.received)
                    replyText = MoviesNetwork::replyText(taken.body, taken.contentType);
                fail(taken.error);
            },
            [this, most](const QByteArray& body, const QByteArray& contentType,
                         const QUrl& url) -> MovieRequest::Delivery {
                auto parsed = std::make_shared<Parsed>();
                parsed->text = MoviesNetwork::replyText(body, contentType);
                bool ok = true;
                const QVariant answer =
                        parsed->text.isEmpty() ? QVariant() : JsonCodec::parse(parsed->text, ok);
                const QVariantList elements = array(answer);
                // An empty answer is tested first because it is not parsed at all and leaves ok
                // true. A parse error comes before the empty list, so it is not reported as a
                // search without results.
                if (parsed->text.isEmpty())
                    parsed->error = tr("Request suceeded but no IMDB result returned");
                else if (!ok)
                    parsed->error = tr("An error occured during IMDB parsing");
                else if (elements.isEmpty())
                    parsed->error = tr("Request suceeded but no IMDB result returned");
                for (const QVariant& element : elements) {
                    // An error found above stops the loop at once, so no records are built for an
                    // answer that will be refused. With a limit of 5, an answer of 8 elements
                    // gives 5 records; a limit of 0 means no cap.
                    if (!parsed->error.isEmpty() || (most > 0 && quint32(parsed->movies.size()) >= most))
                        break;
                    auto* movie = new ImdbMovie();
                    fillMovie(*movie, object(element), url);
                    parsed->movies.append(movie);
                }
                return [this, parsed]() {
                    // Stored before the error check, so the text that could not be used is there
                    // to look at.
                    replyText = parsed->text;
                    if (!parsed->error.isEmpty()) {
                        fail(parsed->error);
                        return;
                    }
                    clearResults();
                    // Leaves parsed with the emptied list, so its destructor does not delete the
                    // records just handed over.
                    results.swap(parsed->movies);
                    emit signalImdbFinished(true);
                };
            });
}

void Imdb::cancel()
{
    request.cancel();
}
