#pragma once

#include <QDateTime>
#include <QString>

// One line of the feed list the poller reads on each tick.
struct RssFeedEntry
{
    QDateTime lastTimeUpdated;
    int id = 0;
    QString url;
    QString name;
};
