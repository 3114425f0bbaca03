#include "app/SecretText.h"

#include <QRandomGenerator>
#include <QTextCodec>

#include <cstring>

#include "platform/Aes.h"

namespace {

const char kAesMark[] = "gw-aes:";
const int kBlock = 16;

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
}

}  // namespace

const char SecretText::kKeyringMark[] = "gw-keyring:";

QString SecretText::encrypt(const QString& value, const QByteArray& key)
{
    if (key.size() != 32)
        return QString();
    QByteArray plain = value.toUtf8();
    const int pad = kBlock - plain.size() % kBlock;
    plain.append(QByteArray(pad, char(pad)));
    QByteArray iv(kBlock, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(iv.data()), kBlock / 4);
    QByteArray cipher(plain.size(), '\0');
    Aes aes;
    aes_ctx ctx;
    const bool ok =
            aes.aes_init_enc(&ctx, 256, reinterpret_cast<const unsigned char*>(key.constData())) == 0 &&
            aes.aes_init_iv(&ctx, reinterpret_cast<const unsigned char*>(iv.constData())) == 0 &&
            aes.aes_enc_cbc(reinterpret_cast<unsigned char*>(cipher.data()),
                            reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                            &ctx) == 0;
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    wipe(plain);
    if (!ok)
        return QString();
    return QLatin1String(kAesMark) + QString::fromLatin1(QByteArray(iv + cipher).toBase64());
}

bool SecretText::decrypt(const QString& text, const QByteArray& key, QString* value)
{
    if (!text.startsWith(QLatin1String(kAesMark)) || key.size() != 32)
        return false;
    const QByteArray data = QByteArray::fromBase64(text.mid(int(sizeof(kAesMark)) - 1).toLatin1(),
                                                   QByteArray::AbortOnBase64DecodingErrors);
    if (data.size() < 2 * kBlock || data.size() % kBlock != 0)
        return false;
    const QByteArray iv = data.left(kBlock);
    const QByteArray cipher = data.mid(kBlock);
    QByteArray plain(cipher.size(), '\0');
    Aes aes;
    aes_ctx ctx;
    const bool ok =
            aes.aes_init_dec(&ctx, 256, reinterpret_cast<const unsigned char*>(key.constData())) == 0 &&
            aes.aes_init_iv(&ctx, reinterpret_cast<const unsigned char*>(iv.constData())) == 0 &&
            aes.aes_dec_cbc(reinterpret_cast<unsigned char*>(plain.data()),
                            reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size(),
                            &ctx) == 0;
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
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
