/*
 * Checks the functions that turn a movie record into the text on show: title, rating, runtime and
 * cast lines, the table row, a season's episode list and the cutting of long texts. Each test
 * builds a record from a data row plus some fixed fields and compares the lines exactly, with
 * blanks and line breaks. The functions work on records alone, so neither a client nor a server
 * takes part. Much of the data is about absent values, whose caption and separator mostly have to
 * go with them.
 */
#include "movies/MovieTexts.h"

#include <QtTest>

#include "movies/AllocineMovie.h"
#include "movies/ImdbMovie.h"
#include "movies/RottenTomatoesMovie.h"

// The lines of a title's row and details page, made from its record.
class TestMovieTexts : public QObject
{
    Q_OBJECT
private slots:
    void imdbLines_data();
    void imdbLines();
    void imdbEpisodes_data();
    void imdbEpisodes();
    void rottenTomatoesLines_data();
    void rottenTomatoesLines();
    void allocineSearchLines_data();
    void allocineSearchLines();
    void allocineDescriptionLines_data();
    void allocineDescriptionLines();
    void shownTexts_data();
    void shownTexts();
};

namespace {

// An empty cell must become an empty list. split() on an empty string would give a list of one
// empty entry, and the record would then seem to have one nameless actor or genre.
QStringList list(const QString& joined)
{
    return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char('|'));
}

}  // namespace

// Title, year, release date and rating are fixed in imdbLines(), so their texts recur in the
// expected columns of each row.
void TestMovieTexts::imdbLines_data()
{
    // Lists are written joined by "|".
    QTest::addColumn<QString>("aka");
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("genres");
    QTest::addColumn<QString>("directors");
    QTest::addColumn<QString>("writers");
    QTest::addColumn<QString>("actors");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("runtimeLine");
    QTest::addColumn<QString>("cast");
    QTest::addColumn<QString>("row");

    // Other titles are joined by " - " while the remaining lists are joined by ", ". The table row
    // repeats the actors but neither directors nor writers.
    QTest::newRow("everything")
            << "Alien 1|Der Achte"
            << "117 min|120 min"
            << "Horror|Sci-Fi"
            << "Ridley Scott"
            << "Dan O'Bannon"
            << "Sigourney Weaver|Tom Skerritt"
            << "Alien (1979) (Alien 1 - Der Achte)"
            << "Runtime : 117 min, 120 min - Genres : Horror, Sci-Fi - Release date : Fri May 25 1979"
            << "Directed by : Ridley Scott\r\nWriters : Dan O'Bannon\r\nActors : Sigourney Weaver, "
               "Tom Skerritt"
            << "Alien (1979)\r\nSigourney Weaver, Tom Skerritt";
    // With the directors missing, the cast text must start at "Writers" without a line break
    // before it. The table row keeps its break even when no actors follow.
    QTest::newRow("date alone, writers alone") << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "Dan O'Bannon"
                                               << ""
                                               << "Alien (1979)"
                                               << "Release date : Fri May 25 1979"
                                               << "Writers : Dan O'Bannon"
                                               << "Alien (1979)\r\n";
    QTest::newRow("nothing but the title") << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << ""
                                           << "Alien (1979)"
                                           << "Release date : Fri May 25 1979"
                                           << ""
                                           << "Alien (1979)\r\n";
}

void TestMovieTexts::imdbLines()
{
    QFETCH(QString, aka);
    QFETCH(QString, runtime);
    QFETCH(QString, genres);
    QFETCH(QString, directors);
    QFETCH(QString, writers);
    QFETCH(QString, actors);
    ImdbMovie m;
    m.title = QStringLiteral("Alien");
    m.year = 1979;
    m.alsoKnownAs = list(aka);
    m.runtime = list(runtime);
    m.genres = list(genres);
    m.directors = list(directors);
    m.writers = list(writers);
    m.actors = list(actors);
    // The time of day is set but must not turn up in the text, which shows the date alone.
    m.releaseDate = QDateTime(QDate(1979, 5, 25), QTime(0, 0));
    m.rating = QStringLiteral("8.5");
    m.ratingCount = 1200;
    QTEST(MovieTexts::imdbTitle(m), "title");
    QTEST(MovieTexts::imdbRuntime(m), "runtimeLine");
    QTEST(MovieTexts::imdbCast(m), "cast");
    QTEST(MovieTexts::imdbRow(m), "row");
    // Rating and count are the same for each data row, so this line is compared here and has no
    // column.
    QCOMPARE(MovieTexts::imdbRating(m), QStringLiteral("Ratings : 8.5/10 from 1200 users"));
}

