#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class DigestCache;
class ManifestStore;
class VersionInstaller;

// Reads every installed jar and the private runtime's files again, on worker threads, the way a
// player repairs a damaged install: a jar that differs from the manifest's digest is marked as
// needing install, and a runtime whose files differ from what was recorded of them is removed,
// so that the next PLAY installs it again. A runtime folder that is a link, or that lies
// elsewhere through a link, is not the launcher's to judge or remove: it is left alone.
class InstallVerifier : public QObject
{
    Q_OBJECT

public:
    InstallVerifier(
        const ManifestStore *manifest, VersionInstaller *installer, QObject *parent = nullptr);
    // Stops the runtime's checks; the jars' belong to the installer's cache.
    ~InstallVerifier() override;

    // Starts a run unless one is under way; ends in exactly one finished.
    void start();
    bool isRunning() const { return m_running; }

    // The digests of the runtime's files, kept beside it.
    static QString runtimeStorePath();

signals:
    // Bytes read so far of all the files of this run.
    void progress(qint64 done, qint64 total);
    // The version ids found damaged, and whether the runtime was; remark, when not empty, is
    // a ready-to-show sentence on what was left alone.
    void finished(const QStringList &damagedVersions, bool runtimeDamaged, const QString &remark);

private:
    void queue(DigestCache *cache, const QString &path, const QString &expected);
    void onDigestKnown(DigestCache *cache, const QString &path, const QString &digest);
    void finishIfDone();
    // True when the runtime folder is a real folder of the game folder's own.
    static bool runtimeIsOwn();
    static QString linkedRuntimeText(const QString &runtime);

    struct Pending
    {
        QString expected;
        QString versionId;
        qint64 size = 0;
    };

    const ManifestStore *m_manifest = nullptr;
    VersionInstaller *m_installer = nullptr;
    DigestCache *m_runtime = nullptr;
    bool m_running = false;
    QHash<QString, Pending> m_pending;
    QHash<QString, qint64> m_partial;
    qint64 m_total = 0;
    qint64 m_done = 0;
    QStringList m_damaged;
    bool m_runtimeDamaged = false;
    QString m_remark;
};
