/*
 * Drives the IMDb, Rotten Tomatoes and Allocine clients against an HTTP server inside the test
 * program, and checks the address they ask for, the records they build and the error text they
 * leave. A test sets a response for an exact path, points baseUrl at the server, starts the
 * request and reads the client's fields once its finished signal has come. Answers are parsed on
 * another thread through ParseAside, which HeldParse can stop midway. Server and gate are shared
 * by the tests, so initTestCase sets them up and cleanup releases the gate.
 */
#include "movies/Allocine.h"
#include "movies/Imdb.h"
#include "movies/MoviesNetwork.h"
#include "movies/RottenTomatoes.h"

#include "app/ParseAside.h"

#include "FakeHttpServer.h"
#include "HeldGate.h"
#include "TestCertificates.h"
#include "tst_movieclients.h"

#include <QNetworkReply>
#include <QSslError>
#include <QtTest>

#include <memory>

namespace {
// Upper bound in milliseconds for a signal or condition. The waits return as soon as it comes, so
// a passing test does not spend this time.
const int kWait = 10000;

// The reading of a service's answer, held by a test.
struct ParseTag
{};
using HeldParse = HeldGate<ParseTag>;

// Allocine stands here twice because its search and its details have separate requests and
// signals. The test tables carry these values as int, which needs no metatype registration, and
// the helpers below therefore take an int.
enum Service { ServiceImdb, ServiceRottenTomatoes, ServiceAllocineSearch, ServiceAllocineDetails };

// One client of each service, pointed at the test's server.
struct Clients
{
    // The members are created by their initialisers before this body runs, so the pointers can be
    // used here. Key and partner code are filled in because Rotten Tomatoes and Allocine refuse to
    // send a request without them.
    explicit Clients(const QString& base)
    {
        imdb->baseUrl = base + "/aside/imdb";
        rottenTomatoes->baseUrl = base + "/aside/rt";
        rottenTomatoes->apiKey = QStringLiteral("k");
        allocine->baseUrl = base + "/aside/allocine";
        allocine->partnerCode = QStringLiteral("p");
    }
    // Held by pointer so that droppedWhileRead can delete a client in the middle of a request. The
    // "q" is the search text that the expected paths contain.
    std::unique_ptr<Imdb> imdb = std::make_unique<Imdb>(QStringLiteral("q"));
    std::unique_ptr<RottenTomatoes> rottenTomatoes = std::make_unique<RottenTomatoes>(QStringLiteral("q"));
    std::unique_ptr<Allocine> allocine = std::make_unique<Allocine>(QStringLiteral("q"));
};

// Gives the client as a plain QObject, enough for a QPointer to watch whether it still exists.
// Both Allocine services share one object, which the default branch returns.
QObject* clientOf(Clients& clients, int service)
{
    switch (service) {
    case ServiceImdb:
        return clients.imdb.get();
    case ServiceRottenTomatoes:
        return clients.rottenTomatoes.get();
    default:
        return clients.allocine.get();
    }
}

// Its finished signal: every one of them tells success as true.
QSignalSpy* spyOn(Clients& clients, int service)
{
    // The caller owns the spy and has to create it before calling start, or a signal sent during
    // the call would be missed.
    switch (service) {
    case ServiceImdb:
        return new QSignalSpy(clients.imdb.get(), &Imdb::signalImdbFinished);
    case ServiceRottenTomatoes:
        return new QSignalSpy(clients.rottenTomatoes.get(), &RottenTomatoes::signalRottenTomatoesFinished);
    case ServiceAllocineSearch:
        return new QSignalSpy(clients.allocine.get(), &Allocine::signalAllocineFinished);
    default:
        return new QSignalSpy(clients.allocine.get(), &Allocine::signalAllocineMovieFinished);
    }
}

// Starts the request whose end spyOn watches for the same service value; the two have to be kept
// in step when a service is added.
void start(Clients& clients, int service)
{
    switch (service) {
    case ServiceImdb:
        clients.imdb->search();
        break;
    case ServiceRottenTomatoes:
        clients.rottenTomatoes->search();
        break;
    case ServiceAllocineSearch:
        clients.allocine->search();
        break;
    default: {
        AllocineMovie chosen;
        // This code appears in the expected path as code=7.
        chosen.code = 7;
        clients.allocine->getMovieInfos(chosen);
        break;
    }
    }
}

// What the answer gave: the first title, or the details' runtime.
QString firstTitle(Clients& clients, int service)
{
    // With no results the title is empty, while details that were not filled give "0". The runtime
    // is in minutes, so an answer of 600 seconds gives "10".
    switch (service) {
    case ServiceImdb:
        return clients.imdb->results.isEmpty() ? QString() : clients.imdb->results.first()->title;
    case ServiceRottenTomatoes:
        return clients.rottenTomatoes->results.isEmpty() ? QString()
                                                         : clients.rottenTomatoes->results.first()->title;
    case ServiceAllocineSearch:
        return clients.allocine->results.isEmpty() ? QString() : clients.allocine->results.first()->title;
    default:
        return QString::number(clients.allocine->details.runtime);
    }
}
using Response = FakeHttpServer::Response;

// Stands for a request that has to stay open: tests use it to have a first request still pending
// when a second one replaces it, then close the server to drop the connection.
Response stalled()
{
    Response r;
    r.mode = Response::Stall;
    r.body = "[";
    r.stallAfter = 0;
    return r;
}

// Runs one request and waits for its single finished signal.
template <typename Client, typename Signal, typename Start>
QList<QVariant> runOnce(Client& client, Signal signal, Start start)
{
    // The spy has to exist before start() is called, since a client may report a missing setting
    // without waiting for the network.
    QSignalSpy spy(&client, signal);
    start();
    // QSignalSpy::wait() looks for a further signal, so after one that has already come it would
    // sit out the full time and report failure. The isEmpty check avoids that.
    if (spy.isEmpty() && !spy.wait(kWait))
        return {};
    QTest::qWait(50);  // nothing else may follow
    // No signal and more than one both give an empty list. Callers that expect failure therefore
    // read value(0, true): the default is the wrong answer for them, so a missing signal cannot
    // pass for a reported failure.
    if (spy.size() != 1)
        return {};
    return spy.takeFirst();
}

// Three entries: one with its fields filled and its episodes out of order, one giving the same
// fields in other forms, and a bare number where an object is expected.
const QByteArray kImdbAnswer = R"([
 {"title":"The Wire","year":2002,"type":"TVS","rating":9.3,"rating_count":"250000",
  "actors":["Dominic West","Idris Elba"],"also_known_as":["Sur \u00e9coute"],"runtime":["60 min"],
  "genres":["Crime","Drama"],"imdb_url":"http://www.imdb.example/title/tt0306414/",
  "release_date":20020602,"plot":"Baltimore.","plot_simple":"Short.",
  "poster":{"cover":"http://img.example/cover.jpg","imdb":"http://img.example/imdb.jpg"},
  "episodes":[{"season":2,"episode":1,"title":"Ebb Tide"},{"season":1,"episode":2,"title":"The Detail"},
              {"season":1,"episode":1,"title":"The Target"}]},
 {"title":"Heat","year":"1995","type":"m","runtime":"170 min","release_date":"1995-12-15",
  "poster":{"source":"http://img.example/src.jpg"}},
 1
])";
}  // namespace

// Qt Test runs this after each test row, also after a failed one. A check that fails returns from
// the test at once and could leave the reading thread held, which would block the tests that
// follow.
void TestMovieClients::cleanup()
{
    HeldParse::instance().release();
}

void TestMovieClients::initTestCase()
{
    // Has to be installed before the first request. The hook runs where an answer is read; a test
    // that wants the reading stopped calls hold() first, and the others rely on it passing
    // straight through.
    ParseAside::setHoldForTests([] { HeldParse::instance().holdHere(); });
    QVERIFY(server.listen());
}

// The search text is full of characters that have a meaning in a query. Left as they are, & would
// start a new parameter and + could be read as a blank, so they go out as %26 and %2B, the blank
// as %20 and é as its two UTF-8 bytes.
void TestMovieClients::imdbRequestAddress()
{
    Imdb imdb{QString()};
    imdb.baseUrl = base() + "/";
    imdb.searchTitle = QStringLiteral("Tom & Jerry + 2=3 é");
    imdb.limit = 10;
    const QByteArray path = "/?title=Tom%20%26%20Jerry%20%2B%202%3D3%20%C3%A9&type=json&limit=10&plot=full";
    // A list with one empty object is the smallest IMDb answer that counts as a success.
    server.setResponse(path, FakeHttpServer::answer(200, "[{}]"));
    const QList<QVariant> args = runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); });
    QCOMPARE(args.value(0).toBool(), true);
    QCOMPARE(server.requests().last(), path);
    QCOMPARE(imdb.results.size(), 1);
}

