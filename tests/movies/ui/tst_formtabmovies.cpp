/*
 * Drives the movies tab as a user does, by keys, clicks and slots, against a local HTTP server
 * with prepared answers. initTestCase() registers the shared answers once; init() then makes a new
 * tab for each test and points its settings at the server, and search() followed by
 * waitForResults() leads to a filled table. Some answers are delayed, so that a test can act while
 * a request is under way. Message boxes are caught by a handler and collected in boxes. Answers
 * and the request log are not reset between tests, so request paths must not clash by accident.
 */
#include "movies/ui/FormTabMovies.h"

#include "movies/MovieServiceSettings.h"
#include "movies/MovieTexts.h"
#include "tst_formtabmovies.h"
#include "ui_FormTabMovies.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QtTest>

namespace {
// Longest wait in milliseconds. A wait ends as soon as its condition holds, so a generous value
// costs time in failing runs alone.
const int kWait = 10000;

// Encodes a picture of a single colour. Tests tell posters apart by that colour, which survives
// both the lossless format and the scaling done by the tab.
QByteArray png(const QColor& color, int w = 60, int h = 90)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Gives the colour in the middle of a label's picture, or an invalid QColor if the label is null
// or has no picture. An invalid colour equals no real one, so a test can poll this until a poster
// arrives.
QColor centre(const QLabel* label)
{
    const QPixmap* pixmap = label ? label->pixmap() : nullptr;
    if (!pixmap || pixmap->isNull())
        return QColor();
    const QImage image = pixmap->toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A successful answer that the server holds back for ms milliseconds, which gives a test time to
// start something else meanwhile.
FakeHttpServer::Response delayed(const QByteArray& body, int ms)
{
    FakeHttpServer::Response r = FakeHttpServer::answer(200, body);
    r.delayMs = ms;
    return r;
}
}  // namespace

void TestFormTabMovies::initTestCase()
{
    QVERIFY(server.listen());
    // Installed once for the run. It appends to boxes, which init() empties, so a test sees just
    // the boxes raised since its own start.
    MessageBoxSeam::setBoxHandler(
            [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                boxes.append({kind, title, text});
            });
    // The answers below name posters by absolute address, so the base is read after listen() has
    // succeeded.
    const QByteArray base = server.baseUrl();
    server.setResponse("/p/red.png", FakeHttpServer::answer(200, png(Qt::red)));
    server.setResponse("/p/green.png", FakeHttpServer::answer(200, png(Qt::green)));
    // The two delays belong together: latePosterNeverLands() looks after 700 ms, when the blue
    // poster's 400 ms are over and the slow red one's 1500 ms are not.
    server.setResponse("/p/blue-late.png", delayed(png(Qt::blue), 400));
    server.setResponse("/p/red-slow.png", delayed(png(Qt::red), 1500));
    server.setResponse("/p/big.png", FakeHttpServer::answer(200, png(Qt::yellow, 300, 450)));

    // The key is the whole request target, with parameters in the order the client sends them. The
    // first title lists its episodes out of order and skips seasons 3 and 4, the second has no
    // poster, and the third names its poster under "cover" instead of "imdb".
    server.setResponse("/imdb/?title=wire&type=json&limit=10&plot=full",
                       FakeHttpServer::answer(200, R"([
      {"title":"The Wire","year":2002,"actors":["Dominic West","Idris Elba"],"also_known_as":["Sur écoute","Bodymore"],
       "runtime":["60 min"],"genres":["Crime","Drama"],"release_date":"20020602","rating":"9.3","rating_count":250000,
       "directors":["David Simon"],"writers":["Ed Burns"],"plot":"Baltimore.","imdb_url":"http://www.imdb.example/tt1/",
       "poster":{"imdb":")" + base + R"(/p/red.png"},
       "episodes":[{"season":5,"episode":1,"title":"More with Less"},{"season":2,"episode":2,"title":"Collateral"},
                   {"season":2,"episode":1,"title":"Ebb Tide"},{"season":1,"episode":1,"title":"The Target"}]},
      {"title":"Wire in the Blood","year":2002,"writers":["Val McDermid"]},
      {"title":"Live Wire","year":1992,"actors":["Pierce Brosnan"],"poster":{"cover":")" +
                                                           base + R"(/p/green.png"}}
    ])"));
    server.setResponse("/imdb/?title=slow&type=json&limit=10&plot=full",
                       delayed(R"([{"title":"Too late"},{"title":"Also late"}])", 400));
    server.setResponse("/imdb/?title=late%20poster&type=json&limit=10&plot=full",
                       FakeHttpServer::answer(200, R"([{"title":"Old","poster":{"imdb":")" + base +
                                                           R"(/p/blue-late.png"}}])"));
    server.setResponse(
            "/imdb/?title=fresh%20poster&type=json&limit=10&plot=full",
            FakeHttpServer::answer(200, R"([{"title":"New","poster":{"imdb":")" + base +
                                                R"(/p/green.png"}},{"title":"Newer","poster":{"imdb":")" +
                                                base + R"(/p/red-slow.png"}}])"));

    // The "next" link makes the Next button available, but its address is not followed: the client
    // asks for page=2 by itself. The second movie has a script link and file: posters, for the
    // tests of addresses that must not be used.
    server.setResponse("/rt?apikey=k3y&q=toy&page_limit=10&page=1",
                       FakeHttpServer::answer(200, R"({"total":12,
      "movies":[{"title":"Toy Story","year":1995,"runtime":81,"abridged_cast":[{"name":"Tom Hanks","characters":["Woody"]}],
                 "ratings":{"critics_score":100,"audience_score":92,"audience_rating":"Upright"},
                 "release_dates":{"theater":"1995-11-22"},"synopsis":"Toys.",
                 "links":{"alternate":"http://www.rt.example/m/toy_story/"}},
                {"title":"Toy Soldiers","year":1991,"links":{"alternate":"javascript:history.back"},
                 "posters":{"thumbnail":"file:///etc/passwd","original":"file:///etc/passwd"}}],
      "links":{"next":"http://ignored/"}})"));
    // This answer has a "prev" link and no "next", so paging ends here.
    server.setResponse(
            "/rt?apikey=k3y&q=toy&page_limit=10&page=2",
            FakeHttpServer::answer(200, R"({"total":12,"movies":[{"title":"Toy Story 2","year":1999}],
                                                        "links":{"prev":"p"}})"));

    // Thumbnail and original differ in colour, so the row's picture can be told from the one on
    // the details page.
    server.setResponse("/rt?apikey=k3y&q=up&page_limit=10&page=1",
                       FakeHttpServer::answer(200, R"({"total":1,"movies":[{"title":"Up","year":2009,
      "posters":{"thumbnail":")" + base + R"(/p/red.png","original":")" +
                                                           base + R"(/p/green.png"}}]})"));

    // Two results in total fit on one page, so Next stays disabled. The series has neither a
    // poster nor a link.
    server.setResponse(
            "/ac/search?partner=p4&filter=movie%2Ctvseries&count=10&page=1&q=haine&format=xml",
            FakeHttpServer::answer(
                    200,
                    R"(<feed><page>1</page><totalResults>2</totalResults>
      <movie code="12551"><originalTitle>La Haine</originalTitle><title>Hate</title><productionYear>1995</productionYear>
       <castingShort><directors>Mathieu Kassovitz</directors><actors>Vincent Cassel</actors></castingShort>
       <poster href=")" + base +
                            R"(/p/big.png"/><linkList><link href="http://www.allocine.example/film/12551"/></linkList></movie>
      <tvseries code="223"><originalTitle>Engrenages</originalTitle><yearStart>2005</yearStart>
       <castingShort><creators>Alexandra Clert</creators></castingShort>
       <statistics><userRating>4.1</userRating></statistics></tvseries>
      </feed>)"));
    // The runtime of a movie comes in seconds: 5459 / 60 is 90 with the rest dropped, and the page
    // shows "90 minutes". The trailer appears in this answer and not in the search result.
    server.setResponse("/ac/movie?partner=p4&filter=movie%2Ctvseries&code=12551&format=xml",
                       FakeHttpServer::answer(200, R"(<movie><runtime>5459</runtime>
      <release><releaseDate>1995-05-31</releaseDate></release><genreList><genre>Drame</genre></genreList>
      <synopsis>Vingt-quatre heures.</synopsis><statistics><pressRating>4.5</pressRating>
      <pressReviewCount>20</pressReviewCount></statistics><trailer href="http://video.example/t.mp4"/></movie>)"));
    // The formatTime of a series is already in minutes, so 52 is shown as it stands.
    server.setResponse(
            "/ac/tvseries?partner=p4&filter=movie%2Ctvseries&code=223&profile=large&format=xml",
            FakeHttpServer::answer(200, R"(<tvseries><formatTime>52</formatTime><seasonCount>8</seasonCount>
      <episodeCount>86</episodeCount><synopsisShort>Paris.</synopsisShort>
      <statistics><userRating>4.1</userRating><userRatingCount>900</userRatingCount></statistics></tvseries>)"));
}

void TestFormTabMovies::init()
{
    boxes.clear();
    tab = new FormTabMovies();
    MovieServiceSettings settings;
    const QString base = QString::fromLatin1(server.baseUrl());
    settings.imdbBaseUrl = base + "/imdb/";
    settings.rottenTomatoesBaseUrl = base + "/rt";
    settings.rottenTomatoesApiKey = QStringLiteral("k3y");
    settings.allocineBaseUrl = base + "/ac";
    settings.allocinePartnerCode = QStringLiteral("p4");
    // The clients get their addresses and keys here, so this has to come before the first search.
    tab->applySettings(settings);
    // Keeps the slide between the pages very short. A test that has to act during the slide sets a
    // longer one itself.
    tab->form()->stackedWidgetMovies->setSpeed(1);
    tab->resize(900, 700);
    tab->show();
    // The tests click into the window and ask what is visible, which needs it on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(tab));
}

void TestFormTabMovies::cleanup()
{
    delete tab;
    tab = nullptr;
}

// The engine is the index in the search engine box: 0 is IMDb, 1 Allociné and 2 Rotten Tomatoes.
// The text goes straight to the slot, and the line edit stays as it is.
void TestFormTabMovies::search(int engine, const QString& text)
{
    tab->form()->comboBoxSearchEngine->setCurrentIndex(engine);
    tab->searchMovieInfos(text);
}

// The tab disables the search group while it waits for an answer, so the group being enabled again
// marks the end of a search, failed ones included. Call this after the search has begun; before
// that the group is still enabled and the old rows would be counted. It returns false on a timeout
// or if the number of rows differs.
bool TestFormTabMovies::waitForResults(int rows)
{
    Ui_FormTabMovies* ui = tab->form();
    QElapsedTimer clock;
    clock.start();
    while (!ui->groupBoxSearch->isEnabled() && clock.elapsed() < kWait)
        QTest::qWait(10);
    return ui->groupBoxSearch->isEnabled() && ui->tableWidgetSearchResults->rowCount() == rows;
}

void TestFormTabMovies::formAtStart()
{
    Ui_FormTabMovies* ui = tab->form();
    QCOMPARE(ui->stackedWidgetMovies->currentIndex(), 0);
    QVERIFY(!ui->pushButtonSearchPrev->isEnabled());
    QVERIFY(!ui->pushButtonSearchNext->isEnabled());
    QCOMPARE(ui->labelNbResults->text(), QStringLiteral("0 result"));
    // Column 0 holds the poster and column 1 the text.
    QCOMPARE(ui->tableWidgetSearchResults->columnCount(), 2);
    QCOMPARE(ui->tableWidgetSearchResults->rowCount(), 0);
    QCOMPARE(ui->comboBoxSeason->count(), 1);
    QCOMPARE(ui->comboBoxSeason->itemText(0), QStringLiteral("1"));
    QCOMPARE(ui->comboBoxSearchEngine->count(), 3);
    QCOMPARE(ui->comboBoxSearchEngine->itemText(1), QString::fromUtf8("AlloCiné (Movies, series, ...)"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(!ui->comboBoxSearchEngine->itemIcon(i).isNull());
    QVERIFY(!ui->labelPoster->pixmap()->isNull());
    // The two buttons share one arrow. QIcon has no comparison of its own, so both are drawn at 16
    // pixels and compared as images.
    QCOMPARE(ui->pushButtonSearchPrev->icon().pixmap(16).toImage(),
             ui->pushButtonBackToResults->icon().pixmap(16).toImage());
}

void TestFormTabMovies::blankSearchAsksForText()
{
    // The log goes on from earlier tests, so the test compares its length before and after instead
    // of expecting it to be empty.
    const int before = server.requests().size();
    Ui_FormTabMovies* ui = tab->form();
    ui->lineEditSearch->setText(QStringLiteral("   "));
    QTest::keyClick(ui->lineEditSearch, Qt::Key_Return);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, QStringLiteral("Gravelwick+"));
    QCOMPARE(boxes.at(0).text, QStringLiteral("Your Search request is empty."));
    QVERIFY(ui->lineEditSearch->text().isEmpty());
    QCOMPARE(server.requests().size(), before);
}

void TestFormTabMovies::imdbRowsGetTheirPosters()
{
    Ui_FormTabMovies* ui = tab->form();
    ui->comboBoxSearchEngine->setCurrentIndex(0);
    // The blanks around the word have to be trimmed, as the prepared answer is registered for
    // title=wire.
    ui->lineEditSearch->setText(QStringLiteral("  wire "));
    QTest::keyClick(ui->lineEditSearch, Qt::Key_Return);  // Enter searches like the button
    // Looked at right after the key press, before the event loop runs again: the group is locked
    // and the old count hidden as soon as the search starts.
    QVERIFY(!ui->groupBoxSearch->isEnabled());
    QVERIFY(!ui->labelNbResults->isVisibleTo(tab));
    QVERIFY(waitForResults(3));
    QCOMPARE(ui->labelNbResults->text(), QStringLiteral("3 result(s)"));
    QVERIFY(!ui->pushButtonSearchNext->isEnabled());
    QVERIFY(!ui->pushButtonSearchPrev->isEnabled());
    QTableWidget* table = ui->tableWidgetSearchResults;
    QCOMPARE(table->item(0, 1)->text(), QString::fromUtf8("The Wire (2002)\r\nDominic West, Idris Elba"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Wire in the Blood (2002)\r\n"));
    QCOMPARE(table->item(0, 1)->foreground().color(), QColor(40, 92, 171));
    // Row 1 has no poster; rows 0 and 2 get theirs, one after the other.
    QTRY_COMPARE_WITH_TIMEOUT(table->rowHeight(2), 105, kWait);
    // Posters are fetched in row order, so once row 2 has its height, row 0 needs no wait of its
    // own.
    QCOMPARE(table->rowHeight(0), 105);
    QVERIFY(table->rowHeight(1) != 105);
    auto* first = qobject_cast<QLabel*>(table->cellWidget(0, 0));
    auto* third = qobject_cast<QLabel*>(table->cellWidget(2, 0));
    // The 60 by 90 picture is scaled to a height of 100, and the row is 5 higher than that.
    QCOMPARE(first->pixmap()->height(), 100);
    QCOMPARE(centre(first), QColor(Qt::red));
    QCOMPARE(centre(third), QColor(Qt::green));
    // A label without a picture may give a null pointer or a null pixmap, and both count as none.
    QVERIFY(!qobject_cast<QLabel*>(table->cellWidget(1, 0))->pixmap() ||
            qobject_cast<QLabel*>(table->cellWidget(1, 0))->pixmap()->isNull());
}

void TestFormTabMovies::imdbDetailsAndSeasons()
{
    search(0, QStringLiteral("wire"));
    QVERIFY(waitForResults(3));
    Ui_FormTabMovies* ui = tab->form();
    // Created before the click, so the end of the slide cannot be missed. The same spy serves for
    // the way back.
    QSignalSpy slid(ui->stackedWidgetMovies, &SlidingStackedWidget::animationFinished);
    QTableWidget* table = ui->tableWidgetSearchResults;
    // visualItemRect() gives viewport coordinates, so the click has to go to the viewport and not
    // to the table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualItemRect(table->item(0, 1)).center());
    QVERIFY(slid.wait(kWait));
    QCOMPARE(ui->stackedWidgetMovies->currentIndex(), 1);
    QCOMPARE(ui->labelTitle->text(), QString::fromUtf8("The Wire (2002) (Sur écoute - Bodymore)"));
    // Built with the same date format as the label, from the "20020602" of the answer, so the test
    // does not spell out the name of the day.
    QCOMPARE(ui->labelRuntime->text(),
             QStringLiteral("Runtime : 60 min - Genres : Crime, Drama - Release date : ") +
                     QDate(2002, 6, 2).toString(Qt::TextDate));
    QCOMPARE(ui->labelRating->text(), QStringLiteral("Ratings : 9.3/10 from 250000 users"));
    QCOMPARE(ui->labelCast->text(), QStringLiteral("Directed by : David Simon\r\nWriters : Ed Burns\r\n"
                                                   "Actors : Dominic West, Idris Elba"));
    QCOMPARE(ui->labelSynopsis->text(), QStringLiteral("Baltimore."));
    QVERIFY(ui->frameSerie->isVisibleTo(tab));
    QVERIFY(ui->framePlot->isVisibleTo(tab));
    QVERIFY(!ui->pushButtonWatchTrailer->isEnabled());
    QVERIFY(ui->pushButtonOpenExtUrl->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::red), kWait);

    // Seasons 1 to 5, also those without episodes.
    QCOMPARE(ui->comboBoxSeason->count(), 5);
    QCOMPARE(ui->comboBoxSeason->itemText(4), QStringLiteral("5"));
    QCOMPARE(ui->listWidgetEpisodes->count(), 1);
    QCOMPARE(ui->listWidgetEpisodes->item(0)->text(), QStringLiteral("1 : The Target"));
    // Index 1 is season 2. Its episodes arrive as 2 and then 1, and are listed in order of their
    // numbers.
    ui->comboBoxSeason->setCurrentIndex(1);
    QCOMPARE(ui->listWidgetEpisodes->count(), 2);
    QCOMPARE(ui->listWidgetEpisodes->item(0)->text(), QStringLiteral("1 : Ebb Tide"));
    QCOMPARE(ui->listWidgetEpisodes->item(1)->text(), QStringLiteral("2 : Collateral"));
    // Season 3 is in the box because a later season exists, and its list is empty.
    ui->comboBoxSeason->setCurrentIndex(2);
    QCOMPARE(ui->listWidgetEpisodes->count(), 0);

    // The tab announces the address by a signal, so the test can read it without a browser.
    QSignalSpy opened(tab, &FormTabMovies::signalOpenUrl);
    QTest::mouseClick(ui->pushButtonOpenExtUrl, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("http://www.imdb.example/tt1/"));

    // Back to the results as they were, posters included.
    QTest::mouseClick(ui->pushButtonBackToResults, Qt::LeftButton);
    QVERIFY(slid.wait(kWait));
    QCOMPARE(ui->stackedWidgetMovies->currentIndex(), 0);
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(centre(qobject_cast<QLabel*>(table->cellWidget(0, 0))), QColor(Qt::red));

    // A title with the writers alone: one line, no leading break; no plot.
    tab->slotTableSearchItemClicked(table->item(1, 1));
    QCOMPARE(ui->labelCast->text(), QStringLiteral("Writers : Val McDermid"));
    // The record has no date, yet for IMDb the caption stays, with the blank after it.
    QCOMPARE(ui->labelRuntime->text(), QStringLiteral("Release date : "));
    QVERIFY(!ui->framePlot->isVisibleTo(tab));
    QVERIFY(!ui->frameSerie->isVisibleTo(tab));
}

// The poster is a widget of its own that lies over the cell and receives the click instead of the
// table, so the tab has to find the row for it. The test does not wait for the picture: the click
// must work before it is loaded too.
void TestFormTabMovies::posterClickOpensItsRow()
{
    search(0, QStringLiteral("wire"));
    QVERIFY(waitForResults(3));
    Ui_FormTabMovies* ui = tab->form();
    QSignalSpy slid(ui->stackedWidgetMovies, &SlidingStackedWidget::animationFinished);
    QWidget* poster = ui->tableWidgetSearchResults->cellWidget(2, 0);
    QTest::mouseClick(poster, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(slid.wait(kWait));
    QCOMPARE(ui->labelTitle->text(), QStringLiteral("Live Wire (1992)"));
}

void TestFormTabMovies::rottenTomatoesPaging()
{
    search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(2));
    Ui_FormTabMovies* ui = tab->form();
    QVERIFY(ui->pushButtonSearchNext->isEnabled());
    QVERIFY(!ui->pushButtonSearchPrev->isEnabled());
    QCOMPARE(ui->tableWidgetSearchResults->item(0, 1)->text(),
             QStringLiteral("Toy Story (1995)\r\nTom Hanks"));
    // Paging belongs to the search that was made and not to what the field says now: the request
    // checked below still asks for q=toy.
    ui->lineEditSearch->setText(QStringLiteral("something else"));
    QTest::mouseClick(ui->pushButtonSearchNext, Qt::LeftButton);
    QVERIFY(waitForResults(1));
    QCOMPARE(server.requests().last(), QByteArray("/rt?apikey=k3y&q=toy&page_limit=10&page=2"));
    QVERIFY(!ui->pushButtonSearchNext->isEnabled());
    QVERIFY(ui->pushButtonSearchPrev->isEnabled());
    // The label counts the rows of the page on show, not the 12 that the service reports in total.
    QCOMPARE(ui->labelNbResults->text(), QStringLiteral("1 result(s)"));
    QTest::mouseClick(ui->pushButtonSearchPrev, Qt::LeftButton);
    QVERIFY(waitForResults(2));
    QCOMPARE(tab->rottenTomatoes.page, 1u);

    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    QCOMPARE(ui->labelRuntime->text(), QStringLiteral("Runtime : 81 minutes - Release date : 1995-11-22"));
    // The answer has no critics rating, so no parentheses follow the first score.
    QCOMPARE(ui->labelRating->text(), QStringLiteral("Critics Score: 100% Audience Score : 92% (Upright)"));
    QCOMPARE(ui->labelCast->text(), QStringLiteral("Actors: Tom Hanks (Woody)"));
    QVERIFY(!ui->frameSerie->isVisibleTo(tab));
    QVERIFY(ui->framePlot->isVisibleTo(tab));
}

void TestFormTabMovies::rottenTomatoesDetailsShowTheOriginalPoster()
{
    // The row has the thumbnail; the details page the full poster.
    search(2, QStringLiteral("up"));
    QVERIFY(waitForResults(1));
    Ui_FormTabMovies* ui = tab->form();
    QTableWidget* table = ui->tableWidgetSearchResults;
    QTRY_COMPARE_WITH_TIMEOUT(centre(qobject_cast<QLabel*>(table->cellWidget(0, 0))), QColor(Qt::red), kWait);
    tab->slotTableSearchItemClicked(table->item(0, 1));
    // The details page has to load another picture than the row's, so the label is polled until
    // the green one is there.
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::green), kWait);
}

// Next is tried on both services that have pages. The message column holds the start of the box
// text, which names the service.
void TestFormTabMovies::failedPageKeepsTheShownPage_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("nextPage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("firstTitle");
    QTest::newRow("Rotten Tomatoes") << 2 << "/rt?apikey=k3y&q=cars&page_limit=10&page=2"
                                     << "Rotten Tomatoes : "
                                     << "Cars (2006)";
    QTest::newRow("Allocine")
            << 1 << "/ac/search?partner=p4&filter=movie%2Ctvseries&count=10&page=2&q=cars&format=xml"
            << "AlloCiné : "
            << "Cars";
}

// The next page cannot be had (the service fails): the page shown stays,
// with its rows, records and arrows, and Next asks for the same page again.
void TestFormTabMovies::failedPageKeepsTheShownPage()
{
    QFETCH(int, engine);
    QFETCH(QString, nextPage);
    QFETCH(QString, message);
    QFETCH(QString, firstTitle);
    // Both first pages are registered for either data row, while nextPage decides which service
    // fails. A total of 30 with two titles leaves more to ask for, so Next is enabled.
    server.setResponse("/rt?apikey=k3y&q=cars&page_limit=10&page=1",
                       FakeHttpServer::answer(200, R"({"total":30,
      "movies":[{"title":"Cars","year":2006,"synopsis":"Race."},{"title":"Cars 2","year":2011}],
      "links":{"next":"n"}})"));
    server.setResponse("/ac/search?partner=p4&filter=movie%2Ctvseries&count=10&page=1&q=cars&format=xml",
                       FakeHttpServer::answer(200, R"(<feed><page>1</page><totalResults>30</totalResults>
      <movie code="1"><originalTitle>Cars</originalTitle></movie>
      <movie code="2"><originalTitle>Cars 2</originalTitle></movie></feed>)"));
    server.setResponse(nextPage.toLatin1(), FakeHttpServer::answer(500, "broken"));

    search(engine, QStringLiteral("cars"));
    QVERIFY(waitForResults(2));
    Ui_FormTabMovies* ui = tab->form();
    QTableWidget* table = ui->tableWidgetSearchResults;
    const QString row0 = table->item(0, 1)->text();
    const QString row1 = table->item(1, 1)->text();
    QVERIFY(ui->pushButtonSearchNext->isEnabled());
    // The second round proves that the page number was put back: had it stayed at 2 after the
    // failure, this Next would ask for page 3.
    for (int attempt = 0; attempt < 2; ++attempt) {
        boxes.clear();
        QTest::mouseClick(ui->pushButtonSearchNext, Qt::LeftButton);
        // The failed answer brings no rows, so a count of 2 means that the page held during the
        // request is back.
        QVERIFY(waitForResults(2));
        QCOMPARE(server.requests().last(), nextPage.toLatin1());
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.startsWith(message), qPrintable(boxes.first().text));
        QCOMPARE(table->item(0, 1)->text(), row0);
        QCOMPARE(table->item(1, 1)->text(), row1);
        QCOMPARE(ui->labelNbResults->text(), QStringLiteral("2 result(s)"));
        QVERIFY(ui->pushButtonSearchNext->isEnabled());
        QVERIFY(!ui->pushButtonSearchPrev->isEnabled());
        QVERIFY(ui->pushButtonSearchNext->isVisible());
    }
    // The number is checked in the client itself, where the next request takes it from.
    QCOMPARE(engine == 2 ? tab->rottenTomatoes.page : tab->allocine.page, 1u);
    // The rows still open their own titles.
    tab->slotTableSearchItemClicked(table->item(0, 1));
    QVERIFY2(ui->labelTitle->text().startsWith(firstTitle), qPrintable(ui->labelTitle->text()));
}

void TestFormTabMovies::allocineDetailsComplete()
{
    search(1, QStringLiteral("haine"));
    QVERIFY(waitForResults(2));
    Ui_FormTabMovies* ui = tab->form();
    QTableWidget* table = ui->tableWidgetSearchResults;
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("La Haine (Hate)  (1995)\r\nVincent Cassel"));
    QCOMPARE(table->item(1, 1)->text(), QStringLiteral("Engrenages (2005)\r\n"));
    QVERIFY(!ui->pushButtonSearchNext->isEnabled());

    tab->slotTableSearchItemClicked(table->item(0, 1));
    // At once from the search record: no rating, so no star.
    QVERIFY(!ui->labelImageStar->isVisibleTo(tab));
    QCOMPARE(ui->labelCast->text(),
             QStringLiteral("Directors : Mathieu Kassovitz - Actors : Vincent Cassel"));
    // The trailer comes with the details answer, so this button doubles as a signal. It must be
    // off while the search record alone is shown, and once it is on, the labels below can be
    // compared without further waiting.
    QVERIFY(!ui->pushButtonWatchTrailer->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(ui->pushButtonWatchTrailer->isEnabled(), kWait);
    QCOMPARE(ui->labelRuntime->text(),
             QStringLiteral("Runtime : 90 minutes - Genres : Drame - Release date : 1995-05-31"));
    QCOMPARE(ui->labelRating->text(), QStringLiteral("Press rating : 4.5/5 from 20 Press Review(s)"));
    QVERIFY(ui->labelImageStar->isVisibleTo(tab));
    QCOMPARE(ui->labelSynopsis->text(), QStringLiteral("Vingt-quatre heures."));
    QVERIFY(ui->framePlot->isVisibleTo(tab));
    // The placeholder poster has the label's height too: wait for the fetched one.
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::yellow), kWait);
    // The picture is 450 high as it is sent, and it is scaled to the height of the label.
    QCOMPARE(ui->labelPoster->pixmap()->height(), ui->labelPoster->height());

    QSignalSpy opened(tab, &FormTabMovies::signalOpenUrl);
    QTest::mouseClick(ui->pushButtonWatchTrailer, Qt::LeftButton);
    QTest::mouseClick(ui->pushButtonOpenExtUrl, Qt::LeftButton);
    QCOMPARE(opened.size(), 2);
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("http://video.example/t.mp4"));
    QCOMPARE(opened.at(1).at(0).toString(), QStringLiteral("http://www.allocine.example/film/12551"));
    QVERIFY(boxes.isEmpty());
}