// The index is the position in the season box, one less than the season number: index 0 is season
// 1 and index 2 is season 3.
void TestMovieTexts::imdbEpisodes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("strayAtTheEnd");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("season 1") << 0 << false << QStringList{"1 : Pilot", "2 : Second"};
    QTest::newRow("season without episodes") << 1 << false << QStringList();
    QTest::newRow("season 3, in list order") << 2 << false << QStringList{"1 : Back", "5 : Late"};
    // The last season is 5, at index 4, so index 5 asks for a season 6 that has no episodes.
    QTest::newRow("past the last") << 5 << false << QStringList();
    // A combo box without a current item reports the index -1.
    QTest::newRow("cleared box") << -1 << false << QStringList();
    // The walk stops at the first episode of a later season.
    QTest::newRow("stray after a later season") << 0 << true << QStringList{"1 : Pilot", "2 : Second"};
}

void TestMovieTexts::imdbEpisodes()
{
    QFETCH(int, index);
    QFETCH(bool, strayAtTheEnd);
    ImdbMovie m;
    // Each entry is season, episode and title. The seasons ascend, as the walk expects, and 2 and
    // 4 are left out to give seasons without episodes.
    m.episodes = {{1, 1, "Pilot"}, {1, 2, "Second"}, {3, 1, "Back"}, {3, 5, "Late"}, {5, 1, "End"}};
    // This puts a season 1 entry behind season 5. For index 0 the walk ends at the first entry of
    // season 3 and does not reach it, so two lines are expected, not three.
    if (strayAtTheEnd)
        m.episodes.append({1, 9, "Stray"});
    QTEST(MovieTexts::imdbEpisodes(m, index), "lines");
}

// The cast has roles nested in it and does not fit a plain cell, so a bool switches it on or off.
void TestMovieTexts::rottenTomatoesLines_data()
{
    QTest::addColumn<QString>("criticsRating");
    QTest::addColumn<QString>("audienceRating");
    QTest::addColumn<QString>("consensus");
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("withCast");
    QTest::addColumn<QString>("rating");
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("cast");
    QTest::addColumn<QString>("row");

    // The cast line gives an actor's roles in parentheses and leaves the parentheses out for an
    // actor without roles; the table row has the names alone.
    QTest::newRow("everything")
            << "Certified Fresh"
            << "Upright"
            << "A classic."
            << "1979-05-25" << true
            << "Critics Score: 97% (Certified Fresh) Audience Score : 94% (Upright) - Critics "
               "Consensus : A classic."
            << "Runtime : 117 minutes - Release date : 1979-05-25"
            << "Actors: Sigourney Weaver (Ripley, Ellen), Ian Holm"
            << "Alien (1979)\r\nSigourney Weaver, Ian Holm";
    // The blank after "94%" belongs to the expected text. The comparison is exact, so a change to
    // the separators in the rating line shows up here.
    QTest::newRow("no critics rating") << ""
                                       << ""
                                       << ""
                                       << "" << false << "Critics Score: 97% Audience Score : 94% "
                                       << "Runtime : 117 minutes"
                                       << ""
                                       << "Alien (1979)\r\n";
}

