#include "base/update/bundleswap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(native(from).constData(), native(to).constData()) == 0;
}

bool isInside(const QString &canonicalRoot, const QString &canonical)
{
    return canonical == canonicalRoot || canonical.startsWith(canonicalRoot + QLatin1Char('/'));
}

}

BundleSwap::BundleSwap(const QString &dir)
    : m_dir(dir)
{
}

BundleSwap::~BundleSwap()
{
    if (!m_private.isEmpty())
        QDir(m_private).removeRecursively();
}

bool BundleSwap::create()
{
    m_canonicalDir = QFileInfo(m_dir).canonicalFilePath();
    if (m_canonicalDir.isEmpty())
        return false;
    // Inside the launcher folder, so each move is a rename on one filesystem. Made 0700 here or
    // not at all: one already there is another update's, or a killed one's for the start-up
    // sweep.
    const QString folder = m_dir + QLatin1Char('/') + privateName();
    if (::mkdir(native(folder).constData(), 0700) != 0)
        return false;
    m_private = folder;
    return ::mkdir(native(stagingDir()).constData(), 0700) == 0
        && ::mkdir(native(m_private + QStringLiteral("/old")).constData(), 0700) == 0;
}

QString BundleSwap::stagingDir() const
{
    return m_private + QStringLiteral("/new");
}

bool BundleSwap::commit()
{
    const QString staged = stagingDir();
    QStringList entries;
    QDirIterator it(staged,
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(staged).relativeFilePath(it.next());
    // A folder sorts before everything inside it.
    std::sort(entries.begin(), entries.end());

    for (const QString &relative : std::as_const(entries)) {
        // The one name of the launcher folder that is never the bundle's.
        if (relative.section(QLatin1Char('/'), 0, 0) == privateName()) {
            rollback();
            return false;
        }
        struct stat st;
        if (::lstat(native(staged + QLatin1Char('/') + relative).constData(), &st) != 0) {
            rollback();
            return false;
        }
        const bool placed =
            S_ISDIR(st.st_mode) ? placeDir(relative, int(st.st_mode & 0777)) : placeEntry(relative);
        if (!placed) {
            rollback();
            return false;
        }
    }
    // Stored modes last: a folder without write permission must still take its entries.
    for (const Step &step : std::as_const(m_done)) {
        if (step.createdDir
            && ::chmod(
                   native(m_dir + QLatin1Char('/') + step.relative).constData(), mode_t(step.mode))
                != 0) {
            rollback();
            return false;
        }
    }
    return true;
}

bool BundleSwap::placeDir(const QString &relative, int mode)
{
    const QString dest = m_dir + QLatin1Char('/') + relative;
    struct stat st;
    if (::lstat(native(dest).constData(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(native(dest).constData(), 0700) != 0)
            return false;
        m_done.append({ relative, true, false, mode });
        return true;
    }
    if (S_ISDIR(st.st_mode))
        return true;
    // A link of the old bundle's is followed only where it stays inside the launcher folder.
    if (!S_ISLNK(st.st_mode))
        return false;
    const QFileInfo resolved(dest);
    return resolved.isDir() && isInside(m_canonicalDir, resolved.canonicalFilePath());
}

bool BundleSwap::placeEntry(const QString &relative)
{
    const QString dest = m_dir + QLatin1Char('/') + relative;
    const QString source = stagingDir() + QLatin1Char('/') + relative;
    const QString aside = m_private + QStringLiteral("/old/") + relative;
    struct stat st;
    bool replaced = false;
    if (::lstat(native(dest).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return false;
        if (!QDir().mkpath(QFileInfo(aside).path()) || !renamePath(dest, aside))
            return false;
        replaced = true;
    } else if (errno != ENOENT) {
        return false;
    }
    if (!renamePath(source, dest)) {
        if (replaced)
            renamePath(aside, dest);
        return false;
    }
    m_done.append({ relative, false, replaced, 0 });
    return true;
}

void BundleSwap::rollback()
{
    // Folders made for the new bundle may have got a mode without write permission by now.
    for (const Step &step : std::as_const(m_done)) {
        if (step.createdDir)
            ::chmod(native(m_dir + QLatin1Char('/') + step.relative).constData(), 0700);
    }
    for (auto step = m_done.crbegin(); step != m_done.crend(); ++step) {
        const QString dest = m_dir + QLatin1Char('/') + step->relative;
        if (step->createdDir) {
            ::rmdir(native(dest).constData());
            continue;
        }
        renamePath(dest, stagingDir() + QLatin1Char('/') + step->relative);
        if (step->replaced)
            renamePath(m_private + QStringLiteral("/old/") + step->relative, dest);
    }
    m_done.clear();
}
