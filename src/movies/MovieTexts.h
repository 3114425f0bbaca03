#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

struct AllocineMovie;
struct ImdbMovie;
struct RottenTomatoesMovie;

// The lines the movies tab shows for a title: its row in the result list
// and the lines of its details page, made from the service's record alone.
class MovieTexts
{
    // The tab's texts: they keep its translations.
    Q_DECLARE_TR_FUNCTIONS(FormTabMovies)

public:
    // The longest text a row or a line of the details page shows: a service
    // that sends megabytes in one field would freeze the window laying it out.
    static constexpr int kMaxShownLength = 10000;
    // text as shown: cut at kMaxShownLength with an ellipsis.
    static QString shown(const QString& text);

    // Title, year and cast, the two lines of a result row.
    static QString imdbRow(const ImdbMovie& movie);
    static QString rottenTomatoesRow(const RottenTomatoesMovie& movie);
    static QString allocineRow(const AllocineMovie& movie);

    static QString imdbTitle(const ImdbMovie& movie);
    static QString imdbRuntime(const ImdbMovie& movie);
    static QString imdbRating(const ImdbMovie& movie);
    static QString imdbCast(const ImdbMovie& movie);
    // The most episodes a season lists: a service that sends hundreds of
    // thousands would freeze the window for seconds filling the list.
    static constexpr int kMaxShownEpisodes = 1000;
    // The episodes of season index + 1 as "number : title", in list order;
    // the first kMaxShownEpisodes of them.
    static QStringList imdbEpisodes(const ImdbMovie& movie, int index);

    static QString rottenTomatoesTitle(const RottenTomatoesMovie& movie);
    static QString rottenTomatoesRuntime(const RottenTomatoesMovie& movie);
    static QString rottenTomatoesRating(const RottenTomatoesMovie& movie);
    static QString rottenTomatoesCast(const RottenTomatoesMovie& movie);

    // Original title, translated title and years: a search entry's title
    // line, and a series' again from its description.
    static QString allocineTitle(const AllocineMovie& movie);
    // From a search entry.
    static QString allocineRating(const AllocineMovie& movie);
    static QString allocineCast(const AllocineMovie& movie);
    // From a title's description (kind 0 or 1).
    static QString allocineDescriptionRuntime(const AllocineMovie& details);
    static QString allocineDescriptionRating(const AllocineMovie& details);
};
