/*
 * Sorts reply codes and words the error for a bad greeting, telling apart silence, a closed
 * connection, a coded reply and text that is not NNTP.
 */
#include "engine/NntpReplies.h"

#include <QStringList>

#include <cctype>

bool NntpReplies::isArticleReply(const QString& code)
{
    static const QStringList codes{QStringLiteral("220"), QStringLiteral("221"), QStringLiteral("222"),
                                   QStringLiteral("223"), QStringLiteral("412"), QStringLiteral("420"),
                                   QStringLiteral("423"), QStringLiteral("430")};
    return codes.contains(code);
}

QString NntpReplies::greetingError(const QByteArray& greeting, bool timedOut, int timeoutMs)
{
    if (greeting.isEmpty()) {
        // Rounded up: 1500 ms reads as 2 s, and 1 ms is not shown as 0.
        if (timedOut)
            return tr("Error: no greeting from the server within %1 s").arg((timeoutMs + 999) / 1000);
        return tr("Error: connection closed before the greeting");
    }
    // The cast keeps bytes above 0x7F from reaching isdigit as negative values, which it does not
    // allow.
    const bool coded = greeting.size() >= 3 && isdigit(uchar(greeting.at(0))) &&
                       isdigit(uchar(greeting.at(1))) && isdigit(uchar(greeting.at(2)));
    // A coded line cut off before its newline is shown as not NNTP instead.
    if (coded && greeting.endsWith('\n'))
        return tr("Error: %1").arg(text(greeting));
    // Not an NNTP reply: shown readable and short.
    QString shown;
    for (const char c : greeting.left(120)) {
        const uchar u = uchar(c);
        if (u == '\r' || u == '\n')
            continue;
        shown += (u < 0x20 || u >= 0x7f) ? QLatin1Char('?') : QLatin1Char(c);
    }
    return tr("Error: the server's greeting is not NNTP: \"%1\"").arg(shown);
}
