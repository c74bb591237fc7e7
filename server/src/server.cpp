#include "server.h"

#include "rules.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <httplib.h>

#include <cstdio>

namespace {

constexpr size_t MAX_REQUEST_BYTES = 2 * 1024 * 1024;
const char *const RUNTIME_BINARY_PATH =
    "/v3/binary/latest/11/ga/linux/x64/jre/hotspot/normal/eclipse";

void sendJson(httplib::Response &res, int status, const QJsonObject &body)
{
    res.status = status;
    res.set_content(
        QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void sendError(
    httplib::Response &res, int status, const QString &error, const QStringList &reasons = {})
{
    QJsonObject body { { QStringLiteral("error"), error } };
    if (!reasons.isEmpty())
        body.insert(QStringLiteral("reasons"), QJsonArray::fromStringList(reasons));
    sendJson(res, status, body);
}

QString bearerToken(const httplib::Request &req)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return {};
    return QString::fromStdString(header.substr(prefix.size())).trimmed();
}

QJsonObject bodyObject(const httplib::Request &req, bool *ok)
{
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body));
    *ok = doc.isObject();
    return doc.object();
}

// Streams a file in blocks, so large jars never sit in memory whole.
void sendFile(httplib::Response &res, const QString &path, const char *contentType)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        sendError(res, 404, QStringLiteral("Not found"));
        return;
    }
    const auto size = static_cast<size_t>(file->size());
    res.set_content_provider(
        size, contentType, [file](size_t offset, size_t length, httplib::DataSink &sink) {
            if (!file->seek(static_cast<qint64>(offset)))
                return false;
            const QByteArray block =
                file->read(static_cast<qint64>(std::min<size_t>(length, 1 << 20)));
            if (block.isEmpty())
                return false;
            sink.write(block.constData(), static_cast<size_t>(block.size()));
            return true;
        });
}

bool writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
}

QString sessionJsonError()
{
    return QStringLiteral("Not logged in or the session has expired");
}

}

Server::Server(ServerConfig config)
    : m_config(std::move(config))
{
}

Server::~Server() = default;

bool Server::start(QString *error)
{
    QDir data(m_config.dataFolder);
    if (m_config.dataFolder.isEmpty() || !data.mkpath(QStringLiteral("skins"))
        || !data.mkpath(QStringLiteral("models"))) {
        *error = QStringLiteral("Cannot create the data folder %1").arg(m_config.dataFolder);
        return false;
    }
    QFile::setPermissions(
        data.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!m_accounts.open(data.filePath(QStringLiteral("accounts.db")), error))
        return false;

    const bool https = !m_config.certFile.isEmpty();
    if (https) {
        m_http = std::make_unique<httplib::SSLServer>(m_config.certFile.toLocal8Bit().constData(),
            m_config.keyFile.toLocal8Bit().constData());
    } else {
        m_http = std::make_unique<httplib::Server>();
    }
    if (!m_http->is_valid()) {
        *error = QStringLiteral("Cannot use the certificate %1 with the key %2")
                     .arg(m_config.certFile, m_config.keyFile);
        return false;
    }
    const std::string host = m_config.host.toStdString();
    if (m_config.port == 0)
        m_port = m_http->bind_to_any_port(host);
    else
        m_port = m_http->bind_to_port(host, m_config.port) ? m_config.port : -1;
    if (m_port <= 0) {
        *error = QStringLiteral("Cannot listen on %1:%2").arg(m_config.host).arg(m_config.port);
        return false;
    }
    if (m_config.publicUrl.isEmpty()) {
        m_config.publicUrl =
            QStringLiteral("%1://%2:%3")
                .arg(https ? QStringLiteral("https") : QStringLiteral("http"), m_config.host)
                .arg(m_port);
    }
    while (m_config.publicUrl.endsWith(QLatin1Char('/')))
        m_config.publicUrl.chop(1);
    if (!m_content.load(m_config.contentFolder, m_config.publicUrl, error))
        return false;
    m_http->set_payload_max_length(MAX_REQUEST_BYTES);
    addRoutes();
    return true;
}

void Server::run()
{
    m_http->listen_after_bind();
}

void Server::stop()
{
    if (m_http)
        m_http->stop();
}

