/*
 * Starts the server binary as a child process, reads its address from the first line it prints and
 * sends it HTTP requests, each of which blocks until answered. The order is launch(),
 * waitUntilListening(), then requests, as m_base is empty until the address is known. Standard
 * error is gathered in m_log along the way.
 */
#include "serverprocess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>

#include <cstdio>

QJsonObject ServerProcess::Answer::json() const
{
    // A body that is not a JSON object gives an empty object, so lookups in it yield empty values
    // instead of failing.
    return QJsonDocument::fromJson(body).object();
}

bool ServerProcess::writeContent(const QString &folder)
{
    QDir content(folder);
    if (!content.mkpath(QStringLiteral("versions")))
        return false;
    QFile jar(content.filePath(QStringLiteral("versions/1.0.jar")));
    QFile config(content.filePath(QStringLiteral("content.json")));
    // "jar bytes" is 9 bytes long, so a short write counts as failure. Both files are closed on
    // return, before a server reads them.
    return jar.open(QIODevice::WriteOnly) && jar.write("jar bytes") == 9
        && config.open(QIODevice::WriteOnly)
        && config.write(R"({"versions":[{"id":"1.0"}],"news":[{"title":"Hello"}]})") > 0;
}

ServerProcess::ServerProcess()
{
    // Passing the text on keeps the server's messages visible in the test's own output, while
    // m_log keeps a copy to check.
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
        const QByteArray text = m_process.readAllStandardError();
        m_log += text;
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    });
}

QByteArray ServerProcess::output()
{
    // Hands over what has arrived and removes it, so a second call returns only newer output.
    return m_process.readAllStandardOutput();
}

bool ServerProcess::start(const QString &data, const QString &content, const QStringList &extra)
{
    return launch(data, content, extra) && waitUntilListening();
}

bool ServerProcess::launch(const QString &data, const QString &content, const QStringList &extra)
{
    m_process.setProgram(QStringLiteral(TARNWICK_SERVER_BIN));
    // A free operations port, as servers of other tests may run at the same time; the
    // accounts of a test all come from one address.
    QStringList arguments { QStringLiteral("--port"),
        QStringLiteral("0"),
        QStringLiteral("--operations-listen"),
        QStringLiteral("127.0.0.1:0") };
    // A test of the limit itself passes the option in extra and then gets only its own value.
    if (!extra.contains(QStringLiteral("--address-registrations")))
        arguments << QStringLiteral("--address-registrations") << QStringLiteral("100000");
    if (!data.isEmpty())
        arguments << QStringLiteral("--data") << data;
    m_process.setArguments(
        arguments + QStringList { QStringLiteral("--content"), content } + extra);
    // The log covers one run, even when the object is started again.
    m_log.clear();
    m_process.start();
    // True means only that the process runs; it may not accept connections yet.
    return m_process.waitForStarted();
}

bool ServerProcess::waitUntilListening()
{
    // The line may arrive in pieces. The wait ends with false after 10 seconds of silence or when
    // the server exits first.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            return false;
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("Listening on "))
        return false;
    // "Listening on " has 13 characters, so what follows is the address.
    m_base = QString::fromUtf8(line.mid(13));
    return true;
}

bool ServerProcess::stop()
{
    // A server that has already ended counts as stopped, whatever its exit code was.
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // An idle keep-alive connection would hold the server's shutdown for its time-out.
    m_net.clearConnectionCache();
    m_process.terminate();
    return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit
        && m_process.exitCode() == 0;
}

int ServerProcess::exitCode()
{
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(10000))
        return -1;
    // Picks up output that no signal has delivered yet, so log() is complete after this call.
    m_log += m_process.readAllStandardError();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

ServerProcess::Answer ServerProcess::request(
    const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &token)
{
    // The two are simply joined, so path has to begin with a slash.
    QNetworkRequest req(QUrl(m_base + path));
    if (!body.isEmpty())
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = m_net.sendCustomRequest(req, method, body);
    // Events go on being handled during the wait, so the server's log keeps filling.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // Without an HTTP answer the attribute is invalid and becomes 0, so status 0 means the server
    // was not reached.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    reply->deleteLater();
    return answer;
}

QByteArray ServerProcess::registerUser(const QString &name)
{
    // Each account gets the same password, which a test needs for a later login.
    const QByteArray body =
        QJsonDocument(QJsonObject { { QStringLiteral("username"), name },
                          { QStringLiteral("password"), QStringLiteral("password1") } })
            .toJson(QJsonDocument::Compact);
    const Answer answer = request("POST", QStringLiteral("/auth/register"), body);
    return answer.status == 200 ? answer.json().value(QLatin1String("token")).toString().toLatin1()
                                : QByteArray();
}
