/*
 * A new feed counts as updated at its creation.
 */
#include "rss/RssFeed.h"

RssFeed::RssFeed(QObject* parent) : QObject(parent), lastTimeUpdated(QDateTime::currentDateTime()) {}

RssFeed::~RssFeed() = default;
