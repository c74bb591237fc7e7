#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

class BoundedReply;
class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class Sha256;

// Provides the private Java 11 runtime under the game directory: downloads the
// archive from the runtime service, checks it against the checksum the service
// publishes, unpacks it on a worker thread and moves it into place.
class RuntimeManager : public QObject
{
    Q_OBJECT

public:
    explicit RuntimeManager(QObject *parent = nullptr);
    // Stops a running unpack and waits for the worker, so it never reports to a
    // destroyed manager.
    ~RuntimeManager() override;

    // Starts the download and returns at once. Every call ends in exactly one
    // installFinished() or installFailed().
    void install();

    // The game directory's "runtime/jre-11", read from the settings on every call.
    static QString runtimeDir();
    // runtimeDir() + "/bin/java".
    static QString javaExe();
    // True when anything exists at javaExe().
    static bool isInstalled();

    // Settings key of the runtime service's base address, and its default.
    static QString apiUrlKey();
    static QString defaultApiUrl();
    // The configured base address, without a trailing slash.
    static QString apiUrl();

    // A download that receives no byte for this long is abandoned (default 60 s).
    void setStallTimeout(int msecs);

signals:
    void downloadProgress(qint64 received, qint64 total);
    void installFinished();
    void installFailed(const QString &error);

    // From the worker to this object's thread; not for outside receivers.
    void unpacked(int outcome, QPrivateSignal);

private:
    void onReadyRead();
    bool writeBlock(const QByteArray &block);
    void onDownloadFinished();
    bool openArchive();
    void fetchAssetChecksum();
    void fetchSidecarChecksum();
    void requestChecksum(const QUrl &url);
    void verify(const QString &expected);
    void extract(const QString &zipPath);
    void onUnpacked(int outcome);
    void fail(const QString &error);
    void discardArchive();
    bool busy() const;

    QNetworkAccessManager *m_net = nullptr;
    QTimer *m_stall = nullptr;
    QNetworkReply *m_reply = nullptr;
    QNetworkReply *m_checksumReply = nullptr;
    BoundedReply *m_bounded = nullptr;
    BoundedReply *m_checksumBounded = nullptr;
    QFile *m_archive = nullptr;
    std::unique_ptr<Sha256> m_hash;
    // Every address the archive request went through, the request's own first.
    QList<QUrl> m_archiveUrls;
    QString m_archiveDigest;
    QString m_writeError;
    bool m_stalled = false;
    int m_stallTimeout = 60000;

    std::thread m_worker;
    std::shared_ptr<std::atomic_bool> m_cancel;
};
