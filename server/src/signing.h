#pragma once

#include <QByteArray>
#include <QString>

#include <sodium.h>

// The Ed25519 key the manifest is signed with. The key file holds the 32-byte seed in base64
// on one line and must be readable by its owner alone; the public key goes beside it in
// <file>.pub, in the form a launcher build takes it.
class ManifestSigner
{
public:
    ManifestSigner();
    ~ManifestSigner();
    ManifestSigner(const ManifestSigner &) = delete;
    ManifestSigner &operator=(const ManifestSigner &) = delete;

    // Writes a new key pair; never replaces an existing key file.
    static bool generate(const QString &path, QString *publicKey, QString *error);

    bool load(const QString &path, QString *error);
    bool isLoaded() const { return m_loaded; }
    QString publicKey() const;
    // The detached signature of data as base64 text and a line end: what <manifest>.sig holds.
    QByteArray sign(const QByteArray &data) const;
    // Writes a signature file: a new file beside `path`, then renamed over it, so whatever
    // is at `path` (a link too) is replaced, never written through. `replaced` says what
    // was there: 0 nothing, 1 a file, 2 a link.
    static bool writeSignature(
        const QString &path, const QByteArray &signature, int *replaced, QString *error);

private:
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
    bool m_loaded = false;
};
