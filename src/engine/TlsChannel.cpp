#include "engine/TlsChannel.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QSslConfiguration>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>

namespace {

// Records every verification error of a handshake on its channel and lets
// the handshake go on, so that the whole verdict (and the certificate a pin
// may accept) is known afterwards; nothing is sent before it is judged.
int s_channelIndex = -1;

struct VerifyLog
{
    QList<int> codes;
    QList<QByteArray> certificates;  // DER of the certificate each error is about
    QByteArray sessionKey;           // the server's name and port; empty: keep no session
    bool verified = false;           // the handshake's certificate passed every check
};

// Sessions kept for resumption, one per server name and port: the latest
// wins. Only sessions of handshakes whose certificate passed every check go
// in, so a resumed connection is one that would have passed them again.
QMutex s_sessionMutex;
QHash<QByteArray, SSL_SESSION*> s_sessions;

void dropSessionsLocked()
{
    for (SSL_SESSION* kept : qAsConst(s_sessions))
        SSL_SESSION_free(kept);
    s_sessions.clear();
}

// A session (TLS 1.3: a ticket, after the handshake) arrived for a channel.
int newSession(SSL* ssl, SSL_SESSION* session)
{
    auto* log = static_cast<VerifyLog*>(SSL_get_ex_data(ssl, s_channelIndex));
    if (!log || !log->verified || log->sessionKey.isEmpty() || !SSL_SESSION_is_resumable(session))
        return 0;
    QMutexLocker lock(&s_sessionMutex);
    SSL_SESSION*& slot = s_sessions[log->sessionKey];
    if (slot)
        SSL_SESSION_free(slot);
    slot = session;
    return 1;  // the reference is ours now
}

SSL_SESSION* keptSession(const QByteArray& key)
{
    QMutexLocker lock(&s_sessionMutex);
    SSL_SESSION* kept = s_sessions.value(key, nullptr);
    if (kept && !SSL_SESSION_is_resumable(kept))
        kept = nullptr;
    if (kept)
        SSL_SESSION_up_ref(kept);
    return kept;
}

int verifyCallback(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* log = ssl ? static_cast<VerifyLog*>(SSL_get_ex_data(ssl, s_channelIndex)) : nullptr;
    if (log) {
        const int code = X509_STORE_CTX_get_error(store);
        if (!log->codes.contains(code)) {
            QByteArray der;
            if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
                const int n = i2d_X509(cert, nullptr);
                if (n > 0) {
                    der.resize(n);
                    auto* p = reinterpret_cast<unsigned char*>(der.data());
                    i2d_X509(cert, &p);
                }
            }
            log->codes.append(code);
            log->certificates.append(der);
        }
    }
    return 1;
}

// The one context of the process, rebuilt only when the trusted CA
// certificates of Qt's default configuration change.
QMutex s_contextMutex;
SSL_CTX* s_context = nullptr;
QList<QSslCertificate> s_contextCas;

SSL_CTX* sharedContext(QString* error)
{
    const QList<QSslCertificate> cas = QSslConfiguration::defaultConfiguration().caCertificates();
    QMutexLocker lock(&s_contextMutex);
    if (s_context && cas == s_contextCas) {
        SSL_CTX_up_ref(s_context);
        return s_context;
    }
    if (s_channelIndex < 0)
        s_channelIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || s_channelIndex < 0) {
        SSL_CTX_free(ctx);
        *error = QStringLiteral("TLS is not available");
        return nullptr;
    }
    SSL_CTX_set_default_verify_paths(ctx);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    for (const QSslCertificate& ca : cas) {
        const QByteArray der = ca.toDer();
        const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
        if (X509* x = d2i_X509(nullptr, &p, der.size())) {
            X509_STORE_add_cert(store, x);  // a duplicate of the system store is harmless
            X509_free(x);
        }
    }
    ERR_clear_error();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verifyCallback);
    // Buffers go back while a connection has nothing to read; records are
    // read ahead in bigger blocks, fewer system calls per article.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
    // Sessions are kept by newSession, not by the context's own cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, newSession);
    if (s_context) {
        SSL_CTX_free(s_context);
        // Sessions verified against the old CA store must not skip the new one.
        QMutexLocker sessions(&s_sessionMutex);
        dropSessionsLocked();
    }
    s_context = ctx;
    s_contextCas = cas;
    SSL_CTX_up_ref(ctx);
    return ctx;
}

QString openSslError(const char* fallback)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return QString::fromLatin1(fallback);
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QString::fromLatin1(fallback) + QStringLiteral(": ") + QString::fromLatin1(text);
}

}  // namespace

TlsChannel::TlsChannel() = default;

TlsChannel::~TlsChannel()
{
    if (m_ssl) {
        delete static_cast<VerifyLog*>(SSL_get_ex_data(m_ssl, s_channelIndex));
        SSL_free(m_ssl);
    }
}

bool TlsChannel::start(int fd, const QString& host, QString* error, int port)
{
    ERR_clear_error();
    SSL_CTX* ctx = sharedContext(error);
    if (!ctx)
        return false;
    m_ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the channel holds its own reference
    if (!m_ssl) {
        *error = openSslError("TLS is not available");
        return false;
    }
    auto* log = new VerifyLog;
    SSL_set_ex_data(m_ssl, s_channelIndex, log);
    m_fd = fd;
    SSL_set_fd(m_ssl, fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const QHostAddress address(host);
    bool named = false;
    if (!address.isNull()) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, address.toString().toLatin1().constData()) == 1;
    } else {
        const QByteArray ace = QUrl::toAce(host);
        named = !ace.isEmpty() && SSL_set1_host(m_ssl, ace.constData()) == 1;
        if (named)
            SSL_set_tlsext_host_name(m_ssl, ace.constData());
    }
    if (!named) {
        *error = QSslError(QSslError::HostNameMismatch).errorString();
        return false;
    }
    log->sessionKey = host.toLower().toUtf8() + ':' + QByteArray::number(port);
    if (SSL_SESSION* kept = keptSession(log->sessionKey)) {
        SSL_set_session(m_ssl, kept);
        SSL_SESSION_free(kept);
    }
    SSL_set_connect_state(m_ssl);
    return true;
}

