#include "rss/ThreadRssInsertResults.h"

#include <QFile>

#include "rss/DatabaseRss.h"
#include "rss/RssResult.h"

ThreadRssInsertResults::ThreadRssInsertResults(QObject* parent) : QThread(parent) {}

ThreadRssInsertResults::~ThreadRssInsertResults()
{
    wait();
    qDeleteAll(results);
}

void ThreadRssInsertResults::run()
{
    bool inserted = false;
    {
        DatabaseRss db;
        if (QFile::exists(DatabaseManager::databasePath(DatabaseRss::fileName())) &&
            db.openDatabase(DatabaseRss::fileName()))
            inserted = db.insertRssResults(results);
    }
    qDeleteAll(results);
    results.clear();
    DatabaseManager::releaseThreadConnection();
    emit signalResultsInserted(inserted, feedRenamed);
}