void TestFormTabMovies::allocineSeriesDetails()
{
    search(1, QStringLiteral("haine"));
    QVERIFY(waitForResults(2));
    Ui_FormTabMovies* ui = tab->form();
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(1, 1));
    QCOMPARE(ui->labelTitle->text(), QStringLiteral("Engrenages (2005)"));
    // At first this is the rating from the search record. The number of users is known once the
    // details have arrived.
    QCOMPARE(ui->labelRating->text(), QStringLiteral("User rating : 4.1/5"));
    // The runtime is missing from the search record, so this line shows when the details are in
    // and the following checks can go ahead.
    QTRY_COMPARE_WITH_TIMEOUT(ui->labelRuntime->text(),
                              QStringLiteral("Format Time : 52 minutes - Seasons : 8, Episodes : 86"), kWait);
    QCOMPARE(ui->labelRating->text(), QStringLiteral("User rating : 4.1/5 from 900 Users"));
    QCOMPARE(ui->labelSynopsis->text(), QStringLiteral("Paris."));
    QVERIFY(!ui->pushButtonWatchTrailer->isEnabled());
    QVERIFY(!ui->pushButtonOpenExtUrl->isEnabled());  // no link in the record
}

void TestFormTabMovies::lateSearchAnswerNeverLands()
{
    // An IMDb search still on its way when a Rotten Tomatoes search starts:
    // its answer must not fill the table or a result list.
    Ui_FormTabMovies* ui = tab->form();
    search(0, QStringLiteral("slow"));
    // Makes sure that the first search has reached the server before the second one starts. The
    // count runs over all tests, so no other test may ask for this title.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/imdb/?title=slow&type=json&limit=10&plot=full"), 1,
                              kWait);
    search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(2));
    // Longer than the 400 ms by which the old answer is delayed, so it has had its chance to
    // arrive.
    QTest::qWait(700);
    QCOMPARE(ui->tableWidgetSearchResults->rowCount(), 2);
    QCOMPARE(ui->tableWidgetSearchResults->item(0, 1)->text(),
             QStringLiteral("Toy Story (1995)\r\nTom Hanks"));
    // The table could look right while the client had taken the stale records, so the client's
    // list is checked too.
    QVERIFY(tab->imdb.results.isEmpty());
    QVERIFY(boxes.isEmpty());
}

