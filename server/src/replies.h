#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace httplib {
struct Request;
struct Response;
}

// The answer shapes every route shares: JSON bodies, the error format the launcher
// shows ("error", optional "reasons"), streamed files and the bearer token.
namespace Replies {

void sendJson(httplib::Response &res, int status, const QJsonObject &body);
void sendError(
    httplib::Response &res, int status, const QString &error, const QStringList &reasons = {});
// An error with a "code" beside the text, for clients that act on the kind of refusal.
void sendCodedError(httplib::Response &res, int status, const char *code, const QString &error);
// Streams a file in blocks, so large jars never sit in memory whole.
void sendFile(httplib::Response &res, const QString &path, const char *contentType);
// Sends the bytes as they are: the library would otherwise compress a JSON or text body
// again for every request that accepts it.
void sendBytes(httplib::Response &res, const QByteArray &data, const char *contentType);

QString bearerToken(const httplib::Request &req);
QJsonObject bodyObject(const httplib::Request &req, bool *ok);
QString sessionError();

bool writeAtomically(const QString &path, const QByteArray &data);

}
