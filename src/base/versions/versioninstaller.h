#pragma once

#include "base/net/transfermeter.h"
#include "base/versions/manifestentries.h"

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
class ManifestStore;
class QNetworkAccessManager;

// The jars of the game versions: where each lives, whether it is current, and its download,
// verified against the published digest before it replaces the old one.
class VersionInstaller : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit VersionInstaller(QObject *parent = nullptr);
    // Through `network`, which must outlive it. With `manifest`, a jar checked for another
    // reason also tells about the manifest's versions that use it.
    explicit VersionInstaller(QNetworkAccessManager *network,
        const ManifestStore *manifest = nullptr,
        QObject *parent = nullptr);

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
    void failLater(const QString &error);
    void connectJob(const std::shared_ptr<JarJob> &job);
    void endJob(const std::shared_ptr<JarJob> &job);

    QNetworkAccessManager *m_network = nullptr;
    const ManifestStore *m_manifest = nullptr;
    DigestCache *m_digests = nullptr;
    // Jars being checked, with the versions that were asked about them.
    mutable QHash<QString, QStringList> m_awaited;
    int m_transferTimeout = 60000;
    QList<int> m_retryPauses { 2000, 4000, 8000 };
    QMap<QString, std::shared_ptr<JarJob>> m_jobs; // by version id
};
