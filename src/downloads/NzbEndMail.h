#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The e-mail sent when an NZB has ended: who it goes to, from whom, and
// what it says. The NZB's title comes from outside (a file name, a post's
// subject), so it never reaches the header unfiltered nor the HTML body
// unescaped.
struct NzbEndMail
{
    QString sender;
    QStringList recipients;
    QString subject;
    QString body;

    // "<address>" for each configured recipient, trimmed; the account itself
    // when none is configured.
    static QStringList recipientsFor(const QStringList& configured, const QString& mailUser);
    // "Gravelwick+ : <title>", with CR, LF and other control characters of the
    // title turned into blanks.
    static QString subjectFor(const QString& title);
    // The HTML body; title and folder escaped.
    static QString bodyFor(const QString& title, const QString& folder, bool success);
    static NzbEndMail compose(const QString& title, const QString& folder, bool success,
                              const QStringList& configuredRecipients, const QString& mailUser);
};

// Sends one composed mail; false with the reason in *error when the server
// could not be reached. The window connects it to the SMTP client.
using NzbEndMailSender = std::function<bool(const NzbEndMail& mail, QString* error)>;
