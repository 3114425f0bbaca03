#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

// What a connection reads: reply lines as text, their codes, the end of a
// multi-line reply, and what the user reads when a server greets wrongly.
class NntpReplies
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    // Bytes become text as Latin-1, one character per byte, up to the first NUL.
    static QString text(const QByteArray& bytes)
    {
        return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
    }
    static QString code(const QByteArray& line) { return text(line.left(3)); }
    static bool isTerminator(const QByteArray& line) { return line == ".\r\n" || line == ".\n"; }
    // The replies an article request gets, never the probe.
    static bool isArticleReply(const QString& code);
    // What the user reads when a server does not greet as NNTP says: what
    // it said, or what happened instead (timedOut: nothing came within
    // timeoutMs).
    static QString greetingError(const QByteArray& greeting, bool timedOut, int timeoutMs);
};
