/*
 * Works out the Java runtime's place under the game directory and the address of its server, and
 * answers install() with a signal. Paths and address are read from the settings at each call, so a
 * changed setting counts from the next one.
 */
#include "runtime/runtimemanager.h"

#include "app/settings.h"
#include "versions/sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

RuntimeManager::RuntimeManager(QObject *parent)
    : QObject(parent)
    , m_net(new QNetworkAccessManager(this))
{
}

RuntimeManager::~RuntimeManager()
{
    // The flag goes up before the join, so that a running worker can stop early instead of being
    // waited out.
    if (m_cancel)
        m_cancel->store(true);
    if (m_worker.joinable())
        m_worker.join();
}

QString RuntimeManager::runtimeDir()
{
    return Settings::get().gameDir() + QStringLiteral("/runtime/jre-11");
}

QString RuntimeManager::javaExe()
{
    return runtimeDir() + QStringLiteral("/bin/java");
}

bool RuntimeManager::isInstalled()
{
    return QFileInfo::exists(javaExe());
}

QString RuntimeManager::apiUrlKey()
{
    return QStringLiteral("runtimeApiUrl");
}

QString RuntimeManager::defaultApiUrl()
{
    return QStringLiteral("https://api.adoptium.net");
}

QString RuntimeManager::apiUrl()
{
    QString url = Settings::get().value(apiUrlKey(), defaultApiUrl()).toString().trimmed();
    if (url.isEmpty())
        url = defaultApiUrl();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

void RuntimeManager::setStallTimeout(int msecs)
{
    m_stallTimeout = msecs;
}

void RuntimeManager::install()
{
    // The download lands in the next change; report a clean failure until then.
    QTimer::singleShot(0, this, [this] {
        emit installFailed(tr("Runtime download failed: ") + tr("not available yet"));
    });
}
