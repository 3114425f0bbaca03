#pragma once

#include <QObject>

// One entry of the weekly schedule.
class SchedulingBlock : public QObject
{
    Q_OBJECT
public:
    enum Action { Pause = 1, Resume = 2, Exit = 3, SpeedLimit = 4 };
    static const int EveryDay = 7;

    explicit SchedulingBlock(QObject* parent = nullptr);

    int hour = 0;          // 0 to 23
    int minutes = 0;       // 0 to 59
    int day = EveryDay;    // 0 Monday .. 6 Sunday, 7 every day
    int action = Pause;    // see Action
    quint64 argument = 0;  // speed limit of SpeedLimit, 0 for none

    int minuteOfDay() const { return hour * 60 + minutes; }
};
