#pragma once

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslError>
#include <QString>

#include <functional>

class QAuthenticator;
class QNetworkReply;
class QUrl;

// The program's HTTP access: each web feature makes one. It applies the
// proxy settings, keeps a disk cache, asks the user for a site's login and
// answers the proxy's from the settings. Certificates are verified: an
// invalid one fails the request, and errorText says why.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // Asks for a site's login (the window layer installs the dialog); false
    // when the user cancels. introText is rich text, its addresses escaped.
    using AuthenticationPrompt =
            std::function<bool(QObject* parent, const QString& introText, QString* login, QString* password)>;
    // Tells the user something went wrong (a critical box in the window).
    using Notice = std::function<void(QObject* parent, const QString& title, const QString& text)>;
    // Shows a certificate that failed verification (details: plain text)
    // and asks whether to trust it for that host; true accepts it.
    using CertificatePrompt =
            std::function<bool(QObject* parent, const QString& host, const QString& details)>;

    explicit NetworkAccessManager(QObject* parent = nullptr);
    ~NetworkAccessManager() override;

    static void setAuthenticationPrompt(AuthenticationPrompt prompt);
    static void setNotice(Notice notice);
    // Forgets that a missing system proxy was reported in this run (tests).
    static void resetRunState();

    // Only a manager with a prompt (the browser's) lets the user accept a
    // certificate that failed verification: that one certificate, for that
    // one host, until the program ends. Every other error still fails.
    void setCertificatePrompt(CertificatePrompt prompt);
    // Forgets the accepted certificates (tests).
    static void forgetAcceptedCertificates();
    // The certificate's subject, issuer, validity and fingerprint with the
    // errors found, as the prompt shows them.
    static QString certificateDetails(const QString& host, const QList<QSslError>& errors);

    // A request with the program's bounds: a transfer time-out and at most
    // a few redirects, never from https down to http; never from the cache.
    static QNetworkRequest request(const QUrl& url, int timeoutMs = 60000);
    // Aborts the reply once more than maxBytes arrived (errorText then says so).
    static void capReply(QNetworkReply* reply, qint64 maxBytes);
    // The longest a whole page or NZB may take: the transfer time-out ends
    // only a silence, and a site sending a byte now and then would hold the
    // search for as long as it likes.
    static const int kReplyDeadlineMs = 300000;
    // Aborts the reply once it has run for deadlineMs (errorText then says so).
    static void limitTime(QNetworkReply* reply, int deadlineMs);
    // The bounds of requests made without request() (the browser's pages
    // and what they load): a transfer time-out when none was set, and a
    // size above which the reply is cut; capReply replaces the size bound.
    void setDefaultBounds(qint64 maxBytes, int timeoutMs);
    static const qint64 kDefaultMaxBytes = 64 * 1024 * 1024;
    static const int kDefaultTimeoutMs = 60000;

    // Empty when the reply succeeded; else "SSL error: ...", the cap or the
    // deadline it passed, or "Network reply error: %1" with the reply's
    // error code. received, when given, is the size of the body the caller
    // took from the reply: less than its Content-Length is a connection
    // closed mid-body.
    static QString errorText(QNetworkReply* reply, qint64 received = -1);
    // The reply error an HTTP status stands for; NoError below 400.
    static QNetworkReply::NetworkError errorForStatus(int status);

    // Addresses a site hands us (enclosures, links): resolved against base,
    // and only http or https; an invalid address otherwise.
    static QUrl siteUrl(const QUrl& base, const QString& address);

public slots:
    void loadSettings();

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

private slots:
    void authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    void proxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    bool acceptedByUser(QNetworkReply* reply, const QList<QSslError>& errors);

    CertificatePrompt certificatePrompt;
    qint64 defaultMaxBytes = kDefaultMaxBytes;
    int defaultTimeoutMs = kDefaultTimeoutMs;
};
