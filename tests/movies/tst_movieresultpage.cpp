/*
 * Checks the class that presents the result lists of the three movie clients as one table and sets
 * a page aside while the next is asked for. Tests put records straight into the clients' public
 * lists through fill() and read them back through the page, so no request is sent. The page works
 * on the clients themselves and not on copies, which lets a test change a client's state behind
 * it, as a running request would.
 */
#include "movies/MovieResultPage.h"

#include <QtTest>

#include "movies/Allocine.h"
#include "movies/Imdb.h"
#include "movies/RottenTomatoes.h"

// Lets the enum be stored in a QVariant, which QTest::addColumn and QFETCH need for a column of
// this type. It has to stand at global scope, ahead of its first use.
Q_DECLARE_METATYPE(MovieResultPage::Service)

// The movies tab's result list over the three clients' lists, and the page
// held while the next one is asked for.
class TestMovieResultPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowsOfEachService_data();
    void rowsOfEachService();
    void rowOutsideEveryList_data();
    void rowOutsideEveryList();
    void heldPageComesBack_data();
    void heldPageComesBack();
    void heldPageOfAnotherServiceStaysHeld();
    void clearingDropsTheHeldPage();

private:
    void fill(MovieResultPage::Service service, int rows);

    // Owned by the test object and valid from init() to cleanup(); the page refers to the three
    // clients, so they must outlive it.
    Imdb* imdb = nullptr;
    RottenTomatoes* rottenTomatoes = nullptr;
    Allocine* allocine = nullptr;
    MovieResultPage* page = nullptr;
};

// Qt Test calls this before every test and data row, so neither rows nor a held page carry over.
// The page comes last because it is built from the three clients.
void TestMovieResultPage::init()
{
    imdb = new Imdb(QString());
    rottenTomatoes = new RottenTomatoes(QString());
    allocine = new Allocine(QString());
    page = new MovieResultPage(*imdb, *rottenTomatoes, *allocine);
}

// The page goes first, as it refers to the clients. The pointers need no reset, since init()
// assigns all four again.
void TestMovieResultPage::cleanup()
{
    delete page;
    delete allocine;
    delete rottenTomatoes;
    delete imdb;
}

// Appends records numbered from 0 to one service's list. Each text carries its row number, so a
// lookup that is off by one shows up: row 2 of IMDb is "imdb 2" of the year 2002. A service other
// than the first two lands in the Allociné list.
void TestMovieResultPage::fill(MovieResultPage::Service service, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const QString n = QString::number(i);
        if (service == MovieResultPage::ServiceImdb) {
            auto* m = new ImdbMovie;
            m->title = "imdb " + n;
            m->year = 2000 + i;
            m->poster = "http://127.0.0.1/imdb" + n + ".jpg";
            m->imdbUrl = "http://127.0.0.1/imdb/" + n;
            imdb->results << m;
        } else if (service == MovieResultPage::ServiceRottenTomatoes) {
            auto* m = new RottenTomatoesMovie;
            m->title = "rt " + n;
            m->year = 2000 + i;
            // Thumbnail and original get different addresses, so a test can tell which of them the
            // row and the details page use.
            m->posterThumbnail = "http://127.0.0.1/rt" + n + ".jpg";
            m->posterOriginal = "http://127.0.0.1/big" + n + ".jpg";
            m->alternateLink = "http://127.0.0.1/rt/" + n;
            rottenTomatoes->results << m;
        } else {
            auto* m = new AllocineMovie;
            // No year is set here, which is why the expected Allociné rows read "ac 2" without
            // parentheses.
            m->originalTitle = "ac " + n;
            m->posterUrl = "http://127.0.0.1/ac" + n + ".jpg";
            m->webLink = "http://127.0.0.1/ac/" + n;
            allocine->results << m;
        }
    }
}

// The expected values are those of record 2, the last of the three that the test fills in. The
// text ends in a line break because the second line, the actors, is empty.
void TestMovieResultPage::rowsOfEachService_data()
{
    QTest::addColumn<MovieResultPage::Service>("service");
    QTest::addColumn<QString>("rowText");
    QTest::addColumn<QString>("poster");
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("detailsPoster");
    QTest::newRow("imdb") << MovieResultPage::ServiceImdb << "imdb 2 (2002)\r\n"
                          << "http://127.0.0.1/imdb2.jpg"
                          << "http://127.0.0.1/imdb/2"
                          << "http://127.0.0.1/imdb2.jpg";
    QTest::newRow("rotten tomatoes") << MovieResultPage::ServiceRottenTomatoes << "rt 2 (2002)\r\n"
                                     << "http://127.0.0.1/rt2.jpg"
                                     << "http://127.0.0.1/rt/2"
                                     << "http://127.0.0.1/big2.jpg";
    QTest::newRow("allocine") << MovieResultPage::ServiceAllocine << "ac 2\r\n"
                              << "http://127.0.0.1/ac2.jpg"
                              << "http://127.0.0.1/ac/2"
                              << "http://127.0.0.1/ac2.jpg";
}

