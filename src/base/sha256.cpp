/*
 * Computes SHA-256 through OpenSSL's EVP interface, in pieces or over a whole file, and returns
 * lowercase hex. The static helpers run on a hash object of their own.
 */
#include "base/sha256.h"

#include <QFile>

#include <openssl/evp.h>

struct Sha256::Context
{
    EVP_MD_CTX *md = nullptr;
};

Sha256::Sha256()
    : m_ctx(std::make_unique<Context>())
{
    m_ctx->md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(m_ctx->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_ctx->md);
}

void Sha256::addData(const char *data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx->md, data, static_cast<size_t>(length));
}

// Finalising ends the context, so this is called once, after the last addData().
QString Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx->md, digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

QString Sha256::hex(const QByteArray &data)
{
    Sha256 hash;
    hash.addData(data);
    return hash.hexDigest();
}

QString Sha256::fileHex(const QString &path)
{
    return fileHex(path, [](qint64) {
        return true;
    });
}

// Reads at most 1 MiB at a time and passes keepGoing the running total: 1048576, then 1572864 for
// a 1.5 MiB file. A failed open or read, or a false from keepGoing, returns an empty string.
QString Sha256::fileHex(const QString &path, const std::function<bool(qint64)> &keepGoing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(block.constData(), n);
        done += n;
        if (!keepGoing(done))
            return {};
    }
    return hash.hexDigest();
}

// An empty a never matches, even an empty b, so a failed fileHex() passed as a is a mismatch.
bool Sha256::matches(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}
