#pragma once

#include <QString>
#include <QStringList>

#include "platform/Power.h"

// Records every power request; each action answers as the test set it.
class FakePower : public Power
{
public:
    bool isAvailable() const override { return available; }
    bool powerOff(QString* errorText = nullptr) override
    {
        return act(QStringLiteral("powerOff"), errorText);
    }
    bool suspend(QString* errorText = nullptr) override { return act(QStringLiteral("suspend"), errorText); }
    bool hibernate(QString* errorText = nullptr) override
    {
        return act(QStringLiteral("hibernate"), errorText);
    }
    bool inhibitSleep(const QString& reason, QString* errorText = nullptr) override
    {
        calls << QStringLiteral("inhibitSleep");
        if (!inhibitSucceeds) {
            if (errorText)
                *errorText = failureText;
            return false;
        }
        if (!inhibited)
            ++inhibitorsTaken;
        inhibited = true;
        lastReason = reason;
        return true;
    }
    void releaseSleepInhibitor() override
    {
        calls << QStringLiteral("releaseSleepInhibitor");
        inhibited = false;
    }
    bool sleepInhibited() const override { return inhibited; }

    bool available = true;
    bool actionsSucceed = true;
    bool inhibitSucceeds = true;
    QString failureText = QStringLiteral("refused by the test");
    QStringList calls;
    QString lastReason;
    bool inhibited = false;
    int inhibitorsTaken = 0;

private:
    bool act(const QString& name, QString* errorText)
    {
        calls << name;
        // As the real layer: a power action drops the keep-awake hold.
        inhibited = false;
        if (!actionsSucceed && errorText)
            *errorText = failureText;
        return actionsSucceed;
    }
};
