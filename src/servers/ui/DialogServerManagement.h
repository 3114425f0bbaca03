#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class NntpServer;
class ServerColor;
struct ServerEdit;
#include "servers/ThreadTestConnection.h"
class Ui_DialogServerManagement;

// One NNTP server entry, new (add mode) or stored (modify mode, filled by
// the setters before exec()). The dialog never writes the stored list: on
// Accepted the caller reads getServer() and the two counter flags, or lets
// applyTo() copy them into the stored server.
class DialogServerManagement : public QDialog
{
    Q_OBJECT

public:
    explicit DialogServerManagement(QWidget* parent = nullptr);
    ~DialogServerManagement() override;

    // Modify mode: setSsl first (it rewrites the port), setLogin last and
    // only when both login and password are stored.
    void setSsl(bool ssl);
    void setServerAddress(const QString& address);
    void setPort(quint32 port);
    void setNickname(const QString& nickname);
    void setNbConnections(quint32 n);
    void setCounter(quint64 bytes, const QDateTime& since);
    void setColor(const QColor& color);
    void setColor(const ServerColor& color);
    void setServerType(bool secondary);
    void setLogin(const QString& login, const QString& password);
    // The SHA-256 of the certificate the user trusts for this server.
    void setPinnedCertificate(const QByteArray& sha256);
    // Modify mode from a stored server: the setters above in their order.
    void fillFrom(const NntpServer& stored);

    // Valid after exec() returned Accepted; a child of the dialog.
    NntpServer* getServer() const { return builtServer; }
    bool isCounterEdited() const { return counterEdited; }
    bool isCounterReset() const { return counterReset; }

    // What was accepted: the built server and the two counter flags. False
    // when no server was built.
    bool takeEdit(ServerEdit* edit) const;
    // The modify path's copy into the stored server (ServerEdit::applyTo).
    void applyTo(NntpServer* stored) const;

    // "1.5 MiB" for a count of KiB.
    static QString formatSize(double kib);
    // "AB:CD:..." for a digest.
    static QString fingerprintText(const QByteArray& digest);

    // How long an interrupt waits for the stopped test to end (tests).
    void setStopWaitMs(int ms) { stopWaitMs = ms; }
    ThreadTestConnection* currentTestThread() const { return testThread; }

    Ui_DialogServerManagement* ui;

public slots:
    void lineEditPortFinished();
    void lineEditServerNameFinished();
    void slotDialogOk();
    void slotAuthenticationCheckChanged(int state);
    void slotSslCheckChanged(int state);
    void slotTestConnection();
    void slotInterruptTestConnection();
    void slotEndTestConnection(bool ok, QString error);
    void slotEditCounter();
    void slotResetCounter();
    void slotChooseColor();
    void slotServerTypeChanged(int index);
    void slotUntrustedCertificate(QByteArray der);
    void slotForgetCertificate();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildServer();
    bool checkFields();
    bool refuse(const QString& text, QWidget* field);
    void detachTestThread();
    void setIdle();
    void showPinnedCertificate();

    NntpServer* builtServer = nullptr;
    QPointer<ThreadTestConnection> testThread;
    QList<QPointer<ThreadTestConnection>> startedThreads;
    bool counterReset = false;
    bool counterEdited = false;
    bool editMode = false;
    QString initialNickname;
    QColor color = Qt::black;
    quint64 counter = 0;
    QByteArray pinnedCertificate;
    QByteArray untrustedCertificate;  // DER, from the running test
    int stopWaitMs = 3000;
};