void TestFormTabMovies::latePosterNeverLands()
{
    Ui_FormTabMovies* ui = tab->form();
    search(0, QStringLiteral("late poster"));
    QVERIFY(waitForResults(1));
    // The old poster has to be under way before the new search starts, or nothing would be left to
    // arrive late.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/p/blue-late.png"), 1, kWait);
    search(0, QStringLiteral("fresh poster"));
    QVERIFY(waitForResults(2));
    auto* label = qobject_cast<QLabel*>(ui->tableWidgetSearchResults->cellWidget(0, 0));
    auto* second = qobject_cast<QLabel*>(ui->tableWidgetSearchResults->cellWidget(1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(centre(label), QColor(Qt::green), kWait);
    // Row 1's own poster is still on its way when the old one's answer
    // time passes: the old poster lands nowhere.
    QTest::qWait(700);
    QCOMPARE(centre(label), QColor(Qt::green));
    // At this moment the second row has no picture yet, and centre() gives an invalid colour; blue
    // would mean that the old poster had landed in the row whose request is open.
    QVERIFY(centre(second) != QColor(Qt::blue));
    QTRY_COMPARE_WITH_TIMEOUT(centre(second), QColor(Qt::red), kWait);
    // The record names no year, and the row then shows 0.
    QCOMPARE(ui->tableWidgetSearchResults->item(0, 1)->text(), QStringLiteral("New (0)\r\n"));
}

// A poster whose header names more pixels than the pictures' bound (a few
// kilobytes that would decode to hundreds of megabytes) is never decoded:
// its row keeps no picture, and the rows after it get theirs.
void TestFormTabMovies::posterOverTheSizeBoundIsNotDecoded()
{
    // 8200 * 8200 is about 67 million pixels, or some 269 MB at four bytes each. With one bit per
    // pixel and a single value, the file stays tiny.
    QImage huge(8200, 8200, QImage::Format_Mono);
    huge.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(huge.save(&buffer, "PNG"));
    huge = QImage();
    // Guards the premise of the test: the file itself is small, so the number of pixels is the
    // reason for refusing it.
    QVERIFY(bytes.size() < 1024 * 1024);
    server.setResponse("/p/huge.png", FakeHttpServer::answer(200, bytes));
    const QByteArray base = server.baseUrl();
    server.setResponse(
            "/imdb/?title=huge&type=json&limit=10&plot=full",
            FakeHttpServer::answer(200, R"([{"title":"Huge","poster":{"imdb":")" + base +
                                                R"(/p/huge.png"}},{"title":"Small","poster":{"imdb":")" +
                                                base + R"(/p/green.png"}}])"));
    search(0, QStringLiteral("huge"));
    QVERIFY(waitForResults(2));
    QTableWidget* table = tab->form()->tableWidgetSearchResults;
    // Posters are handled in turn, so when the second row has its picture, the huge one has been
    // dealt with.
    QTRY_COMPARE_WITH_TIMEOUT(centre(qobject_cast<QLabel*>(table->cellWidget(1, 0))), QColor(Qt::green),
                              kWait);
    // The file was fetched once; it is turned down after the download and not asked for again.
    QCOMPARE(server.requestCount("/p/huge.png"), 1);
    QCOMPARE(centre(qobject_cast<QLabel*>(table->cellWidget(0, 0))), QColor());
    QVERIFY(table->rowHeight(0) != 105);
}

