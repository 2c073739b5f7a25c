/*
 * Has openssl write a certificate and key, and loads the certificate from its file whenever it is
 * needed, so that file must outlive its use.
 */
#include "TestCertificate.h"

#include "ProgressWatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

TestCertificate TestCertificate::create(const QString& folder)
{
    TestCertificate made;
    const QString cert = QDir(folder).filePath("cert.pem");
    const QString key = QDir(folder).filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                              "-days", "2", "-subj", "/CN=localhost", "-addext",
                              "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    if (!ProgressWatch::waitForFinished(openssl, cert) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0 || !QFile::exists(cert))
        return made;
    made.certFile = cert;
    made.keyFile = key;
    return made;
}

QSslCertificate TestCertificate::certificate() const
{
    const auto certificates = QSslCertificate::fromPath(certFile, QSsl::Pem);
    // With nothing loaded this is a null certificate, which RawHttpClient takes as a request for
    // plain TCP.
    return certificates.value(0);
}

void TestCertificate::trustInThisProcess() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(certificate());
    // The configuration above is a copy, so it must be set back; existing sockets keep theirs.
    QSslConfiguration::setDefaultConfiguration(configuration);
}
