/*
 * Keeps the signature it was built with and sends those bytes unchanged as plain text, so a new
 * signature needs a new object.
 */
#include "signatureroutes.h"

#include "replies.h"

#include <httplib.h>

SignatureRoutes::SignatureRoutes(QByteArray signature)
    : m_signature(std::move(signature))
{
}

void SignatureRoutes::manifestSignature(const httplib::Request &, httplib::Response &res) const
{
    if (m_signature.isEmpty())
        return Replies::sendError(res, 404, QStringLiteral("The manifest is not signed"));
    res.set_content(m_signature.toStdString(), "text/plain");
}
