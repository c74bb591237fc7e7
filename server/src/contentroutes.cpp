/*
 * Answers requests from the published content snapshot. Each handler fetches the snapshot for
 * itself, so a reload shows from the next request on. Ids and names from the URL are only looked
 * up in the snapshot's maps, never used as paths. Content must be loaded before the first request,
 * since the handlers dereference the snapshot directly.
 */
#include "contentroutes.h"

#include "content.h"
#include "replies.h"

#include <httplib.h>

#include <QByteArrayList>

#include <cstdio>

namespace {

// Whether Accept-Encoding takes gzip (not with q=0).
bool takesGzip(const httplib::Request &req)
{
    const QByteArray header = QByteArray::fromStdString(req.get_header_value("Accept-Encoding"));
    for (const QByteArray &item : header.split(',')) {
        const QByteArrayList parts = item.split(';');
        const QByteArray coding = parts.value(0).trimmed().toLower();
        if (coding != "gzip" && coding != "x-gzip")
            continue;
        bool refused = false;
        // Part 0 is the coding itself. "gzip;q=0.5" is accepted and "gzip;q=0" refused; a q that
        // is not a number reads as 0 and refuses too. The first gzip entry decides.
        for (int i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts.at(i).trimmed().toLower();
            refused = refused || (parameter.startsWith("q=") && parameter.mid(2).toDouble() <= 0);
        }
        return !refused;
    }
    return false;
}

}

ContentRoutes::ContentRoutes(const Content &content)
    : m_content(content)
{
}

void ContentRoutes::manifest(const httplib::Request &req, httplib::Response &res) const
{
    // Compressed when it was built, never per request: a large manifest would cost a core
    // for every launcher that asks.
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    // Set before the choice so that both forms carry it; otherwise a cache could hand the gzip
    // form to a client that cannot read it.
    res.set_header("Vary", "Accept-Encoding");
    if (!content->manifestGzip.isEmpty() && takesGzip(req)) {
        res.set_header("Content-Encoding", "gzip");
        return Replies::sendBytes(res, content->manifestGzip, "application/json");
    }
    Replies::sendBytes(res, content->manifest, "application/json");
}

void ContentRoutes::manifestSignature(const httplib::Request &, httplib::Response &res) const
{
    const QByteArray signature = m_content.snapshot()->signature;
    if (signature.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("The manifest is not signed"));
    res.set_content(signature.toStdString(), "text/plain");
}

void ContentRoutes::jar(const httplib::Request &req, httplib::Response &res) const
{
    const QString id = QString::fromStdString(req.matches[1]);
    // Holding the pointer keeps the map, and with it the iterator below, valid if a reload
    // publishes another snapshot meanwhile.
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    const auto published = content->jars.constFind(id);
    if (published == content->jars.constEnd())
        return Replies::sendError(res, 404, QStringLiteral("No such version"));
    // The launcher checks the jar against the manifest's digest: a jar removed or replaced
    // since the manifest was built is not served until the manifest is built again.
    const JarDigests::File now = JarDigests::stat(published->path);
    if (!(now == *published)) {
        warnOnce(id,
            now.size < 0 ? QStringLiteral("%1 is gone, but the manifest still names version %2")
                         : QStringLiteral("%1 changed after the manifest named it as version %2"));
        if (now.size < 0)
            return Replies::sendError(res, 404, QStringLiteral("No such version"));
        // The file exists but differs, which a rebuild can settle, so the client is told to retry
        // rather than that there is no such version.
        res.set_header("Retry-After", "30");
        return Replies::sendError(
            res, 503, QStringLiteral("This version is being published again, try again shortly"));
    }
    Replies::sendFile(res, published->path, "application/java-archive");
}

void ContentRoutes::launcherBuild(const httplib::Request &req, httplib::Response &res) const
{
    const QString file =
        m_content.snapshot()->launcherFiles.value(QString::fromStdString(req.matches[1]));
    if (file.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("No such launcher build"));
    Replies::sendFile(res, file, "application/octet-stream");
}

void ContentRoutes::warnOnce(const QString &id, const QString &text) const
{
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Another snapshot starts a fresh set of ids. The pointer is weak, so remembering a
        // snapshot does not keep it in memory; once it is freed, lock() gives null, which differs
        // as well.
        if (m_warnedFor.lock() != content)
            m_warned.clear();
        m_warnedFor = content;
        if (m_warned.contains(id))
            return;
        m_warned.insert(id);
    }
    // Printed after the lock is released. One arg() call fills both places, so a "%2" inside the
    // path is left alone.
    std::fprintf(stderr,
        "tarnwick-server: %s; rebuild the manifest (SIGHUP, or tarnwick-server reload)\n",
        qPrintable(text.arg(content->jars.value(id).path, id)));
}