void TestFormTabMovies::detailsResetForEachTitle()
{
    search(0, QStringLiteral("wire"));
    QVERIFY(waitForResults(3));
    Ui_FormTabMovies* ui = tab->form();
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    QVERIFY(!ui->labelSynopsis->text().isEmpty());
    // The red poster has to be in place first, otherwise its absence at the end would prove
    // nothing.
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::red), kWait);

    search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(2));
    // A title with no cast, no synopsis and no poster shows none of the
    // previous title's.
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(1, 1));
    QVERIFY(ui->labelCast->text().isEmpty());
    QVERIFY(ui->labelSynopsis->text().isEmpty());
    QVERIFY(!ui->framePlot->isVisibleTo(tab));
    // Leaves time for a late red poster to show up before the label is checked.
    QTest::qWait(200);
    QVERIFY(centre(ui->labelPoster) != QColor(Qt::red));
}

void TestFormTabMovies::relativeAddressesAreFetched()
{
    // The service names its poster and page relative to its own answer.
    server.setResponse("/imdb/?title=relative&type=json&limit=10&plot=full",
                       FakeHttpServer::answer(200, R"([{"title":"Rel","year":2001,
                         "poster":{"imdb":"/p/red.png"},"imdb_url":"/title/tt9/"}])"));
    search(0, QStringLiteral("relative"));
    QVERIFY(waitForResults(1));
    Ui_FormTabMovies* ui = tab->form();
    QTableWidget* table = ui->tableWidgetSearchResults;
    QTRY_COMPARE_WITH_TIMEOUT(centre(qobject_cast<QLabel*>(table->cellWidget(0, 0))), QColor(Qt::red), kWait);
    tab->slotTableSearchItemClicked(table->item(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::red), kWait);
    QVERIFY(ui->pushButtonOpenExtUrl->isEnabled());
    QSignalSpy opened(tab, &FormTabMovies::signalOpenUrl);
    tab->slotVisitOfficialWebSite();
    QCOMPARE(opened.size(), 1);
    // The address starts with a slash, so it replaces the whole path of the request: "/imdb/" is
    // gone and "/title/tt9/" follows the host directly.
    QCOMPARE(opened.at(0).at(0).toString(), QString::fromLatin1(server.baseUrl() + "/title/tt9/"));
}

