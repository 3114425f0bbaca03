#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QTextCodec;

// How the movie clients, the movies tab and the picture wall reach the web:
// one place that makes their network access objects and sends their GETs,
// so the program's shared access object can take its place.
namespace MoviesNetwork {

// Replies above this size are cut off (a service's answer or a poster).
constexpr qint64 kMaxReplyBytes = 16 * 1024 * 1024;
// A reply that sends nothing for this long ends with a time-out.
constexpr int kTransferTimeoutMs = 30000;

// The longest a whole reply may take: the transfer time-out ends only a
// silence, and a service sending a byte now and then would otherwise hold
// the movies tab for as long as it likes.
constexpr int kReplyDeadlineMs = 120000;
// Tests shorten the deadline of the replies made after the call.
void setReplyDeadline(int ms);

// Every reply of the manager is capped at kMaxReplyBytes and ends after
// kTransferTimeoutMs without data or after the reply deadline, whoever asks
// (a web view's page too).
QNetworkAccessManager* createManager(QObject* parent);

// A GET with no extra headers; TLS is verified (the default), redirects
// never go from https to http, and the body is capped.
QNetworkReply* get(QNetworkAccessManager* manager, const QUrl& url, qint64 maxBytes = kMaxReplyBytes);

// True when the reply was cut off because its body passed the cap.
bool tooLarge(const QNetworkReply* reply);
// Why the certificate check refused the reply's peer; empty when it did not.
QString tlsErrorText(const QNetworkReply* reply);
// True when the reply was cut off at its deadline.
bool late(const QNetworkReply* reply);
// The deadline in force, in whole seconds (for the error texts).
int replyDeadlineSeconds();

// An absolute http or https address: the only kind a service may make us
// fetch or open. A text is read as sites write addresses, blanks and
// unencoded letters included.
bool isWebAddress(const QString& address);
bool isWebAddress(const QUrl& url);
// The web address a service's text names, read the same way; an empty URL
// when it names none.
QUrl webUrl(const QString& address);

// The address a service's text names, made absolute: a relative one
// ("/img/p.jpg") is resolved against base, the address of the answer it
// came in, when that gives an http or https address; any other text is
// kept as sent.
QString absoluteAddress(const QString& address, const QUrl& base);

// Query items in their order, every key and value percent-encoded as
// UTF-8 (a space is %20; "&", "=" and "+" are encoded too).
void setQueryItems(QUrl& url, const QList<QPair<QString, QString>>& items);

// The character set contentType (a Content-Type header) names, when Qt
// knows it; nullptr otherwise.
QTextCodec* namedCodec(const QByteArray& contentType);

// The body of a finished reply as text: up to its first NUL, UTF-8 unless
// contentType (the reply's Content-Type header) names another character set.
QString replyText(const QByteArray& body, const QByteArray& contentType = QByteArray());

}  // namespace MoviesNetwork
