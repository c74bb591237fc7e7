#include "base/net/sizebound.h"

#include "base/crypto/manifestsignature.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {

constexpr qint64 MiB = 1024 * 1024;

}

SizeBound::SizeBound(Kind kind)
    : m_kind(kind)
{
}

qint64 SizeBound::limit(Kind kind)
{
    switch (kind) {
    case Kind::Manifest:
        // A manifest of 100,000 versions is about 50 MB.
        return 64 * MiB;
    case Kind::Signature:
        return ManifestSignature::MAX_SIZE;
    case Kind::LaunchToken:
        // One token of a few dozen characters in a small JSON object.
        return 4096;
    case Kind::Auth:
    case Kind::Account:
    case Kind::Checksum:
        // A few short JSON members or one line of text.
        return MiB;
    case Kind::Skin:
        // The server stores skins of 256 KiB at most.
        return MiB;
    case Kind::Model:
        // The server stores models of 512 KiB at most.
        return 4 * MiB;
    case Kind::Jar:
    case Kind::RuntimeArchive:
    case Kind::Update:
        // A body of no stated length; a game jar, a Java runtime or a launcher build is a
        // few hundred MB at the very most.
        return 1024 * MiB;
    }
    return MiB;
}

qint64 SizeBound::announcedLimit(Kind kind)
{
    switch (kind) {
    case Kind::Jar:
    case Kind::RuntimeArchive:
    case Kind::Update:
        // Written to disk, where the free space is the real bound; this only stops a length
        // no file of ours could have.
        return 64 * 1024 * MiB;
    default:
        return limit(kind);
    }
}

bool SizeBound::hasFreeSpace(const QString &target, qint64 bytes)
{
    // The folder may not exist yet; its file system is that of its nearest ancestor.
    QString folder = target;
    while (!QFileInfo::exists(folder) && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    QStorageInfo storage(folder);
    return !storage.isValid() || storage.bytesAvailable() >= bytes;
}

SizeBound::Verdict SizeBound::announce(
    qint64 size, qint64 kept, const QString &folder, bool heldToSize)
{
    m_size = size;
    m_received = kept;
    m_heldToSize = heldToSize;
    m_needed = 0;
    m_onDisk = !folder.isEmpty();
    if (size < 0)
        return Verdict::Fits;
    if (size > bound())
        return Verdict::TooLarge;
    if (!m_onDisk)
        return Verdict::Fits;
    // Only what is still to come needs room; a resumed part is on the disk already.
    const qint64 needed = size - qMin(kept, size);
    if (hasFreeSpace(folder, needed))
        return Verdict::Fits;
    m_needed = needed;
    return Verdict::NoSpace;
}

qint64 SizeBound::bound() const
{
    // Only a file on disk held to its stated length may be as large as that length says.
    return m_onDisk && m_heldToSize ? announcedLimit(m_kind) : limit(m_kind);
}

bool SizeBound::take(qint64 bytes)
{
    m_received += bytes;
    const qint64 bound = m_size >= 0 ? this->bound() : limit(m_kind);
    return m_received <= bound && !(m_heldToSize && m_size >= 0 && m_received > m_size);
}
