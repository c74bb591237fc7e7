#pragma once

#include <QString>

// Every path of the game directory, built on the folder the settings name at the time of the
// call (the player may change it while the launcher runs).
class GamePaths
{
public:
    // Settings::resolvedGameDir().
    static QString gameDir();
    // Holds one folder per installed version.
    static QString versionsDir();
    static QString jarPath(const QString &versionId);
    // The digest an install verified the jar against, beside the jar.
    static QString installedDigestPath(const QString &versionId);
    // The digest cache of the installed jars.
    static QString jarDigestStore();
    static QString manifestCache();
    static QString manifestSignatureCache();
    // Where the private runtime and its downloads live.
    static QString runtimeRoot();
    // The private Java runtime itself, "runtime/jre-11".
    static QString runtimeDir();
    static QString javaExe();
    // The digests of the private runtime's files, beside it.
    static QString runtimeDigestStore();
    static QString logsDir();

    // An empty Java path, or the bare "java", means the private runtime once it is installed.
    static bool meansPrivateRuntime(const QString &javaPath);
    // The program a game is started with: the private runtime when the Java path means it and
    // it is installed, the Java path as it is otherwise.
    static QString javaProgram(const QString &javaPath);
    // True when anything exists at javaExe().
    static bool privateRuntimeInstalled();
};
