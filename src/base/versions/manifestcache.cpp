/*
 * Keeps a manifest on disk, with its signature in a second file when one is required. write()
 * verifies nothing itself; the size and signature checks are made afresh in read(), which serial()
 * also goes through.
 */
#include "base/versions/manifestcache.h"

#include "base/net/sizebound.h"
#include "base/settings/gamepaths.h"
#include "base/versions/manifestoutline.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

ManifestCache::ManifestCache(const QList<QByteArray> &keys)
    : m_signature(keys)
{
}

QString ManifestCache::path()
{
    return GamePaths::manifestCache();
}

QString ManifestCache::signaturePath()
{
    return GamePaths::manifestSignatureCache();
}

std::optional<QByteArray> ManifestCache::read() const
{
    QFile cache(path());
    if (!cache.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Held to the download's bound: the copy is never more than what was fetched.
    const qint64 limit = SizeBound::limit(SizeBound::Kind::Manifest);
    // Asking for one byte past the limit makes an oversized file show up as limit + 1 bytes
    // instead of passing as a cut-off one.
    QByteArray data = cache.read(limit + 1);
    if (data.size() > limit || cache.error() != QFileDevice::NoError)
        return std::nullopt;
    if (m_signature.required()) {
        QFile stored(signaturePath());
        if (!stored.open(QIODevice::ReadOnly)
            || !m_signature.verifies(data, stored.read(ManifestSignature::MAX_SIZE + 1)))
            return std::nullopt;
    }
    return data;
}

std::optional<quint64> ManifestCache::serial() const
{
    const std::optional<QByteArray> data = read();
    return data ? ManifestOutline::read(*data).serial() : std::nullopt;
}

void ManifestCache::write(const QByteArray &manifest, const QByteArray &signature) const
{
    QDir().mkpath(GamePaths::gameDir());
    QSaveFile cache(path());
    // Without commit() QSaveFile discards what was written, so a short write leaves the previous
    // copy in place.
    if (cache.open(QIODevice::WriteOnly) && cache.write(manifest) == manifest.size())
        cache.commit();
    if (!m_signature.required())
        return;
    // The two files are replaced one after the other; a manifest left with another's signature is
    // turned down by read().
    QSaveFile stored(signaturePath());
    if (stored.open(QIODevice::WriteOnly) && stored.write(signature) == signature.size())
        stored.commit();
}