TlsChannel::Step TlsChannel::handshake(QString* error)
{
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl);
    if (r == 1) {
        m_errors.clear();
        auto* log = static_cast<VerifyLog*>(SSL_get_ex_data(m_ssl, s_channelIndex));
        for (int i = 0; log && i < log->codes.size(); ++i)
            m_errors.append(QSslError(fromX509Error(log->codes.at(i)),
                                      QSslCertificate(log->certificates.at(i), QSsl::Der)));
        // A server that sent no certificate at all never passes.
        X509* peer = SSL_get1_peer_certificate(m_ssl);
        if (!peer)
            m_errors.append(QSslError(QSslError::NoPeerCertificate));
        X509_free(peer);
        // A resumed session brings the verdict of the handshake it was
        // kept from: only clean ones are kept, and OpenSSL's own result
        // must still say so.
        if (SSL_session_reused(m_ssl) && SSL_get_verify_result(m_ssl) != X509_V_OK)
            m_errors.append(QSslError(fromX509Error(int(SSL_get_verify_result(m_ssl)))));
        if (log && m_errors.isEmpty()) {
            log->verified = true;
            // Before TLS 1.3 the session is there with the handshake; a
            // ticket that comes later arrives through newSession.
            if (SSL_SESSION* session = SSL_get1_session(m_ssl))
                if (!newSession(m_ssl, session))
                    SSL_SESSION_free(session);
        }
        return Done;
    }
    switch (SSL_get_error(m_ssl, r)) {
    case SSL_ERROR_WANT_READ:
        return WantRead;
    case SSL_ERROR_WANT_WRITE:
        return WantWrite;
    case SSL_ERROR_ZERO_RETURN:
    case SSL_ERROR_SYSCALL:
        if (!ERR_peek_error()) {
            *error = QStringLiteral("The TLS handshake failed: the remote host closed the connection");
            return Failed;
        }
        Q_FALLTHROUGH();
    default:
        *error = openSslError("The TLS handshake failed");
        return Failed;
    }
}

bool TlsChannel::isResumed() const
{
    return m_ssl && SSL_session_reused(m_ssl);
}

void TlsChannel::clearSessions()
{
    QMutexLocker lock(&s_sessionMutex);
    dropSessionsLocked();
}

int TlsChannel::keptSessions()
{
    QMutexLocker lock(&s_sessionMutex);
    return s_sessions.size();
}

QSslCertificate TlsChannel::peerCertificate() const
{
    if (!m_ssl)
        return QSslCertificate();
    X509* peer = SSL_get1_peer_certificate(m_ssl);
    if (!peer)
        return QSslCertificate();
    QByteArray der(i2d_X509(peer, nullptr), Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(peer, &p);
    X509_free(peer);
    return QSslCertificate(der, QSsl::Der);
}

qint64 TlsChannel::read(char* dst, qint64 max)
{
    if (max <= 0)
        return 0;
    ERR_clear_error();
    const int r = SSL_read(m_ssl, dst, int(qMin<qint64>(max, INT_MAX)));
    if (r > 0)
        return r;
    switch (SSL_get_error(m_ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return 0;
    default:
        ERR_clear_error();
        return -1;
    }
}

bool TlsChannel::hasPending() const
{
    return m_ssl && SSL_pending(m_ssl) > 0;
}

qint64 TlsChannel::write(const char* data, qint64 size, bool* wantRead)
{
    *wantRead = false;
    if (size <= 0)
        return 0;
    ERR_clear_error();
    const int r = SSL_write(m_ssl, data, int(qMin<qint64>(size, INT_MAX)));
    if (r > 0)
        return r;
    switch (SSL_get_error(m_ssl, r)) {
    case SSL_ERROR_WANT_READ:
        *wantRead = true;
        return 0;
    case SSL_ERROR_WANT_WRITE:
        return 0;
    default:
        ERR_clear_error();
        return -1;
    }
}

QSslError::SslError TlsChannel::fromX509Error(int code)
{
    switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return QSslError::UnableToGetIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        return QSslError::UnableToDecryptCertificateSignature;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return QSslError::UnableToDecodeIssuerPublicKey;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return QSslError::CertificateSignatureFailed;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QSslError::CertificateNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QSslError::CertificateExpired;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        return QSslError::InvalidNotBeforeField;
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return QSslError::InvalidNotAfterField;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QSslError::SelfSignedCertificate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QSslError::SelfSignedCertificateInChain;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return QSslError::UnableToGetLocalIssuerCertificate;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QSslError::UnableToVerifyFirstCertificate;
    case X509_V_ERR_CERT_REVOKED:
        return QSslError::CertificateRevoked;
    case X509_V_ERR_INVALID_CA:
        return QSslError::InvalidCaCertificate;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        return QSslError::PathLengthExceeded;
    case X509_V_ERR_INVALID_PURPOSE:
        return QSslError::InvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return QSslError::CertificateUntrusted;
    case X509_V_ERR_CERT_REJECTED:
        return QSslError::CertificateRejected;
    case X509_V_ERR_SUBJECT_ISSUER_MISMATCH:
        return QSslError::SubjectIssuerMismatch;
    case X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH:
        return QSslError::AuthorityIssuerSerialNumberMismatch;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QSslError::HostNameMismatch;
    default:
        return QSslError::UnspecifiedError;
    }
}
