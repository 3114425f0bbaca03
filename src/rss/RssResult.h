#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One item of a feed, as stored in the table rssresults.
class RssResult : public QObject
{
    Q_OBJECT
public:
    explicit RssResult(QObject* parent = nullptr);
    ~RssResult() override;

    // A copy of every field (the window keeps its own page).
    void copyFrom(const RssResult& other);

    quint64 resultId = 0;
    int rssId = 0;
    QString title;
    QString link;
    QString description;
    QString guid;
    QDateTime dateReceived;
    QString pubDate;
    bool read = false;
    bool favourite = false;
};
