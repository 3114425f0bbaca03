#pragma once

#include <QString>

// The user's keyring (Secret Service or KWallet over D-Bus), for the
// passwords of the configuration file. Every call blocks for a bounded time.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // False when no keyring runs in this session.
    virtual bool isAvailable() = 0;
    // False when there is no such secret or the keyring failed.
    virtual bool readSecret(const QString& key, QString* value) = 0;
    virtual bool writeSecret(const QString& key, const QString& value) = 0;
    virtual bool deleteSecret(const QString& key) = 0;

    // The session's keyring; the object lives as long as the process.
    static SecretStore* system();
};
