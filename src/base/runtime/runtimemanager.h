#pragma once

#include "base/net/transfermeter.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class BoundedReply;
class ResultPoster;
class Download;
class QNetworkAccessManager;
class QNetworkReply;

// Provides the private Java 11 runtime under the game directory: downloads the
// archive from the runtime service, checks it against the checksum the service
// publishes, unpacks it on a worker thread and moves it into place.
class RuntimeManager : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit RuntimeManager(QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    explicit RuntimeManager(QNetworkAccessManager *network, QObject *parent = nullptr);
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
    // Pauses before the retries of the archive after a lost connection, a time-out or a 5xx.
    void setRetryPauses(const QList<int> &msecs) { m_retryPauses = msecs; }

    // Stops the install wherever it is and removes what it had written; no signal follows.
    void cancel();

signals:
    void downloadProgress(qint64 received, qint64 total);
    // The same with speed and time left, a few times a second at most.
    void transferProgress(const TransferProgress &progress);
    // The archive's download lost its connection and tries again: attempt `retry` of `retries`.
    void retrying(int retry, int retries);
    void installFinished();
    void installFailed(const QString &error);

private:
    void onDownloadFinished();
    void fetchAssetChecksum();
    void fetchSidecarChecksum();
    // Fetches url into m_checksumReply; done gets the body when it came whole and without
    // error, nothing otherwise.
    void requestChecksum(
        const QUrl &url, const std::function<void(const std::optional<QByteArray> &body)> &done);
    void verify(const QString &expected);
    void extract(const QString &zipPath);
    void onUnpacked(const std::shared_ptr<std::atomic_bool> &job, int outcome);
    void fail(const QString &error);
    void discardArchive();
    bool busy() const;

    QNetworkAccessManager *m_net = nullptr;
    Download *m_download = nullptr;
    QNetworkReply *m_checksumReply = nullptr;
    BoundedReply *m_checksumBounded = nullptr;
    // The downloaded archive while it waits for its checksum; empty otherwise.
    QString m_archive;
    // Every address the archive request went through, the request's own first.
    QList<QUrl> m_archiveUrls;
    QString m_archiveDigest;
    int m_stallTimeout = 60000;
    QList<int> m_retryPauses { 2000, 4000, 8000 };

    std::thread m_worker;
    std::shared_ptr<std::atomic_bool> m_cancel;
    // Hands the worker's outcome to this object's thread; a child, so it outlives the worker.
    ResultPoster *m_poster = nullptr;
};
