#pragma once

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

// Every tray message passes through here. The desktop's notification
// service reads markup in a message's body, and bodies carry outside text
// (NZB titles, file names, server answers): the body goes out with its
// markup characters escaped, so it shows as the plain text it is. A test
// can take the messages instead of the tray icon.
class TrayMessage
{
public:
    using Handler = std::function<void(const QString& title, const QString& body,
                                       QSystemTrayIcon::MessageIcon icon, int milliseconds)>;

    static void setHandler(Handler handler);

    // Shows text on icon (or hands it to the test's handler) as plain text.
    static void show(QSystemTrayIcon* icon, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon kind, int milliseconds);

    // text with "&", "<" and ">" escaped, as the notification body markup
    // needs for plain text.
    static QString plainBody(const QString& text);

private:
    TrayMessage() = delete;
};
