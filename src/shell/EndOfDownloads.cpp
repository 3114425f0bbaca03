#include "shell/EndOfDownloads.h"

#include <QCoreApplication>

#include <limits>

#include "QsLog/QsLog.h"

EndOfDownloads::EndOfDownloads(EndOfDownloadsHost& host, Power& power, Clock clock)
    : host(host), power(power),
      clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{}

qint64 EndOfDownloads::epochSeconds(const QDateTime& moment)
{
    if (!moment.isValid())
        return std::numeric_limits<qint64>::max();
    return moment.toSecsSinceEpoch();
}

bool EndOfDownloads::downloadsFinished(const QVector<NzbMarks>& marks)
{
    bool any = false;
    for (const NzbMarks& m : marks) {
        if (m.deleted)
            continue;
        if (!m.cleaned)
            return false;
        any = true;
    }
    return any;
}

bool EndOfDownloads::downloadsBusy(const QVector<NzbMarks>& marks)
{
    for (const NzbMarks& m : marks)
        if (!m.deleted && !m.cleaned)
            return true;
    return false;
}

bool EndOfDownloads::tick(int type, const QDateTime& at)
{
    if (type == PowerOffAt) {
        // Not later than the moment: wait, whatever the downloads do.
        if (epochSeconds(clock()) <= epochSeconds(at))
            return false;
    } else if (!downloadsFinished(host.nzbMarks()) || host.mailsSending()) {
        // The mail telling of the last NZB would die with the program or
        // the session: it goes out first.
        return false;
    }

    host.stopShutdownTimer();
    host.setCloseRequestedBySchedule();
    switch (type) {
    case CloseProgram:
        host.closeWindow();
        break;
    case PowerOff:
    case PowerOffAt:
        powerOff();
        break;
    case StandBy:
        suspendOrHibernate(false);
        break;
    case Hibernate:
        suspendOrHibernate(true);
        break;
    default:
        break;
    }
    return true;
}

void EndOfDownloads::suspendOrHibernate(bool hibernate)
{
    // The answer comes later; the window is not held up meanwhile.
    EndOfDownloadsHost& window = host;
    const Power& system = power;
    const Power::Done done = [&window, &system, hibernate](bool ok, const QString& reason) {
        if (ok)
            return;
        QLOG_ERROR() << "End of downloads:" << (hibernate ? "hibernate" : "suspend") << "refused:" << reason;
        // Nothing on this system answers for power management: that is
        // said, not a call that failed.
        window.showCritical(
                system.isAvailable()
                        ? QCoreApplication::translate("MainWindow", "SetSuspendState call failed !")
                        : QCoreApplication::translate("MainWindow",
                                                      "Failed to find powrprof.dll in System32 folder."));
    };
    if (hibernate)
        power.hibernate(done);
    else
        power.suspend(done);
}

void EndOfDownloads::powerOff()
{
    // A power-off ends the session without the window's close: the queue
    // and everything else is written first, and without that nothing is
    // switched off.
    if (!host.saveEverything()) {
        QLOG_ERROR() << "End of downloads: saving failed, the computer is not shut down";
        host.showCritical(QCoreApplication::translate(
                "MainWindow", "Failed to save the download queue; the computer was not shut down."));
        return;
    }
    EndOfDownloadsHost& window = host;
    power.powerOff([&window](bool ok, const QString& reason) {
        if (ok)
            return;
        QLOG_ERROR() << "End of downloads: power-off refused:" << reason;
        window.showCritical(QCoreApplication::translate(
                "MainWindow", "Failed to adjust privileges in order to shutdown computer."));
        // The downloads are stopped and saved by now; the program has
        // nothing left to do, and the close skips question and tray.
        window.closeWindow();
    });
}
