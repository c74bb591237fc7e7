#include "base/versions/installverifier.h"

#include "base/crypto/sha256.h"
#include "base/settings/gamepaths.h"
#include "base/utils/nofollow.h"
#include "base/versions/digestcache.h"
#include "base/versions/manifeststore.h"
#include "base/versions/versioninstaller.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>

InstallVerifier::InstallVerifier(
    const ManifestStore *manifest, VersionInstaller *installer, QObject *parent)
    : QObject(parent)
    , m_manifest(manifest)
    , m_installer(installer)
    , m_runtime(new DigestCache(this))
{
    DigestCache *jars = m_installer->digestCache();
    for (DigestCache *cache : { jars, m_runtime }) {
        connect(cache,
            &DigestCache::digestKnown,
            this,
            [this, cache](const QString &path, const QString &digest) {
                onDigestKnown(cache, path, digest);
            });
        connect(cache, &DigestCache::checkProgress, this, [this](const QString &path, qint64 done) {
            if (!m_pending.contains(path))
                return;
            m_partial.insert(path, done);
            qint64 sum = m_done;
            for (const qint64 part : std::as_const(m_partial))
                sum += part;
            emit progress(sum, m_total);
        });
    }
}

InstallVerifier::~InstallVerifier() = default;

QString InstallVerifier::runtimeStorePath()
{
    return GamePaths::runtimeDigestStore();
}

QString InstallVerifier::linkedRuntimeText(const QString &runtime)
{
    return tr("The Java runtime folder %1 leads elsewhere through a link; it was neither checked "
              "nor changed.")
        .arg(runtime);
}

bool InstallVerifier::runtimeIsOwn()
{
    const QString runtime = GamePaths::runtimeDir();
    if (NoFollow::isLink(runtime))
        return false;
    // Through a link further up, the folder may be the player's own elsewhere.
    return !QFileInfo::exists(runtime) || NoFollow::staysInside(GamePaths::gameDir(), runtime);
}

void InstallVerifier::start()
{
    if (m_running)
        return;
    m_running = true;
    m_pending.clear();
    m_partial.clear();
    m_total = 0;
    m_done = 0;
    m_damaged.clear();
    m_runtimeDamaged = false;
    m_remark.clear();

    DigestCache *jars = m_installer->digestCache();
    for (const GameVersion &version : m_manifest->versions()) {
        const QString path = m_installer->jarPath(version.id);
        if (version.sha256.isEmpty() || !QFileInfo(path).isFile())
            continue;
        m_pending.insert(QDir::cleanPath(QFileInfo(path).absoluteFilePath()),
            Pending { version.sha256, version.id, QFileInfo(path).size() });
    }

    // The runtime has no published digest per file: what was recorded of it the first time it
    // was seen intact is what it is held against.
    const QString runtime = GamePaths::runtimeDir();
    if (!runtimeIsOwn()) {
        // Neither read nor removed; its records stay for when the folder is ours again.
        m_remark = linkedRuntimeText(runtime);
    } else {
        m_runtime->setStorePath(runtimeStorePath());
        // A runtime install since the last run removed the store: those records are of another.
        if (!QFileInfo::exists(runtimeStorePath()))
            m_runtime->forgetFolder(runtime);
        QStringList recorded = m_runtime->recordedFiles(runtime);
        if (GamePaths::privateRuntimeInstalled()) {
            QDirIterator files(runtime,
                QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = QDir::cleanPath(QFileInfo(files.next()).absoluteFilePath());
                recorded.removeAll(path);
                m_pending.insert(path,
                    Pending { m_runtime->recordedDigest(path).value_or(QString()),
                        QString(),
                        QFileInfo(path).size() });
            }
            // A file that was there and is gone now.
            m_runtimeDamaged = !recorded.isEmpty();
        } else if (!recorded.isEmpty()) {
            m_runtime->forgetFolder(runtime);
        }
    }

    for (const Pending &pending : std::as_const(m_pending))
        m_total += pending.size;
    emit progress(0, m_total);
    const QList<QString> paths = m_pending.keys();
    for (const QString &path : paths) {
        if (m_pending.value(path).versionId.isEmpty())
            m_runtime->check(path);
        else
            jars->check(path);
    }
    if (m_pending.isEmpty()) {
        // Callers expect the outcome after start() has returned.
        QTimer::singleShot(0, this, &InstallVerifier::finishIfDone);
    }
}

void InstallVerifier::onDigestKnown(DigestCache *cache, const QString &path, const QString &digest)
{
    const auto found = m_pending.constFind(path);
    if (!m_running || found == m_pending.cend()
        || found->versionId.isEmpty() != (cache == m_runtime))
        return;
    const Pending pending = *found;
    m_pending.erase(found);
    m_partial.remove(path);
    m_done += pending.size;
    emit progress(m_done, m_total);

    if (!pending.versionId.isEmpty()) {
        if (!Sha256::matches(digest, pending.expected))
            m_damaged.append(pending.versionId);
    } else if (!pending.expected.isEmpty() && !Sha256::matches(digest, pending.expected)) {
        m_runtimeDamaged = true;
    }
    finishIfDone();
}

void InstallVerifier::finishIfDone()
{
    if (!m_running || !m_pending.isEmpty())
        return;
    if (m_runtimeDamaged) {
        // Only a runtime that is not there counts as needing install. The folder is looked at
        // again: it may have been replaced by a link while its files were read.
        const QString runtime = GamePaths::runtimeDir();
        if (runtimeIsOwn()) {
            NoFollow::removeTree(runtime);
            m_runtime->forgetFolder(runtime);
        } else {
            m_runtimeDamaged = false;
            m_remark = linkedRuntimeText(runtime);
        }
    }
    // In manifest order, whatever order the workers finished in.
    QStringList damaged;
    for (const GameVersion &version : m_manifest->versions()) {
        if (m_damaged.contains(version.id))
            damaged.append(version.id);
    }
    m_running = false;
    emit finished(damaged, m_runtimeDamaged, m_remark);
}
