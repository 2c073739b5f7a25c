#pragma once

#include <QSslCertificate>
#include <QString>

// A self-signed certificate and its unencrypted RSA key for "localhost" and
// 127.0.0.1, made with the openssl program in a folder of the test's own.
struct TestCertificate
{
    QString certFile;
    QString keyFile;

    // Empty paths when openssl failed.
    static TestCertificate create(const QString& folder);

    bool isValid() const { return !certFile.isEmpty(); }
    QSslCertificate certificate() const;

    // Makes every TLS client of this process that uses the default
    // configuration trust the certificate, as a real server's would be
    // trusted through the system's authorities. Nothing else is relaxed.
    void trustInThisProcess() const;
};
