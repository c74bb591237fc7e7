#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Incremental SHA-256 over OpenSSL's EVP interface, which uses the CPU's SHA
// instructions and runs several times faster than QCryptographicHash. Without a usable
// libcrypto every digest comes out empty, which matches no expected one.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // 64 lowercase hexadecimal characters, or empty when libcrypto failed; the object is spent
    // afterwards.
    QString hexDigest();

    static QString hex(const QByteArray &data);
    // Digest of a file's whole content, read in blocks; empty when it can't be read or hashed.
    static QString fileHex(const QString &path);
    // The same, told the bytes read so far after each block; stops with an empty result
    // as soon as keepGoing returns false.
    static QString fileHex(const QString &path, const std::function<bool(qint64)> &keepGoing);
    // Digests from outside are compared without regard to letter case.
    static bool matches(const QString &a, const QString &b);

private:
    struct Context;
    std::unique_ptr<Context> m_ctx;
};
