#include "signatureroutes.h"

#include <httplib.h>

SignatureRoutes::SignatureRoutes(QByteArray signature)
    : m_signature(std::move(signature))
{
}

void SignatureRoutes::manifestSignature(const httplib::Request &, httplib::Response &res) const
{
    res.set_content(m_signature.toStdString(), "text/plain");
}