void TestMovieClients::imdbParsesRecords()
{
    Imdb imdb(QStringLiteral("wire"));
    imdb.baseUrl = base() + "/imdb";
    // The limit is not set here, so limit=5 in the path is the client's default.
    server.setResponse("/imdb?title=wire&type=json&limit=5&plot=full",
                       FakeHttpServer::answer(200, kImdbAnswer));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), true);
    // The bare number at the end of the list makes a record too, so positions in results match
    // positions in the answer.
    QCOMPARE(imdb.results.size(), 3);

    const ImdbMovie* wire = imdb.results.at(0);
    QCOMPARE(wire->title, QStringLiteral("The Wire"));
    QCOMPARE(wire->year, 2002);
    QCOMPARE(wire->type, 1);
    // The rating is kept as text although it was sent as a number, while the rating count, sent as
    // text, becomes a number.
    QCOMPARE(wire->rating, QStringLiteral("9.3"));
    QCOMPARE(wire->ratingCount, 250000);
    QCOMPARE(wire->actors, QStringList({"Dominic West", "Idris Elba"}));
    QCOMPARE(wire->alsoKnownAs, QStringList({QString::fromUtf8("Sur écoute")}));
    QCOMPARE(wire->runtime, QStringList({"60 min"}));
    // The date is sent as the number 20020602, read as year, month and day in its digits.
    QCOMPARE(wire->releaseDate.date(), QDate(2002, 6, 2));
    // With several poster addresses the "imdb" one is preferred over "cover"; the second record
    // shows "source" used when it is the one given.
    QCOMPARE(wire->poster, QStringLiteral("http://img.example/imdb.jpg"));
    QCOMPARE(wire->imdbUrl, QStringLiteral("http://www.imdb.example/title/tt0306414/"));
    QCOMPARE(wire->episodes.size(), 3);
    // Episodes are sorted by season and then by number: sent as 2x1, 1x2, 1x1, they come back as
    // 1x1, 1x2, 2x1.
    QCOMPARE(wire->episodes.at(0).title, QStringLiteral("The Target"));
    QCOMPARE(wire->episodes.at(1).title, QStringLiteral("The Detail"));
    QCOMPARE(wire->episodes.at(2).title, QStringLiteral("Ebb Tide"));
    QCOMPARE(wire->episodes.at(2).season, 2u);

    const ImdbMovie* heat = imdb.results.at(1);
    QCOMPARE(heat->year, 1995);        // a text of digits
    QVERIFY(heat->runtime.isEmpty());  // a single text is no list
    // The text "1995-12-15" is not the eight-digit form, so the date stays invalid rather than
    // being guessed from it.
    QVERIFY(!heat->releaseDate.date().isValid());
    QCOMPARE(heat->poster, QStringLiteral("http://img.example/src.jpg"));

    const ImdbMovie* bare = imdb.results.at(2);  // not an object: a record at its defaults
    QVERIFY(bare->title.isEmpty());
    QCOMPARE(bare->type, 0);
    QCOMPARE(bare->year, 0);
}

// Letter case does not matter. Unknown texts and values that are no text fall back to 0, the code
// for a movie; "tvm" shows that the whole text has to match, as it would otherwise be taken for
// "tv".
void TestMovieClients::imdbTypes_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("code");
    QTest::newRow("movie") << QByteArray(R"("M")") << 0;
    QTest::newRow("series in capitals") << QByteArray(R"("TVS")") << 1;
    QTest::newRow("tv") << QByteArray(R"("tv")") << 2;
    QTest::newRow("video") << QByteArray(R"("V")") << 3;
    QTest::newRow("game") << QByteArray(R"("Vg")") << 4;
    QTest::newRow("other") << QByteArray(R"("tvm")") << 0;
    QTest::newRow("number") << QByteArray("1") << 0;
}

void TestMovieClients::imdbTypes()
{
    QFETCH(QByteArray, type);
    QFETCH(int, code);
    Imdb imdb(QStringLiteral("t"));
    // The row's name becomes part of the address, which gives each row a path of its own on the
    // shared server.
    imdb.baseUrl = base() + "/types/" + QTest::currentDataTag();
    // Names such as "series in capitals" contain blanks, which arrive at the server as %20, so the
    // response has to be set under the encoded form.
    const QByteArray path = QUrl::toPercentEncoding(QString::fromLatin1(QTest::currentDataTag()), "/");
    server.setResponse("/types/" + path + "?title=t&type=json&limit=5&plot=full",
                       FakeHttpServer::answer(200, "[{\"type\":" + type + "}]"));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), true);
    QCOMPARE(imdb.results.value(0)->type, code);
}

// Two kinds of failure are kept apart: JSON that was read but holds no list of records, and text
// that could not be read. An object at the top level belongs to the first kind whatever it says,
// and so does an empty body.
void TestMovieClients::imdbFailures_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty list") << FakeHttpServer::answer(200, "[]")
                                << "Request suceeded but no IMDB result returned";
    QTest::newRow("error object") << FakeHttpServer::answer(200, R"({"code":404,"error":"Film not found"})")
                                  << "Request suceeded but no IMDB result returned";
    QTest::newRow("empty body") << FakeHttpServer::answer(200, "")
                                << "Request suceeded but no IMDB result returned";
    QTest::newRow("not json") << FakeHttpServer::answer(200, "<html>busy</html>")
                              << "An error occured during IMDB parsing";
    QTest::newRow("cut short") << FakeHttpServer::answer(200, R"([{"title":"x")")
                               << "An error occured during IMDB parsing";
    // The body alone would be a good answer; the status decides. The number is the QNetworkReply
    // error code, 203 for content not found, and not the HTTP status.
    QTest::newRow("not found") << FakeHttpServer::answer(404, "[{}]") << "Network reply error: 203";
    Response closing;
    closing.mode = Response::Close;
    // Code 2 is QNetworkReply's RemoteHostClosedError.
    QTest::newRow("closed") << closing << "Network reply error: 2";
}

void TestMovieClients::imdbFailures()
{
    QFETCH(Response, response);
    QFETCH(QString, error);
    Imdb imdb(QStringLiteral("x"));
    imdb.baseUrl = base() + "/fail";
    server.setResponse("/fail?title=x&type=json&limit=5&plot=full", response);
    const QList<QVariant> args = runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); });
    // The default of true makes this check fail when no signal came at all.
    QCOMPARE(args.value(0, true).toBool(), false);
    QCOMPARE(imdb.errorText, error);
    QVERIFY(imdb.results.isEmpty());
}

// The number is put into the text as it stands, quotes included, so the rows cover JSON integers,
// fractions and texts of digits with one table.
void TestMovieClients::imdbNumbers_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<int>("value");
    QTest::newRow("year") << QByteArray("2010") << 2010;
    QTest::newRow("digits") << QByteArray(R"("2010")") << 2010;
    // Fractions are rounded to the nearest integer, not cut, so 2009.5 becomes 2010.
    QTest::newRow("rounded") << QByteArray("2009.5") << 2010;
    QTest::newRow("negative") << QByteArray("-7") << -7;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 by itself does not fit an int.
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
    // Beyond an integer's range a number is no year or count: none, not
    // its low bits (2^32 + 2010 is no 2010).
    QTest::newRow("above 32 bits") << QByteArray("4294969306") << 0;
    QTest::newRow("one past the largest") << QByteArray("2147483648") << 0;
    // This is -2^32 + 1, whose low 32 bits would read as 1.
    QTest::newRow("below the smallest") << QByteArray("-4294967295") << 0;
    // This is 2^64 + 2010, too large even for a 64-bit integer, so it reaches the range check as a
    // double.
    QTest::newRow("above 64 bits") << QByteArray("18446744073709553626") << 0;
    QTest::newRow("huge fraction") << QByteArray("4294969306.0") << 0;
    // The largest double is about 1.8e308, so this text has no finite value; it has to end as 0
    // like the other numbers out of range.
    QTest::newRow("infinite") << QByteArray("1.5e400") << 0;
    QTest::newRow("digits beyond") << QByteArray(R"("4294969306")") << 0;
}

void TestMovieClients::imdbNumbers()
{
    QFETCH(QByteArray, number);
    QFETCH(int, value);
    Imdb imdb(QStringLiteral("n"));
    imdb.baseUrl = base() + "/numbers/" + QTest::currentDataTag();
    const QByteArray path = QUrl::toPercentEncoding(QString::fromLatin1(QTest::currentDataTag()), "/");
    // The same number goes into the year, the rating count and an episode's season, so one row
    // checks three fields.
    server.setResponse("/numbers/" + path + "?title=n&type=json&limit=5&plot=full",
                       FakeHttpServer::answer(200, "[{\"year\":" + number + ",\"rating_count\":" + number +
                                                           ",\"episodes\":[{\"season\":" + number + "}]}]"));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), true);
    const ImdbMovie* movie = imdb.results.value(0);
    // value(0) gives a null pointer for an empty list, so it is checked before the fields are
    // read.
    QVERIFY(movie);
    QCOMPARE(movie->year, value);
    QCOMPARE(movie->ratingCount, value);
    // The season is unsigned, so the row with -7 expects quint32(-7), which is 4294967289.
    QCOMPARE(movie->episodes.value(0).season, quint32(value));
}

