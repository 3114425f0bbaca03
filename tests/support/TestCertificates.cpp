/*
 * Makes a throwaway CA and three server certificates with the openssl command line tool, then lets
 * the process trust that CA. One server certificate is good, one is signed by the CA for another
 * host name, and one carries the right names but is self-signed, so a TLS client can be shown each
 * kind of refusal separately. generate() has to succeed before trustCa(), which loads the CA file
 * it wrote.
 */
#include "TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

// Runs one openssl command in dir and waits for it, up to 10 s for the start and 60 s for the end.
// On failure error gets the subcommand (the first argument) and whatever the tool printed.
bool runOpenssl(const QStringList& args, const QString& dir, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    // openssl reports its errors on stderr; merged, they reach the readAll() below.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                         .arg(args.value(0), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

}  // namespace

// The path members are filled in before anything is written, so after a false return they may name
// files that do not exist; errorText then tells which step failed.
bool TestCertificates::generate(const QString& dir)
{
    const QDir d(dir);
    caCertFile = d.filePath(QStringLiteral("ca.pem"));
    const QString caKey = d.filePath(QStringLiteral("ca.key"));
    serverCertFile = d.filePath(QStringLiteral("server.pem"));
    serverKeyFile = d.filePath(QStringLiteral("server.key"));
    untrustedCertFile = d.filePath(QStringLiteral("untrusted.pem"));
    untrustedKeyFile = d.filePath(QStringLiteral("untrusted.key"));
    otherNameCertFile = d.filePath(QStringLiteral("othername.pem"));
    otherNameKeyFile = d.filePath(QStringLiteral("othername.key"));
    const QString otherCsr = d.filePath(QStringLiteral("othername.csr"));
    const QString otherExt = d.filePath(QStringLiteral("othername.ext"));
    const QString csr = d.filePath(QStringLiteral("server.csr"));
    const QString ext = d.filePath(QStringLiteral("server.ext"));

    // Signing a request with x509 -req takes the extensions from this file, not from the request,
    // so the host names must stand here.
    QFile extFile(ext);
    if (!extFile.open(QIODevice::WriteOnly) ||
        extFile.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                      "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n") < 0) {
        errorText = QStringLiteral("cannot write ") + ext;
        return false;
    }
    // Closing flushes the buffered text to disk before openssl reads it.
    extFile.close();
    QFile otherExtFile(otherExt);
    if (!otherExtFile.open(QIODevice::WriteOnly) ||
        otherExtFile.write("subjectAltName=DNS:news.other.invalid\nbasicConstraints=CA:FALSE\n"
                           "extendedKeyUsage=serverAuth\n") < 0) {
        errorText = QStringLiteral("cannot write ") + otherExt;
        return false;
    }
    otherExtFile.close();

    // Shared by the four req commands, each of which makes a new key; elliptic curve keys are
    // quick to generate.
    const QStringList ecParams{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1")};
    // The order matters: the CA comes first because both x509 steps sign with its key, and each
    // request precedes its signing. The && chain stops at the first failure, so errorText keeps
    // that one's message.
    return runOpenssl(QStringList{"req", "-x509", "-nodes", "-days", "3650", "-subj",
                                  "/CN=Gravelwick Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                  "-addext", "keyUsage=critical,keyCertSign,cRLSign", "-keyout", caKey,
                                  "-out", caCertFile} +
                              ecParams,
                      dir, &errorText) &&
           runOpenssl(QStringList{"req", "-nodes", "-subj", "/CN=localhost", "-keyout", serverKeyFile, "-out",
                                  csr} +
                              ecParams,
                      dir, &errorText) &&
           runOpenssl({"x509", "-req", "-in", csr, "-CA", caCertFile, "-CAkey", caKey, "-CAcreateserial",
                       "-days", "3650", "-extfile", ext, "-out", serverCertFile},
                      dir, &errorText) &&
           runOpenssl(QStringList{"req", "-nodes", "-subj", "/CN=news.other.invalid", "-keyout",
                                  otherNameKeyFile, "-out", otherCsr} +
                              ecParams,
                      dir, &errorText) &&
           runOpenssl({"x509", "-req", "-in", otherCsr, "-CA", caCertFile, "-CAkey", caKey, "-CAcreateserial",
                       "-days", "3650", "-extfile", otherExt, "-out", otherNameCertFile},
                      dir, &errorText) &&
           runOpenssl(QStringList{"req", "-x509", "-nodes", "-days", "3650", "-subj", "/CN=localhost",
                                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                                  untrustedKeyFile, "-out", untrustedCertFile} +
                              ecParams,
                      dir, &errorText);
}

bool TestCertificates::trustCa() const
{
    return trustCaFile(caCertFile);
}

bool TestCertificates::trustCaFile(const QString& path)
{
    // A missing file or one without a PEM certificate gives an empty list, and the default
    // configuration stays as it was.
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(path, QSsl::Pem);
    if (ca.isEmpty())
        return false;
    // The change is process-wide and adds to the CAs already there. Sockets pick up the default
    // when they are created, so call this before making them.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(ca);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}