void TestMovieTexts::rottenTomatoesLines()
{
    QFETCH(QString, criticsRating);
    QFETCH(QString, audienceRating);
    QFETCH(QString, consensus);
    QFETCH(QString, release);
    QFETCH(bool, withCast);
    RottenTomatoesMovie m;
    m.title = QStringLiteral("Alien");
    m.year = 1979;
    m.runtime = 117;
    m.criticsScore = 97;
    m.audienceScore = 94;
    m.criticsRating = criticsRating;
    m.audienceRating = audienceRating;
    m.criticsConsensus = consensus;
    m.theaterReleaseDate = release;
    if (withCast)
        m.abridgedCast = {{"Sigourney Weaver", {"Ripley", "Ellen"}}, {"Ian Holm", {}}};
    QCOMPARE(MovieTexts::rottenTomatoesTitle(m), QStringLiteral("Alien (1979)"));
    QTEST(MovieTexts::rottenTomatoesRating(m), "rating");
    QTEST(MovieTexts::rottenTomatoesRuntime(m), "runtime");
    QTEST(MovieTexts::rottenTomatoesCast(m), "cast");
    QTEST(MovieTexts::rottenTomatoesRow(m), "row");
}

// Kind 0 is a movie and kind 1 a series. The 7 stands for a kind that is neither, which must still
// give a title and the actors.
void TestMovieTexts::allocineSearchLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("yearEnd");
    QTest::addColumn<QString>("press");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("titleLine");
    QTest::addColumn<QString>("rating");
    QTest::addColumn<QString>("cast");

    // When a second title is shown, two blanks stand between it and the year; both are part of the
    // expected text.
    QTest::newRow("movie") << 0 << "Le Huitieme" << 1979 << 0 << "4.5"
                           << "4.2"
                           << "Alien (Le Huitieme)  (1979)"
                           << "Press rating : 4.5/5 - User rating : 4.2/5"
                           << "Directors : Ridley Scott - Actors : Sigourney Weaver";
    // A year of 0 means that none is known, so the parentheses go too; without ratings the rating
    // line is empty.
    QTest::newRow("movie without year or ratings") << 0 << "" << 0 << 0 << ""
                                                   << ""
                                                   << "Alien"
                                                   << ""
                                                   << "Directors : Ridley Scott - Actors : Sigourney Weaver";
    // An end year of 0 marks a series that still runs, so the start year stands alone. A single
    // rating appears without the " - " separator.
    QTest::newRow("series running") << 1 << "" << 2005 << 0 << ""
                                    << "3.9"
                                    << "Alien (2005)"
                                    << "User rating : 3.9/5"
                                    << "Creators : Ridley Scott - Actors : Sigourney Weaver";
    QTest::newRow("series ended") << 1 << "" << 2005 << 2009 << "3"
                                  << ""
                                  << "Alien (2005 - 2009)"
                                  << "Press rating : 3/5"
                                  << "Creators : Ridley Scott - Actors : Sigourney Weaver";
    // Years are given, yet the title must come out bare, because they are shown for movies and
    // series alone.
    QTest::newRow("other kind: no years") << 7 << "" << 2005 << 2009 << ""
                                          << ""
                                          << "Alien"
                                          << ""
                                          << "Actors : Sigourney Weaver";
}

void TestMovieTexts::allocineSearchLines()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(int, year);
    QFETCH(int, yearEnd);
    QFETCH(QString, press);
    QFETCH(QString, user);
    AllocineMovie m;
    m.kind = kind;
    m.originalTitle = QStringLiteral("Alien");
    m.title = title;
    // A movie has its year in productionYear and the other kinds in yearStart. Kind 7 therefore
    // carries years as well, and its bare title proves that they are ignored.
    if (kind == 0)
        m.productionYear = year;
    else
        m.yearStart = year;
    m.yearEnd = yearEnd;
    m.pressRating = press;
    m.userRating = user;
    // Kind 7 gets neither directors nor creators, so its cast line consists of the actors.
    if (kind == 0)
        m.directors = QStringLiteral("Ridley Scott");
    else if (kind == 1)
        m.creators = QStringLiteral("Ridley Scott");
    m.actors = QStringLiteral("Sigourney Weaver");
    QTEST(MovieTexts::allocineTitle(m), "titleLine");
    QTEST(MovieTexts::allocineRating(m), "rating");
    QTEST(MovieTexts::allocineCast(m), "cast");
    // The row is the title line with the actors below it, so its expected text is put together
    // from the titleLine column.
    QFETCH(QString, titleLine);
    QCOMPARE(MovieTexts::allocineRow(m), titleLine + QStringLiteral("\r\nSigourney Weaver"));
}