// A success does not clear errorText. Callers therefore have to judge a request by the bool in its
// signal and not by whether the text is empty.
void TestMovieClients::imdbErrorTextOutlivesSuccess()
{
    Imdb imdb(QStringLiteral("y"));
    imdb.baseUrl = base() + "/keep";
    server.setResponse("/keep?title=y&type=json&limit=5&plot=full", FakeHttpServer::answer(200, "[]"));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), false);
    // The second response replaces the first under the same path, so the client sends an identical
    // request and gets another outcome.
    server.setResponse("/keep?title=y&type=json&limit=5&plot=full", FakeHttpServer::answer(200, "[{}]"));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), true);
    QCOMPARE(imdb.errorText, QStringLiteral("Request suceeded but no IMDB result returned"));
}

void TestMovieClients::imdbReplyOverTheCapFails()
{
    Imdb imdb(QStringLiteral("big"));
    imdb.baseUrl = base() + "/big";
    QByteArray body = "[{\"title\":\"";
    // The title alone is 1024 bytes past the cap. The JSON around it is complete, so nothing but
    // the size can make this request fail.
    body += QByteArray(int(MoviesNetwork::kMaxReplyBytes) + 1024, 'a');
    body += "\"}]";
    server.setResponse("/big?title=big&type=json&limit=5&plot=full", FakeHttpServer::answer(200, body));
    QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0, true).toBool(), false);
    QVERIFY2(imdb.errorText.contains(QLatin1String("size limit")), qPrintable(imdb.errorText));
    QVERIFY(imdb.results.isEmpty());
}

void TestMovieClients::imdbTrickleEndsAtTheDeadline()
{
    // A byte every 200 ms is never the silence the transfer time-out ends:
    // the whole answer's deadline does, and the tab gets its search back.
    Imdb imdb(QStringLiteral("slow"));
    imdb.baseUrl = base() + "/trickle";
    Response trickle = FakeHttpServer::answer(200, "[{\"title\":\"never ends\"");
    trickle.mode = Response::Trickle;
    server.setResponse("/trickle?title=slow&type=json&limit=5&plot=full", trickle);
    // The deadline is a setting of MoviesNetwork as a whole and not of this client, shortened here
    // so that the test takes about a second.
    MoviesNetwork::setReplyDeadline(1000);
    const QList<QVariant> args = runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); });
    // Restored before the checks, because a failing QCOMPARE leaves the function at once and would
    // hand the short deadline to the tests that follow.
    MoviesNetwork::setReplyDeadline(MoviesNetwork::kReplyDeadlineMs);
    QCOMPARE(args.value(0, true).toBool(), false);
    // The message gives the deadline in seconds: 1000 ms reads as 1.
    QCOMPARE(imdb.errorText, QStringLiteral("The reply was not received within 1 seconds"));
    QVERIFY(imdb.results.isEmpty());
}

void TestMovieClients::staleReplyNeverLands()
{
    // The first query hangs and is superseded; only the second one answers,
    // and the first never reports, even once its server lets go.
    Imdb imdb{QString()};
    imdb.baseUrl = base() + "/stale";
    server.setResponse("/stale?title=first&type=json&limit=5&plot=full", stalled());
    server.setResponse("/stale?title=second&type=json&limit=5&plot=full",
                       FakeHttpServer::answer(200, R"([{"title":"Second"}])"));
    // One spy covers both requests. runOnce would not do here, as it waits for a single request to
    // end.
    QSignalSpy spy(&imdb, &Imdb::signalImdbFinished);
    imdb.searchTitle = QStringLiteral("first");
    imdb.search();
    // Waits until the server has seen the first request; otherwise the second search could replace
    // it before it was sent, and no reply would be pending.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/stale?title=first&type=json&limit=5&plot=full"), 1,
                              kWait);
    imdb.searchTitle = QStringLiteral("second");
    imdb.search();
    QVERIFY(spy.wait(kWait));
    server.close();  // drops the hanging connection
    // The same port is taken again because the addresses already handed out, and the tests that
    // follow, expect the server there.
    QVERIFY(server.listen(server.port()));
    // Leaves time for a late signal from the dropped request to arrive, so that the count below
    // means something.
    QTest::qWait(200);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(imdb.results.size(), 1);
    QCOMPARE(imdb.results.at(0)->title, QStringLiteral("Second"));
}

void TestMovieClients::missingBaseAddressNamesTheSetting()
{
    Imdb imdb(QStringLiteral("x"));
    // One address is empty, one has a scheme that is not for the web and one has no host. The
    // message has to name the setting that the user can correct.
    for (const QString& bad : {QString(), QStringLiteral("file:///etc/"), QStringLiteral("/relative")}) {
        imdb.baseUrl = bad;
        // The number of requests is taken before and after: it stays the same only if the client
        // gave up before contacting the server.
        const int before = server.requests().size();
        QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0, true).toBool(),
                 false);
        QVERIFY2(imdb.errorText.contains(QLatin1String("ImdbBaseUrl")), qPrintable(imdb.errorText));
        QCOMPARE(server.requests().size(), before);
    }
}

void TestMovieClients::rottenTomatoesRequestAndParsing()
{
    RottenTomatoes rt{QString()};
    rt.baseUrl = base() + "/api/public/v1.0/movies.json";
    rt.apiKey = QStringLiteral("k3y");
    rt.query = QStringLiteral("toy story");
    // Asking for page 2 shows that the page is passed on; page_limit=10 is the client's own
    // figure.
    rt.page = 2;
    const QByteArray path = "/api/public/v1.0/movies.json?apikey=k3y&q=toy%20story&page_limit=10&page=2";
    server.setResponse(path, FakeHttpServer::answer(200, R"({"total":25,
      "movies":[{"id":"770672122","title":"Toy Story 3","year":2010,"runtime":"",
        "critics_consensus":"Deftly blending.","release_dates":{"theater":"2010-06-18","dvd":"2010-11-02"},
        "ratings":{"critics_rating":"Certified Fresh","critics_score":-1,"audience_rating":"Upright","audience_score":89},
        "synopsis":"Pixar.","posters":{"thumbnail":"http://p/t.jpg","profile":"http://p/p.jpg","detailed":"http://p/d.jpg","original":"http://p/o.jpg"},
        "abridged_cast":[{"name":"Tom Hanks","characters":["Woody"]},{"name":"Tim Allen"}],
        "links":{"alternate":"http://www.rt.example/m/toy_story_3/"}},
        {"title":"Toy Story","year":1995,"runtime":81}],
      "links":{"self":"s","next":null}})"));
    QCOMPARE(runOnce(rt, &RottenTomatoes::signalRottenTomatoesFinished, [&] { rt.search(); })
                     .value(0)
                     .toBool(),
             true);
    QCOMPARE(server.requests().last(), path);
    QCOMPARE(rt.total, 25);
    // The presence of the "next" key decides, not its value: here it is null and still counts as a
    // further page. In rottenTomatoesAnswers_data the same object without the key gives false.
    QVERIFY(rt.hasNext);
    QCOMPARE(rt.results.size(), 2);
    const RottenTomatoesMovie* m = rt.results.at(0);
    QCOMPARE(m->id, QStringLiteral("770672122"));
    // The runtime was sent as an empty text, which reads as 0.
    QCOMPARE(m->runtime, 0);
    // A score of -1 is passed on as sent. The second record, which has no ratings, gets 0, so the
    // two cases can be told apart.
    QCOMPARE(m->criticsScore, -1);
    QCOMPARE(m->audienceScore, 89);
    QCOMPARE(m->criticsRating, QStringLiteral("Certified Fresh"));
    QCOMPARE(m->theaterReleaseDate, QStringLiteral("2010-06-18"));
    QCOMPARE(m->dvdReleaseDate, QStringLiteral("2010-11-02"));
    QCOMPARE(m->posterThumbnail, QStringLiteral("http://p/t.jpg"));
    QCOMPARE(m->posterOriginal, QStringLiteral("http://p/o.jpg"));
    QCOMPARE(m->alternateLink, QStringLiteral("http://www.rt.example/m/toy_story_3/"));
    QCOMPARE(m->abridgedCast.size(), 2);
    QCOMPARE(m->abridgedCast.at(0).characters, QStringList({"Woody"}));
    QCOMPARE(m->abridgedCast.at(1).name, QStringLiteral("Tim Allen"));
    // A cast entry without characters is kept, with an empty list.
    QVERIFY(m->abridgedCast.at(1).characters.isEmpty());
    const RottenTomatoesMovie* second = rt.results.at(1);
    QCOMPARE(second->runtime, 81);
    QVERIFY(second->criticsRating.isEmpty());
    QCOMPARE(second->criticsScore, 0);
}

