#pragma once

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QThread>

class QTimer;
class ServersConfiguration;

// Adds the servers' new bytes to their counters and writes the histories
// of the servers that changed every 25 s. The object lives in the GUI
// thread, so both slots run there: a save only takes the figures, and the
// store's history writer writes and syncs them on its own thread. This
// thread only runs the timer, which sleeps while no server has new bytes.
class ThreadComputeServerNewBytes : public QThread
{
    Q_OBJECT

public:
    explicit ThreadComputeServerNewBytes(QObject* parent = nullptr);
    ~ThreadComputeServerNewBytes() override;

    // The store whose servers are counted; the configuration store's by default.
    void setServersConfiguration(ServersConfiguration* configuration) { servers = configuration; }
    void setSaveInterval(int ms) { saveIntervalMs = ms; }

    QList<quint32> getChangedServerIds();

public slots:
    void slotNewBytesDownloaded(QList<quint32> ids, QList<quint64> bytes);
    void slotSaveServersNewBytes();

signals:
    // GUI thread to this thread's timer: run it or let it sleep.
    void signalTimerWanted(bool run);

protected:
    void run() override;

private:
    ServersConfiguration* store() const;

    QTimer* timer = nullptr;
    QList<quint32> changedServerIds;
    QMutex mutex;
    QAtomicInt saving;
    ServersConfiguration* servers = nullptr;
    int saveIntervalMs = 25000;
    bool timerAsleep = false;  // GUI thread
};
