#include "base/settings/gamepaths.h"

#include "base/settings/settings.h"

#include <QFileInfo>

QString GamePaths::gameDir()
{
    return Settings::get().resolvedGameDir();
}

QString GamePaths::versionsDir()
{
    return gameDir() + QStringLiteral("/versions");
}

QString GamePaths::jarPath(const QString &versionId)
{
    // One multi-argument arg(): a "%" inside the directory or the id stays as it is.
    return QStringLiteral("%1/%2/tarnwick-%2.jar").arg(versionsDir(), versionId);
}

QString GamePaths::installedDigestPath(const QString &versionId)
{
    return jarPath(versionId) + QStringLiteral(".sha256");
}

QString GamePaths::jarDigestStore()
{
    return gameDir() + QStringLiteral("/jar_digests.json");
}

QString GamePaths::manifestCache()
{
    return gameDir() + QStringLiteral("/versions_manifest.json");
}

QString GamePaths::manifestSignatureCache()
{
    return manifestCache() + QStringLiteral(".sig");
}

QString GamePaths::runtimeRoot()
{
    return gameDir() + QStringLiteral("/runtime");
}

QString GamePaths::runtimeDir()
{
    return runtimeRoot() + QStringLiteral("/jre-11");
}

QString GamePaths::javaExe()
{
    return runtimeDir() + QStringLiteral("/bin/java");
}

QString GamePaths::runtimeDigestStore()
{
    return runtimeRoot() + QStringLiteral("/runtime_digests.json");
}

QString GamePaths::logsDir()
{
    return gameDir() + QStringLiteral("/logs");
}

bool GamePaths::meansPrivateRuntime(const QString &javaPath)
{
    return javaPath.isEmpty() || javaPath == QLatin1String("java");
}

QString GamePaths::javaProgram(const QString &javaPath)
{
    if (meansPrivateRuntime(javaPath) && privateRuntimeInstalled())
        return javaExe();
    return javaPath;
}

bool GamePaths::privateRuntimeInstalled()
{
    return QFileInfo::exists(javaExe());
}
