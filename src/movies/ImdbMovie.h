#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One episode of a series, ordered by season, then episode.
struct ImdbEpisode
{
    quint32 season = 0;
    quint32 episode = 0;
    QString title;

    bool operator<(const ImdbEpisode& other) const
    {
        return season < other.season || (season == other.season && episode < other.episode);
    }
};

// One title of the IMDb-data service's answer.
struct ImdbMovie
{
    QStringList runtime;
    QStringList actors;
    QStringList alsoKnownAs;
    QStringList country;
    QStringList directors;
    QList<ImdbEpisode> episodes;
    QString filmingLocations;
    QStringList genres;
    QString imdbUrl;
    QStringList language;
    QString plotSimple;
    QString plot;
    QString rating;
    int ratingCount = 0;
    QDateTime releaseDate;
    QString title;
    int type = 0;
    QStringList writers;
    int year = 0;
    QString poster;
};