// Valid JSON of another shape is a success without titles here, unlike the IMDb client, which
// reports a list without records as a failure. An error object from the service is treated the
// same way and leaves errorText empty.
void TestMovieClients::rottenTomatoesAnswers_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("hasNext");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty object") << FakeHttpServer::answer(200, "{}") << true << 0 << 0 << false << "";
    QTest::newRow("top-level list") << FakeHttpServer::answer(200, "[1,2]") << true << 0 << 0 << false << "";
    QTest::newRow("error object") << FakeHttpServer::answer(200, R"({"error":"Account Inactive"})") << true
                                  << 0 << 0 << false << "";
    // Empty objects still count as titles, so three of them give three records.
    QTest::newRow("links without next")
            << FakeHttpServer::answer(200, R"({"total":3,"movies":[{},{},{}],"links":{"prev":"p"}})") << true
            << 3 << 3 << false << "";
    QTest::newRow("not json") << FakeHttpServer::answer(200, "oops") << false << 0 << 0 << false
                              << "An error occured during Rotten Tomatoes parsing";
    QTest::newRow("empty body") << FakeHttpServer::answer(200, "") << false << 0 << 0 << false
                                << "Request succeeded but no Rotten Tomatoes result returned";
    // Code 401 is QNetworkReply's InternalServerError, which Qt reports for HTTP status 500. It is
    // not the HTTP status 401.
    QTest::newRow("server error") << FakeHttpServer::answer(500, "{}") << false << 0 << 0 << false
                                  << "Network reply error: 401";
}

void TestMovieClients::rottenTomatoesAnswers()
{
    QFETCH(Response, response);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(int, total);
    QFETCH(bool, hasNext);
    QFETCH(QString, error);
    RottenTomatoes rt(QStringLiteral("q"));
    rt.baseUrl = base() + "/rt";
    rt.apiKey = QStringLiteral("key");
    server.setResponse("/rt?apikey=key&q=q&page_limit=10&page=1", response);
    // The default is the opposite of what the row expects, so a missing signal fails the row for
    // successes and failures alike.
    QCOMPARE(runOnce(rt, &RottenTomatoes::signalRottenTomatoesFinished, [&] { rt.search(); })
                     .value(0, !ok)
                     .toBool(),
             ok);
    QCOMPARE(rt.results.size(), count);
    QCOMPARE(rt.total, total);
    QCOMPARE(rt.hasNext, hasNext);
    QCOMPARE(rt.errorText, error);
}

void TestMovieClients::answerReadInItsDeclaredCharset_data()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("declaration");  // what an XML answer opens with
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QString>("expected");
    // The euro sign does not exist in ISO-8859-1, so rows in that character set use the shorter
    // text without it.
    const QString amelie = QString::fromUtf8("Am\xc3\xa9lie \xe2\x82\xac");
    const QString latin = QString::fromUtf8("Am\xc3\xa9lie");
    // Takes the text's UTF-16 units as raw bytes, two per unit, in the machine's byte order. On a
    // little-endian processor that is the UTF-16LE which the row declares.
    const QByteArray utf16(reinterpret_cast<const char*>(amelie.utf16()), amelie.size() * 2);
    QTest::newRow("imdb latin-1") << int(ServiceImdb) << QByteArray("application/json; charset=ISO-8859-1")
                                  << QByteArray() << QByteArray("Am\xe9lie") << latin;
    // Byte 0x80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so this
    // row fails if the two are mixed up. The quotes around the name are not part of it.
    QTest::newRow("rt quoted windows-1252")
            << int(ServiceRottenTomatoes) << QByteArray("text/javascript; charset=\"windows-1252\"")
            << QByteArray() << QByteArray("Am\xe9lie \x80") << amelie;
    QTest::newRow("imdb utf-16") << int(ServiceImdb) << QByteArray("application/json; Charset=UTF-16LE")
                                 << QByteArray() << utf16 << amelie;
    QTest::newRow("rt utf-8 named") << int(ServiceRottenTomatoes)
                                    << QByteArray("application/json;charset=utf-8") << QByteArray()
                                    << amelie.toUtf8() << amelie;
    QTest::newRow("imdb none named") << int(ServiceImdb) << QByteArray("application/json") << QByteArray()
                                     << amelie.toUtf8() << amelie;
    // A character set the program does not know is ignored and the answer read as UTF-8.
    QTest::newRow("rt unknown charset")
            << int(ServiceRottenTomatoes) << QByteArray("application/json; charset=x-no-such-set")
            << QByteArray() << amelie.toUtf8() << amelie;
    QTest::newRow("allocine latin-1")
            << int(ServiceAllocineSearch) << QByteArray("text/xml; charset=ISO-8859-1") << QByteArray()
            << QByteArray("Am\xe9lie") << latin;
    // Header and document disagree on purpose. The title's bytes are UTF-8, so the row passes when
    // the document's own declaration wins over the header.
    QTest::newRow("allocine document names its own")
            << int(ServiceAllocineSearch) << QByteArray("text/xml; charset=ISO-8859-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") << amelie.toUtf8() << amelie;
    QTest::newRow("allocine none named") << int(ServiceAllocineSearch) << QByteArray("text/xml")
                                         << QByteArray() << amelie.toUtf8() << amelie;
}

void TestMovieClients::answerReadInItsDeclaredCharset()
{
    // JSON is UTF-8, and XML what the document declares, unless the answer
    // names its character set: a title sent in the named one reads as the
    // service wrote it.
    QFETCH(int, service);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, declaration);
    QFETCH(QByteArray, title);
    QFETCH(QString, expected);
    const QByteArray tag = QUrl::toPercentEncoding(QString::fromLatin1(QTest::currentDataTag()));
    // The JSON around the title has to be in the same encoding as the title, or the body would mix
    // two. ASCII text is already right for the other character sets in the table, so only UTF-16
    // needs converting.
    auto encoded = [&](const QByteArray& ascii) {
        if (!contentType.contains("UTF-16"))
            return ascii;
        const QString text = QString::fromLatin1(ascii);
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    // The tag is put into the base address in its encoded form, and the same form is used for the
    // path below.
    Clients clients(base() + "/charset/" + QString::fromLatin1(tag));
    QByteArray body;
    QByteArray path = "/charset/" + tag + "/aside/";
    if (service == ServiceImdb) {
        body = encoded("[{\"title\":\"") + title + encoded("\"}]");
        path += "imdb?title=q&type=json&limit=5&plot=full";
    } else if (service == ServiceRottenTomatoes) {
        body = encoded("{\"movies\":[{\"title\":\"") + title + encoded("\"}]}");
        path += "rt?apikey=k&q=q&page_limit=10&page=1";
    } else {
        // The declaration has to be the very first thing in an XML document, so it goes before the
        // feed; for most rows it is empty.
        body = declaration + "<feed><movie code=\"1\"><title>" + title + "</title></movie></feed>";
        path += "allocine/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml";
    }
    Response response = FakeHttpServer::answer(200, body);
    response.headers.append({"Content-Type", contentType});
    server.setResponse(path, response);
    // The client differs from row to row, so the spy and start helpers take the place of runOnce,
    // which needs the client's type.
    std::unique_ptr<QSignalSpy> spy(spyOn(clients, service));
    start(clients, service);
    QVERIFY(spy->wait(kWait));
    QCOMPARE(spy->first().value(0).toBool(), true);
    QCOMPARE(firstTitle(clients, service), expected);
}

void TestMovieClients::rottenTomatoesNeedsItsKey()
{
    RottenTomatoes rt(QStringLiteral("q"));
    rt.baseUrl = base() + "/rt";
    // No key is set, so the request has to fail before it is sent, with the name of the missing
    // setting in the message. The unchanged request count proves that nothing went out.
    const int before = server.requests().size();
    QCOMPARE(runOnce(rt, &RottenTomatoes::signalRottenTomatoesFinished, [&] { rt.search(); })
                     .value(0, true)
                     .toBool(),
             false);
    QVERIFY2(rt.errorText.contains(QLatin1String("RottenTomatoesApiKey")), qPrintable(rt.errorText));
    QCOMPARE(server.requests().size(), before);
}

