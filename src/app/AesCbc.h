#pragma once

#include <QByteArray>

// AES-256-CBC without padding over whole 16-byte blocks, for the secrets in
// the configuration file and the server records: one call a cipher run,
// with the key schedule wiped afterwards.
namespace AesCbc {

// dest receives len bytes; key is 32 bytes, iv 16, len a multiple of 16.
bool encrypt(const QByteArray& key, const QByteArray& iv, const char* src, int len, char* dest);
bool decrypt(const QByteArray& key, const QByteArray& iv, const char* src, int len, char* dest);

// Overwrites bytes that held a secret before they are freed.
void wipe(QByteArray& bytes);

}  // namespace AesCbc
