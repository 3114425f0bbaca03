#pragma once

#include <QString>

// Certificates made at test time with the openssl program: a test CA, a
// server certificate for localhost / 127.0.0.1 signed by it, one signed by
// it for another name, and a self-signed certificate that nobody trusts.
class TestCertificates
{
public:
    // Writes the files into dir; false (with errorText) when openssl fails.
    bool generate(const QString& dir);

    QString caCertFile;
    QString serverCertFile;
    QString serverKeyFile;
    QString untrustedCertFile;
    QString untrustedKeyFile;
    // Signed by the test CA, but for another host name.
    QString otherNameCertFile;
    QString otherNameKeyFile;
    QString errorText;

    // Adds the test CA to the process's default TLS configuration, so
    // every socket made afterwards trusts it (the system store is kept).
    bool trustCa() const;

    // The same for the CA certificates in a PEM file; false when it holds none.
    static bool trustCaFile(const QString& path);
};
