#pragma once

#include "base/net/sizebound.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;
class QUrl;

// Reads one network reply within the size of what it carries, by its kind's SizeBound: an
// announced Content-Length above the bound is refused before the body, the running count is
// checked on every read, and a body longer than its own Content-Length is refused too. A
// redirect that would be followed to anything but http or https is refused before it is. A
// refused reply is aborted, so its finished() follows at once; the receiver then asks
// refused(), shows errorString() and stores nothing. The reply's read buffer is held to
// READ_BUFFER_SIZE, so the network thread does not race ahead of the reads with the rest of
// the body.
class BoundedReply : public QObject
{
    Q_OBJECT

public:
    using Kind = SizeBound::Kind;

    // What any reply keeps in memory ahead of the reads; the rest waits in the socket.
    static constexpr qint64 READ_BUFFER_SIZE = 1024 * 1024;

    // Watches reply, as its child; call right after the request was sent.
    static BoundedReply *watch(QNetworkReply *reply, Kind kind);
    // The only addresses anything is downloaded from: http and https.
    static bool isAllowedUrl(const QUrl &url);
    // Where the redirect answer reply, to a request for from, leads; invalid without one.
    static QUrl redirectTarget(const QUrl &from, const QNetworkReply *reply);
    // Why a download from a refused address did not start.
    static QString refusedUrlText(Kind kind);
    static QString tooLargeText(Kind kind);
    static QString noSpaceText(Kind kind, qint64 bytes);

    // Reads what has arrived; false once refused.
    bool readAvailable();
    // The whole body, after finished(); empty when refused.
    QByteArray body();

    bool refused() const { return !m_error.isEmpty(); }
    // The refusal's text, or else the reply's own error text.
    QString errorString() const;

private:
    BoundedReply(QNetworkReply *reply, Kind kind);
    void onMetaData();
    // Whether the reply's request has its redirects followed by the network manager.
    bool followsRedirects() const;
    // The body's length as its answer announced it; -1 when it did not.
    qint64 announcedLength() const;
    void refuse(const QString &error);

    QNetworkReply *m_reply = nullptr;
    SizeBound m_bound;
    QByteArray m_body;
    QString m_error;
};
