#pragma once

#include <QByteArray>

namespace httplib {
struct Request;
struct Response;
}

// The manifest's detached signature, at the manifest's address with ".sig" appended; 404
// from a server without a signing key.
class SignatureRoutes
{
public:
    explicit SignatureRoutes(QByteArray signature);

    void manifestSignature(const httplib::Request &req, httplib::Response &res) const;

private:
    QByteArray m_signature;
};
