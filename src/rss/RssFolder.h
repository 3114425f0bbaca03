#pragma once

#include <QList>
#include <QObject>
#include <QString>

class RssFeed;

// One folder of the feed tree; it owns its feeds.
class RssFolder : public QObject
{
    Q_OBJECT
public:
    explicit RssFolder(QObject* parent = nullptr);
    ~RssFolder() override;

    // Unread items of the feeds not marked for deletion.
    quint64 unreadCount() const;

    QList<RssFeed*> feeds;
    int id = 0;
    int order = 0;
    QString name;
    bool toDelete = false;
};
