#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class NetworkAccessManager;
class NzbFiles;
class QNetworkReply;

// Fetches one NZB per address, strictly one after the other, reads each as
// bytes with the program's NZB reader and writes their files, in order, as
// one NZB. The first failure ends the chain; nothing is written then. The
// reading, merging and writing run on the sites' writer thread: a large NZB
// takes long to read, and the window never waits for it.
class MergedNzbFetch : public QObject
{
    Q_OBJECT
public:
    MergedNzbFetch(NetworkAccessManager* manager, QObject* parent);
    ~MergedNzbFetch() override;

    void start(const QList<QUrl>& addresses, const QString& folder, const QString& fileName,
               const QString& query);
    // Stops the chain: the reply under way is aborted and nothing more is
    // asked for. The fetch still answers: failed, or with the file that a
    // write already under way made.
    void cancel();
    qint64 maxNzbBytes;
    // The longest one NZB may take to arrive.
    int replyDeadlineMs;

signals:
    void signalFinished(bool error, QString path, QString errorMessage);

private:
    void requestNext();
    void replyFinished(QNetworkReply* reply);
    void fail(const QString& message);
    // Hands the merged NZB to the writer thread to be dropped there.
    void release();

    NetworkAccessManager* manager;
    QList<QUrl> pending;
    QString folder;
    QString fileName;
    QString query;
    QByteArray data;
    QPointer<QNetworkReply> current;
    bool cancelled = false;
    // The NZB merged so far: made, grown and dropped on the writer thread only.
    struct Merge
    {
        std::unique_ptr<NzbFiles> nzb;
    };
    std::shared_ptr<Merge> merge;
};