void TestMovieTexts::allocineDescriptionLines_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("runtime");
    QTest::addColumn<QString>("genres");
    QTest::addColumn<QString>("pressReviews");
    QTest::addColumn<QString>("userCount");
    QTest::addColumn<QString>("runtimeLine");
    QTest::addColumn<QString>("rating");

    // A count follows its own rating, and runtimes are given in minutes here: 117 is shown as "117
    // minutes".
    QTest::newRow("movie")
            << 0 << 117 << "Horror"
            << "25"
            << "1000"
            << "Runtime : 117 minutes - Genres : Horror - Release date : 1979-09-12"
            << "Press rating : 4.5/5 from 25 Press Review(s) - User rating : 4.2/5 from 1000 Users";
    // A runtime of 0 and empty texts count as unknown, and the line then starts at the release
    // date without a leading separator.
    QTest::newRow("movie, no runtime or counts") << 0 << 0 << ""
                                                 << ""
                                                 << ""
                                                 << "Release date : 1979-09-12"
                                                 << "Press rating : 4.5/5 - User rating : 4.2/5";
    // A series shows its numbers of seasons and episodes where a movie shows the release date.
    QTest::newRow("series") << 1 << 45 << "Drama"
                            << ""
                            << "12"
                            << "Format Time : 45 minutes - Genres : Drama - Seasons : 4, Episodes : 40"
                            << "Press rating : 4.5/5 - User rating : 4.2/5 from 12 Users";
}

// Release date, seasons and episodes are set whatever the kind, so the expected lines also prove
// that a movie leaves out the seasons and a series the date.
void TestMovieTexts::allocineDescriptionLines()
{
    QFETCH(int, kind);
    QFETCH(int, runtime);
    QFETCH(QString, genres);
    QFETCH(QString, pressReviews);
    QFETCH(QString, userCount);
    AllocineMovie d;
    d.kind = kind;
    d.runtime = runtime;
    d.genres = genres;
    d.releaseDate = QStringLiteral("1979-09-12");
    d.seasonCount = 4;
    d.episodeCount = 40;
    d.pressRating = QStringLiteral("4.5");
    d.pressReviewCount = pressReviews;
    d.userRating = QStringLiteral("4.2");
    d.userRatingCount = userCount;
    d.userReviewCount = QStringLiteral("99");  // never shown
    QTEST(MovieTexts::allocineDescriptionRuntime(d), "runtimeLine");
    QTEST(MovieTexts::allocineDescriptionRating(d), "rating");
}

// The bound counts UTF-16 code units and the ellipsis comes on top of it, so a cut text is at most
// kMaxShownLength + 1 units long.
void TestMovieTexts::shownTexts_data()
{
    const int bound = MovieTexts::kMaxShownLength;
    const QString ellipsis(QChar(0x2026));
    const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xAC");  // one character, two code units
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << QStringLiteral("The Wire") << QStringLiteral("The Wire");
    // A text of exactly the bound stays whole and gets no ellipsis.
    QTest::newRow("at the bound") << QString(bound, 'a') << QString(bound, 'a');
    QTest::newRow("over the bound") << QString(bound + 1, 'a') << QString(bound, 'a') + ellipsis;
    QTest::newRow("megabytes") << QString(4 * 1024 * 1024, 'b') << QString(bound, 'b') + ellipsis;
    // The text has bound + 2 units, with the pair at positions bound - 1 and bound. A cut at the
    // bound would keep half of the pair, so the cut moves back by one and bound - 1 letters
    // remain.
    QTest::newRow("character at the cut")
            << QString(bound - 1, 'c') + pair + "d" << QString(bound - 1, 'c') + ellipsis;
}

void TestMovieTexts::shownTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(MovieTexts::shown(text), shown);
}

// Putting strings together needs no application object, so none is created.
QTEST_APPLESS_MAIN(TestMovieTexts)
#include "tst_movietexts.moc"
