#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class ArchiveReader;
class BoundedReply;
class QNetworkAccessManager;
class QNetworkReply;

// Checks the manifest for a different build of the launcher, downloads and
// verifies it, stages it beside the running executable and starts the script
// that swaps it in once the launcher has quit.
class UpdateManager : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit UpdateManager(QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    explicit UpdateManager(QNetworkAccessManager *network, QObject *parent = nullptr);

    // Fetches the manifest once; ends in upToDate(), updateDeferred(), or
    // updateAvailable() followed by download(). Never offers a build older than the running
    // one, nor anything from a manifest older than the cached version list.
    void checkForUpdate();

    // The launcher entries of a manifest as the check reads them ("launcherLinux" in place
    // of "launcher" when it names a url); anything unreadable, or a manifest past the bound of
    // entries, reads as empty.
    struct LauncherEntries
    {
        QString version;
        QString url;
        QString sha256;
        QString archiveUrl;
        QString archiveSha256;
    };
    static LauncherEntries readLauncherEntries(const QByteArray &manifest);

    // Positive when a is newer than b, 0 when equal, negative when older.
    static int compareVersions(const QString &a, const QString &b);
    // Lower-case hex digest of the running executable; empty when unreadable.
    static QString runningExeSha256();
    // True when the launcher runs as a bundle with its own Qt libraries beside it.
    static bool qtRuntimePresent();

    // Outcome: updateReady(version) or updateFailed(error), exactly one per call.
    void download(
        const QString &url, const QString &sha256, const QString &version, bool isArchive);
    // Writes the staged executable and the restart script, then starts the script.
    bool stageAndRestart(const QByteArray &data);
    // Unpacks a zip of the whole launcher folder, then stages its executable.
    bool stageZipAndRestart(const QByteArray &data);

    // The script that waits for pid to end, then moves staged over exe and starts it.
    static QString restartScript(qint64 pid, const QString &staged, const QString &exe);

    // The running executable's path in native separators. Tests point it at a
    // copy so staging never touches the binary that runs them; empty restores
    // QCoreApplication::applicationFilePath().
    static QString executablePath();
    static void setExecutablePath(const QString &path);

    // Where the restart script's private folder goes; QDir::tempPath() unless set.
    QString tempDir() const;
    void setTempDir(const QString &dir);
    // The process the script waits for; the launcher's own unless set.
    qint64 waitPid() const;
    void setWaitPid(qint64 pid);
    // Pauses before the retries of a download after a lost connection, a time-out or a 5xx.
    void setRetryPauses(const QList<int> &msecs) { m_retryPauses = msecs; }
    // A download that receives nothing for this long fails (default 60 s).
    void setStallTimeout(int msecs) { m_stallTimeout = msecs; }

    // A build installed by a package never replaces itself: a newer build is left to the
    // package manager. The build's own setting unless set.
    void setPackaged(bool packaged) { m_packaged = packaged; }
    bool isPackaged() const { return m_packaged; }
    // Whether this binary was built for a package; the executable's main() says so, before any
    // manager is made.
    static bool builtPackaged();
    static void setBuiltPackaged(bool packaged);

    // The public keys the manifest must be signed with before any update in it is taken; the
    // build's default unless set.
    void setTrustedKeys(const QList<QByteArray> &keys) { m_trustedKeys = keys; }

signals:
    void upToDate();
    void updateAvailable(QString newVersion);
    void updateProgress(qint64 received, qint64 total);
    // The download lost its connection and tries again: attempt `retry` of `retries`.
    void updateRetrying(int retry, int retries);
    void updateReady(QString newVersion);
    void updateFailed(QString error);
    // A newer build is published but the launcher's folder is not writable, so it
    // has to come through the system's package manager.
    void updateDeferred(QString newVersion);

private:
    void onManifest(const QByteArray &manifest);
    // Moves a verified download beside the executable into the staged place.
    bool stageFileAndRestart(const QString &downloaded);
    // Unpacks a verified bundle read from its download file.
    bool stageZipFileAndRestart(const QString &path);
    bool stageArchiveAndRestart(ArchiveReader zip);
    // Starts the script that swaps staged in; false, with staged removed, when it cannot.
    bool startRestart(const QString &staged, const QString &exe);
    // Writes the restart script into a fresh private folder below tempDir(); its path, or empty
    // with nothing left behind.
    QString writeRestartScript(const QString &staged, const QString &exe) const;

    QNetworkAccessManager *m_network = nullptr;
    QString m_tempDir;
    qint64 m_waitPid = 0;
    QList<int> m_retryPauses { 2000, 4000, 8000 };
    int m_stallTimeout = 60000;
    QList<QByteArray> m_trustedKeys;
    bool m_packaged = builtPackaged();
};
