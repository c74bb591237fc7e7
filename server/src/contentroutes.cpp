#include "contentroutes.h"

#include "content.h"
#include "replies.h"

#include <httplib.h>

ContentRoutes::ContentRoutes(const Content &content)
    : m_content(content)
{
}

void ContentRoutes::manifest(const httplib::Request &, httplib::Response &res) const
{
    res.set_content(m_content.manifest().toStdString(), "application/json");
}

void ContentRoutes::jar(const httplib::Request &req, httplib::Response &res) const
{
    const QString file = m_content.jarFile(QString::fromStdString(req.matches[1]));
    if (file.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("No such version"));
    Replies::sendFile(res, file, "application/java-archive");
}

void ContentRoutes::launcherBuild(const httplib::Request &req, httplib::Response &res) const
{
    const QString file = m_content.launcherFile(QString::fromStdString(req.matches[1]));
    if (file.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("No such launcher build"));
    Replies::sendFile(res, file, "application/octet-stream");
}
