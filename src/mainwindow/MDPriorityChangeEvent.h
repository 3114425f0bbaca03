#pragma once

#include <QEvent>
#include <QThread>

// Asks the main window to apply a process priority; posted at start-up and
// by the priority menu, so the change happens once the event loop runs.
class MDPriorityChangeEvent : public QEvent
{
public:
    static const QEvent::Type EventType = QEvent::Type(1200);

    explicit MDPriorityChangeEvent(QThread::Priority priority) : QEvent(EventType), priority(priority) {}
    ~MDPriorityChangeEvent() override;

    QThread::Priority priority;
};
