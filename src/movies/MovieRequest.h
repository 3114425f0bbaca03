#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// The one request a movie client has on its way: a newer request drops the
// older one, and a finished reply is read with the checks every service
// shares (missing reply, size cap, network error).
class MovieRequest
{
    Q_DECLARE_TR_FUNCTIONS(MovieRequest)
public:
    // What a finished reply gave.
    struct Answer
    {
        // A later request replaced it: nothing is to be reported.
        bool stale = false;
        // There was a reply and its body was read.
        bool received = false;
        QByteArray body;
        // The reply's Content-Type header (it may name the character set).
        QByteArray contentType;
        // Where the answer came from, after any redirect: what the
        // addresses it gives are relative to.
        QUrl url;
        // Empty when the body may be parsed.
        QString error;
    };

    // The owner receives the replies' signals.
    explicit MovieRequest(QObject* owner) : owner(owner) {}

    // Sends the GET; done gets the finished reply, or nullptr at once when
    // no reply could be made.
    void send(QNetworkAccessManager* manager, const QUrl& url,
              const std::function<void(QNetworkReply*)>& done);
    // What to do with an answer read aside, in the owner's thread.
    using Delivery = std::function<void()>;
    // Reads a body, with the reply's Content-Type and address, on the
    // parsing thread.
    using Parse =
            std::function<Delivery(const QByteArray& body, const QByteArray& contentType, const QUrl& url)>;
    // Takes the reply that finished and reads it aside: failed gets an
    // answer that came with an error (at once); otherwise parse runs on the
    // parsing thread with the body, its Content-Type and address, and what it returns
    // runs in the owner's thread, unless a newer request was sent or dropped
    // meanwhile.
    void readAside(QNetworkReply* reply, const std::function<void(const Answer&)>& failed,
                   const Parse& parse);
    // Drops the request on its way, if any: it will not report.
    void cancel();
    // The same for the owner's destruction: the access object that owns
    // the reply is deleted next.
    void abandon();

private:
    // Takes the reply that finished; it is deleted later.
    Answer take(QNetworkReply* reply);

    QObject* owner;
    QPointer<QNetworkReply> pendingReply;
    // Changes with each request sent or dropped: an answer read aside is
    // reported only while this is what it was when its reply was taken.
    quint64 sent = 0;
};
