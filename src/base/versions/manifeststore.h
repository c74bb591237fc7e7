#pragma once

#include "base/versions/manifestentries.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class ManifestCache;
class ManifestOutline;
class QNetworkAccessManager;

// The version manifest: fetched, its signature and serial checked, cached and parsed into the
// lists of versions and news.
class ManifestStore : public QObject
{
    Q_OBJECT

public:
    // With a network access of its own.
    explicit ManifestStore(QObject *parent = nullptr);
    // Through `network`, which must outlive it.
    explicit ManifestStore(QNetworkAccessManager *network, QObject *parent = nullptr);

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

    // A fetch that receives nothing for this long fails (default 60 s).
    void setTransferTimeout(int msecs) { m_transferTimeout = msecs; }
    int transferTimeout() const { return m_transferTimeout; }

signals:
    void manifestReady(bool fromCache);
    void manifestFailed(QString error);
    // The server's manifest was refused for its signature: fromCache tells whether the lists
    // now hold the cached copy (its own signature verified) or were left as they were.
    void manifestUnverified(bool fromCache);
    // The server's manifest was refused for what it holds (more entries than the bound, or a
    // list older than the cached one): status says so, ready to show; fromCache as above.
    void manifestRefused(QString status, bool fromCache);

private:
    enum class CacheUse { Loaded, Unusable, TooManyEntries };
    // Loads the cached manifest when it parses and, with keys, its stored signature verifies.
    CacheUse loadCache(const ManifestCache &cache);
    // The cached manifest in place of one that could not be had or did not parse.
    void fallBack(const ManifestCache &cache, const QString &error);
    // parseManifest with the outline already read.
    bool take(const QByteArray &data, const ManifestOutline &outline);

    QNetworkAccessManager *m_network = nullptr;
    QList<GameVersion> m_versions;
    QList<NewsItem> m_news;
    QList<QByteArray> m_trustedKeys;
    int m_transferTimeout = 60000;
};
