#pragma once

#include <QByteArray>
#include <QString>

// The previous version's stored form of a server password: the UTF-8 bytes,
// each one XORed with 0x5A, in base64. An obfuscation, not a cipher: it only
// kept passwords from being read at a glance.
namespace OldPasswordForm {

QByteArray encode(const QString& clear);

// False when the text is not base64 of such bytes.
bool decode(const QByteArray& stored, QString* clear);

}  // namespace OldPasswordForm
