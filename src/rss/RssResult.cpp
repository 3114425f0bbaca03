/*
 * Copies an item field by field, since a QObject cannot be copied; the target keeps its own parent
 * and signal connections.
 */
#include "rss/RssResult.h"

RssResult::RssResult(QObject* parent) : QObject(parent) {}

RssResult::~RssResult() = default;

void RssResult::copyFrom(const RssResult& other)
{
    resultId = other.resultId;
    rssId = other.rssId;
    title = other.title;
    link = other.link;
    description = other.description;
    guid = other.guid;
    dateReceived = other.dateReceived;
    pubDate = other.pubDate;
    read = other.read;
    favourite = other.favourite;
}