void TestMovieClients::allocineSearch()
{
    Allocine allocine{QString()};
    allocine.baseUrl = base() + "/rest/v3/";
    allocine.partnerCode = QStringLiteral("P4rtner");
    allocine.query = QStringLiteral("la haine");
    // The base address ends in a slash here and has none in allocineNextPage; the client joins
    // both to "search" with a single slash. The comma in the filter goes out as %2C.
    const QByteArray path =
            "/rest/v3/search?partner=P4rtner&filter=movie%2Ctvseries&count=10&page=1&q=la%20haine&format=xml";
    server.setResponse(path, FakeHttpServer::answer(200, R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.allocine.net/v6/ns/">
 <page>1</page><count>10</count><totalResults>3</totalResults>
 <movie code="12551">
  <originalTitle>La Haine</originalTitle><title>Hate</title><productionYear>1995</productionYear>
  <castingShort><directors>Mathieu Kassovitz</directors><actors>Vincent Cassel, Hubert Koundé</actors></castingShort>
  <statistics><pressRating>4.5</pressRating><userRating>4.2</userRating></statistics>
  <poster path="/p.jpg" href="http://images.example/p.jpg"/>
  <linkList><link rel="a" href="http://one/"/><link/><link rel="b"/><link rel="c" href="http://three/"/><other href="http://no/"/></linkList>
 </movie>
 <tvseries code="223">
  <originalTitle>Engrenages</originalTitle><yearStart>2005</yearStart><yearEnd>2020</yearEnd>
  <castingShort><creators>Alexandra Clert</creators><actors>Caroline Proust</actors></castingShort>
 </tvseries>
 <movie><originalTitle>No code</originalTitle></movie>
 <movie code="x12"><originalTitle>Bad code</originalTitle></movie>
</feed>)"));
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineFinished, [&] { allocine.search(); })
                     .value(0)
                     .toBool(),
             true);
    QCOMPARE(server.requests().last(), path);
    // The feed lists four entries and three come back. Of the last two, one without a code and one
    // whose code is no number, a single one is kept, with code 0.
    QCOMPARE(allocine.results.size(), 3);
    QCOMPARE(allocine.resultsInPage, 3);
    // Page 1 holds three titles and the total is 3, so there is nothing left for a next page.
    QVERIFY(!allocine.hasNext);
    const AllocineMovie* movie = allocine.results.at(0);
    // Kind 0 is a movie and kind 1 a series. The kind tells which fields apply, such as the
    // production year for one and the first and last year for the other.
    QCOMPARE(movie->kind, 0);
    QCOMPARE(movie->code, quint64(12551));
    QCOMPARE(movie->title, QStringLiteral("Hate"));
    QCOMPARE(movie->productionYear, 1995);
    QCOMPARE(movie->directors, QStringLiteral("Mathieu Kassovitz"));
    QCOMPARE(movie->actors, QString::fromUtf8("Vincent Cassel, Hubert Koundé"));
    QCOMPARE(movie->pressRating, QStringLiteral("4.5"));
    // The poster comes from the href attribute; the path attribute beside it is not used.
    QCOMPARE(movie->posterUrl, QStringLiteral("http://images.example/p.jpg"));
    // The last link element with an address wins: the links without href do not clear it, and the
    // "other" element is not a link.
    QCOMPARE(movie->webLink, QStringLiteral("http://three/"));
    const AllocineMovie* series = allocine.results.at(1);
    QCOMPARE(series->kind, 1);
    QCOMPARE(series->yearStart, 2005);
    QCOMPARE(series->yearEnd, 2020);
    QCOMPARE(series->creators, QStringLiteral("Alexandra Clert"));
    // A missing title stays empty and is not filled from the original title.
    QVERIFY(series->title.isEmpty());
    QVERIFY(series->posterUrl.isEmpty());
    QCOMPARE(allocine.results.at(2)->code, quint64(0));
}

// A next page is offered when the full pages of 10 before this one, plus the titles on it, stay
// below the total.
void TestMovieClients::allocineNextPage_data()
{
    QTest::addColumn<int>("titles");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("total");
    QTest::addColumn<quint32>("pageAfter");
    QTest::addColumn<bool>("hasNext");
    // Page 2 with 10 titles makes 10 + 10 = 20 of 25, so there is more.
    QTest::newRow("more after a full page")
            << 10 << QByteArray("<page>2</page>") << QByteArray("25") << 2u << true;
    // Page 3 makes 20 + 10 = 30 of 30. A full page alone is therefore no sign of another one.
    QTest::newRow("full last page") << 10 << QByteArray("<page>3</page>") << QByteArray("30") << 3u << false;
    // Two full pages of 10 and this one of 5 make all 25.
    QTest::newRow("partial last page")
            << 5 << QByteArray("<page>3</page>") << QByteArray("25") << 3u << false;
    QTest::newRow("no total") << 10 << QByteArray("<page>1</page>") << QByteArray() << 1u << false;
    // The answer names no page, so the page asked for, 1, is kept; 10 of 11 titles leave one more.
    QTest::newRow("page as asked") << 10 << QByteArray() << QByteArray("11") << 1u << true;
    // Page 4 begins after 30 titles and adds none, which already reaches the total of 30.
    QTest::newRow("no titles past the end")
            << 0 << QByteArray("<page>4</page>") << QByteArray("30") << 4u << false;
}

void TestMovieClients::allocineNextPage()
{
    QFETCH(int, titles);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, total);
    QFETCH(quint32, pageAfter);
    QFETCH(bool, hasNext);
    QByteArray body = "<feed>" + page;
    // A null total leaves the element out altogether, which is what the "no total" row tests. An
    // empty page text simply adds nothing.
    if (!total.isNull())
        body += "<totalResults>" + total + "</totalResults>";
    for (int i = 0; i < titles; ++i)
        body += "<movie code=\"" + QByteArray::number(i + 1) + "\"/>";
    body += "</feed>";
    Allocine allocine(QStringLiteral("q"));
    allocine.baseUrl = base() + "/pages";
    allocine.partnerCode = QStringLiteral("p");
    server.setResponse("/pages/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml",
                       FakeHttpServer::answer(200, body));
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineFinished, [&] { allocine.search(); })
                     .value(0)
                     .toBool(),
             true);
    QCOMPARE(allocine.resultsInPage, titles);
    QCOMPARE(allocine.page, pageAfter);
    QCOMPARE(allocine.hasNext, hasNext);
}

void TestMovieClients::allocineMovieDetails()
{
    Allocine allocine{QString()};
    allocine.baseUrl = base() + "/rest/v3";
    allocine.partnerCode = QStringLiteral("p");
    // What the search already found travels in this object, and the details start from it.
    AllocineMovie chosen;
    chosen.code = 12551;
    chosen.originalTitle = QStringLiteral("La Haine");
    chosen.userRating = QStringLiteral("4.2");
    chosen.posterUrl = QStringLiteral("http://images.example/p.jpg");
    // Left over from an earlier title on purpose, to show which fields an answer replaces and
    // which it leaves alone.
    allocine.details.seasonCount = 7;
    allocine.details.genres = QStringLiteral("stale");
    const QByteArray path = "/rest/v3/movie?partner=p&filter=movie%2Ctvseries&code=12551&format=xml";
    server.setResponse(path, FakeHttpServer::answer(200, R"(<movie code="12551">
 <runtime>5459</runtime><release><releaseDate>1995-05-31</releaseDate></release>
 <genreList><genre code="1">Drame</genre><genre code="2">Policier</genre></genreList>
 <synopsis>Vinz, Saïd et Hubert.</synopsis><synopsisShort>Court.</synopsisShort>
 <statistics><pressRating>4.5</pressRating><pressReviewCount>20</pressReviewCount><userRatingCount>900</userRatingCount></statistics>
 <trailer code="9" href="http://video.example/t.mp4"/>
 <seasonCount>3</seasonCount><formatTime>26</formatTime>
</movie>)"));
    QCOMPARE(
            runOnce(allocine, &Allocine::signalAllocineMovieFinished, [&] { allocine.getMovieInfos(chosen); })
                    .value(0)
                    .toBool(),
            true);
    QCOMPARE(server.requests().last(), path);
    const AllocineMovie& d = allocine.details;
    // A movie's runtime is sent in seconds and cut to whole minutes: 5459 / 60 is 90.98 and gives
    // 90. The formatTime of 26 in the same answer is not used for a movie.
    QCOMPARE(d.runtime, 90);
    QCOMPARE(d.releaseDate, QStringLiteral("1995-05-31"));
    // The genres are joined with a comma and a blank, and the leftover text set above is gone.
    QCOMPARE(d.genres, QStringLiteral("Drame, Policier"));
    QCOMPARE(d.synopsis, QString::fromUtf8("Vinz, Saïd et Hubert."));
    QCOMPARE(d.synopsisShort, QStringLiteral("Court."));
    QCOMPARE(d.pressRating, QStringLiteral("4.5"));
    QVERIFY(d.userRating.isEmpty());  // the details replace the search's rating
    QCOMPARE(d.pressReviewCount, QStringLiteral("20"));
    QCOMPARE(d.userRatingCount, QStringLiteral("900"));
    QCOMPARE(d.trailerUrl, QStringLiteral("http://video.example/t.mp4"));
    QCOMPARE(d.seasonCount, 7u);  // a movie reply leaves the series counts
    // The answer gives neither original title nor poster, so both remain as the chosen search
    // result had them.
    QCOMPARE(d.originalTitle, QStringLiteral("La Haine"));
    QCOMPARE(d.posterUrl, QStringLiteral("http://images.example/p.jpg"));
}

void TestMovieClients::allocineSeriesDetails()
{
    Allocine allocine{QString()};
    allocine.baseUrl = base() + "/rest/v3/";
    allocine.partnerCode = QStringLiteral("p");
    AllocineMovie chosen;
    // A series is asked for through getTvSeriesInfos, under the tvseries address and with
    // profile=large, which the movie request does not have.
    chosen.kind = 1;
    chosen.code = 223;
    const QByteArray path =
            "/rest/v3/tvseries?partner=p&filter=movie%2Ctvseries&code=223&profile=large&format=xml";
    server.setResponse(path, FakeHttpServer::answer(200, R"(<tvseries code="223">
 <formatTime>52</formatTime><runtime>9999</runtime><seasonCount>8</seasonCount><episodeCount>86</episodeCount>
 <genreList><genre></genre><genre>Policier</genre></genreList><trailer code="1"/>
</tvseries>)"));
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineMovieFinished,
                     [&] { allocine.getTvSeriesInfos(chosen); })
                     .value(0)
                     .toBool(),
             true);
    QCOMPARE(server.requests().last(), path);
    // For a series the length is taken from formatTime and is already in minutes; the runtime
    // element is ignored. This is the reverse of the movie case.
    QCOMPARE(allocine.details.runtime, 52);
    QCOMPARE(allocine.details.seasonCount, 8u);
    QCOMPARE(allocine.details.episodeCount, 86u);
    // The empty genre is left out, so the text does not begin with a comma.
    QCOMPARE(allocine.details.genres, QStringLiteral("Policier"));
    // A trailer element without href gives no address.
    QVERIFY(allocine.details.trailerUrl.isEmpty());

    // The next series without counts keeps these.
    server.setResponse(path, FakeHttpServer::answer(200, "<tvseries/>"));
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineMovieFinished,
                     [&] { allocine.getTvSeriesInfos(chosen); })
                     .value(0)
                     .toBool(),
             true);
    QCOMPARE(allocine.details.seasonCount, 8u);
    // Unlike the counts, runtime and genres are cleared when the new answer does not give them.
    QCOMPARE(allocine.details.runtime, 0);
    QVERIFY(allocine.details.genres.isEmpty());
}

