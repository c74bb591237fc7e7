/*
 * Computes SHA-256 digests of memory, streams and files through the function table from LibCrypto.
 * A null md in the context is the single mark of failure: addData then does nothing and hexDigest
 * returns an empty string, so callers check only the final result.
 */
#include "base/crypto/sha256.h"

#include "base/crypto/libcrypto.h"

#include <QFile>

struct Sha256::Context
{
    const LibCrypto *crypto = nullptr;
    // Null when libcrypto is missing or the digest could not start: the digest is then empty.
    EVP_MD_CTX *md = nullptr;
};

Sha256::Sha256()
    : m_ctx(std::make_unique<Context>())
{
    m_ctx->crypto = LibCrypto::get();
    if (!m_ctx->crypto)
        return;
    m_ctx->md = m_ctx->crypto->mdCtxNew();
    if (m_ctx->md && m_ctx->crypto->digestInit(m_ctx->md, m_ctx->crypto->sha256(), nullptr) != 1) {
        m_ctx->crypto->mdCtxFree(m_ctx->md);
        m_ctx->md = nullptr;
    }
}

Sha256::~Sha256()
{
    if (m_ctx->md)
        m_ctx->crypto->mdCtxFree(m_ctx->md);
}

void Sha256::addData(const char *data, qint64 length)
{
    // A negative length would turn into a huge size_t in the call below.
    if (!m_ctx->md || length <= 0)
        return;
    // A digest that missed a piece must not come out as if it were whole.
    if (m_ctx->crypto->digestUpdate(m_ctx->md, data, static_cast<size_t>(length)) != 1) {
        m_ctx->crypto->mdCtxFree(m_ctx->md);
        m_ctx->md = nullptr;
    }
}

QString Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the OpenSSL context's use, so neither addData nor a second hexDigest may
    // follow.
    if (!m_ctx->md || m_ctx->crypto->digestFinal(m_ctx->md, digest, &length) != 1)
        return {};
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

QString Sha256::fileHex(const QString &path, const std::function<bool(qint64)> &keepGoing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    Sha256 hash;
    // Without a digest to feed, reading the file would be wasted.
    if (!hash.m_ctx->md)
        return {};
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // A read error gives no digest rather than one of the part read so far. An empty file ends
        // the loop at once and yields the digest of no input, without a call to keepGoing.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(block.constData(), n);
        done += n;
        // Also asked after the last block, so a refusal there still discards the digest.
        if (!keepGoing(done))
            return {};
    }
    return hash.hexDigest();
}

bool Sha256::matches(const QString &a, const QString &b)
{
    // An empty digest means hashing failed, so two empty strings must not count as a match.
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}
