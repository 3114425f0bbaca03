#pragma once

#include <QList>
#include <QString>

// What the command thread is asked to do; the values are stored nowhere but
// keep their numbers.
enum RssCommandKind {
    SetRead = 0,
    FeedPage = 1,
    FolderPage = 2,
    Search = 3,
    SetFavourite = 4,
    FavouritesPage = 5,
    // The unread items of one feed (rssId), counted after the marks queued
    // before it.
    UnreadCount = 6,
};

// One unit of work for the command thread.
struct RssCommand
{
    int kind = SetRead;
    QString text;
    int rssId = 0;
    int folderId = 0;
    int firstRow = 0;
    int rowCount = 0;
    bool recentFirst = true;
    bool onlyUnread = false;
    QList<quint64> resultIds;
    bool value = false;

    static bool isPage(int kind)
    {
        return kind == FeedPage || kind == FolderPage || kind == Search || kind == FavouritesPage;
    }
};
