/*
 * Moves a test process into a throwaway home. isolate() puts a new temporary folder in one
 * function-local static and points the environment at its subfolders, and root() reads the same
 * static, giving an empty string before that. setIdentity() and closedAddress() share no state
 * with them.
 */
#include "testenv.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> &tempDir()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}

}

namespace TestEnv {

void isolate()
{
    auto &dir = tempDir();
    dir =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwick-test-XXXXXX"));
    if (!dir->isValid())
        qFatal("cannot create a temporary home folder");
    const QString base = dir->path();
    for (const char *sub : { "home", "config", "data", "cache", "runtime" })
        QDir(base).mkpath(QString::fromLatin1(sub));
    // XDG_RUNTIME_DIR has to be private to its owner (mode 0700); Qt checks this and complains
    // about wider permissions.
    QFile::setPermissions(
        base + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnv("HOME", base + QStringLiteral("/home"));
    setEnv("XDG_CONFIG_HOME", base + QStringLiteral("/config"));
    setEnv("XDG_DATA_HOME", base + QStringLiteral("/data"));
    setEnv("XDG_CACHE_HOME", base + QStringLiteral("/cache"));
    setEnv("XDG_RUNTIME_DIR", base + QStringLiteral("/runtime"));
    // A test that wants a keyring starts its own session bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

QString root()
{
    return tempDir() ? tempDir()->path() : QString();
}

void setIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick Launcher"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
}

QString closedAddress()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    // listen() without a port lets the system choose a free one. It is read before close(), after
    // which serverPort() returns 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}