void TestFormTabMovies::addressesWithBlanksAreFetched()
{
    // Written as the site typed them: a blank in the poster's name, and
    // letters a strict reading refuses in the page's address.
    server.setResponse("/p/my%20poster.png", FakeHttpServer::answer(200, png(Qt::green)));
    server.setResponse("/imdb/?title=blanks&type=json&limit=10&plot=full",
                       FakeHttpServer::answer(200, R"([{"title":"Blanks","year":2001,
                         "poster":{"imdb":")" + server.baseUrl() +
                                                           R"(/p/my poster.png"},
                         "imdb_url":"http://www.imdb.example/title/a b|c/"}])"));
    search(0, QStringLiteral("blanks"));
    QVERIFY(waitForResults(1));
    Ui_FormTabMovies* ui = tab->form();
    QTableWidget* table = ui->tableWidgetSearchResults;
    QTRY_COMPARE_WITH_TIMEOUT(centre(qobject_cast<QLabel*>(table->cellWidget(0, 0))), QColor(Qt::green),
                              kWait);
    tab->slotTableSearchItemClicked(table->item(0, 1));
    QTRY_COMPARE_WITH_TIMEOUT(centre(ui->labelPoster), QColor(Qt::green), kWait);
    QVERIFY(ui->pushButtonOpenExtUrl->isEnabled());
    QSignalSpy opened(tab, &FormTabMovies::signalOpenUrl);
    tab->slotVisitOfficialWebSite();
    QCOMPARE(opened.size(), 1);
    // The blank becomes %20 and the bar %7C, while the rest of the address stays as it was.
    QCOMPARE(opened.at(0).at(0).toString(), QStringLiteral("http://www.imdb.example/title/a%20b%7Cc/"));
}

