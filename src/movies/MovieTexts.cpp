/*
 * Turns the records of the three movie services into the text lines of result rows and details
 * pages. The functions keep no state: each builds its string from its arguments and the
 * translations. Optional fields are mostly tested first, so that a label or a pair of brackets
 * does not stand around nothing. Parts are often gathered in a string list and joined at the end,
 * which puts separators only between parts that exist. None of the line builders calls shown(), so
 * the length limit applies only where a caller passes their result through it.
 */
#include "movies/MovieTexts.h"

#include "movies/AllocineMovie.h"
#include "movies/ImdbMovie.h"
#include "movies/RottenTomatoesMovie.h"

namespace {

// Parts the title line from the cast in a row, and the lines of imdbCast() from each other.
const QString kCrLf = QStringLiteral("\r\n");

// Gives "Alien (1979)" for 1979. The year is not tested, so 0 is printed as "(0)"; allocineTitle()
// does its own formatting because it leaves a zero year out.
QString titleAndYear(const QString& title, int year)
{
    return title + QStringLiteral(" (") + QString::number(year) + QLatin1Char(')');
}

}  // namespace

QString MovieTexts::shown(const QString& text)
{
    // Lengths count UTF-16 units, not characters. A text of exactly 10000 units is returned
    // unchanged.
    if (text.size() <= kMaxShownLength)
        return text;
    int length = kMaxShownLength;
    // The unit at length - 1 is the last one kept. If index 9999 holds the first half of a
    // surrogate pair, its second half at 10000 would be lost, so only 9999 units are kept. The
    // ellipsis comes on top of the limit: a cut text has at most 10001 units.
    if (text.at(length - 1).isHighSurrogate())
        --length;  // a character is never cut in two
    return text.left(length) + QChar(0x2026);
}

QString MovieTexts::imdbRow(const ImdbMovie& m)
{
    return titleAndYear(m.title, m.year) + kCrLf + m.actors.join(QStringLiteral(", "));
}

// The cast members are records here, so their names are collected first; the characters they play
// appear only in rottenTomatoesCast().
QString MovieTexts::rottenTomatoesRow(const RottenTomatoesMovie& m)
{
    QStringList names;
    for (const RottenTomatoesCastMember& c : m.abridgedCast)
        names.append(c.name);
    return titleAndYear(m.title, m.year) + kCrLf + names.join(QStringLiteral(", "));
}

QString MovieTexts::allocineRow(const AllocineMovie& m)
{
    // The row has the title line of the details page, then the cast.
    return allocineTitle(m) + kCrLf + m.actors;
}

QString MovieTexts::imdbTitle(const ImdbMovie& m)
{
    QString title = titleAndYear(m.title, m.year);
    // The other titles share one pair of brackets after the year, as in "Title (1999) (First -
    // Second)".
    if (!m.alsoKnownAs.isEmpty())
        title += QStringLiteral(" (") + m.alsoKnownAs.join(QStringLiteral(" - ")) + QLatin1Char(')');
    return title;
}

// The runtime and genres are left out when empty, but the release date part is always added, so
// the line is never empty. An invalid date leaves its label with no text after it.
QString MovieTexts::imdbRuntime(const ImdbMovie& m)
{
    QStringList runtime;
    if (!m.runtime.isEmpty())
        runtime << tr("Runtime : ") + m.runtime.join(QStringLiteral(", "));
    if (!m.genres.isEmpty())
        runtime << tr("Genres : ") + m.genres.join(QStringLiteral(", "));
    runtime << tr("Release date : ") + m.releaseDate.date().toString(Qt::TextDate);
    return runtime.join(QStringLiteral(" - "));
}

QString MovieTexts::imdbRating(const ImdbMovie& m)
{
    // The rating is text and is shown as the record has it; only the count is converted from a
    // number.
    return tr("Ratings : ") + m.rating + tr("/10 from ") + QString::number(m.ratingCount) + tr(" users");
}

QString MovieTexts::imdbCast(const ImdbMovie& m)
{
    QStringList cast;
    if (!m.directors.isEmpty())
        cast << tr("Directed by : ") + m.directors.join(QStringLiteral(", "));
    if (!m.writers.isEmpty())
        cast << tr("Writers : ") + m.writers.join(QStringLiteral(", "));
    if (!m.actors.isEmpty())
        cast << tr("Actors : ") + m.actors.join(QStringLiteral(", "));
    // Directors, writers and actors each get their own line; with none of them the result is
    // empty.
    return cast.join(kCrLf);
}

QStringList MovieTexts::imdbEpisodes(const ImdbMovie& m, int index)
{
    QStringList lines;
    // The index counts from 0 and seasons from 1, so index 1 asks for season 2.
    const quint32 wanted = quint32(index + 1);
    for (const ImdbEpisode& e : m.episodes) {
        // The episodes must be sorted by season, because the loop stops at the first later one.
        // For season 2 it skips those of season 1, takes the run of season 2 and ends at season 3;
        // a season 2 episode listed after that would not be found.
        if (e.season < wanted)
            continue;
        // The size is tested before a line is added, so the list stops at exactly
        // kMaxShownEpisodes lines.
        if (e.season > wanted || lines.size() >= kMaxShownEpisodes)
            break;
        lines << QString::number(e.episode) + QStringLiteral(" : ") + e.title;
    }
    return lines;
}

QString MovieTexts::rottenTomatoesTitle(const RottenTomatoesMovie& m)
{
    return titleAndYear(m.title, m.year);
}

QString MovieTexts::rottenTomatoesRuntime(const RottenTomatoesMovie& m)
{
    QString runtime = tr("Runtime : ") + QString::number(m.runtime) + tr(" minutes");
    // The date is text from the record and is not reformatted. Its separator belongs to the same
    // string, so both vanish together when there is no date.
    if (!m.theaterReleaseDate.isEmpty())
        runtime += tr(" - Release date : ") + m.theaterReleaseDate;
    return runtime;
}

