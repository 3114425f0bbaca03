/*
 * Escapes the body of a tray message and passes it to the installed handler, else to the tray
 * icon. The title goes out unescaped. With neither handler nor icon, show does nothing.
 */
#include "uicommon/TrayMessage.h"

namespace {
TrayMessage::Handler& handler()
{
    static TrayMessage::Handler instance;
    return instance;
}
}  // namespace

void TrayMessage::setHandler(Handler newHandler)
{
    handler() = std::move(newHandler);
}

QString TrayMessage::plainBody(const QString& text)
{
    QString body;
    body.reserve(text.size());
    // One pass over the input, so the ampersand of an inserted entity is not escaped again: "a<b"
    // becomes "a&lt;b".
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            body += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            body += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            body += QLatin1String("&gt;");
        else
            body += c;
    }
    return body;
}

void TrayMessage::show(QSystemTrayIcon* icon, const QString& title, const QString& text,
                       QSystemTrayIcon::MessageIcon kind, int milliseconds)
{
    const QString body = plainBody(text);
    if (handler()) {
        handler()(title, body, kind, milliseconds);
        return;
    }
    if (icon)
        icon->showMessage(title, body, kind, milliseconds);
}
