/*
 * Downloads a list of NZB addresses and merges them into one file, as a chain of callbacks.
 * start() queues the addresses and requestNext() takes one; replyFinished() checks the body and
 * hands it to a job that parses it into the shared Merge. The job's completion callback then asks
 * for the next address or reports the saved path. Failures go through fail(). The queue and the
 * buffer are touched outside the jobs only, which work on copies.
 */
#include "search/MergedNzbFetch.h"

#include <QNetworkReply>

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchSite.h"

MergedNzbFetch::MergedNzbFetch(NetworkAccessManager* networkManager, QObject* parent)
    : QObject(parent), maxNzbBytes(SearchSite::kMaxNzbBytes),
      replyDeadlineMs(NetworkAccessManager::kReplyDeadlineMs), manager(networkManager)
{}

MergedNzbFetch::~MergedNzbFetch()
{
    release();
}

// The move leaves merge null, so a second call finds nothing to hand over. The job holds its own
// reference and gets no context object, which lets the destructor use this too.
void MergedNzbFetch::release()
{
    // Dropped where it was made, after whatever still works on it.
    if (const std::shared_ptr<Merge> state = std::move(merge))
        SearchSite::writeAside(nullptr,
                               [state](QString*) {
                                   state->nzb.reset();
                                   return true;
                               },
                               {});
}

void MergedNzbFetch::start(const QList<QUrl>& addresses, const QString& destinationFolder,
                           const QString& name, const QString& searchQuery)
{
    // A restart gets a fresh Merge, so files of an earlier run cannot slip into this one; jobs of
    // that run still hold the old one.
    release();
    cancelled = false;
    merge = std::make_shared<Merge>();
    pending = addresses;
    folder = destinationFolder;
    fileName = name;
    query = searchQuery;
    // Here signalFinished is emitted before start() returns, so it has to be connected beforehand.
    if (pending.isEmpty()) {
        fail(tr("No selected result."));
        return;
    }
    requestNext();
}

void MergedNzbFetch::cancel()
{
    // abort() makes the reply emit finished, which leads through replyFinished() to fail(). With a
    // job running instead of a reply, the flag is read once that job is done.
    cancelled = true;
    if (current)
        current->abort();
}

// The queue must not be empty, since takeFirst() does not check it.
void MergedNzbFetch::requestNext()
{
    const QUrl url = pending.takeFirst();
    if (!url.isValid()) {
        fail(tr("Network reply error: %1").arg(int(QNetworkReply::ProtocolUnknownError)));
        return;
    }
    data.clear();
    data.reserve(8 * 1024 * 1024);
    QNetworkReply* reply = manager->get(NetworkAccessManager::request(url));
    reply->setReadBufferSize(0);
    NetworkAccessManager::capReply(reply, maxNzbBytes);
    NetworkAccessManager::limitTime(reply, replyDeadlineMs);
    current = reply;
    // Draining the reply at each step means errorText() sees only the unread rest as available
    // bytes, hence the size test on data in replyFinished().
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply] { data += reply->readAll(); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
}

void MergedNzbFetch::fail(const QString& message)
{
    pending.clear();
    data.clear();
    emit signalFinished(true, QString(), message);
}

void MergedNzbFetch::replyFinished(QNetworkReply* reply)
{
    current.clear();
    reply->disconnect(this);
    reply->deleteLater();
    // Asked twice: first for errors of the reply itself, then with the size of the whole body.
    // With a Content-Length of 1000 and 600 bytes in data, the second call gives an error.
    QString failure = NetworkAccessManager::errorText(reply);
    if (failure.isEmpty()) {
        data += reply->readAll();
        // Qt now and then finishes a reply cut short as if it were whole.
        failure = NetworkAccessManager::errorText(reply, data.size());
    }
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    if (data.size() > maxNzbBytes) {
        fail(tr("Network reply error: the answer is larger than %1 bytes").arg(maxNzbBytes));
        return;
    }
    if (data.isEmpty()) {
        fail(tr("Request suceeded but no NZB returned"));
        return;
    }
    // The job runs on another thread, so it gets copies instead of this object's members. bytes
    // shares its buffer with data until clear() lets go of it, so the body itself is not copied.
    const QByteArray bytes = data;
    data.clear();
    const bool last = pending.isEmpty();
    const std::shared_ptr<Merge> state = merge;
    const auto path = std::make_shared<QString>();
    const QString target = folder;
    const QString name = fileName;
    const QString words = query;
    // The next address is asked for once this NZB is read: the first that
    // is not an NZB ends the chain.
    SearchSite::writeAside(
            this,
            [state, bytes, last, path, target, name, words](QString* error) {
                QString parseError;
                std::unique_ptr<NzbFiles> nzb(NzbParser::parse(bytes, parseError));
                // A document without any file (a site's error page written
                // as XML) is no NZB of the hit: merged, it would add nothing
                // and the fetch would be told a success without that hit.
                if (!nzb || nzb->getNbFiles() == 0) {
                    state->nzb.reset();
                    *error = tr("A problem occured while parsing the NZB");
                    return false;
                }
                if (!state->nzb) {
                    state->nzb = std::move(nzb);
                } else {
                    // The parsed NZB ends with this job, so the merged one takes copies of its
                    // files.
                    for (NzbFile* file : nzb->getFiles())
                        state->nzb->addFileCopy(file);
                }
                if (!last)
                    return true;
                QByteArray merged;
                state->nzb->writeNzb(merged);
                state->nzb.reset();
                return SearchSite::saveNzb(target, name, words, merged, path.get(), error);
            },
            [this, last, path](bool ok, const QString& error) {
                if (!ok) {
                    fail(error);
                    return;
                }
                if (!last) {
                    // A cancel() during the job found no reply to abort and takes effect here,
                    // before another request goes out.
                    if (cancelled) {
                        fail(tr("Network reply error: %1").arg(int(QNetworkReply::OperationCanceledError)));
                        return;
                    }
                    requestNext();
                    return;
                }
                emit signalFinished(false, *path, QString());
            });
}