QString MovieTexts::rottenTomatoesRating(const RottenTomatoesMovie& m)
{
    // The score parts end with a blank so that the next part can follow whether or not a rating
    // stands between them. Scores 87 and 90 with only a critics rating of "Fresh" give "Critics
    // Score: 87% (Fresh) Audience Score : 90% ".
    QString rating = tr("Critics Score: ") + QString::number(m.criticsScore) + QStringLiteral("% ");
    if (!m.criticsRating.isEmpty())
        rating += QLatin1Char('(') + m.criticsRating + QStringLiteral(") ");
    rating += tr("Audience Score : ") + QString::number(m.audienceScore) + QStringLiteral("% ");
    if (!m.audienceRating.isEmpty())
        rating += QLatin1Char('(') + m.audienceRating + QLatin1Char(')');
    if (!m.criticsConsensus.isEmpty())
        rating += tr(" - Critics Consensus : ") + m.criticsConsensus;
    return rating;
}

QString MovieTexts::rottenTomatoesCast(const RottenTomatoesMovie& m)
{
    // Without this return an empty cast would still show the "Actors: " label.
    if (m.abridgedCast.isEmpty())
        return QString();
    QStringList cast;
    for (const RottenTomatoesCastMember& c : m.abridgedCast) {
        QString entry = c.name;
        // A member with two characters reads "Name (First, Second)"; one with none is the bare
        // name.
        if (!c.characters.isEmpty())
            entry += QStringLiteral(" (") + c.characters.join(QStringLiteral(", ")) + QLatin1Char(')');
        cast << entry;
    }
    return tr("Actors: ") + cast.join(QStringLiteral(", "));
}

QString MovieTexts::allocineTitle(const AllocineMovie& m)
{
    QString line = m.originalTitle;
    if (!m.title.isEmpty())
        line += QStringLiteral(" (") + m.title + QStringLiteral(") ");
    // Kind 0 has a single production year and kind 1 a span of years; any other kind gets no year.
    // Zero means unknown.
    if (m.kind == 0) {
        if (m.productionYear != 0)
            line += QStringLiteral(" (") + QString::number(m.productionYear) + QLatin1Char(')');
    } else if (m.kind == 1) {
        if (m.yearStart != 0) {
            line += QStringLiteral(" (") + QString::number(m.yearStart);
            // An end year of 0 leaves only the start: 2004 and 0 give "(2004)", 2004 and 2010 give
            // "(2004 - 2010)". Without a start year the end year is not shown either.
            if (m.yearEnd != 0)
                line += QStringLiteral(" - ") + QString::number(m.yearEnd);
            line += QLatin1Char(')');
        }
    }
    return line;
}

QString MovieTexts::allocineRating(const AllocineMovie& m)
{
    QString rating;
    if (!m.pressRating.isEmpty())
        rating = tr("Press rating : %1/5").arg(m.pressRating);
    // The separator is added only if a press rating came first, so a lone user rating does not
    // start with " - ".
    if (!m.userRating.isEmpty()) {
        if (!rating.isEmpty())
            rating += QStringLiteral(" - ");
        rating += tr("User rating : %1/5").arg(m.userRating);
    }
    return rating;
}

// Unlike the IMDb lists, these fields are single strings that already hold all the names, so they
// go into the text whole.
QString MovieTexts::allocineCast(const AllocineMovie& m)
{
    QStringList cast;
    if (!m.directors.isEmpty())
        cast << tr("Directors : %1").arg(m.directors);
    if (!m.creators.isEmpty())
        cast << tr("Creators : %1").arg(m.creators);
    if (!m.actors.isEmpty())
        cast << tr("Actors : %1").arg(m.actors);
    return cast.join(QStringLiteral(" - "));
}

QString MovieTexts::allocineDescriptionRuntime(const AllocineMovie& d)
{
    QStringList runtime;
    // Kind 0 shows a release date; the other branch shows season and episode counts instead, and
    // labels the runtime differently.
    if (d.kind == 0) {
        if (d.runtime != 0)
            runtime << tr("Runtime : %1 minutes").arg(d.runtime);
        if (!d.genres.isEmpty())
            runtime << tr("Genres : %1").arg(d.genres);
        if (!d.releaseDate.isEmpty())
            runtime << tr("Release date : ") + d.releaseDate;
    } else {
        if (d.runtime != 0)
            runtime << tr("Format Time : %1 minutes").arg(d.runtime);
        if (!d.genres.isEmpty())
            runtime << tr("Genres : %1").arg(d.genres);
        // The season count decides for both numbers: if it is 0, the episode count is not shown.
        if (d.seasonCount != 0)
            runtime << tr("Seasons : %1, Episodes : %2").arg(d.seasonCount).arg(d.episodeCount);
    }
    return runtime.join(QStringLiteral(" - "));
}

QString MovieTexts::allocineDescriptionRating(const AllocineMovie& d)
{
    QString rating;
    if (!d.pressRating.isEmpty()) {
        rating = tr("Press rating : %1/5").arg(d.pressRating);
        if (!d.pressReviewCount.isEmpty())
            rating += tr(" from %1 Press Review(s)").arg(d.pressReviewCount);
    }
    if (!d.userRating.isEmpty()) {
        if (!rating.isEmpty())
            rating += QStringLiteral(" - ");
        rating += tr("User rating : %1/5").arg(d.userRating);
        if (!d.userRatingCount.isEmpty())
            rating += tr(" from %1 Users").arg(d.userRatingCount);
    }
    return rating;
}
