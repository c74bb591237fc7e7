#pragma once

#include "content.h"

#include <QString>

namespace httplib {
struct Request;
struct Response;
}

// Stand-in for the runtime download service: the binary path redirects to the
// archive, which carries its checksum beside it and in the assets list.
class RuntimeRoutes
{
public:
    RuntimeRoutes(const Content &content, const QString &publicUrl);

    static const char *binaryPath();

    void binary(const httplib::Request &req, httplib::Response &res) const;
    void file(const httplib::Request &req, httplib::Response &res) const;
    void assets(const httplib::Request &req, httplib::Response &res) const;

private:
    QString archiveUrl(const Content::Snapshot &content) const;

    const Content &m_content;
    QString m_publicUrl;
};
