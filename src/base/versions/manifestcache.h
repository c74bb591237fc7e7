#pragma once

#include "base/crypto/manifestsignature.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The last manifest the launcher took, kept in the game directory with its signature beside
// it. Its serial is what any later manifest must not fall behind.
class ManifestCache
{
public:
    // With keys, a copy counts only when its stored signature verifies.
    explicit ManifestCache(const QList<QByteArray> &keys);

    // In the game directory the settings name now.
    static QString path();
    static QString signaturePath();

    // The cached bytes, when there are no more than a fetched manifest may have and their
    // signature verifies; none otherwise.
    std::optional<QByteArray> read() const;
    // The serial of that copy; none without a usable copy or without a serial in it.
    std::optional<quint64> serial() const;
    // Replaces the copy and its signature, each as a whole; a failed write keeps the previous
    // copy and goes unreported.
    void write(const QByteArray &manifest, const QByteArray &signature) const;

private:
    ManifestSignature m_signature;
};
