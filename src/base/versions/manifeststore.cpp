/*
 * Turns a fetched manifest into the lists of versions and news, or puts the cached copy in its
 * place when the fetch fails or its body is turned down. A reply passes the signature result, then
 * the count of entries and the serial, then the full parse, and only after that is it written to
 * the cache, whose serial the next fetch is measured against. Fetched and cached bytes both end in
 * take(), the one place that replaces the lists. Signals come last, so a slot already finds the
 * lists in their new state.
 */
#include "base/versions/manifeststore.h"

#include "base/crypto/manifestsignature.h"
#include "base/net/manifestfetch.h"
#include "base/settings/settings.h"
#include "base/versions/manifestcache.h"
#include "base/versions/manifestoutline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

ManifestStore::ManifestStore(QObject *parent)
    : ManifestStore(nullptr, parent)
{
}

// A network made here is a child of the store and goes with it; one passed in keeps its owner.
ManifestStore::ManifestStore(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
    , m_trustedKeys(ManifestSignature::defaultKeys())
{
}

QString ManifestStore::manifestCachePath() const
{
    return ManifestCache::path();
}

QString ManifestStore::manifestSignatureCachePath() const
{
    return ManifestCache::signaturePath();
}

void ManifestStore::refreshManifest()
{
    QNetworkRequest request(QUrl(Settings::get().manifestUrl(), QUrl::TolerantMode));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeout);
    // Copied so that the reply and the cached copy are checked against the same keys, even if
    // setTrustedKeys() is called while the fetch runs.
    const QList<QByteArray> keys = m_trustedKeys;
    ManifestFetch::start(
        m_network, request, keys, this, [this, keys](const ManifestFetch::Result &fetched) {
            const ManifestCache cache(keys);
            if (fetched.networkError) {
                fallBack(cache, fetched.errorString);
                return;
            }
            // Nothing of an unverified manifest is parsed, let alone cached.
            if (!fetched.verified) {
                emit manifestUnverified(loadCache(cache) == CacheUse::Loaded);
                return;
            }
            const ManifestOutline outline = ManifestOutline::read(fetched.body);
            // Refused like a forged list, the cached copy in its place: one too long to be worth
            // parsing, or a genuine but older one sent again, which would bring back what a
            // later one withdrew.
            QString refusal;
            // With 7 cached, a serial of 6 or none at all is refused; 7 again passes, so fetching
            // an unchanged manifest still succeeds.
            if (outline.tooManyEntries())
                refusal = tr("Offline - the version list has too many entries");
            else if (ManifestOutline::isOlder(outline.serial(), cache.serial()))
                refusal = tr("Offline - the version list is older than the one already seen");
            if (!refusal.isEmpty()) {
                emit manifestRefused(refusal, loadCache(cache) == CacheUse::Loaded);
                return;
            }
            // Parsed before it is cached: a body that fails here leaves the stored copy and its
            // serial in place for the fallback below.
            if (take(fetched.body, outline)) {
                // Replaced as a whole, so a failed write keeps the previous good copy.
                cache.write(fetched.body, fetched.signature);
                emit manifestReady(false);
                return;
            }
            fallBack(cache, tr("Invalid manifest"));
        });
}

// The error is reported only when the cache is unusable; a cached list past the bound is reported
// as such instead, even after a network error.
void ManifestStore::fallBack(const ManifestCache &cache, const QString &error)
{
    switch (loadCache(cache)) {
    case CacheUse::Loaded:
        emit manifestReady(true);
        return;
    case CacheUse::TooManyEntries:
        emit manifestFailed(tr("The version list has too many entries"));
        return;
    case CacheUse::Unusable:
        emit manifestFailed(error);
        return;
    }
}

ManifestStore::CacheUse ManifestStore::loadCache(const ManifestCache &cache)
{
    const std::optional<QByteArray> data = cache.read();
    if (!data)
        return CacheUse::Unusable;
    // Counted before anything is built, at every offline start alike.
    const ManifestOutline outline = ManifestOutline::read(*data);
    if (outline.tooManyEntries())
        return CacheUse::TooManyEntries;
    return take(*data, outline) ? CacheUse::Loaded : CacheUse::Unusable;
}

// Checks neither signature nor serial, and leaves the cache alone.
bool ManifestStore::parseManifest(const QByteArray &data)
{
    return take(data, ManifestOutline::read(data));
}

// The outline must come from the same data. Each failing return comes before the first assignment,
// so false means both lists are unchanged.
bool ManifestStore::take(const QByteArray &data, const ManifestOutline &outline)
{
    // Counted first: the document of a list past the bound would cost far more than its bytes.
    if (!outline.isObject() || outline.tooManyEntries())
        return false;
    // Still needed after isObject(), which looks only at the first non-blank byte: a text cut off
    // after {"versions":[ gets this far and fails here.
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const QJsonValue versionsValue = root.value(QStringLiteral("versions"));
    if (!versionsValue.isArray())
        return false;

    QList<GameVersion> versions;
    for (const QJsonValue &element : versionsValue.toArray()) {
        // An element that is no object gives empty fields and is dropped by the id check below.
        // One bad entry doesn't fail the manifest, so the list can be shorter than the outline's
        // count.
        const QJsonObject obj = element.toObject();
        GameVersion version { obj.value(QStringLiteral("id")).toString(),
            obj.value(QStringLiteral("url")).toString(),
            obj.value(QStringLiteral("sha256")).toString(),
            obj.value(QStringLiteral("released")).toString() };
        // The id names a folder under the game directory: one plain name only.
        if (version.id.isEmpty() || version.url.isEmpty() || version.id.contains(QLatin1Char('/'))
            || version.id == QLatin1String(".") || version.id == QLatin1String(".."))
            continue;
        versions.append(version);
    }
    m_versions = versions;

    QList<NewsItem> news;
    // Unlike the versions, news may be missing or no array: the loop then runs zero times and the
    // old news is cleared.
    for (const QJsonValue &element : root.value(QStringLiteral("news")).toArray()) {
        const QJsonObject obj = element.toObject();
        NewsItem item { obj.value(QStringLiteral("title")).toString(),
            obj.value(QStringLiteral("date")).toString(),
            obj.value(QStringLiteral("body")).toString() };
        if (item.title.isEmpty())
            continue;
        news.append(item);
    }
    m_news = news;
    return true;
}
