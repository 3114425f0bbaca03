/*
 * Encrypts and decrypts whole blocks with AES in CBC mode through OpenSSL. A caller sets a key for
 * one direction and a vector, in either order, and then runs the matching call. The context only
 * stores these values: run() builds a fresh cipher from them each time and frees it before
 * returning.
 */
#include "platform/Aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

Aes::Aes() = default;
Aes::~Aes() = default;

int Aes::initKey(aes_ctx* ctx, int keyBits, const unsigned char* key, bool decrypt)
{
    if (!ctx || !key)
        return -1;
    if (keyBits != 128 && keyBits != 192 && keyBits != 256)
        return -1;
    // Cleared first, so that a 128-bit key, which fills 16 of the 32 bytes, leaves nothing of a
    // longer one behind it.
    std::memset(ctx->key, 0, sizeof ctx->key);
    std::memcpy(ctx->key, key, static_cast<size_t>(keyBits / 8));
    ctx->keyBits = keyBits;
    ctx->keySet = true;
    ctx->decrypt = decrypt;
    return 0;
}

int Aes::aes_init_enc(aes_ctx* ctx, int keyBits, const unsigned char* key)
{
    return initKey(ctx, keyBits, key, false);
}

int Aes::aes_init_dec(aes_ctx* ctx, int keyBits, const unsigned char* key)
{
    return initKey(ctx, keyBits, key, true);
}

int Aes::aes_init_iv(aes_ctx* ctx, const unsigned char* iv)
{
    if (!ctx || !iv)
        return -1;
    std::memcpy(ctx->iv, iv, sizeof ctx->iv);
    ctx->ivSet = true;
    return 0;
}

int Aes::aes_enc_cbc(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx)
{
    return run(dest, src, len, ctx, false);
}

int Aes::aes_dec_cbc(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx)
{
    return run(dest, src, len, ctx, true);
}

int Aes::run(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx, bool decrypt)
{
    // A context set up for encryption is refused for decryption and the other way round.
    if (!dest || !src || !ctx || !ctx->keySet || !ctx->ivSet || ctx->decrypt != decrypt)
        return -1;
    if (len < 0 || len % 16 != 0)
        return -1;
    if (len == 0)
        return 0;

    const EVP_CIPHER* cipher = nullptr;
    switch (ctx->keyBits) {
    case 128:
        cipher = EVP_aes_128_cbc();
        break;
    case 192:
        cipher = EVP_aes_192_cbc();
        break;
    case 256:
        cipher = EVP_aes_256_cbc();
        break;
    default:
        return -1;
    }

    EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
    if (!evp)
        return -1;
    // The stored vector is not advanced, so every call starts from it again: two calls of 16 bytes
    // do not chain like one of 32.
    int ok = EVP_CipherInit_ex(evp, cipher, nullptr, ctx->key, ctx->iv, decrypt ? 0 : 1);
    // With padding on, encrypting 32 bytes would write 48, more than dest has to hold.
    if (ok == 1)
        ok = EVP_CIPHER_CTX_set_padding(evp, 0);
    int outLen = 0;
    int finalLen = 0;
    if (ok == 1)
        ok = EVP_CipherUpdate(evp, dest, &outLen, src, len);
    if (ok == 1)
        ok = EVP_CipherFinal_ex(evp, dest + outLen, &finalLen);
    EVP_CIPHER_CTX_free(evp);
    // A failure may come after bytes were written, so dest must not be used when -1 is returned.
    if (ok != 1 || outLen + finalLen != len)
        return -1;
    return 0;
}
