#pragma once

#include <cstdint>

// The context the AES calls share: the key schedule is OpenSSL's business,
// so the context only keeps what the calls are given until a cipher runs.
struct aes_ctx
{
    unsigned char key[32];
    unsigned char iv[16];
    int keyBits = 0;
    bool keySet = false;
    bool ivSet = false;
    bool decrypt = false;
};

// AES in CBC mode without padding over whole 16-byte blocks, on OpenSSL EVP.
// Every call returns 0 on success and -1 on failure (bad key length, missing
// key or vector, a length that is not a multiple of 16, a cipher error).
class Aes
{
public:
    Aes();
    ~Aes();

    int aes_init_enc(aes_ctx* ctx, int keyBits, const unsigned char* key);
    int aes_init_dec(aes_ctx* ctx, int keyBits, const unsigned char* key);
    int aes_init_iv(aes_ctx* ctx, const unsigned char* iv);
    // dest receives len bytes; src and dest may not overlap.
    int aes_enc_cbc(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx);
    int aes_dec_cbc(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx);

private:
    int initKey(aes_ctx* ctx, int keyBits, const unsigned char* key, bool decrypt);
    int run(unsigned char* dest, const unsigned char* src, int len, aes_ctx* ctx, bool decrypt);
};
