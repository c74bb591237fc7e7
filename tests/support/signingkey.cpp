/*
 * Wraps an OpenSSL Ed25519 key that is generated on construction and freed on destruction. If
 * generation fails the key stays null, and publicKey() and sign() then return empty arrays.
 */
#include "signingkey.h"

#include <openssl/evp.h>

SigningKey::SigningKey()
{
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context && EVP_PKEY_keygen_init(context) == 1)
        EVP_PKEY_keygen(context, &m_key);
    // Freeing a null context is allowed, so the failed path needs no branch.
    EVP_PKEY_CTX_free(context);
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(m_key);
}

QByteArray SigningKey::publicKey() const
{
    QByteArray key(32, Qt::Uninitialized);
    size_t size = size_t(key.size());
    if (!m_key
        || EVP_PKEY_get_raw_public_key(m_key, reinterpret_cast<unsigned char *>(key.data()), &size)
            != 1)
        return {};
    key.truncate(qsizetype(size));
    return key;
}

QByteArray SigningKey::sign(const QByteArray &data) const
{
    QByteArray signature(64, Qt::Uninitialized);
    size_t size = size_t(signature.size());
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing: the digest argument must be null and the data must be signed
    // in a single call.
    const bool ok = m_key && context
        && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key) == 1
        && EVP_DigestSign(context,
               reinterpret_cast<unsigned char *>(signature.data()),
               &size,
               reinterpret_cast<const unsigned char *>(data.constData()),
               size_t(data.size()))
            == 1;
    EVP_MD_CTX_free(context);
    if (!ok)
        return {};
    signature.truncate(qsizetype(size));
    return signature;
}