void TestFormTabMovies::onlyWebLinksOpen()
{
    search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(2));
    Ui_FormTabMovies* ui = tab->form();
    const int before = server.requests().size();
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(1, 1));
    QVERIFY(!ui->pushButtonOpenExtUrl->isEnabled());
    QSignalSpy opened(tab, &FormTabMovies::signalOpenUrl);
    // Called directly, because the button is disabled and a click would not get through. The slots
    // themselves must refuse an address that is missing or not a web address.
    tab->slotVisitOfficialWebSite();
    tab->slotWatchTrailer();
    QCOMPARE(opened.size(), 0);
    QTest::qWait(100);
    QCOMPARE(server.requests().size(), before);  // no file: poster fetched either
}

void TestFormTabMovies::missingKeyIsExplained()
{
    // Starts from empty settings and sets the address alone, so that applying them takes away the
    // key given in init().
    MovieServiceSettings settings;
    settings.rottenTomatoesBaseUrl = QString::fromLatin1(server.baseUrl()) + "/rt";
    tab->applySettings(settings);
    search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(0));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.at(0).text.startsWith(QLatin1String("Rotten Tomatoes : ")), qPrintable(boxes.at(0).text));
    // The message has to name the setting, so that the user knows what to fill in.
    QVERIFY2(boxes.at(0).text.contains(QLatin1String("RottenTomatoesApiKey")), qPrintable(boxes.at(0).text));
    QVERIFY(!tab->form()->pushButtonSearchNext->isEnabled());
}

