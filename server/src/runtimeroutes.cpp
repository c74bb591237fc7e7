/*
 * Answers the three kinds of request a client makes for a Java runtime: the binary path, which
 * redirects to the archive, the archive with its checksum text, and the JSON list of assets. Each
 * handler takes one content snapshot and uses it to the end, so name, size and checksum in an
 * answer belong together even if the content is reloaded meanwhile. With no runtime published, the
 * first two answer 404 and the list is empty.
 */
#include "runtimeroutes.h"

#include "content.h"
#include "replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

// The content is held by reference and must outlive this object.
RuntimeRoutes::RuntimeRoutes(const Content &content, const QString &publicUrl)
    : m_content(content)
    , m_publicUrl(publicUrl)
{
}

const char *RuntimeRoutes::binaryPath()
{
    return "/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse";
}

QString RuntimeRoutes::archiveUrl(const Content::Snapshot &content) const
{
    // The public URL must come without a trailing slash, as one is added here.
    return m_publicUrl + QStringLiteral("/runtime/") + content.runtimeName;
}

void RuntimeRoutes::binary(const httplib::Request &, httplib::Response &res) const
{
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    if (content->runtimeFile.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("No runtime published"));
    // A temporary redirect, since the archive's name may change with the next snapshot.
    res.set_redirect(archiveUrl(*content).toStdString(), 307);
}

void RuntimeRoutes::file(const httplib::Request &req, httplib::Response &res) const
{
    const QString name = QString::fromStdString(req.matches[1]);
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    if (content->runtimeFile.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("No runtime published"));
    // The requested name is only compared, never used as a path, so nothing but the published
    // archive can be read.
    if (name == content->runtimeName)
        return Replies::sendFile(res, content->runtimeFile, "application/octet-stream");
    if (name == content->runtimeName + QStringLiteral(".sha256.txt")) {
        // Hash, two spaces, name: the form that sha256sum -c reads.
        const QString line = content->runtimeSha256 + QStringLiteral("  ") + content->runtimeName
            + QLatin1Char('\n');
        return res.set_content(line.toStdString(), "text/plain");
    }
    Replies::sendError(res, 404, QStringLiteral("Not found"));
}

void RuntimeRoutes::assets(const httplib::Request &, httplib::Response &res) const
{
    const std::shared_ptr<const Content::Snapshot> content = m_content.snapshot();
    // An empty list with status 200, not an error.
    if (content->runtimeFile.isEmpty())
        return res.set_content("[]", "application/json");
    const QString link = archiveUrl(*content);
    const QJsonObject package {
        { QStringLiteral("name"), content->runtimeName },
        { QStringLiteral("link"), link },
        { QStringLiteral("checksum"), content->runtimeSha256 },
        { QStringLiteral("checksum_link"), QString(link + QStringLiteral(".sha256.txt")) },
        { QStringLiteral("size"), content->runtimeSize },
    };
    const QJsonObject binary {
        { QStringLiteral("architecture"), QStringLiteral("x64") },
        { QStringLiteral("image_type"), QStringLiteral("jre") },
        { QStringLiteral("jvm_impl"), QStringLiteral("hotspot") },
        { QStringLiteral("os"), QStringLiteral("linux") },
        { QStringLiteral("package"), package },
    };
    const QJsonArray assets { QJsonObject { { QStringLiteral("binary"), binary },
        { QStringLiteral("vendor"), QStringLiteral("eclipse") } } };
    res.set_content(
        QJsonDocument(assets).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}
