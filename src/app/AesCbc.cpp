/*
 * Encryption and decryption share one routine that differs only in the key setup and the CBC call.
 * It builds a fresh context for each call, so no chaining state carries over to the next.
 */
#include "app/AesCbc.h"

#include <cstring>

#include "platform/Aes.h"

namespace {

bool run(bool decrypt, const QByteArray& key, const QByteArray& iv, const char* src, int len, char* dest)
{
    // Wrong sizes fail before dest is touched; len is not checked here.
    if (key.size() != 32 || iv.size() != 16)
        return false;
    Aes aes;
    aes_ctx ctx;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    auto* out = reinterpret_cast<unsigned char*>(dest);
    // Each step returns 0 on success, and the chain stops at the first that does not.
    const bool ok =
            (decrypt ? aes.aes_init_dec(&ctx, 256, k) : aes.aes_init_enc(&ctx, 256, k)) == 0 &&
            aes.aes_init_iv(&ctx, reinterpret_cast<const unsigned char*>(iv.constData())) == 0 &&
            (decrypt ? aes.aes_dec_cbc(out, in, len, &ctx) : aes.aes_enc_cbc(out, in, len, &ctx)) == 0;
    std::memset(static_cast<void*>(&ctx), 0, sizeof ctx);
    return ok;
}

}  // namespace

namespace AesCbc {

bool encrypt(const QByteArray& key, const QByteArray& iv, const char* src, int len, char* dest)
{
    return run(false, key, iv, src, len, dest);
}

bool decrypt(const QByteArray& key, const QByteArray& iv, const char* src, int len, char* dest)
{
    return run(true, key, iv, src, len, dest);
}

void wipe(QByteArray& bytes)
{
    // data() detaches a shared array first, so only this copy is zeroed.
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
}

}  // namespace AesCbc
