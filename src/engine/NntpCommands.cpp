/*
 * Refuses outside text that would break a command line, and reduces ids to the bare form the
 * commands are built from.
 */
#include "engine/NntpCommands.h"

bool NntpCommands::hasLineBreakOrNul(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    return false;
}

bool NntpCommands::requestId(QString& messageId, QByteArray* id, bool* isNumber)
{
    messageId = messageId.trimmed();
    QString text = messageId;
    if (text.size() >= 2 && text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>')))
        text = text.mid(1, text.size() - 2).trimmed();
    // Checked after trimming: a line break at either end is dropped, one inside refuses the id,
    // and id and isNumber are then left untouched.
    if (text.isEmpty() || hasLineBreakOrNul(text))
        return false;
    text.toLongLong(isNumber, 10);
    *id = text.toLatin1();
    return true;
}

bool NntpCommands::statCommand(QString& article, QByteArray* command)
{
    article = article.trimmed();
    if (article.isEmpty() || hasLineBreakOrNul(article))
        return false;
    bool isNumber = false;
    // Tested with the brackets still on: 123 is an article number, <123> a message id.
    article.toLongLong(&isNumber, 10);
    QString id = article;
    if (!isNumber && id.size() >= 2 && id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    *command = isNumber ? QByteArray("STAT " + id.toLatin1() + "\r\n")
                        : QByteArray("STAT <" + id.toLatin1() + ">\r\n");
    return true;
}

bool NntpCommands::isGroupName(const QString& group)
{
    // The line break check takes the untrimmed name because groupCommand sends it untrimmed.
    return !group.trimmed().isEmpty() && !hasLineBreakOrNul(group);
}
