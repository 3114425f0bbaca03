/*
 * Plain value records for a movie and its cast, with no behaviour of their own. Strings and lists
 * start empty and numbers at 0, so an unset year or score reads the same as a real 0.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct RottenTomatoesCastMember
{
    QString name;
    QStringList characters;
};

// One movie of the Rotten Tomatoes service's answer.
struct RottenTomatoesMovie
{
    QString id;
    QString title;
    int year = 0;
    int runtime = 0;
    QString criticsConsensus;
    QString theaterReleaseDate;
    QString dvdReleaseDate;
    QString criticsRating;
    int criticsScore = 0;
    QString audienceRating;
    int audienceScore = 0;
    QString synopsis;
    QString posterThumbnail;
    QString posterProfile;
    QString posterDetailed;
    QString posterOriginal;
    QList<RottenTomatoesCastMember> abridgedCast;
    QString alternateLink;
};
