#include "base/utils/singleinstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace {

const QString SOCKET_NAME = QStringLiteral("tarnwick-launcher.socket");
const QString LOCK_NAME = QStringLiteral("tarnwick-launcher.lock");
const QByteArray CONFIRMATION = "ok\n";
// A launcher that holds its socket but does not answer within this is taken for hung.
constexpr int ANSWER_MS = 3000;
// Two launchers started at once: the lock is held only for the check and the listen.
constexpr int LOCK_MS = 10000;

}

SingleInstance::SingleInstance(const QString &dir, QObject *parent)
    : QObject(parent)
    , m_dir(dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : dir)
    , m_socketPath(m_dir + QLatin1Char('/') + SOCKET_NAME)
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim(const QByteArray &request, QString *error)
{
    QDir().mkpath(m_dir);
    // Without it two launchers started together could both find no one and both listen.
    QLockFile lock(m_dir + QLatin1Char('/') + LOCK_NAME);
    if (!lock.tryLock(LOCK_MS)) {
        if (error)
            *error = tr("Cannot lock %1").arg(lock.fileName());
        return false;
    }
    switch (handOver(request)) {
    case HandOver::Taken:
        return false;
    case HandOver::NoAnswer:
        if (error)
            *error = tr("Another launcher is running but does not answer");
        return false;
    case HandOver::NoOne:
        break;
    }
    // No one answers: whatever is left at the path is a killed launcher's socket.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        if (error)
            *error = tr("Cannot listen on %1: %2").arg(m_socketPath, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return true;
}

SingleInstance::HandOver SingleInstance::handOver(const QByteArray &request) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(ANSWER_MS))
        return HandOver::NoOne;
    socket.write(request.left(MAX_REQUEST - 1) + '\n');
    if (!socket.waitForBytesWritten(ANSWER_MS))
        return HandOver::NoAnswer;
    QByteArray answer;
    while (answer.size() < CONFIRMATION.size() && socket.waitForReadyRead(ANSWER_MS))
        answer += socket.read(CONFIRMATION.size() - answer.size());
    return answer == CONFIRMATION ? HandOver::Taken : HandOver::NoAnswer;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                // A line that outgrows the bound is no request.
                if (socket->bytesAvailable() >= MAX_REQUEST)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(MAX_REQUEST).chopped(1);
            socket->write(CONFIRMATION);
            socket->disconnectFromServer();
            emit requested(line);
        });
    }
}
