/*
 * Checks Ed25519 signatures against a list of public keys. parseKeys turns configured text into
 * raw keys, the default list is shared by the whole process, and each ManifestSignature works on
 * its own copy of the list it was given. verifies brings the signature to raw form and tries the
 * keys in turn through verifyOne.
 */
#include "base/crypto/manifestsignature.h"

#include "base/crypto/libcrypto.h"

#include <QRegularExpression>

#include <memory>

namespace {

constexpr int KEY_SIZE = 32;
constexpr int SIGNATURE_SIZE = 64;

QList<QByteArray> &defaults()
{
    static QList<QByteArray> keys;
    return keys;
}

// Malformed text gives an empty array, which the callers' size checks then reject.
QByteArray decodeBase64(const QByteArray &text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

bool verifyOne(const QByteArray &key, const QByteArray &data, const QByteArray &signature)
{
    const LibCrypto *crypto = LibCrypto::get();
    if (!crypto || key.size() != KEY_SIZE)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        crypto->pkeyNewRawPublicKey(EVP_PKEY_ED25519,
            nullptr,
            reinterpret_cast<const unsigned char *>(key.constData()),
            KEY_SIZE),
        crypto->pkeyFree);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        crypto->mdCtxNew(), crypto->mdCtxFree);
    // Ed25519 hashes internally: no digest is named, and the data goes in one piece.
    if (!context
        || crypto->digestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL may return a negative value on errors, which would count as
    // true in a plain test.
    return crypto->digestVerify(context.get(),
               reinterpret_cast<const unsigned char *>(signature.constData()),
               size_t(signature.size()),
               reinterpret_cast<const unsigned char *>(data.constData()),
               size_t(data.size()))
        == 1;
}

}

QList<QByteArray> ManifestSignature::defaultKeys()
{
    return defaults();
}

void ManifestSignature::setDefaultKeys(const QList<QByteArray> &keys)
{
    // Objects already built keep the keys they were constructed with.
    defaults() = keys;
}

QList<QByteArray> ManifestSignature::parseKeys(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    QList<QByteArray> keys;
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        const QByteArray latin = word.toLatin1();
        // Hex is tried first because 64 hex digits are also well-formed base64, which would decode
        // to 48 bytes instead of 32. A 32-byte key in base64 is 44 characters with its padding.
        QByteArray key =
            hex.match(word).hasMatch() ? QByteArray::fromHex(latin) : decodeBase64(latin);
        keys.append(key.size() == KEY_SIZE ? key : latin);
    }
    return keys;
}

ManifestSignature::ManifestSignature(const QList<QByteArray> &keys)
    : m_keys(keys)
{
}

bool ManifestSignature::verifies(const QByteArray &data, const QByteArray &signature) const
{
    if (signature.size() > MAX_SIZE)
        return false;
    // Raw bytes are recognised by size and must not be trimmed, since a signature may end in a
    // byte that equals white space. Base64 text for 64 bytes has 88 characters, so a file with a
    // trailing newline still reads correctly.
    const QByteArray raw =
        signature.size() == SIGNATURE_SIZE ? signature : decodeBase64(signature.trimmed());
    if (raw.size() != SIGNATURE_SIZE)
        return false;
    // One matching key is enough. With no keys the result is false, so required() has to be asked
    // first.
    for (const QByteArray &key : m_keys) {
        if (verifyOne(key, data, raw))
            return true;
    }
    return false;
}

QUrl ManifestSignature::signatureUrl(const QUrl &manifestUrl)
{
    QUrl url = manifestUrl;
    // The path is taken and set back in encoded form: "a%2Fb.json" becomes "a%2Fb.json.sig".
    // setPath's default mode would encode the percent sign again.
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral(".sig"), QUrl::TolerantMode);
    return url;
}
