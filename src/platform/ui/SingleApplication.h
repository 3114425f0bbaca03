#pragma once

#include <QApplication>

class LocalPeer;

// The application object of a program that runs once per user: a later
// start finds the running one through isRunning() and hands it text with
// sendMessage(); the running one gets each text as messageReceived().
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv);
    ~SingleApplication() override;

    bool isRunning();
    // Waits at most timeout ms; true when the running instance took the text.
    bool sendMessage(const QString& message, int timeout = 5000);
    QString id() const;
    // For a start that ends without running: later starts no longer find it.
    void releaseInstance();

signals:
    void messageReceived(const QString& message);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    LocalPeer* peer;
};
