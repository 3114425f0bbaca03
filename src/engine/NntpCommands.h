#pragma once

#include <QByteArray>
#include <QString>

// What a connection sends: the commands built from outside text, and the
// check that keeps that text from ending a command early. A CR, LF or NUL
// in an id, a group name or a login would let it inject commands of its own.
class NntpCommands
{
public:
    static bool hasLineBreakOrNul(const QString& text);
    // The id as sent in a BODY command; false when it cannot be sent. The
    // message id is trimmed in place.
    static bool requestId(QString& messageId, QByteArray* id, bool* isNumber);
    static QByteArray bodyCommand(const QByteArray& id, bool isNumber)
    {
        return isNumber ? QByteArray("BODY " + id + "\r\n") : QByteArray("BODY <" + id + ">\r\n");
    }
    // STAT for an article number or message id (trimmed in place); false
    // when it cannot be sent.
    static bool statCommand(QString& article, QByteArray* command);
    static QByteArray groupCommand(const QString& group) { return "GROUP " + group.toLatin1() + "\r\n"; }
    // False when the group name cannot be sent.
    static bool isGroupName(const QString& group);
};
