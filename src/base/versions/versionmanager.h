#pragma once

#include "base/net/transfermeter.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DigestCache;
class Download;
class ManifestCache;
class ManifestOutline;
class QNetworkAccessManager;

// One installable game version of the manifest.
struct GameVersion
{
    QString id;
    QString url;
    QString sha256;
    QString released;
};

// One news entry of the manifest.
struct NewsItem
{
    QString title;
    QString date;
    QString body;
};

// The version manifest (fetched, cached, parsed) and the installation of version jars; the
// game starts through GameLauncher.
class VersionManager : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit VersionManager(QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    explicit VersionManager(QNetworkAccessManager *network, QObject *parent = nullptr);

    // Starts one fetch; ends in exactly one manifestReady, manifestFailed, manifestUnverified or
    // manifestRefused.
    void refreshManifest();
    // Replaces both lists when data is a valid manifest within the bound of entries.
    bool parseManifest(const QByteArray &data);
    QString manifestCachePath() const;
    // The cached manifest's signature, beside it.
    QString manifestSignatureCachePath() const;

    // The public keys the manifest must be signed with; none (the build's default unless set)
    // means an unsigned manifest is used as it is.
    void setTrustedKeys(const QList<QByteArray> &keys) { m_trustedKeys = keys; }
    const QList<QByteArray> &trustedKeys() const { return m_trustedKeys; }

    const QList<GameVersion> &versions() const { return m_versions; }
    const QList<NewsItem> &news() const { return m_news; }

    QString jarPath(const QString &versionId) const;
    bool isInstalled(const QString &versionId) const;
    // True when the jar is missing or differs from the published digest. Answers from the
    // digest cache without reading the jar; a jar whose record does not match is hashed in the
    // background, and the answer is none until installStateKnown(version.id).
    std::optional<bool> needsInstall(const GameVersion &version) const;

    enum class InstallState {
        Missing,
        Current,
        // The manifest publishes another digest than the jar was installed with.
        Outdated,
        // The jar no longer matches the digest it was installed with, which is still the
        // published one.
        Damaged,
    };
    Q_ENUM(InstallState)
    // As needsInstall: none until the jar's check has come back.
    std::optional<InstallState> installState(const GameVersion &version) const;
    // Where an install keeps the digest it verified the jar against. The digest cache can't
    // tell: a jar checked again after it changed is recorded with what it holds now.
    QString installedDigestPath(const QString &versionId) const;
    // The verified digests of the installed jars, kept in the game directory.
    DigestCache *digestCache() const;
    static QString sha256Hex(const QByteArray &data);

    // Starts the download; ends in exactly one installFinished or installFailed, unless
    // cancelInstall() comes first. A second call for a version already downloading joins it.
    void install(const GameVersion &version);
    // Stops every running jar download and removes what it had written; no signal follows.
    void cancelInstall();
    bool isInstalling() const { return !m_jobs.isEmpty(); }

    // A transfer that receives nothing for this long fails (default 60 s).
    void setTransferTimeout(int msecs) { m_transferTimeout = msecs; }
    int transferTimeout() const { return m_transferTimeout; }
    // Pauses before the retries of a jar download after a lost connection, a time-out or a 5xx.
    void setRetryPauses(const QList<int> &msecs) { m_retryPauses = msecs; }

signals:
    void manifestReady(bool fromCache);
    void manifestFailed(QString error);
    // The server's manifest was refused for its signature: fromCache tells whether the lists
    // now hold the cached copy (its own signature verified) or were left as they were.
    void manifestUnverified(bool fromCache);
    // The server's manifest was refused for what it holds (more entries than the bound, or a
    // list older than the cached one): status says so, ready to show; fromCache as above.
    void manifestRefused(QString status, bool fromCache);
    void downloadProgress(qint64 received, qint64 total);
    // The same with speed and time left, a few times a second at most.
    void transferProgress(const TransferProgress &progress);
    // The download lost its connection and tries again: attempt `retry` of `retries`.
    void installRetrying(int retry, int retries);
    void installFinished(QString versionId);
    void installFailed(QString error);
    // needsInstall has an answer for the version now, after having had none.
    void installStateKnown(QString versionId);

private:
    struct JarJob;
    enum class CacheUse { Loaded, Unusable, TooManyEntries };
    // Loads the cached manifest when it parses and, with keys, its stored signature verifies.
    CacheUse loadCache(const ManifestCache &cache);
    // The cached manifest in place of one that could not be had or did not parse.
    void fallBack(const ManifestCache &cache, const QString &error);
    // parseManifest with the outline already read.
    bool take(const QByteArray &data, const ManifestOutline &outline);
    void failLater(const QString &error);
    void connectJob(const std::shared_ptr<JarJob> &job);
    void endJob(const std::shared_ptr<JarJob> &job);

    QNetworkAccessManager *m_network = nullptr;
    DigestCache *m_digests = nullptr;
    // Jars being checked, with the versions that were asked about them.
    mutable QHash<QString, QStringList> m_awaited;
    QList<GameVersion> m_versions;
    QList<NewsItem> m_news;
    QList<QByteArray> m_trustedKeys;
    int m_transferTimeout = 60000;
    QList<int> m_retryPauses { 2000, 4000, 8000 };
    QMap<QString, std::shared_ptr<JarJob>> m_jobs; // by version id
};
