/*
 * Converts between combo box positions and stored values through small tables, and cleans or
 * formats text for the settings dialog. Each pair of functions shares one table, so a choice
 * survives being stored and shown again. Unknown input falls back to a fixed entry instead of
 * failing.
 */
#include "dialogs/ui/SettingsRules.h"

#include <QCoreApplication>

namespace {

// The position in each table is the combo box index, so a change of order here must be matched in
// the form, and a change of length in the bounds of 4 below.
const int kLogLevels[] = {6, 2, 3, 4};
const char* const kLanguages[] = {"fr", "en", "de", "es"};
const QNetworkProxy::ProxyType kProxyTypes[] = {QNetworkProxy::Socks5Proxy, QNetworkProxy::HttpProxy,
                                                QNetworkProxy::HttpCachingProxy,
                                                QNetworkProxy::FtpCachingProxy};

QString tr(const char* text)
{
    return QCoreApplication::translate("DialogSettings", text);
}

}  // namespace

int SettingsRules::logLevelForIndex(int index)
{
    return index >= 0 && index < 4 ? kLogLevels[index] : kLogLevels[0];
}

int SettingsRules::indexForLogLevel(int level)
{
    // Levels the combo box does not offer (TRACE, DEBUG, FATAL) show as off.
    for (int i = 1; i < 4; ++i)
        if (kLogLevels[i] == level)
            return i;
    return 0;
}

QString SettingsRules::languageForIndex(int index)
{
    return QLatin1String(index >= 0 && index < 4 ? kLanguages[index] : "en");
}

int SettingsRules::indexForLanguage(const QString& code)
{
    const QString lower = code.toLower();
    for (int i = 0; i < 4; ++i)
        if (lower == QLatin1String(kLanguages[i]))
            return i;
    // Index 1 is "en", the same fallback languageForIndex() uses.
    return 1;
}

QNetworkProxy::ProxyType SettingsRules::proxyTypeForIndex(int index)
{
    return index >= 0 && index < 4 ? kProxyTypes[index] : QNetworkProxy::Socks5Proxy;
}

int SettingsRules::indexForProxyType(int type)
{
    // Entry 0 needs no test, since it is also the result for types not in the table.
    for (int i = 1; i < 4; ++i)
        if (int(kProxyTypes[i]) == type)
            return i;
    return 0;
}

// Inner spaces go too: " a b; c; " becomes "ab;c". Only one semicolon is cut, so "a;;" keeps one.
QString SettingsRules::cleanRemovalPattern(const QString& text)
{
    QString cleaned = text.trimmed();
    cleaned.remove(QLatin1Char(' '));
    cleaned = cleaned.trimmed();
    if (cleaned.endsWith(QLatin1Char(';')))
        cleaned.chop(1);
    return cleaned;
}

// " x ;y;x" gives x, y. The comparison is case-sensitive, so "X" and "x" both stay.
QStringList SettingsRules::cleanRecipients(const QString& text, const QString& account)
{
    QStringList list;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // A part of spaces only would become a blank recipient.
        const QString address = part.trimmed();
        if (!address.isEmpty() && !list.contains(address))
            list.append(address);
    }
    if (list.isEmpty() && !account.isEmpty())
        list.append(account.trimmed());
    return list;
}

QString SettingsRules::recipientsText(const QStringList& recipients, const QString& account)
{
    if (recipients.isEmpty())
        return account;
    QString text;
    for (const QString& r : recipients)
        text += r + QLatin1Char(';');
    // Each entry added its own semicolon: "x;y;" loses the last one, and the list is never empty
    // here.
    text.chop(1);
    return text;
}

QString SettingsRules::proxyInformation(const QNetworkProxy& proxy)
{
    // The host name is the system's; it is escaped since the box shows rich text.
    QString info = QStringLiteral("<b>") + proxy.hostName().toHtmlEscaped() + tr("</b>, port:") +
                   QString::number(proxy.port()) + QStringLiteral("<br/>");
    const QNetworkProxy::Capabilities caps = proxy.capabilities();
    if (caps & QNetworkProxy::TunnelingCapability)
        info += tr("Tunneling Capability<br/>");
    if (caps & QNetworkProxy::ListeningCapability)
        info += tr("Listening Capability<br/>");
    if (caps & QNetworkProxy::UdpTunnelingCapability)
        info += tr("UDP Tunneling Capability<br/>");
    if (caps & QNetworkProxy::CachingCapability)
        info += tr("Caching Capability<br/>");
    if (caps & QNetworkProxy::HostNameLookupCapability)
        info += tr("Host Name Lookup Capability<br/>");
    return info;
}
