#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/NzbBuilder.h"

class NzbFiles;

// Reads and parses NZB files on a thread of its own, in the order asked, so
// a large NZB (tens of MB) never freezes the window; encodes the first queue
// record of one the same way. Each result is handed, in the order done, to
// the thread that made this object, from its event loop.
class NzbReadQueue : public QObject
{
    Q_OBJECT
public:
    // nzb is null when the file could not be read (error, and detail for a
    // malformed document); otherwise it is the receiver's, on its thread.
    using Done = std::function<void(NzbFiles* nzb, const QString& error, const QString& detail)>;

    explicit NzbReadQueue(QObject* parent = nullptr);
    // Reads not started are dropped, the one under way is finished and its
    // NZB deleted: the files stay where they are, nothing is handed back.
    ~NzbReadQueue() override;

    void read(const QString& path, const NzbBuilder::Settings& settings, const Done& done);
    // The queue record of nzb under id, with its digest, as the queue store
    // writes it, before the reads still waiting. Nothing else may touch nzb
    // until done has run; done is not run once this object is gone.
    void encode(const NzbFiles* nzb, int id, const std::function<void(const QByteArray& record)>& done);

private:
    struct Job
    {
        QString path;
        NzbBuilder::Settings settings;
        Done done;
        const NzbFiles* encoded = nullptr;  // set: a record to encode
        int id = 0;
        std::function<void(const QByteArray&)> encodedDone;
    };
    struct Result
    {
        NzbFiles* nzb = nullptr;
        QString error;
        QString detail;
        Done done;
        QByteArray record;
        std::function<void(const QByteArray&)> encodedDone;
    };

    void run();
    void deliver();

    std::mutex lock;
    std::condition_variable work;
    std::deque<Job> jobs;
    std::deque<Result> results;
    bool stopping = false;
    QThread* owner;
    std::thread thread;
};
