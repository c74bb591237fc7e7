/*
 * Runs the openssl command line tool to create a private key and a matching certificate as two PEM
 * files. The path functions decide the file names for writer and callers alike, so both agree on
 * where the files are.
 */
#include "selfsignedcert.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

namespace SelfSignedCert {

QString keyPath(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("key.pem"));
}

QString certPath(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("cert.pem"));
}

bool write(const QString &dir, Key key)
{
    QStringList args { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey") };
    if (key == Key::Ec)
        args << QStringLiteral("ec") << QStringLiteral("-pkeyopt")
             << QStringLiteral("ec_paramgen_curve:prime256v1");
    else
        args << QStringLiteral("rsa:2048");
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase. The address is also
    // given as subjectAltName because TLS clients match an IP address against that field.
    args << QStringLiteral("-nodes") << QStringLiteral("-days") << QStringLiteral("2")
         << QStringLiteral("-subj") << QStringLiteral("/CN=127.0.0.1") << QStringLiteral("-addext")
         << QStringLiteral("subjectAltName=IP:127.0.0.1") << QStringLiteral("-keyout")
         << keyPath(dir) << QStringLiteral("-out") << certPath(dir);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), args);
    // An RSA key takes a while under a sanitizer.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        qWarning("SelfSignedCert: openssl failed: %s %s",
            qPrintable(openssl.errorString()),
            openssl.readAll().constData());
        return false;
    }
    return true;
}

}