// Both cases end in a Rotten Tomatoes answer: a new search for "toy" gives the two rows of page 1,
// and the step to the next page gives the single row of page 2.
void TestFormTabMovies::resultsShownWhileTheDetailsSlideIn_data()
{
    QTest::addColumn<int>("engine");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("nextPage");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("new search") << 0 << "wire" << 3 << false << 2;
    QTest::newRow("next page") << 2 << "toy" << 2 << true << 1;
}

// A row is clicked and, while its details slide in, a search or a page
// starts: the result page shows, and stays shown once the slide would have
// ended; the details of the title before never come over it.
void TestFormTabMovies::resultsShownWhileTheDetailsSlideIn()
{
    QFETCH(int, engine);
    QFETCH(QString, text);
    QFETCH(int, rows);
    QFETCH(bool, nextPage);
    QFETCH(int, rowsAfter);
    search(engine, text);
    QVERIFY(waitForResults(rows));
    Ui_FormTabMovies* ui = tab->form();
    SlidingStackedWidget* pages = ui->stackedWidgetMovies;
    // Long enough for the slide to be still running when the search starts; the value from init()
    // would end it too soon.
    pages->setSpeed(400);
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    // Without a slide in progress the rest would pass without testing anything.
    QVERIFY(pages->isSliding());
    if (nextPage)
        tab->slotNextSearch();
    else
        search(2, QStringLiteral("toy"));
    QVERIFY(waitForResults(rowsAfter));
    QTRY_VERIFY_WITH_TIMEOUT(!pages->isSliding(), kWait);
    QCOMPARE(pages->currentIndex(), 0);
    QVERIFY(pages->widget(0)->isVisible());
    QVERIFY(!pages->widget(1)->isVisible());
    // A slide moves the pages, and one that is broken off must not leave either of them shifted.
    QCOMPARE(pages->widget(0)->pos(), pages->widget(1)->pos());
    QVERIFY(ui->tableWidgetSearchResults->isVisible());
}

