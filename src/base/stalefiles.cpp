#include "base/stalefiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

bool isOldFile(const QFileInfo &info, qint64 age = StaleFiles::MIN_AGE_SECS)
{
    return info.isFile() && !info.isSymLink()
        && info.lastModified().secsTo(QDateTime::currentDateTime()) >= age;
}

const QString SOURCE_SUFFIX = QStringLiteral(".source");

// A download's "<file>.part" or its "<file>.part.source" note. A part with its note can be
// resumed and is kept far longer than one without, which nothing will ever resume.
void addDownloadPart(const QFileInfo &file, QStringList *stale)
{
    const QString path = file.filePath();
    if (path.endsWith(SOURCE_SUFFIX)) {
        const QFileInfo part(path.chopped(SOURCE_SUFFIX.size()));
        // With its part the note goes or stays together with it, below.
        if (!part.exists() && isOldFile(file))
            stale->append(path);
        return;
    }
    const QFileInfo note(path + SOURCE_SUFFIX);
    if (note.isFile() && !note.isSymLink()) {
        if (isOldFile(file, StaleFiles::RESUMABLE_MAX_AGE_SECS)) {
            stale->append(path);
            stale->append(note.filePath());
        }
        return;
    }
    if (isOldFile(file))
        stale->append(path);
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

    // "tarnwick-<id>.jar.part" beside each version's jar, and "tarnwick-<id>.jar.XXXXXX" of
    // earlier builds, which wrote the jar through a temporary file.
    const QRegularExpression jarTemporary(
        QStringLiteral("^tarnwick-.+\\.jar\\.") + RANDOM + QLatin1Char('$'));
    const QRegularExpression jarPart(QStringLiteral("^tarnwick-.+\\.jar\\.part(\\.source)?$"));
    const QFileInfoList versions = QDir(gameDir + QStringLiteral("/versions"))
                                       .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo &folder : versions) {
        if (folder.isSymLink())
            continue;
        for (const QFileInfo &file : QDir(folder.filePath()).entryInfoList(QDir::Files)) {
            if (jarPart.match(file.fileName()).hasMatch())
                addDownloadPart(file, &stale);
            else if (jarTemporary.match(file.fileName()).hasMatch() && isOldFile(file))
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

    // "<executable>.part" and "<executable>.zip.part": an update on its way in.
    if (!executable.isEmpty()) {
        const QFileInfo exe(executable);
        const QRegularExpression updatePart(QLatin1Char('^')
            + QRegularExpression::escape(exe.fileName())
            + QStringLiteral("(\\.zip)?\\.part(\\.source)?$"));
        for (const QFileInfo &file : exe.dir().entryInfoList(QDir::Files)) {
            if (updatePart.match(file.fileName()).hasMatch())
                addDownloadPart(file, &stale);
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
