#include "search/MergedNzbFetch.h"

#include <QNetworkReply>

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchSite.h"

MergedNzbFetch::MergedNzbFetch(NetworkAccessManager* networkManager, QObject* parent)
    : QObject(parent), maxNzbBytes(SearchSite::kMaxNzbBytes), manager(networkManager)
{}

MergedNzbFetch::~MergedNzbFetch() = default;

void MergedNzbFetch::start(const QList<QUrl>& addresses, const QString& destinationFolder,
                           const QString& name, const QString& searchQuery)
{
    merged.reset();
    pending = addresses;
    folder = destinationFolder;
    fileName = name;
    query = searchQuery;
    if (pending.isEmpty()) {
        fail(tr("No selected result."));
        return;
    }
    requestNext();
}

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
    current = reply;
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
    const QString failure = NetworkAccessManager::errorText(reply);
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    data += reply->readAll();
    if (data.size() > maxNzbBytes) {
        fail(tr("Network reply error: the answer is larger than %1 bytes").arg(maxNzbBytes));
        return;
    }
    if (data.isEmpty()) {
        fail(tr("Request suceeded but no NZB returned"));
        return;
    }
    QString parseError;
    std::unique_ptr<NzbFiles> nzb(NzbParser::parse(data, parseError));
    data.clear();
    if (!nzb) {
        fail(tr("A problem occured while parsing the NZB"));
        return;
    }
    if (!merged) {
        merged = std::move(nzb);
    } else {
        for (NzbFile* file : nzb->getFiles())
            merged->addFileCopy(file);
    }
    if (!pending.isEmpty()) {
        requestNext();
        return;
    }
    QByteArray bytes;
    merged->writeNzb(bytes);
    merged.reset();
    // Written off the GUI thread; the end comes once the file is there.
    SearchSite::saveNzbAside(this, folder, fileName, query, bytes,
                             [this](bool saved, const QString& path, const QString& error) {
                                 if (!saved) {
                                     fail(error);
                                     return;
                                 }
                                 emit signalFinished(false, path, QString());
                             });
}
