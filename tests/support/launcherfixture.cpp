/*
 * Builds a throwaway folder tree with a fake launcher executable in it, runs that executable as a
 * child process, and offers file helpers to inspect what an update did to the tree. The
 * constructor settles the paths and isValid() tells whether all of it could be made. Tests then
 * call start(), and end() or the destructor stops the child before the tree is removed.
 */
#include "launcherfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

LauncherFixture::LauncherFixture()
{
    if (!m_root.isValid())
        return;
    m_dir = m_root.filePath(QStringLiteral("Tarnwick's Launcher %1 dir"));
    m_exe = m_dir + QStringLiteral("/tarnwick-launcher");
    m_tempDir = m_root.filePath(QStringLiteral("tmp"));
    // The order matters: the folders must exist before the file is written, and the file before it
    // gets mode 0755, without which start() could not run it.
    m_valid = QDir().mkpath(m_dir) && QDir().mkpath(m_tempDir) && writeFile(m_exe, oldBuild())
        && QFile::setPermissions(m_exe,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

LauncherFixture::~LauncherFixture()
{
    // This body runs before the members are destroyed, so the modes are restored before m_root
    // deletes the tree.
    end();
    // Folders a test made read-only must be writable again to be removed.
    QDirIterator it(m_root.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString LauncherFixture::script() const
{
    const QString name = QStringLiteral("tarnwick_launcher_update.sh");
    const QStringList folders = QDir(m_tempDir).entryList(
        { QStringLiteral("tarnwick-update-*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // A matching folder that holds no script yet is passed over.
    for (const QString &folder : folders) {
        const QString path = m_tempDir + QLatin1Char('/') + folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return m_tempDir + QStringLiteral("/tarnwick-update-none/") + name;
}

bool LauncherFixture::start()
{
    m_process.start(m_exe, {});
    return m_process.waitForStarted(5000);
}

void LauncherFixture::end()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // Reaped here, so the script's "kill -0" stops finding it.
    m_process.waitForFinished(5000);
}

QByteArray LauncherFixture::oldBuild()
{
    // With exec, sleep takes over the shell's pid, so pid() and kill() reach the sleeping process
    // itself.
    return QByteArrayLiteral("#!/bin/sh\nexec sleep 300\n");
}

QByteArray LauncherFixture::newBuild(const QByteArray &tag)
{
    // The tag lands unquoted in the shell line, so it has to be a plain word: "v2" leaves "v2" and
    // a newline in the marker.
    return QByteArrayLiteral("#!/bin/sh\necho ") + tag
        + QByteArrayLiteral(" > \"$(dirname \"$0\")/started\"\n");
}

QByteArray LauncherFixture::readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool LauncherFixture::writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // The flush brings out write errors that buffering would hide.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size()
        && file.flush();
}

QStringList LauncherFixture::listing(const QString &path)
{
    QStringList entries;
    const QDir base(path);
    QDirIterator it(path,
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = base.relativeFilePath(info.filePath());
        if (info.isSymLink())
            entry += QStringLiteral(" -> ") + info.symLinkTarget();
        entries << entry;
    }
    // Directory iteration has no fixed order; sorting makes two listings comparable.
    entries.sort();
    return entries;
}
