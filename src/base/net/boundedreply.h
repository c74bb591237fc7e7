#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkReply;
class QUrl;

// Reads one network reply within the size of what it carries: an announced Content-Length
// above the bound is refused before the body, the running count is checked on every read, and
// a body longer than its own Content-Length is refused too. A refused reply is aborted, so its
// finished() follows at once; the receiver then asks refused(), shows errorString() and stores
// nothing. The body is collected for body(), or handed block by block to a sink for downloads
// that go to disk; there a target folder makes the announced length a demand on the free
// space of that folder's file system. The reply's read buffer is held to READ_BUFFER_SIZE, so
// the network thread does not race ahead of the reads with the rest of the body.
class BoundedReply : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Manifest,
        Signature, // the manifest's detached signature
        Auth,
        LaunchToken,
        Account,
        Skin,
        Model,
        Checksum,
        Jar,
        RuntimeArchive,
        Update,
    };

    // What any reply keeps in memory ahead of the reads; the rest waits in the socket.
    static constexpr qint64 READ_BUFFER_SIZE = 1024 * 1024;

    // Watches reply, as its child; call right after the request was sent.
    static BoundedReply *watch(QNetworkReply *reply, Kind kind);
    // The largest answer of this kind, in bytes.
    static qint64 limit(Kind kind);
    // The only addresses anything is downloaded from: http and https.
    static bool isAllowedUrl(const QUrl &url);
    // Why a download from a refused address did not start.
    static QString refusedUrlText(Kind kind);
    static QString tooLargeText(Kind kind);
    static QString noSpaceText(Kind kind, qint64 bytes);
    // Whether the file system that holds (or will hold) folder has bytes free.
    static bool hasFreeSpace(const QString &folder, qint64 bytes);

    // Takes each block as it is read instead of body(); false stops reading (the sink's owner
    // then ends the reply). Set before the event loop runs again.
    using Sink = std::function<bool(const QByteArray &block)>;
    void setSink(const Sink &sink);
    // Checks the announced length against the free space under folder.
    void setDiskTarget(const QString &folder);

    // Reads what has arrived; false once refused or when the sink stopped.
    bool readAvailable();
    // The whole body, after finished(); empty when refused.
    QByteArray body();

    bool refused() const { return !m_error.isEmpty(); }
    // The refusal's text, or else the reply's own error text.
    QString errorString() const;

private:
    BoundedReply(QNetworkReply *reply, Kind kind);
    void onMetaData();
    // The body's length as its answer announced it; -1 when it did not.
    qint64 announcedLength() const;
    bool take(const QByteArray &block);
    void refuse(const QString &error);

    QNetworkReply *m_reply = nullptr;
    Kind m_kind;
    Sink m_sink;
    QByteArray m_body;
    QString m_diskTarget;
    qint64 m_announced = -1;
    qint64 m_received = 0;
    bool m_sinkStopped = false;
    QString m_error;
};
