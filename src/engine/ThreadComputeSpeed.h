#pragma once

#include <QThread>

class NntpConnection;
class QTimer;

// Makes one connection sample its download speed once a second, in a thread
// of its own so a busy transfer never delays the sample. Once the speed shown
// is 0, which it stays without traffic, it sleeps until the connection counts
// bytes again, and then ages the older samples by the time it slept.
class ThreadComputeSpeed : public QThread
{
public:
    explicit ThreadComputeSpeed(QObject* parent = nullptr);
    ~ThreadComputeSpeed() override;

    NntpConnection* connection = nullptr;  // not owned; set before the start
    QTimer* timer = nullptr;
    int intervalMs = 1000;  // set before the start

protected:
    void run() override;
};
