#pragma once

#include <QString>

// One title of the Allocine service, a movie (kind 0) or a series (kind 1):
// an entry of a search answer, or the details of one title.
struct AllocineMovie
{
    qint32 kind = 0;
    quint64 code = 0;
    QString originalTitle;
    QString title;
    qint32 productionYear = 0;
    QString directors;
    qint32 yearStart = 0;
    qint32 yearEnd = 0;
    QString creators;
    QString actors;
    QString pressRating;
    QString userRating;
    QString pressReviewCount;
    QString userReviewCount;
    QString userRatingCount;
    QString posterUrl;
    QString webLink;
    QString trailerUrl;
    qint32 runtime = 0;
    QString releaseDate;
    QString genres;
    QString synopsis;
    QString synopsisShort;
    quint32 seasonCount = 0;
    quint32 episodeCount = 0;
};
