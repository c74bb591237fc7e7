#pragma once

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

namespace httplib {
struct Request;
struct Response;
}

class Content;

// The published content: the manifest and its signature, game jars and launcher builds.
class ContentRoutes
{
public:
    explicit ContentRoutes(const Content &content);

    void manifest(const httplib::Request &req, httplib::Response &res) const;
    // At the manifest's address with ".sig" appended; 404 for an unsigned manifest.
    void manifestSignature(const httplib::Request &req, httplib::Response &res) const;
    void jar(const httplib::Request &req, httplib::Response &res) const;
    void launcherBuild(const httplib::Request &req, httplib::Response &res) const;

private:
    // One log line per version and published manifest, however often it is asked for.
    void warnOnce(const QString &id, const QString &text) const;

    const Content &m_content;
    mutable std::mutex m_mutex;
    mutable std::weak_ptr<const void> m_warnedFor;
    mutable QSet<QString> m_warned;
};
