#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QStringList>

// How the settings dialog's choices map to stored values, and how it cleans
// the texts it stores. No widgets here, so the rules are tested on their own.
namespace SettingsRules {

// Log mode combo box: 0 off (level 6), 1 INFO (2), 2 WARN (3), 3 ERROR (4).
int logLevelForIndex(int index);
int indexForLogLevel(int level);

// Language combo box: 0 "fr", 1 "en", 2 "de", 3 "es"; anything else is English.
QString languageForIndex(int index);
int indexForLanguage(const QString& code);

// Proxy type combo box: 0 Socks 5, 1 Http, 2 Http Caching, 3 Ftp Caching.
QNetworkProxy::ProxyType proxyTypeForIndex(int index);
int indexForProxyType(int type);

// The removal patterns without spaces and without one final ";".
QString cleanRemovalPattern(const QString& text);

// Recipients from the ";"-separated text: each trimmed, once, in order of
// first appearance; the account when none is left and it is not empty.
QStringList cleanRecipients(const QString& text, const QString& account);
// The stored list as the field shows it; the account when the list is empty.
QString recipientsText(const QStringList& recipients, const QString& account);

// The rich text describing a found proxy: host, port and capabilities.
QString proxyInformation(const QNetworkProxy& proxy);

}  // namespace SettingsRules
