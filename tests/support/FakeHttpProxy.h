#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>

class QThread;
class FakeHttpProxyWorker;

// An HTTP CONNECT proxy on 127.0.0.1 (free port), in its own thread. Every
// tunnel goes to 127.0.0.1 whatever host name was asked for (so clients can
// use a name that is never resolved), and, when credentials are set, it
// answers 407 until the request carries them (Basic).
class FakeHttpProxy : public QObject
{
    Q_OBJECT
public:
    explicit FakeHttpProxy(QObject* parent = nullptr);
    ~FakeHttpProxy() override;

    bool listen();
    quint16 port() const { return m_port; }
    void setCredentials(const QByteArray& user, const QByteArray& password);

    // "CONNECT host:port" lines that were tunnelled, and how many requests
    // were refused for want of credentials.
    QList<QByteArray> tunnels() const;
    int refusals() const;

private:
    friend class FakeHttpProxyWorker;
    mutable QMutex m_mutex;
    QByteArray m_expectedAuth;  // "Basic ..." or empty
    QList<QByteArray> m_tunnels;
    int m_refusals = 0;
    QThread* m_thread = nullptr;
    FakeHttpProxyWorker* m_worker = nullptr;
    quint16 m_port = 0;
};
