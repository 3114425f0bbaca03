#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP server on 127.0.0.1 in the test's own thread (the test's waits
// run its event loop). Each path gets a canned answer; other paths get 404.
// Paths are matched with their query, then without it.
// close() stops listening and drops every open connection; listen() again on
// the same port brings it back.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        enum Mode {
            Answer,   // status line, headers, body, then close
            Close,    // close the connection without a byte
            Stall,    // headers and the first stallAfter bytes of the body, then nothing
            Endless,  // headers, then body bytes without end until the client goes
            Trickle,  // headers, then one byte every trickleMs (the body's, then blanks) until the client goes
        };
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Mode mode = Answer;
        bool contentLength = true;  // false: the body ends when the connection closes
        int stallAfter = 0;
        int delayMs = 0;  // the answer starts this long after the request
        int trickleMs = 200;
        // "user:password": without these Basic credentials the answer is a
        // 401 asking for them.
        QByteArray basicAuth;
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    // With a certificate and key (PEM files) the server speaks TLS.
    void setTls(const QString& certFile, const QString& keyFile);
    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return m_port; }
    QByteArray baseUrl() const;  // "http://127.0.0.1:<port>"

    void setResponse(const QByteArray& path, const Response& response);
    static Response answer(int status, const QByteArray& body);

    // Request paths in arrival order.
    QList<QByteArray> requests() const { return m_requests; }
    int requestCount(const QByteArray& path) const { return m_requests.count(path); }
    // The bodies and methods of those requests, in the same order.
    QList<QByteArray> bodies() const { return m_bodies; }
    QList<QByteArray> methods() const { return m_methods; }
    // Bytes of endless bodies written so far.
    qint64 endlessBytes() const { return m_endlessBytes; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response, const QByteArray& method);

    QTcpServer* m_server = nullptr;
    QString m_certFile;
    QString m_keyFile;
    quint16 m_port = 0;
    QHash<QByteArray, Response> m_responses;
    QList<QByteArray> m_requests;
    QList<QByteArray> m_bodies;
    QList<QByteArray> m_methods;
    qint64 m_endlessBytes = 0;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

Q_DECLARE_METATYPE(FakeHttpServer::Response)
