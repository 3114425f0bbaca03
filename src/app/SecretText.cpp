/*
 * Turns a text into the marked Base64 form and back. encrypt pads the UTF-8 bytes and puts a
 * random IV ahead of the cipher text; decrypt splits the two, checks padding and UTF-8, and sets
 * value only when everything passes. Both refuse a key that is not 32 bytes long. An empty string
 * from encrypt means failure, as a success carries the mark.
 */
#include "app/SecretText.h"

#include <QRandomGenerator>
#include <QTextCodec>

#include "app/AesCbc.h"

namespace {

const char kAesMark[] = "gw-aes:";
const int kBlock = 16;

using AesCbc::wipe;

}  // namespace

const char SecretText::kKeyringMark[] = "gw-keyring:";

QString SecretText::encrypt(const QString& value, const QByteArray& key)
{
    if (key.size() != 32)
        return QString();
    QByteArray plain = value.toUtf8();
    // Padding is added even to full blocks: 5 bytes get 11 bytes of value 11, 16 bytes get 16 of
    // value 16. The last byte thus tells decrypt how much to chop.
    const int pad = kBlock - plain.size() % kBlock;
    plain.append(QByteArray(pad, char(pad)));
    QByteArray iv(kBlock, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(iv.data()), kBlock / 4);
    QByteArray cipher(plain.size(), '\0');
    const bool ok = AesCbc::encrypt(key, iv, plain.constData(), plain.size(), cipher.data());
    wipe(plain);
    if (!ok)
        return QString();
    return QLatin1String(kAesMark) + QString::fromLatin1(QByteArray(iv + cipher).toBase64());
}

bool SecretText::isEncryptedForm(const QString& text)
{
    return text.startsWith(QLatin1String(kAesMark));
}

bool SecretText::decrypt(const QString& text, const QByteArray& key, QString* value)
{
    if (!text.startsWith(QLatin1String(kAesMark)) || key.size() != 32)
        return false;
    // sizeof counts the terminating zero, so the minus one skips just the 7 characters of the
    // mark.
    const QByteArray data = QByteArray::fromBase64(text.mid(int(sizeof(kAesMark)) - 1).toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    // The least is the IV plus one padded block, which is what an empty text encrypts to.
    if (data.size() < 2 * kBlock || data.size() % kBlock != 0)
        return false;
    const QByteArray iv = data.left(kBlock);
    const QByteArray cipher = data.mid(kBlock);
    QByteArray plain(cipher.size(), '\0');
    const bool ok = AesCbc::decrypt(key, iv, cipher.constData(), cipher.size(), plain.data());
    if (!ok)
        return false;
    const int pad = static_cast<unsigned char>(plain.at(plain.size() - 1));
    bool padded = pad >= 1 && pad <= kBlock;
    for (int i = 0; padded && i < pad; ++i)
        padded = static_cast<unsigned char>(plain.at(plain.size() - 1 - i)) == pad;
    if (!padded) {
        wipe(plain);
        return false;
    }
    plain.chop(pad);
    QTextCodec::ConverterState state;
    const QString decoded =
            QTextCodec::codecForName("UTF-8")->toUnicode(plain.constData(), plain.size(), &state);
    wipe(plain);
    if (state.invalidChars > 0)
        return false;
    *value = decoded;
    return true;
}