void TestMovieClients::allocineFailures_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty body") << FakeHttpServer::answer(200, "")
                                << "Request suceeded but no ALLOCINE result returned";
    // The column is where the mismatch is noticed, at the end of the closing tag: 6 characters of
    // feed, 7 of movie and 7 of the closing feed make 20.
    QTest::newRow("not xml") << FakeHttpServer::answer(200, "<feed><movie></feed>")
                             << "ALLOCINE XML parsing error : tag mismatch (Line 1, column 20)";
    // Code 201 is QNetworkReply's ContentAccessDenied, which Qt reports for HTTP status 403.
    QTest::newRow("forbidden") << FakeHttpServer::answer(403, "<feed/>") << "Network reply error: 201";
    // A few hundred kilobytes nested this deep overflowed the reading
    // thread's stack and ended the program.
    const int depth = 100000;
    // Each opening tag has its closing one, so the XML is well formed and the depth alone is the
    // reason to refuse it.
    QTest::newRow("nested too deep") << FakeHttpServer::answer(
                                                200, "<feed>" + QByteArray("<movie>").repeated(depth) +
                                                             QByteArray("</movie>").repeated(depth) +
                                                             "</feed>")
                                     << "ALLOCINE XML parsing error : elements nested deeper than 256";
}

void TestMovieClients::allocineFailures()
{
    QFETCH(Response, response);
    QFETCH(QString, error);
    Allocine allocine(QStringLiteral("q"));
    allocine.baseUrl = base() + "/afail/";
    allocine.partnerCode = QStringLiteral("p");
    server.setResponse("/afail/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml",
                       response);
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineFinished, [&] { allocine.search(); })
                     .value(0, true)
                     .toBool(),
             false);
    QCOMPARE(allocine.errorText, error);
    QVERIFY(allocine.results.isEmpty());
    // After a failure no further page may be offered, as there is no page to go on from.
    QVERIFY(!allocine.hasNext);
}

void TestMovieClients::allocineNeedsItsPartnerCode()
{
    Allocine allocine(QStringLiteral("q"));
    allocine.baseUrl = base() + "/rest/v3/";
    // As with the Rotten Tomatoes key, the client has to name the missing setting and send
    // nothing.
    const int before = server.requests().size();
    QCOMPARE(runOnce(allocine, &Allocine::signalAllocineFinished, [&] { allocine.search(); })
                     .value(0, true)
                     .toBool(),
             false);
    QVERIFY2(allocine.errorText.contains(QLatin1String("AllocinePartnerCode")),
             qPrintable(allocine.errorText));
    QCOMPARE(server.requests().size(), before);
}

void TestMovieClients::allocineDetailsSupersedeSearch()
{
    // A search still on its way when a title's details are asked for never
    // answers: its page must not replace what is shown.
    Allocine allocine(QStringLiteral("slow"));
    allocine.baseUrl = base() + "/sup/";
    allocine.partnerCode = QStringLiteral("p");
    const QByteArray searchPath =
            "/sup/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=slow&format=xml";
    server.setResponse(searchPath, stalled());
    server.setResponse("/sup/movie?partner=p&filter=movie%2Ctvseries&code=5&format=xml",
                       FakeHttpServer::answer(200, "<movie><runtime>600</runtime></movie>"));
    // Search and details report through different signals, so two spies are needed: one has to
    // stay empty while the other gets a single entry.
    QSignalSpy searchSpy(&allocine, &Allocine::signalAllocineFinished);
    QSignalSpy detailsSpy(&allocine, &Allocine::signalAllocineMovieFinished);
    allocine.search();
    // The search has to have reached the server before the details are asked for; otherwise no
    // pending search would be replaced.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(searchPath), 1, kWait);
    AllocineMovie chosen;
    chosen.code = 5;
    allocine.getMovieInfos(chosen);
    QVERIFY(detailsSpy.wait(kWait));
    // Dropping the held connection is the last moment at which the old search could still report
    // something.
    server.close();
    QVERIFY(server.listen(server.port()));
    QTest::qWait(200);
    QCOMPARE(searchSpy.size(), 0);
    QCOMPARE(detailsSpy.size(), 1);
    // The 600 seconds of the answer make 10 minutes, which shows that the details were really
    // read.
    QCOMPARE(allocine.details.runtime, 10);
}

