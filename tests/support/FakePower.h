/*
 * Nothing reaches the machine: requests are logged in calls, and their outcome normally goes to
 * the done callback through later(), which runs it at once or queues it for answer(). Power
 * actions share act(), which gives up the sleep hold before answering. That hold moves from
 * pending to inhibited only when its own answer runs and succeeds.
 */
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Power.h"

// Records every power request; each action answers as the test set it, at
// once, or when the test calls answer() (as the system bus would, later).
class FakePower : public Power
{
public:
    bool isAvailable() const override { return available; }
    void powerOff(const Done& done) override { act(QStringLiteral("powerOff"), done); }
    void suspend(const Done& done) override { act(QStringLiteral("suspend"), done); }
    void hibernate(const Done& done) override { act(QStringLiteral("hibernate"), done); }
    void inhibitSleep(const QString& reason, const Done& done) override
    {
        calls << QStringLiteral("inhibitSleep");
        // A repeat request succeeds at once, even with deferAnswers set, and leaves lastReason and
        // inhibitorsTaken alone.
        if (inhibited || inhibitPending) {
            done(true, QString());
            return;
        }
        lastReason = reason;
        inhibitPending = true;
        // A release while this is pending raises releases, say from 0 to 1, so the late answer
        // reports failure and leaves a newer request's pending flag alone.
        const int generation = releases;
        later([this, generation, done]() {
            if (generation != releases) {
                done(false, QStringLiteral("let go"));
                return;
            }
            inhibitPending = false;
            if (!inhibitSucceeds) {
                done(false, failureText);
                return;
            }
            ++inhibitorsTaken;
            inhibited = true;
            done(true, QString());
        });
    }
    void releaseSleepInhibitor() override
    {
        calls << QStringLiteral("releaseSleepInhibitor");
        inhibited = false;
        if (inhibitPending) {
            inhibitPending = false;
            ++releases;
        }
    }
    bool sleepInhibited() const override { return inhibited; }
    bool sleepInhibitPending() const override { return inhibitPending; }

    // Runs the answers held back while deferAnswers is set.
    void answer()
    {
        // Emptied before running, so a callback that asks again is queued for the next answer().
        const QList<std::function<void()>> held = pending;
        pending.clear();
        for (const auto& run : held)
            run();
    }

    bool available = true;
    bool actionsSucceed = true;
    bool inhibitSucceeds = true;
    bool deferAnswers = false;
    QString failureText = QStringLiteral("refused by the test");
    QStringList calls;
    QString lastReason;
    bool inhibited = false;
    bool inhibitPending = false;
    int inhibitorsTaken = 0;

protected:
    void act(const QString& name, const Done& done)
    {
        calls << name;
        // As the real layer: a power action drops the keep-awake hold.
        releaseSleepInhibitor();
        // Drops the entry the release just logged, so calls shows only the action.
        calls.removeLast();
        // Fixed at request time, unlike inhibitSucceeds, which is read when the answer runs.
        const bool succeeds = actionsSucceed;
        const QString text = failureText;
        later([done, succeeds, text]() { done(succeeds, succeeds ? QString() : text); });
    }

private:
    void later(const std::function<void()>& run)
    {
        if (deferAnswers)
            pending << run;
        else
            run();
    }

    QList<std::function<void()>> pending;
    int releases = 0;
};
