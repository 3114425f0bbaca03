#pragma once

#include <QElapsedTimer>
#include <QString>

#include <functional>

// The texts of a PAR2 repair as the par2 program prints them: lines told at
// once, the percentage of a phase at most once an interval.
class Par2ProgressThrottle
{
public:
    explicit Par2ProgressThrottle(const std::function<void(const QString&)>& out) : out(out) {}
    void say(const QString& text);
    void percent(const char* phase, double done);

private:
    const std::function<void(const QString&)>& out;
    QElapsedTimer clock;
    const char* lastPhase = nullptr;
};
