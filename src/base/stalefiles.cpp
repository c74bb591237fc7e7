#include "base/stalefiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isOldFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink()
        && info.lastModified().secsTo(QDateTime::currentDateTime()) >= StaleFiles::MIN_AGE_SECS;
}

// Six letters and digits: what QTemporaryFile puts in place of "XXXXXX".
const QString RANDOM = QStringLiteral("[A-Za-z0-9]{6}");

}

QStringList StaleFiles::find(const QString &gameDir, const QString &executable)
{
    QStringList stale;
    const QString runtime = gameDir + QStringLiteral("/runtime");
    const QFileInfo archive(runtime + QStringLiteral("/jre-download.zip"));
    if (isOldFile(archive))
        stale.append(archive.filePath());

    // "tarnwick-<id>.jar.XXXXXX" beside each version's jar.
    const QRegularExpression jarPart(
        QStringLiteral("^tarnwick-.+\\.jar\\.") + RANDOM + QLatin1Char('$'));
    const QFileInfoList versions = QDir(gameDir + QStringLiteral("/versions"))
                                       .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : versions) {
        if (folder.isSymLink())
            continue;
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(QDir::Files)) {
            if (jarPart.match(file.fileName()).hasMatch() && isOldFile(file))
                stale.append(file.filePath());
        }
    }

    // The archive reader's ".tarnwick-XXXXXX" and "<name>.tarnwick-link" inside the runtime.
    const QRegularExpression unpackPart(
        QStringLiteral("^\\.tarnwick-") + RANDOM + QStringLiteral("$|\\.tarnwick-link$"));
    QDirIterator it(
        runtime, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (unpackPart.match(file.fileName()).hasMatch() && isOldFile(file))
            stale.append(file.filePath());
    }

    // "<executable>.download-XXXXXX": an update on its way in.
    if (!executable.isEmpty()) {
        const QFileInfo exe(executable);
        const QRegularExpression updatePart(QLatin1Char('^')
            + QRegularExpression::escape(exe.fileName()) + QStringLiteral("\\.download-") + RANDOM
            + QLatin1Char('$'));
        for (const QFileInfo &file : exe.dir().entryInfoList(QDir::Files)) {
            if (updatePart.match(file.fileName()).hasMatch() && isOldFile(file))
                stale.append(file.filePath());
        }
    }
    return stale;
}

int StaleFiles::sweep(const QString &gameDir, const QString &executable)
{
    int removed = 0;
    for (const QString &path : find(gameDir, executable)) {
        if (QFile::remove(path))
            ++removed;
    }
    return removed;
}