// A service that ignores the ten titles asked for and lists hundreds: the
// page shows the first ten, and the window never freezes over the rest
// (each row added used to lay out every row before it).
void TestFormTabMovies::longAnswerShowsOnePage()
{
    QByteArray body = "[";
    // Makes the titles T0 to T399, with a comma before each but the first. The literal is wrapped
    // in a QByteArray because two plain character pointers cannot be added.
    for (int i = 0; i < 400; ++i)
        body += (i ? "," : "") + QByteArray("{\"title\":\"T") + QByteArray::number(i) + "\"}";
    body += "]";
    server.setResponse("/imdb/?title=many&type=json&limit=10&plot=full", FakeHttpServer::answer(200, body));
    search(0, QStringLiteral("many"));
    QVERIFY(waitForResults(10));
    Ui_FormTabMovies* ui = tab->form();
    QCOMPARE(ui->labelNbResults->text(), QStringLiteral("10 result(s)"));
    QCOMPARE(ui->tableWidgetSearchResults->item(9, 1)->text(), QStringLiteral("T9 (0)\r\n"));
}

// A service that sends megabytes in one title's fields: the row and the
// details show a bounded text, which the window lays out at once (laying out
// the whole of it froze the window for seconds at every repaint).
void TestFormTabMovies::hugeFieldsAreShownCut()
{
    // The oversized fields end up in different widgets: the plot in the synopsis label, the actors
    // in the table row and the cast label, and the episode title in the episode list.
    QByteArray body = "[{\"title\":\"Huge\",\"plot\":\"" + QByteArray(3000000, 'p') + "\",\"actors\":[";
    for (int i = 0; i < 100000; ++i)
        body += (i ? "," : "") + QByteArray("\"Actor Name ") + QByteArray::number(i) + "\"";
    body += "],\"episodes\":[{\"season\":1,\"episode\":1,\"title\":\"" + QByteArray(500000, 'e') + "\"}]}]";
    // posterOverTheSizeBoundIsNotDecoded() registers the same request path, so this test needs its
    // own answer to take the place of that one.
    server.setResponse("/imdb/?title=huge&type=json&limit=10&plot=full", FakeHttpServer::answer(200, body));
    search(0, QStringLiteral("huge"));
    QVERIFY(waitForResults(1));
    Ui_FormTabMovies* ui = tab->form();
    // The bound plus one for the ellipsis that marks a cut text.
    const int bound = MovieTexts::kMaxShownLength + 1;
    const QString row = ui->tableWidgetSearchResults->item(0, 1)->text();
    QVERIFY(row.startsWith(QStringLiteral("Huge (0)\r\nActor Name 0, Actor Name 1")));
    // The bound covers the finished text: "Huge (0)" and the line break count towards it, as do
    // "Actors : " and "1 : " in the checks below.
    QCOMPARE(row.size(), bound);
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    QCOMPARE(ui->labelCast->text().size(), bound);
    QVERIFY(ui->labelCast->text().startsWith(QStringLiteral("Actors : Actor Name 0")));
    QCOMPARE(ui->labelSynopsis->text().size(), bound);
    QCOMPARE(ui->listWidgetEpisodes->count(), 1);
    QCOMPARE(ui->listWidgetEpisodes->item(0)->text().size(), bound);
    QVERIFY(ui->listWidgetEpisodes->item(0)->text().startsWith(QStringLiteral("1 : eee")));
}

// A season that a service lists with tens of thousands of episodes shows
// its first ones: filling the list with all of them froze the window for
// seconds at the click and at every change of season.
void TestFormTabMovies::hugeSeasonListsItsFirstEpisodes()
{
    // Three times the limit, so the list has to be cut well before the season ends.
    const int sent = 3 * MovieTexts::kMaxShownEpisodes;
    QByteArray body = "[{\"title\":\"Daily\",\"episodes\":[";
    for (int i = 1; i <= sent; ++i)
        body += "{\"season\":1,\"episode\":" + QByteArray::number(i) + ",\"title\":\"E" +
                QByteArray::number(i) + "\"},";
    // The loop leaves a comma after each episode, so this last entry also closes the array
    // properly. Its season lies behind more episodes than are shown and must still be found.
    body += "{\"season\":2,\"episode\":1,\"title\":\"Last\"}]}]";
    server.setResponse("/imdb/?title=daily&type=json&limit=10&plot=full", FakeHttpServer::answer(200, body));
    search(0, QStringLiteral("daily"));
    QVERIFY(waitForResults(1));
    Ui_FormTabMovies* ui = tab->form();
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    QCOMPARE(ui->comboBoxSeason->count(), 2);
    QCOMPARE(ui->listWidgetEpisodes->count(), MovieTexts::kMaxShownEpisodes);
    QCOMPARE(ui->listWidgetEpisodes->item(0)->text(), QStringLiteral("1 : E1"));
    // Episodes count from 1 and list items from 0, so the last item shown carries the limit itself
    // as its number.
    QCOMPARE(ui->listWidgetEpisodes->item(MovieTexts::kMaxShownEpisodes - 1)->text(),
             QStringLiteral("%1 : E%1").arg(MovieTexts::kMaxShownEpisodes));
    // The limit applies to the episodes of the chosen season, so the long first season must not
    // use it up for the second.
    ui->comboBoxSeason->setCurrentIndex(1);
    QCOMPARE(ui->listWidgetEpisodes->count(), 1);
    QCOMPARE(ui->listWidgetEpisodes->item(0)->text(), QStringLiteral("1 : Last"));
}

// Widgets need a full QApplication, which this macro sets up. The test class is declared in its
// own header, so no .moc file is included here.
QTEST_MAIN(TestFormTabMovies)