void Server::addRoutes()
{
    httplib::Server &http = *m_http;

    http.Get("/manifest.json", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(m_content.manifest().toStdString(), "application/json");
    });

    http.Get(
        R"(/versions/([^/]+)\.jar)", [this](const httplib::Request &req, httplib::Response &res) {
            const QString file = m_content.jarFile(QString::fromStdString(req.matches[1]));
            if (file.isEmpty())
                return sendError(res, 404, QStringLiteral("No such version"));
            sendFile(res, file, "application/java-archive");
        });

    http.Get(R"(/launcher/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const QString file = m_content.launcherFile(QString::fromStdString(req.matches[1]));
        if (file.isEmpty())
            return sendError(res, 404, QStringLiteral("No such launcher build"));
        sendFile(res, file, "application/octet-stream");
    });

    auto credentials = [](const httplib::Request &req, QString *username, QString *password) {
        bool ok = false;
        const QJsonObject body = bodyObject(req, &ok);
        *username = body.value(QLatin1String("username")).toString();
        *password = body.value(QLatin1String("password")).toString();
        return ok && body.value(QLatin1String("username")).isString()
            && body.value(QLatin1String("password")).isString();
    };
    auto sessionAnswer = [this](httplib::Response &res, const AccountStore::Account &account) {
        const QString token = m_accounts.newSession(account.uuid);
        if (token.isEmpty())
            return sendError(res, 500, QStringLiteral("Could not start a session"));
        sendJson(res,
            200,
            { { QStringLiteral("username"), account.username },
                { QStringLiteral("uuid"), account.uuid },
                { QStringLiteral("token"), token } });
    };

    http.Post("/auth/register", [=](const httplib::Request &req, httplib::Response &res) {
        QString username;
        QString password;
        if (!credentials(req, &username, &password))
            return sendError(res, 400, QStringLiteral("Send a username and a password"));
        const QStringList reasons = Rules::checkUsername(username) + Rules::checkPassword(password);
        if (!reasons.isEmpty())
            return sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
        AccountStore::Account account;
        switch (m_accounts.createAccount(username, password, &account)) {
        case AccountStore::Result::Ok:
            return sessionAnswer(res, account);
        case AccountStore::Result::Taken:
            return sendError(res, 409, QStringLiteral("That username is already taken"));
        default:
            return sendError(res, 500, QStringLiteral("Could not create the account"));
        }
    });

    http.Post("/auth/login", [=](const httplib::Request &req, httplib::Response &res) {
        QString username;
        QString password;
        if (!credentials(req, &username, &password))
            return sendError(res, 400, QStringLiteral("Send a username and a password"));
        AccountStore::Account account;
        if (m_accounts.checkLogin(username, password, &account) != AccountStore::Result::Ok)
            return sendError(res, 401, QStringLiteral("Wrong username or password"));
        sessionAnswer(res, account);
    });

    http.Get("/auth/validate", [this](const httplib::Request &req, httplib::Response &res) {
        const auto account = m_accounts.sessionAccount(bearerToken(req));
        if (!account)
            return sendError(res, 401, sessionJsonError());
        sendJson(res,
            200,
            { { QStringLiteral("username"), account->username },
                { QStringLiteral("uuid"), account->uuid } });
    });

    http.Post("/auth/logout", [this](const httplib::Request &req, httplib::Response &res) {
        m_accounts.endSession(bearerToken(req));
        sendJson(res, 200, {});
    });

    http.Post("/auth/rename", [this](const httplib::Request &req, httplib::Response &res) {
        const auto account = m_accounts.sessionAccount(bearerToken(req));
        if (!account)
            return sendError(res, 401, sessionJsonError());
        bool ok = false;
        const QJsonObject body = bodyObject(req, &ok);
        const QString name = body.value(QLatin1String("username")).toString();
        if (!ok || !body.value(QLatin1String("username")).isString())
            return sendError(res, 400, QStringLiteral("Send the new username"));
        const QStringList reasons = Rules::checkUsername(name);
        if (!reasons.isEmpty())
            return sendError(res, 400, reasons.join(QStringLiteral("; ")), reasons);
        switch (m_accounts.rename(account->uuid, name)) {
        case AccountStore::Result::Ok:
            return sendJson(res,
                200,
                { { QStringLiteral("username"), name },
                    { QStringLiteral("uuid"), account->uuid } });
        case AccountStore::Result::Taken:
            return sendError(res, 409, QStringLiteral("That username is already taken"));
        default:
            return sendError(res, 500, QStringLiteral("Could not rename the account"));
        }
    });

    auto upload = [this](const httplib::Request &req,
                      httplib::Response &res,
                      const QString &folder,
                      const QString &suffix,
                      bool skin) {
        const auto account = m_accounts.sessionAccount(bearerToken(req));
        if (!account)
            return sendError(res, 401, sessionJsonError());
        const QByteArray data = QByteArray::fromStdString(req.body);
        const QStringList reasons = skin ? Rules::checkSkin(data) : Rules::checkModel(data);
        if (!reasons.isEmpty()) {
            return sendError(res,
                400,
                skin ? QStringLiteral("Skin rejected") : QStringLiteral("Model rejected"),
                reasons);
        }
        const QString path =
            QDir(m_config.dataFolder).filePath(folder + QLatin1Char('/') + account->uuid + suffix);
        if (!writeAtomically(path, data))
            return sendError(res, 500, QStringLiteral("Could not store the file"));
        sendJson(res, 200, {});
    };
    http.Post("/skins/upload", [=](const httplib::Request &req, httplib::Response &res) {
        upload(req, res, QStringLiteral("skins"), QStringLiteral(".png"), true);
    });
    http.Post("/models/upload", [=](const httplib::Request &req, httplib::Response &res) {
        upload(req, res, QStringLiteral("models"), QStringLiteral(".json"), false);
    });

    auto fetch = [this](const httplib::Request &req,
                     httplib::Response &res,
                     const QString &folder,
                     const QString &suffix,
                     const char *contentType) {
        const QString uuid = QString::fromStdString(req.matches[1]);
        // Only server-made ids ever name a stored file.
        const QString path =
            QDir(m_config.dataFolder).filePath(folder + QLatin1Char('/') + uuid + suffix);
        if (!Rules::isUuid(uuid) || !QFile::exists(path))
            return sendError(res, 404, QStringLiteral("Nothing uploaded"));
        sendFile(res, path, contentType);
    };
    http.Get(R"(/skins/([^/]+)\.png)", [=](const httplib::Request &req, httplib::Response &res) {
        fetch(req, res, QStringLiteral("skins"), QStringLiteral(".png"), "image/png");
    });
    http.Get(R"(/models/([^/]+)\.json)", [=](const httplib::Request &req, httplib::Response &res) {
        fetch(req, res, QStringLiteral("models"), QStringLiteral(".json"), "application/json");
    });

    // Stand-in for the runtime download service: the binary path redirects to
    // the archive, which carries its checksum beside it and in the assets list.
    http.Get(RUNTIME_BINARY_PATH, [this](const httplib::Request &, httplib::Response &res) {
        if (m_content.runtimeFile().isEmpty())
            return sendError(res, 404, QStringLiteral("No runtime published"));
        res.set_redirect(
            QString(m_config.publicUrl + QStringLiteral("/runtime/") + m_content.runtimeName())
                .toStdString(),
            307);
    });
    http.Get(R"(/runtime/([^/]+))", [this](const httplib::Request &req, httplib::Response &res) {
        const QString name = QString::fromStdString(req.matches[1]);
        if (m_content.runtimeFile().isEmpty())
            return sendError(res, 404, QStringLiteral("No runtime published"));
        if (name == m_content.runtimeName())
            return sendFile(res, m_content.runtimeFile(), "application/octet-stream");
        if (name == m_content.runtimeName() + QStringLiteral(".sha256.txt")) {
            const QString line = m_content.runtimeSha256() + QStringLiteral("  ")
                + m_content.runtimeName() + QLatin1Char('\n');
            return res.set_content(line.toStdString(), "text/plain");
        }
        sendError(res, 404, QStringLiteral("Not found"));
    });
    http.Get(
        "/v3/assets/latest/11/hotspot", [this](const httplib::Request &, httplib::Response &res) {
            if (m_content.runtimeFile().isEmpty())
                return res.set_content("[]", "application/json");
            const QString link =
                m_config.publicUrl + QStringLiteral("/runtime/") + m_content.runtimeName();
            const QJsonObject package {
                { QStringLiteral("name"), m_content.runtimeName() },
                { QStringLiteral("link"), link },
                { QStringLiteral("checksum"), m_content.runtimeSha256() },
                { QStringLiteral("checksum_link"), QString(link + QStringLiteral(".sha256.txt")) },
                { QStringLiteral("size"), m_content.runtimeSize() },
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
            res.set_content(QJsonDocument(assets).toJson(QJsonDocument::Compact).toStdString(),
                "application/json");
        });

    http.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        // Paths only: request bodies and headers carry passwords and tokens.
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
}
