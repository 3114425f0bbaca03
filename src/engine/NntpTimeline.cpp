/*
 * Supplies the shared clock for a connection's time stamps and turns the collected stamps into log
 * lines. Negative stamps mean a step was not reached and print as "-".
 */
#include "engine/NntpTimeline.h"

#include <QElapsedTimer>

namespace {

QString msText(double ms)
{
    return ms < 0 ? QStringLiteral("-") : QString::number(ms, 'f', 1);
}

}  // namespace

double NntpTimeline::now()
{
    // Started once, by the first call, so stamps count from then; 1,500,000 ns gives 1.5.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

qint64 NntpTimeline::greetingWaitMs() const
{
    // A greeting still at -1 is also below tcp, so this one test covers both missing stamps.
    if (tcp < 0 || greeting < tcp)
        return -1;
    // Truncated to whole ms: tcp 12.4 and greeting 80.9 give 68.
    return qint64(greeting - tcp);
}

QString NntpTimeline::upText(const QString& server) const
{
    return QStringLiteral("Connection to %1 up: started %2 ms, TCP %3, TLS %4%5, greeting %6, ready %7")
            .arg(server, msText(start), msText(tcp), msText(tls),
                 resumed ? QStringLiteral(" (resumed)") : QString(), msText(greeting), msText(ready));
}

QString NntpTimeline::endText(const QString& server, int depth) const
{
    // The first arg call fills %1 to %6; each later one fills the lowest marker left, so their
    // order must follow the numbers.
    return QStringLiteral("Connection to %1 ends at %2 ms: up %3, first request %4, first reply %5, "
                          "last reply %6, %7 replies, at most %8 in flight, depth now %9, "
                          "%10 ms waited for replies, %11 MB")
            .arg(server, msText(now()), msText(ready), msText(firstSent), msText(firstReply),
                 msText(lastReply))
            .arg(replies)
            .arg(deepest)
            .arg(depth)
            .arg(msText(waitedMs))
            .arg(double(bytes) / 1e6, 0, 'f', 1);
}
