/*
 * Holds one feed's values in public fields; no signal tells of a change, so writers must announce
 * it.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One feed of the tree.
class RssFeed : public QObject
{
    Q_OBJECT
public:
    explicit RssFeed(QObject* parent = nullptr);
    ~RssFeed() override;

    int id = 0;
    int folderId = 0;
    int order = 0;
    QString name;
    QString url;
    quint64 unreadCount = 0;
    QDateTime lastTimeUpdated;
    bool toDelete = false;
};
