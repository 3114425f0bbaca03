/*
 * Masks the UTF-8 bytes with XOR and writes them as Base64; decode takes the steps in reverse. One
 * function masks and unmasks, since a second XOR restores the byte: "A" (0x41) becomes 0x1B,
 * stored as "Gw==".
 */
#include "servers/OldPasswordForm.h"

namespace {

const char kMask = 0x5A;

QByteArray masked(QByteArray bytes)
{
    for (char& c : bytes)
        c = char(c ^ kMask);
    return bytes;
}

}  // namespace

QByteArray OldPasswordForm::encode(const QString& clear)
{
    return masked(clear.toUtf8()).toBase64();
}

bool OldPasswordForm::decode(const QByteArray& stored, QString* clear)
{
    // Trimmed first, because this option rejects characters outside Base64; on failure clear stays
    // untouched.
    const QByteArray::FromBase64Result r =
            QByteArray::fromBase64Encoding(stored.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return false;
    *clear = QString::fromUtf8(masked(r.decoded));
    return true;
}
