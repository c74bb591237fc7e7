#pragma once

namespace httplib {
struct Request;
struct Response;
}

class Content;

// The published content: the manifest, game jars and launcher builds.
class ContentRoutes
{
public:
    explicit ContentRoutes(const Content &content);

    void manifest(const httplib::Request &req, httplib::Response &res) const;
    void jar(const httplib::Request &req, httplib::Response &res) const;
    void launcherBuild(const httplib::Request &req, httplib::Response &res) const;

private:
    const Content &m_content;
};
