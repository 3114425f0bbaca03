#pragma once

#include <QList>
#include <QThread>

class RssResult;

// Stores the items of one fetched feed off the GUI thread; started again for
// every feed that gave items. The items belong to the thread once handed
// over; run deletes them.
class ThreadRssInsertResults : public QThread
{
    Q_OBJECT
public:
    explicit ThreadRssInsertResults(QObject* parent = nullptr);
    ~ThreadRssInsertResults() override;

    QList<RssResult*> results;
    bool feedRenamed = false;

signals:
    void signalResultsInserted(bool inserted, bool feedRenamed);

protected:
    void run() override;
};
