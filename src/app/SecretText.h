#pragma once

#include <QByteArray>
#include <QString>

// The form a password takes in the configuration file: "gw-keyring:" when
// the user's keyring holds it, else "gw-aes:" and Base64 of a random IV and
// the AES-256-CBC cipher text (padded UTF-8) under the record key setting.
namespace SecretText {

extern const char kKeyringMark[];

QString encrypt(const QString& value, const QByteArray& key);
// False when text is not in the encrypted form or does not decrypt.
bool decrypt(const QString& text, const QByteArray& key, QString* value);
// True when text has the encrypted form, whether or not it decrypts.
bool isEncryptedForm(const QString& text);

}  // namespace SecretText
