/*
 * Logs a connection in by trying the AUTHINFO forms in turn, each judged by the three-digit code
 * its reply starts with. Every command passes through one helper that writes it and reads one
 * line, so a form is sent only after the one before it was answered. A step without a reply ends
 * the login, while a refusal of PASS that is not final leads on to the next form.
 */
#include "engine/NntpLogin.h"

#include "engine/NntpLineReader.h"
#include "engine/NntpReplies.h"
#include "engine/NntpWire.h"

namespace {

struct Exchange
{
    NntpWire* wire;
    QTcpSocket* socket;
    int timeoutMs;
    const std::atomic<bool>& stop;

    // Sends the command and reads its reply line; false when nothing at all came.
    bool ask(const QByteArray& command, QByteArray& reply) const
    {
        // A null wire counts as a failed write, and both reach the user as a missing answer.
        if (!(wire && wire->write(command, timeoutMs, stop)))
            return false;
        NntpLineReader::readLine(wire, socket, timeoutMs, stop, reply);
        return !reply.isEmpty();
    }
};

// Latin-1 while every letter fits, as logins have always gone out, so a
// password stored that way still matches; UTF-8, as AUTHINFO asks, for one
// with letters beyond it, which would otherwise become "?".
QByteArray wireText(const QString& text)
{
    for (const QChar c : text) {
        // One such letter switches the whole text: "é" (U+00E9) alone goes out as one byte, but
        // beside "Ł" (U+0141) it takes two.
        if (c.unicode() > 0xFF)
            return text.toUtf8();
    }
    return text.toLatin1();
}

}  // namespace

bool NntpLogin::logIn(NntpWire* wire, QTcpSocket* socket, int timeoutMs, const std::atomic<bool>& stop,
                      const QString& login, const QString& password, QString* error)
{
    const Exchange exchange{wire, socket, timeoutMs, stop};
    const auto failed = [error](const QString& text) {
        *error = text;
        return false;
    };
    QByteArray reply;
    if (!exchange.ask("AUTHINFO USER " + wireText(login) + "\r\n", reply))
        return failed(tr("Error: No answer from server while sending AUTHINFO USER command"));
    QString code = NntpReplies::code(reply);
    // Accepted on the name alone: the password is not sent.
    if (code == QLatin1String("281"))
        return true;
    if (code != QLatin1String("381")) {
        if (reply.isEmpty())
            return failed(tr("Error: No answer from server while sending AUTHINFO USER command"));
        return failed(
                tr("Error: the server refused AUTHINFO USER: %1").arg(NntpReplies::text(reply).trimmed()));
    }

    if (!exchange.ask("AUTHINFO PASS " + wireText(password) + "\r\n", reply))
        return failed(tr("Error: No answer from server while sending AUTHINFO PASS command"));
    code = NntpReplies::code(reply);
    // These three codes end the login here; another refusal, such as 500, goes on to the older
    // forms unless the password is empty.
    if (code == QLatin1String("481"))
        return failed(tr("Error: Authentication failed/rejected (481)"));
    if (code == QLatin1String("482"))
        return failed(tr("Error: Authentication failed - commands issued out of sequence (482)"));
    if (code == QLatin1String("502"))
        return failed(tr("Error: Command unavailable (502)"));
    if (password.isEmpty())
        return failed(tr("Error: Authentication failed (Password is empty)"));
    if (code == QLatin1String("281"))
        return true;

    if (!exchange.ask("AUTHINFO GENERIC " + wireText(login) + ' ' + wireText(password) + "\r\n", reply))
        return failed(tr("Error: No answer from server while sending AUTHINFO GENERIC command"));
    if (NntpReplies::code(reply) == QLatin1String("281"))
        return true;

    // SIMPLE takes two exchanges, the bare command and then the login and password on a line of
    // their own, and its success code is 250, not 281.
    if (!exchange.ask("AUTHINFO SIMPLE\r\n", reply))
        return failed(tr("Error: No answer from server while sending AUTHINFO SIMPLE command"));
    if (!exchange.ask(wireText(login) + ' ' + wireText(password) + "\r\n", reply))
        return failed(tr("Error: No answer from server while sending AUTHINFO SIMPLE command"));
    if (NntpReplies::code(reply) == QLatin1String("250"))
        return true;
    return failed(tr("Error: Authentication failed on server"));
}