// Addresses a service gives relative to its answer are made absolute
// against the answer's own address (after a redirect, the new one); a text
// that resolves to no web address is kept as sent.
void TestMovieClients::relativeAddressesFollowTheAnswer()
{
    const QString b = base();
    Clients clients(b + "/rel");

    // The server sends the client on to another folder, so that addresses resolved against the
    // original request would come out visibly different.
    Response moved = FakeHttpServer::answer(302, QByteArray());
    moved.headers.append({"Location", b.toLatin1() + "/rel/moved/imdb?x=1"});
    server.setResponse("/rel/aside/imdb?title=q&type=json&limit=5&plot=full", moved);
    server.setResponse(
            "/rel/moved/imdb?x=1",
            FakeHttpServer::answer(200, R"([{"poster":{"imdb":"p.jpg"},"imdb_url":"/title/tt1/"}])"));
    std::unique_ptr<QSignalSpy> imdbDone(spyOn(clients, ServiceImdb));
    start(clients, ServiceImdb);
    QVERIFY(imdbDone->wait(kWait));
    QCOMPARE(imdbDone->first().value(0).toBool(), true);
    // "p.jpg" has no leading slash, so it belongs to the folder of the final address, /rel/moved/,
    // and not to /rel/aside/.
    QCOMPARE(clients.imdb->results.at(0)->poster, b + "/rel/moved/p.jpg");
    // A leading slash starts again at the root of the host.
    QCOMPARE(clients.imdb->results.at(0)->imdbUrl, b + "/title/tt1/");

    server.setResponse("/rel/aside/rt?apikey=k&q=q&page_limit=10&page=1", FakeHttpServer::answer(200, R"({
      "movies":[{"posters":{"thumbnail":"/t.jpg","original":"//cdn.example/o.jpg",
                            "profile":"javascript:x","detailed":"https://img.example/d.jpg"},
                 "links":{"alternate":"../m/up"}}]})"));
    std::unique_ptr<QSignalSpy> rtDone(spyOn(clients, ServiceRottenTomatoes));
    start(clients, ServiceRottenTomatoes);
    QVERIFY(rtDone->wait(kWait));
    const RottenTomatoesMovie* rt = clients.rottenTomatoes->results.at(0);
    QCOMPARE(rt->posterThumbnail, b + "/t.jpg");
    // An address that begins with two slashes names its own host and takes over the scheme of the
    // answer, here http.
    QCOMPARE(rt->posterOriginal, QStringLiteral("http://cdn.example/o.jpg"));
    // This text has a scheme of its own that is not for the web, so there is nothing to resolve.
    QCOMPARE(rt->posterProfile, QStringLiteral("javascript:x"));
    QCOMPARE(rt->posterDetailed, QStringLiteral("https://img.example/d.jpg"));
    // The answer lies in /rel/aside/, and the two dots go up one folder, which gives /rel/m/up.
    QCOMPARE(rt->alternateLink, b + "/rel/m/up");

    server.setResponse(
            "/rel/aside/allocine/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml",
            FakeHttpServer::answer(200, R"(<feed><movie code="7"><poster href="/p/a.jpg"/>
              <linkList><link href="film/7.html"/></linkList></movie></feed>)"));
    server.setResponse("/rel/aside/allocine/movie?partner=p&filter=movie%2Ctvseries&code=7&format=xml",
                       FakeHttpServer::answer(200, R"(<movie><trailer href="/v/t.mp4"/></movie>)"));
    std::unique_ptr<QSignalSpy> searchDone(spyOn(clients, ServiceAllocineSearch));
    start(clients, ServiceAllocineSearch);
    QVERIFY(searchDone->wait(kWait));
    QCOMPARE(clients.allocine->results.at(0)->posterUrl, b + "/p/a.jpg");
    // The search address ends in "search"; that last part is replaced by the relative link, while
    // the folder /rel/aside/allocine/ stays.
    QCOMPARE(clients.allocine->results.at(0)->webLink, b + "/rel/aside/allocine/film/7.html");
    // The details are started after the search has finished, because a new request on the same
    // client would end a pending search.
    std::unique_ptr<QSignalSpy> detailsDone(spyOn(clients, ServiceAllocineDetails));
    start(clients, ServiceAllocineDetails);
    QVERIFY(detailsDone->wait(kWait));
    QCOMPARE(clients.allocine->details.trailerUrl, b + "/v/t.mp4");
}

// The second column is the QSslError value whose text has to appear in the client's message.
void TestMovieClients::tlsIsVerified_data()
{
    QTest::addColumn<bool>("selfSigned");
    QTest::addColumn<int>("why");
    QTest::newRow("self-signed") << true << int(QSslError::SelfSignedCertificate);
    QTest::newRow("other host name") << false << int(QSslError::HostNameMismatch);
}

void TestMovieClients::tlsIsVerified()
{
    QFETCH(bool, selfSigned);
    QFETCH(int, why);
    QTemporaryDir dir;
    TestCertificates certs;
    // Without certificates there is nothing to check, so the row is skipped with the reason and
    // does not count as failed.
    if (!certs.generate(dir.path()))
        QSKIP(qPrintable(certs.errorText));
    // Makes the test's own certificate authority trusted in this process. The last block depends
    // on it; the two refused certificates have to fail in spite of it.
    QVERIFY(certs.trustCa());
    const QByteArray path = "/?title=x&type=json&limit=5&plot=full";
    // A certificate refused: the answer is not read, and the error says
    // what the check found wrong, not a bare code.
    {
        FakeHttpServer tls;
        if (selfSigned)
            tls.setTls(certs.untrustedCertFile, certs.untrustedKeyFile);
        else
            tls.setTls(certs.otherNameCertFile, certs.otherNameKeyFile);
        QVERIFY(tls.listen());
        tls.setResponse(path, FakeHttpServer::answer(200, "[{}]"));
        Imdb imdb{QStringLiteral("x")};
        imdb.baseUrl = QStringLiteral("https://127.0.0.1:%1/").arg(tls.port());
        QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0, true).toBool(),
                 false);
        // The message ends in an opening bracket here, because the reason in words follows the
        // numeric code.
        const QString expected =
                QStringLiteral("Network reply error: %1 (").arg(int(QNetworkReply::SslHandshakeFailedError));
        QVERIFY2(imdb.errorText.startsWith(expected), qPrintable(imdb.errorText));
        // The expected wording is asked from Qt and not typed in, so the test does not depend on
        // how Qt phrases it.
        const QString reason = QSslError(QSslError::SslError(why)).errorString();
        QVERIFY2(imdb.errorText.contains(reason), qPrintable(imdb.errorText));
        QVERIFY(imdb.results.isEmpty());
        // The handshake fails before HTTP begins, so the server must not have seen a request.
        QCOMPARE(tls.requestCount(path), 0);
    }
    // The trusted test CA's certificate for this host: answered.
    {
        // A new server with a certificate that fits: the same request now succeeds, which shows
        // that the refusals above came from the certificate and not from the setup.
        FakeHttpServer tls;
        tls.setTls(certs.serverCertFile, certs.serverKeyFile);
        QVERIFY(tls.listen());
        tls.setResponse(path, FakeHttpServer::answer(200, "[{}]"));
        Imdb imdb{QStringLiteral("x")};
        imdb.baseUrl = QStringLiteral("https://127.0.0.1:%1/").arg(tls.port());
        QCOMPARE(runOnce(imdb, &Imdb::signalImdbFinished, [&] { imdb.search(); }).value(0).toBool(), true);
        QCOMPARE(imdb.results.size(), 1);
    }
}

// An address counts as a web address when its scheme is http or https and it has a host. Both
// conditions have rows that miss just one of them.
void TestMovieClients::onlyWebAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("web");
    QTest::newRow("http") << "http://www.example.com/a?b=c" << true;
    // The scheme is compared without regard to case.
    QTest::newRow("https capitals") << "HTTPS://Example.com/" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("qrc") << "qrc:/images/x.png" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("relative") << "/m/heat" << false;
    QTest::newRow("no host") << "http:///x" << false;
    QTest::newRow("empty") << "" << false;
    // As sites send them: read tolerantly, not refused.
    QTest::newRow("blank in the path") << "http://img.example/my poster.jpg" << true;
    // Strict URL parsing would reject several of these characters, yet such addresses occur in
    // answers and can still be opened.
    QTest::newRow("unencoded letters") << QString::fromUtf8("https://img.example/a|b[1]é^.jpg?x=a b") << true;
    QTest::newRow("blanks around") << "  http://img.example/p.jpg " << true;
    // Reading blanks tolerantly must not loosen the rule for the scheme.
    QTest::newRow("file with a blank") << "file:///etc/my passwd" << false;
}

void TestMovieClients::onlyWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, web);
    QCOMPARE(MoviesNetwork::isWebAddress(address), web);
}

// Unlike a plain data test this needs an application object: network replies, timers and the
// waiting of the signal spies all run on its event loop.
QTEST_MAIN(TestMovieClients)

namespace {
// Rows shared by the two tests that stop the reading. The paths have to match what Clients and
// start() send: search text q, key k, partner code p and title code 7.
void addServiceRows()
{
    QTest::addColumn<int>("service");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("IMDb") << int(ServiceImdb) << QByteArray("/aside/imdb?title=q&type=json&limit=5&plot=full")
                          << QByteArray(R"([{"title":"First"},{"title":"Second"}])") << "First";
    QTest::newRow("Rotten Tomatoes") << int(ServiceRottenTomatoes)
                                     << QByteArray("/aside/rt?apikey=k&q=q&page_limit=10&page=1")
                                     << QByteArray(R"({"total":2,"movies":[{"title":"Ours"},{"title":"B"}]})")
                                     << "Ours";
    QTest::newRow("Allocine search")
            << int(ServiceAllocineSearch)
            << QByteArray("/aside/allocine/"
                          "search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml")
            << QByteArray(R"(<feed><page>1</page><totalResults>1</totalResults>)"
                          R"(<movie code="3"><title>Haine</title></movie></feed>)")
            << "Haine";
    // The expected text is the runtime in minutes, since details have no list of titles: 600
    // seconds give 10.
    QTest::newRow("Allocine details")
            << int(ServiceAllocineDetails)
            << QByteArray("/aside/allocine/movie?partner=p&filter=movie%2Ctvseries&code=7&format=xml")
            << QByteArray("<movie><runtime>600</runtime></movie>") << "10";
}
}  // namespace

void TestMovieClients::answerReadWhileTheLoopGoesOn_data()
{
    addServiceRows();
}

// A service's answer is read on a thread of its own: while its reading is
// held, the GUI thread's timer goes on ticking; then the answer lands as
// before.
void TestMovieClients::answerReadWhileTheLoopGoesOn()
{
    QFETCH(int, service);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    server.setResponse(path, FakeHttpServer::answer(200, answer));
    Clients clients(base());
    std::unique_ptr<QSignalSpy> finished(spyOn(clients, service));
    // The gate is closed before the request starts, or a quick answer could be read before the
    // hold takes effect.
    HeldParse::instance().hold("parse");
    HeldGateTicks<HeldParse> ticks(5);
    start(clients, service);
    QVERIFY(finished->wait(kWait));
    // One answer means one reading, so the gate is passed once.
    QCOMPARE(HeldParse::instance().heldCount(), 1);
    QVERIFY(!HeldParse::instance().heldOnGuiThread());
    // Fewer ticks would mean that the event loop stood still while the answer was being read.
    QVERIFY2(ticks.count() >= 5, qPrintable(QString::number(ticks.count())));
    QCOMPARE(finished->size(), 1);
    QCOMPARE(finished->first().at(0).toBool(), true);
    QCOMPARE(firstTitle(clients, service), expected);
}

