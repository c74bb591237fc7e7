#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// Ed25519 detached signatures of the version manifest, checked against the public keys the
// launcher trusts. With no keys nothing is required and nothing is checked.
class ManifestSignature
{
public:
    // A signature file is 64 bytes or their base64 text; anything this big is not one.
    static constexpr qint64 MAX_SIZE = 4096;

    // The keys a manager trusts unless told otherwise: the ones the executable was built with.
    static QList<QByteArray> defaultKeys();
    static void setDefaultKeys(const QList<QByteArray> &keys);

    // Public keys as text, base64 or hex, separated by commas, semicolons or white space. A
    // key that does not read as 32 bytes is kept as it is, so it fails to verify rather than
    // quietly turning the check off.
    static QList<QByteArray> parseKeys(const QString &text);

    explicit ManifestSignature(const QList<QByteArray> &keys);

    // True when the keys ask for a signature at all.
    bool required() const { return !m_keys.isEmpty(); }
    // True when signature (raw 64 bytes or base64 text) is one of a trusted key over data;
    // never when libcrypto is missing.
    bool verifies(const QByteArray &data, const QByteArray &signature) const;

    // The signature's address: the manifest's path with ".sig" appended, query kept.
    static QUrl signatureUrl(const QUrl &manifestUrl);

private:
    QList<QByteArray> m_keys;
};
