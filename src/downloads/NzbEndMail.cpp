/*
 * Builds the mail for an ended NZB as plain data and sends nothing. compose() fills recipients,
 * subject and body from three independent helpers, and the title is filtered differently for each
 * place: blanks for control characters in the subject, HTML escapes in the body.
 */
#include "downloads/NzbEndMail.h"

#include <QCoreApplication>

QStringList NzbEndMail::recipientsFor(const QStringList& configured, const QString& mailUser)
{
    QStringList recipients;
    for (const QString& entry : configured)
        recipients << QLatin1Char('<') + entry.trimmed() + QLatin1Char('>');
    if (recipients.isEmpty())
        recipients << QLatin1Char('<') + mailUser + QLatin1Char('>');
    return recipients;
}

QString NzbEndMail::subjectFor(const QString& title)
{
    // A line break in the subject would start a header of the title's choosing.
    QString clean = title;
    for (QChar& c : clean) {
        // Other_Control covers CR, LF and tab, but the two Unicode separators have categories of
        // their own and are tested by name. Each character becomes one blank, so the title keeps
        // its length.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return QCoreApplication::translate("MainWindow", "Gravelwick+ : %1").arg(clean);
}

QString NzbEndMail::bodyFor(const QString& title, const QString& folder, bool success)
{
    const QString text =
            success ? QCoreApplication::translate(
                              "MainWindow",
                              "<html><header></header><body><H1>%1</H1><br/><font color=\"#00FF00\"><strong>"
                              "Successfully downloaded in %2</strong></font></body></html>")
                    : QCoreApplication::translate(
                              "MainWindow",
                              "<html><header></header><body><H1>%1</H1><br/><font color=\"#FF0000\"><strong>"
                              "Downloaded with error(s) in %2</strong></font></body></html>");
    // The two-argument arg() fills both places in one pass, so a title holding the text %2 stays
    // as it is and does not take in the folder.
    return text.arg(title.toHtmlEscaped(), folder.toHtmlEscaped());
}

NzbEndMail NzbEndMail::compose(const QString& title, const QString& folder, bool success,
                               const QStringList& configuredRecipients, const QString& mailUser)
{
    NzbEndMail mail;
    mail.sender = QLatin1Char('<') + mailUser + QLatin1Char('>');
    mail.recipients = recipientsFor(configuredRecipients, mailUser);
    mail.subject = subjectFor(title);
    mail.body = bodyFor(title, folder, success);
    return mail;
}
