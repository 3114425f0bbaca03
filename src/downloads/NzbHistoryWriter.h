#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Makes the history copies of queued NZBs (read, compressed, written) and
// renames history entries on a thread of its own, in the order asked, so
// the GUI thread never waits on the disk. What each job gives back runs on
// the thread that made this object, from its event loop.
class NzbHistoryWriter : public QObject
{
    Q_OBJECT
public:
    // error is empty when the copy was written.
    using Done = std::function<void(const QString& error)>;

    explicit NzbHistoryWriter(QObject* parent = nullptr);
    // Finishes what is queued, then runs what it gave back.
    ~NzbHistoryWriter() override;

    // Copies nzbPath into the history folder under the title; the file
    // must stay until done has run.
    void save(const QString& folder, const QString& nzbPath, const QString& title, const Done& done);
    void rename(const QString& folder, const QString& oldTitle, const QString& newTitle);
    // Runs then after every job asked for so far has ended.
    void afterQueued(const std::function<void()>& then);
    // Removes a file intake is done with, after the jobs asked for so far
    // (a copy may still read it); a link is left alone.
    void removeFile(const QString& path);

    // Waits for every job asked for so far and runs what they gave back:
    // for tests and the end of the program only.
    void finish();

private:
    void enqueue(std::function<std::function<void()>()> job);
    void run();
    void deliver();

    std::mutex lock;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::function<std::function<void()>()>> jobs;
    std::deque<std::function<void()>> results;
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};