void TestMovieResultPage::rowsOfEachService()
{
    QFETCH(MovieResultPage::Service, service);
    fill(service, 3);
    QCOMPARE(page->count(service), 3);
    // The lists of the other services must stay at 0 rows, and ServiceNone must be accepted and
    // count 0 as well.
    for (MovieResultPage::Service other :
         {MovieResultPage::ServiceImdb, MovieResultPage::ServiceRottenTomatoes,
          MovieResultPage::ServiceAllocine, MovieResultPage::ServiceNone}) {
        if (other != service)
            QCOMPARE(page->count(other), 0);
    }
    // With one list filled, the row number alone has to lead to the service; 0 and 2 are the first
    // and last valid rows.
    QCOMPARE(page->serviceOfRow(0), service);
    QCOMPARE(page->serviceOfRow(2), service);
    QTEST(page->rowText(service, 2), "rowText");
    QTEST(page->posterAddress(service, 2), "poster");
    QTEST(page->siteAddress(service, 2), "site");
    QTEST(page->detailsPosterAddress(service, 2), "detailsPoster");
}

// Three records give rows 0 to 2, so 3 is the first number past the end.
void TestMovieResultPage::rowOutsideEveryList_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("past the end") << 3;
    QTest::newRow("negative") << -1;
}

void TestMovieResultPage::rowOutsideEveryList()
{
    QFETCH(int, row);
    fill(MovieResultPage::ServiceAllocine, 3);
    QCOMPARE(page->serviceOfRow(row), MovieResultPage::ServiceNone);
    // QCOMPARE takes a null and an empty QString as equal, so either result passes.
    QCOMPARE(page->rowText(MovieResultPage::ServiceNone, 0), QString());
}

// hold() picks the service by a bool, so these two are the services whose page can be held.
void TestMovieResultPage::heldPageComesBack_data()
{
    QTest::addColumn<bool>("rottenTomatoesShown");
    QTest::newRow("rotten tomatoes") << true;
    QTest::newRow("allocine") << false;
}

void TestMovieResultPage::heldPageComesBack()
{
    QFETCH(bool, rottenTomatoesShown);
    const MovieResultPage::Service service =
            rottenTomatoesShown ? MovieResultPage::ServiceRottenTomatoes : MovieResultPage::ServiceAllocine;
    fill(service, 4);
    // Both clients get the same kind of state whichever is held, and values that differ from those
    // set after hold(), so a field that is not restored is noticed.
    rottenTomatoes->page = 3;
    rottenTomatoes->hasNext = true;
    rottenTomatoes->total = 41;
    allocine->page = 3;
    allocine->hasNext = true;
    allocine->resultsInPage = 4;
    // The 2 is the poster row to go on from; restore() has to hand it back.
    page->hold(rottenTomatoesShown, 2);
    QCOMPARE(page->heldService(), service);
    // The client's list is free for the request.
    QCOMPARE(page->count(service), 0);

    // The request changes the client's state, and fails half way.
    rottenTomatoes->page = 4;
    rottenTomatoes->hasNext = false;
    rottenTomatoes->total = 0;
    allocine->page = 4;
    allocine->hasNext = false;
    allocine->resultsInPage = 0;
    // A record left by the failed request must be replaced and not added to: the count after
    // restore() is 4, not 5.
    fill(service, 1);

    // Starts at a value other than the held 2, so the 2 can come from restore() alone.
    int posterRow = 0;
    QVERIFY(page->restore(service, &posterRow));
    QCOMPARE(posterRow, 2);
    QCOMPARE(page->count(service), 4);
    QCOMPARE(page->rowText(service, 3),
             rottenTomatoesShown ? QString("rt 3 (2003)\r\n") : QString("ac 3\r\n"));
    if (rottenTomatoesShown) {
        QCOMPARE(rottenTomatoes->page, 3u);
        QVERIFY(rottenTomatoes->hasNext);
        QCOMPARE(rottenTomatoes->total, 41);
    } else {
        QCOMPARE(allocine->page, 3u);
        QVERIFY(allocine->hasNext);
        QCOMPARE(allocine->resultsInPage, 4);
    }
    QCOMPARE(page->heldService(), MovieResultPage::ServiceNone);
    // Once back, it is no longer held.
    QVERIFY(!page->restore(service, &posterRow));
}

// A refused restore() must change nothing. posterRow starts at 7 while 1 is held, so a write to it
// would show, and the held page must still be there for its own service afterwards.
void TestMovieResultPage::heldPageOfAnotherServiceStaysHeld()
{
    fill(MovieResultPage::ServiceRottenTomatoes, 2);
    page->hold(true, 1);
    int posterRow = 7;
    QVERIFY(!page->restore(MovieResultPage::ServiceAllocine, &posterRow));
    QVERIFY(!page->restore(MovieResultPage::ServiceImdb, &posterRow));
    QCOMPARE(posterRow, 7);
    QCOMPARE(page->heldService(), MovieResultPage::ServiceRottenTomatoes);
    QVERIFY(page->restore(MovieResultPage::ServiceRottenTomatoes, &posterRow));
    QCOMPARE(page->count(MovieResultPage::ServiceRottenTomatoes), 2);
}

void TestMovieResultPage::clearingDropsTheHeldPage()
{
    fill(MovieResultPage::ServiceAllocine, 2);
    page->hold(false, 0);
    fill(MovieResultPage::ServiceImdb, 1);
    // By now the Allociné records are in the held page and the IMDb record is in its client's
    // list, so both places have to be emptied.
    page->clearAll();
    QCOMPARE(page->heldService(), MovieResultPage::ServiceNone);
    int posterRow = 0;
    QVERIFY(!page->restore(MovieResultPage::ServiceAllocine, &posterRow));
    QCOMPARE(page->count(MovieResultPage::ServiceImdb), 0);
    QCOMPARE(page->count(MovieResultPage::ServiceAllocine), 0);
}

// Records and strings need no window, so an application object without a GUI will do. The include
// after it brings in the meta-object code, needed because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestMovieResultPage)
#include "tst_movieresultpage.moc"
