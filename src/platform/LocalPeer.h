#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The channel between the running instance and later starts of the program.
// The first peer of a name holds a lock file for its lifetime and listens on
// a local socket that only its user can reach; later peers see the lock and
// send their messages there. A message is a 4-byte big-endian length and
// that many bytes of UTF-8; the receiver answers "ack". Anything else is
// dropped without a signal.
class LocalPeer : public QObject
{
    Q_OBJECT
public:
    explicit LocalPeer(const QString& serverPath, QObject* parent = nullptr);
    ~LocalPeer() override;

    // True when another process owns the name. The first call decides, and
    // when no other process owns it this peer starts listening.
    bool isClient();
    bool sendMessage(const QString& message, int timeout);
    // Gives the name up: no longer listens nor holds the lock, so a later
    // start takes the name itself instead of handing its command line to a
    // process that will not act on it.
    void release();

    QString serverPath() const { return m_serverPath; }
    // Empty while listening (or not yet asked); the reason otherwise.
    QString listenError() const { return m_listenError; }

    // Name private to the user and the program file: the user id and a digest
    // of the program's canonical path, under XDG_RUNTIME_DIR when it is set.
    static QString defaultServerPath(const QString& programPath);
    // A folder that exists, is no link, belongs to this user and lets
    // nobody else in.
    static bool isPrivateFolder(const QString& path);
    // Makes the folder (mode 0700) or closes our own existing one; false
    // when it is someone else's, a link or not a folder.
    static bool makePrivateFolder(const QString& path);

    static const int maxMessageBytes = 256 * 1024;
    static const int receiveTimeoutMs = 5000;

signals:
    // A message that comes while nothing is connected here is kept and
    // emitted once something connects.
    void messageReceived(const QString& message);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private slots:
    void receiveConnection();

private:
    struct Pending;
    void readPending(QLocalSocket* socket);
    void dropSocket(QLocalSocket* socket);
    bool decide();

    QString m_serverPath;
    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    int m_state = 0;  // 0 undecided, 1 listening or failed to, 2 client
    QString m_listenError;
    QHash<QLocalSocket*, QByteArray> m_buffers;
    QStringList m_unheard;
    void deliverUnheard();
};
