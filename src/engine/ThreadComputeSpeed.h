#pragma once

#include <QThread>

class NntpConnection;
class QTimer;

// Makes one connection sample its download speed once a second, in a thread
// of its own so a busy transfer never delays the sample.
class ThreadComputeSpeed : public QThread
{
public:
    explicit ThreadComputeSpeed(QObject* parent = nullptr);
    ~ThreadComputeSpeed() override;

    NntpConnection* connection = nullptr;  // not owned; set before the start
    QTimer* timer = nullptr;

protected:
    void run() override;
};
