#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A stand-in for an installed launcher: a folder whose path holds a space, a
// single quote and "%1", with a small shell program as the executable that
// runs until the test ends it, plus a folder for the restart script.
class LauncherFixture
{
public:
    LauncherFixture();
    ~LauncherFixture();

    bool isValid() const { return m_valid; }
    QString root() const { return m_root.path(); }
    QString dir() const { return m_dir; }
    QString exe() const { return m_exe; }
    QString staged() const { return m_exe + QStringLiteral(".new"); }
    QString tempDir() const { return m_tempDir; }
    // The restart script, in the private folder the launcher made for it below tempDir(); a
    // path that does not exist while there is none.
    QString script() const;
    // Where a started new build leaves its mark.
    QString marker() const { return m_dir + QStringLiteral("/started"); }

    // Starts the stand-in executable; its pid is what the restart script waits for.
    bool start();
    qint64 pid() const { return m_process.processId(); }
    // Ends the stand-in, as the launcher quitting would.
    void end();

    // The stand-in's own program text and that of a new build, which writes
    // `tag` into the marker file beside itself when started.
    static QByteArray oldBuild();
    static QByteArray newBuild(const QByteArray &tag);

    static QByteArray readFile(const QString &path);
    static bool writeFile(const QString &path, const QByteArray &data);
    // Every entry below path, relative, sorted; links listed with their target.
    static QStringList listing(const QString &path);

private:
    QTemporaryDir m_root;
    QString m_dir;
    QString m_exe;
    QString m_tempDir;
    QProcess m_process;
    bool m_valid = false;
};
