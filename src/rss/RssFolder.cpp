/*
 * Deletes the feeds still listed when the folder goes; the unread sum also tolerates null entries.
 */
#include "rss/RssFolder.h"

#include "rss/RssFeed.h"

RssFolder::RssFolder(QObject* parent) : QObject(parent) {}

RssFolder::~RssFolder()
{
    qDeleteAll(feeds);
}

quint64 RssFolder::unreadCount() const
{
    quint64 total = 0;
    for (const RssFeed* feed : feeds) {
        if (feed && !feed->toDelete)
            total += feed->unreadCount;
    }
    return total;
}