void TestMovieClients::droppedWhileRead_data()
{
    addServiceRows();
}

// A request dropped, or its client deleted, while its answer is read never
// reports, and nothing breaks when the reading ends.
void TestMovieClients::droppedWhileRead()
{
    QFETCH(int, service);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, answer);
    server.setResponse(path, FakeHttpServer::answer(200, answer));
    // Both ways of ending a request are tried for each service: cancelling it with the client
    // kept, and deleting the client.
    for (const bool deleted : {false, true}) {
        Clients clients(base());
        // A QPointer becomes null when its object is deleted, so the check further down can tell
        // whether the client is still there without touching it.
        QPointer<QObject> client = clientOf(clients, service);
        std::unique_ptr<QSignalSpy> finished(spyOn(clients, service));
        HeldParse::instance().hold("parse");
        start(clients, service);
        // Goes on once the reading thread stands at the gate. A cancel before that moment would
        // test a request that is still waiting for the network.
        QTRY_VERIFY_WITH_TIMEOUT(HeldParse::instance().waiting(), kWait);
        if (deleted) {
            clients.imdb.reset();
            clients.rottenTomatoes.reset();
            clients.allocine.reset();
        } else if (service == ServiceImdb) {
            clients.imdb->cancel();
        } else if (service == ServiceRottenTomatoes) {
            clients.rottenTomatoes->cancel();
        } else {
            clients.allocine->cancel();
        }
        // Released after the cancel or delete, so the reading ends when nobody wants its result
        // any more.
        HeldParse::instance().release();
        // Answers are handed back in order: once a later one is back, this
        // one has been dropped.
        bool after = false;
        QObject context;
        // Posts an empty piece of work whose delivery sets the flag. Waiting for it is more
        // certain than a fixed pause, since it shows that the earlier answer has had its turn.
        ParseAside::post(&context, [&after]() -> ParseAside::Delivery { return [&after] { after = true; }; });
        QTRY_VERIFY_WITH_TIMEOUT(after, kWait);
        QCOMPARE(finished->size(), 0);
        QCOMPARE(bool(client), !deleted);
        // The fields of a kept client have to be as they were before the request: runtime 0 for
        // the details, no title otherwise. A deleted client has no fields to read, hence the
        // condition.
        if (!deleted)
            QCOMPARE(firstTitle(clients, service),
                     QString::fromLatin1(service == ServiceAllocineDetails ? "0" : ""));
    }
}

void TestMovieClients::answerNeverYieldsMoreThanAsked_data()
{
    QTest::addColumn<int>("service");
    QTest::newRow("IMDb") << int(ServiceImdb);
    QTest::newRow("Rotten Tomatoes") << int(ServiceRottenTomatoes);
    QTest::newRow("Allocine") << int(ServiceAllocineSearch);
}

// A service that lists far more titles than the page asked for (it ignores
// the limit) gives the page's worth, from the top: a table of thousands of
// rows froze the window for seconds to minutes.
void TestMovieClients::answerNeverYieldsMoreThanAsked()
{
    QFETCH(int, service);
    // Four times the page of 10 that the requests ask for.
    const int listed = 40;
    QByteArray body;
    QByteArray path = "/many/aside/";
    Clients clients(base() + "/many");
    for (int i = 0; i < listed; ++i) {
        const QByteArray title = "T" + QByteArray::number(i);
        if (service == ServiceAllocineSearch)
            body += "<movie code=\"" + QByteArray::number(i + 1) + "\"><title>" + title + "</title></movie>";
        else
            body += (i ? "," : "") + QByteArray("{\"title\":\"") + title + "\"}";
    }
    if (service == ServiceImdb) {
        // Raised from the default of 5 so that the three services share one expected list of ten
        // titles.
        clients.imdb->limit = 10;
        body = "[" + body + "]";
        path += "imdb?title=q&type=json&limit=10&plot=full";
    } else if (service == ServiceRottenTomatoes) {
        // The total and the link to the next page have to come through even though most of the
        // listed titles are dropped.
        body = "{\"total\":40,\"movies\":[" + body + "],\"links\":{\"next\":\"n\"}}";
        path += "rt?apikey=k&q=q&page_limit=10&page=1";
    } else {
        // The total stands behind the titles on purpose: a reader that stopped at the tenth title
        // would not see it and would offer no next page.
        body = "<feed><page>1</page>" + body + "<totalResults>40</totalResults></feed>";
        path += "allocine/search?partner=p&filter=movie%2Ctvseries&count=10&page=1&q=q&format=xml";
    }
    server.setResponse(path, FakeHttpServer::answer(200, body));
    std::unique_ptr<QSignalSpy> spy(spyOn(clients, service));
    start(clients, service);
    QVERIFY(spy->wait(kWait));
    QCOMPARE(spy->first().value(0).toBool(), true);
    QStringList titles;
    if (service == ServiceImdb) {
        for (const ImdbMovie* m : clients.imdb->results)
            titles << m->title;
    } else if (service == ServiceRottenTomatoes) {
        for (const RottenTomatoesMovie* m : clients.rottenTomatoes->results)
            titles << m->title;
        QVERIFY(clients.rottenTomatoes->hasNext);
        QCOMPARE(clients.rottenTomatoes->total, 40);
    } else {
        for (const AllocineMovie* m : clients.allocine->results)
            titles << m->title;
        // What follows the titles is still read: the total offers the next page.
        QCOMPARE(clients.allocine->resultsInPage, 10);
        QVERIFY(clients.allocine->hasNext);
    }
    QStringList expected;
    // T0 to T9 in this order: the first ten are kept, not a selection from further down.
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("T%1").arg(i);
    QCOMPARE(titles, expected);
}

// Requests that do not go through MoviesNetwork::get (a web view's page)
// are bounded all the same: an answer past the cap is cut off, and a
// silent one ends after the transfer time-out.
void TestMovieClients::managerBoundsEveryRequest()
{
    // 4096 bytes past the cap, so a reply that is allowed to run to its end would be clearly too
    // large.
    server.setResponse("/huge",
                       FakeHttpServer::answer(200, QByteArray(MoviesNetwork::kMaxReplyBytes + 4096, 'x')));
    QObject owner;
    // The manager is created with owner as its parent, so it goes away with owner at the end of
    // the test.
    QNetworkAccessManager* manager = MoviesNetwork::createManager(&owner);
    QNetworkReply* reply = manager->get(QNetworkRequest(QUrl(base() + "/huge")));
    // A size of 0 means an unlimited buffer in Qt, so the bound has to come from the manager and
    // not from the reply's own buffer.
    reply->setReadBufferSize(0);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(kWait));
    // The request was made without a time-out, so the value found on the reply was put there by
    // the manager.
    QCOMPARE(reply->request().transferTimeout(), MoviesNetwork::kTransferTimeoutMs);
    QVERIFY(MoviesNetwork::tooLarge(reply));
}

// A small packed answer that unpacks to many times the cap is never
// unpacked into memory before the cap can stop it.
void TestMovieClients::packedAnswerStaysWithinTheCap()
{
    const qint64 unpacked = 4 * MoviesNetwork::kMaxReplyBytes;
    // zlib data, which a "deflate" answer carries: qCompress's without its
    // four-byte length.
    const QByteArray packed = qCompress(QByteArray(int(unpacked), 'a'), 9).mid(4);
    // The packed data has to be far below the cap, or the cap would stop the transfer before
    // unpacking played a part.
    QVERIFY(packed.size() < MoviesNetwork::kMaxReplyBytes / 16);
    Response bomb = FakeHttpServer::answer(200, packed);
    // Replaces the whole header list, so that the answer is declared as packed and the network
    // classes unpack it themselves.
    bomb.headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "deflate"}};
    server.setResponse("/packed", bomb);
    QObject owner;
    QNetworkAccessManager* manager = MoviesNetwork::createManager(&owner);
    QNetworkReply* reply = MoviesNetwork::get(manager, QUrl(base() + "/packed"));
    qint64 held = 0;
    // Keeps the highest amount reported during the transfer, because the figure at the end would
    // not show a peak in between.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [&held](qint64 received, qint64) { held = qMax(held, received); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The reply may have ended before the spy was connected, and its signal would then be missed,
    // so its state is asked first.
    QVERIFY(reply->isFinished() || finished.wait(kWait));
    // Twice the cap leaves room for a block already on its way when the cap is reached, and is
    // still half of the unpacked size of four times the cap.
    QVERIFY2(held <= 2 * MoviesNetwork::kMaxReplyBytes, qPrintable(QString::number(held)));
    QVERIFY(reply->bytesAvailable() <= 2 * MoviesNetwork::kMaxReplyBytes);
}
