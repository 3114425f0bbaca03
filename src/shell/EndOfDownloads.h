#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>

#include "platform/Power.h"

// The two marks of an NZB of the download list that decide whether the
// downloads are over.
struct NzbMarks
{
    bool deleted = false;
    bool cleaned = false;
};

// What the end-of-downloads action asks of the window.
class EndOfDownloadsHost
{
public:
    virtual ~EndOfDownloadsHost() = default;
    // The marks of every NZB the download manager still returns, in order.
    virtual QVector<NzbMarks> nzbMarks() = 0;
    virtual void stopShutdownTimer() = 0;
    // Sets closeRequestedBySchedule: no question, no hiding to the tray.
    virtual void setCloseRequestedBySchedule() = 0;
    virtual void closeWindow() = 0;
    // The close path's stop-and-save steps (engine stopped, queue records,
    // byte histories, window state, configuration). True when all of it was
    // written.
    virtual bool saveEverything() = 0;
    // A critical box titled "Gravelwick+" with one OK button.
    virtual void showCritical(const QString& text) = 0;
    // A notification mail is still on its way (each ends within its own
    // time bounds).
    virtual bool mailsSending() { return false; }
};

// The end-of-downloads tick: once every NZB is downloaded, post-processed
// and cleaned (or, for the timed choice, once its moment has passed) the
// chosen action is taken, once.
class EndOfDownloads
{
public:
    using Clock = std::function<QDateTime()>;

    // The "Type" setting of the shutdown section.
    enum Type { Nothing = 0, CloseProgram = 1, PowerOff = 2, StandBy = 3, Hibernate = 4, PowerOffAt = 5 };

    EndOfDownloads(EndOfDownloadsHost& host, Power& power, Clock clock = Clock());

    // Driven every second while an action is chosen. True when the action
    // was taken (the timer is then stopped).
    bool tick(int type, const QDateTime& at);

    // At least one NZB is listed and every listed one is cleaned.
    static bool downloadsFinished(const QVector<NzbMarks>& marks);
    // At least one listed NZB is not cleaned yet.
    static bool downloadsBusy(const QVector<NzbMarks>& marks);

    // Whole seconds since 1970 as the stored moment is compared; an invalid
    // moment is the largest value, so it never comes. Not cut to 32 bits:
    // a moment past 2106 would wrap into the past and power off at once.
    static qint64 epochSeconds(const QDateTime& moment);

private:
    void powerOff();
    void suspendOrHibernate(bool hibernate);

    EndOfDownloadsHost& host;
    Power& power;
    Clock clock;
};
