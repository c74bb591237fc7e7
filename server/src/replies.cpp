/*
 * Builds the HTTP answers and reads the parts of a request that routes have in common. Both error
 * senders end in sendJson(), while files and byte arrays go out through content providers that
 * httplib calls after the function has returned. What such a provider reads must therefore be
 * owned by its lambda.
 */
#include "replies.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <httplib.h>

#include <memory>

namespace Replies {

void sendJson(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(
        QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void sendError(httplib::Response &res, int status, const QString &error, const QStringList &reasons)
{
    QJsonObject body { { QStringLiteral("error"), error } };
    // The key is left out when there are no reasons, so a client must not expect an empty array.
    if (!reasons.isEmpty())
        body.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(reasons));
    sendJson(res, status, body);
}

void sendCodedError(httplib::Response &res, int status, const char *code, const QString &error)
{
    sendJson(res,
        status,
        { { QStringLiteral("error"), error }, { QStringLiteral("code"), QLatin1String(code) } });
}

void sendFile(httplib::Response &res, const QString &path, const char *contentType)
{
    // Shared because the provider is a copyable std::function and QFile cannot be copied; the file
    // closes with the last copy.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        sendError(res, 404, QStringLiteral("Not found"));
        return;
    }
    const auto size = static_cast<size_t>(file->size());
    res.set_content_provider(
        size, contentType, [file](size_t offset, size_t length, httplib::DataSink &sink) {
            // A block on the connection's own stack: a stalled download holds no heap.
            char block[32 * 1024];
            if (!file->seek(static_cast<qint64>(offset)))
                return false;
            // Sends at most one block per call, and httplib asks again from the new offset: 70000
            // bytes go out as 32768, 32768 and 4464.
            const qint64 read =
                file->read(block, static_cast<qint64>(std::min(length, sizeof block)));
            // Zero means the file has shrunk since its size was announced; returning false ends
            // the transfer.
            if (read <= 0)
                return false;
            return sink.write(block, static_cast<size_t>(read));
        });
}

void sendBytes(httplib::Response &res, const QByteArray &data, const char *contentType)
{
    res.set_content_provider(static_cast<size_t>(data.size()),
        contentType,
        [data](size_t offset, size_t length, httplib::DataSink &sink) {
            sink.write(data.constData() + offset,
                std::min(length, static_cast<size_t>(data.size()) - offset));
            return true;
        });
}

QString bearerToken(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme must match in case and with its space; a missing header gives an empty string
    // too.
    if (header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return QString::fromStdString(header.substr(prefix.size())).trimmed();
}

QJsonObject bodyObject(const httplib::Request &req, bool *ok)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
    *ok = doc.isObject();
    // Empty for malformed JSON and for an array, so `ok` must be checked to tell these from {}.
    return doc.object();
}

QString sessionError()
{
    return QStringLiteral("Not logged in or the session has expired");
}

bool writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    // A short write skips commit(), and QSaveFile then drops its temporary file, leaving the old
    // one untouched.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

}
