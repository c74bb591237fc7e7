#include "base/versionmanager.h"

#include "base/settings.h"
#include "base/runtimemanager.h"
#include "base/backgroundsha256.h"
#include "base/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const QString MASK = QStringLiteral("********");

// The network reply keeps at most this much of a jar in memory; the rest waits in
// the socket until it has been hashed and written.
constexpr qint64 DOWNLOAD_CHUNK = 1 << 20;

// A line that never ends is shown in pieces of this size rather than held for ever.
constexpr int MAX_PARTIAL_LINE = 1 << 20;
// An unfinished line is shown once the game has been quiet for this long.
constexpr int PARTIAL_LINE_DELAY_MS = 500;
constexpr int GAME_PIPE_SIZE = 1 << 20;

// The folders of path's ancestry that do not exist yet, deepest first.
QStringList missingFolders(const QString &folder)
{
    QStringList missing;
    QString dir = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    while (!QFileInfo::exists(dir)) {
        missing.append(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    return missing;
}

// One jar download: streamed through the digest into a temporary file beside the
// jar, which replaces the jar only once the digest has matched.
struct JarDownload
{
    GameVersion version;
    QString path;
    std::unique_ptr<QTemporaryFile> file;
    QStringList createdFolders;
    BackgroundSha256 hash;
    bool writeFailed = false;
    bool done = false;

    // Leaves the disk as it was before the install started.
    void discard()
    {
        file.reset();
        for (const QString &dir : std::as_const(createdFolders))
            QDir().rmdir(dir);
    }

    // Moves the verified download over the jar in one step.
    bool commit()
    {
        const QFileDevice::Permissions permissions = QFileInfo::exists(path)
            ? QFile::permissions(path)
            : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        if (!file->flush())
            return false;
        file->close();
        if (file->error() != QFileDevice::NoError || !file->setPermissions(permissions))
            return false;
        // rename(2) replaces the old jar atomically; no copy fallback across file systems.
        if (::rename(QFile::encodeName(file->fileName()).constData(),
                QFile::encodeName(path).constData())
            != 0)
            return false;
        file->setAutoRemove(false);
        file.reset();
        return true;
    }
};

// Output of one game process on its way into the log.
struct GameOutput
{
    // Bytes read but not yet logged: the start of an unfinished line. The buffers are
    // reused from read to read, so a flood of output allocates little.
    QByteArray bytes;
    QString text;
    // What QString::fromLocal8Bit uses, kept instead of being set up for every read.
    QStringDecoder decoder { QStringDecoder::System, QStringDecoder::Flag::Stateless };
    QStringList secrets;
};

QString masked(QString line, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (line.contains(secret))
            line.replace(secret, MASK);
    }
    return line;
}

// Lines are cut at line feeds; the bytes after the last one wait for the rest of their
// line, so neither a line nor a token in it is split by the pipe's chunking. With
// complete set, what is left is logged as well.
void logGameOutput(VersionManager *manager, GameOutput &output, QProcess *process, bool complete)
{
    QByteArray &bytes = output.bytes;
    if (process) {
        const qsizetype kept = bytes.size();
        const qint64 available = process->bytesAvailable();
        if (available > 0) {
            bytes.resize(kept + available);
            bytes.resize(kept + qMax<qint64>(0, process->read(bytes.data() + kept, available)));
        }
    }
    qsizetype usable = bytes.lastIndexOf('\n') + 1;
    if (complete || bytes.size() - usable > MAX_PARTIAL_LINE)
        usable = bytes.size();
    if (usable == 0)
        return;

    // One decoding per read: a line feed byte never occurs inside a UTF-8 sequence, so
    // decoding before splitting gives the same lines as splitting first. The buffer is
    // taken out while lines go out, in case a receiver spins the event loop.
    QString text = std::move(output.text);
    const QByteArrayView chunk(bytes.constData(), usable);
    text.resize(output.decoder.requiredSpace(chunk.size()));
    QChar *const end = output.decoder.appendToBuffer(text.data(), chunk);
    text.truncate(end - text.constData());
    bytes.remove(0, usable);

    QStringView rest(text);
    while (!rest.isEmpty()) {
        const qsizetype newline = rest.indexOf(QLatin1Char('\n'));
        const QStringView piece = (newline < 0 ? rest : rest.first(newline)).trimmed();
        rest = newline < 0 ? QStringView() : rest.sliced(newline + 1);
        if (piece.isEmpty())
            continue;
        QString line = piece.toString();
        if (!output.secrets.isEmpty())
            line = masked(std::move(line), output.secrets);
        emit manager->gameLog(line);
    }
    output.text = std::move(text);
}

}

VersionManager::VersionManager(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

QString VersionManager::manifestCachePath() const
{
    return Settings::get().gameDir() + QStringLiteral("/versions_manifest.json");
}

void VersionManager::refreshManifest()
{
    QNetworkRequest request(QUrl(Settings::get().manifestUrl(), QUrl::TolerantMode));
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeout);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const bool networkError = reply->error() != QNetworkReply::NoError;
        if (!networkError) {
            const QByteArray body = reply->readAll();
            if (parseManifest(body)) {
                QDir().mkpath(Settings::get().gameDir());
                // Replaced as a whole, so a failed write keeps the previous good copy.
                QSaveFile cache(manifestCachePath());
                if (cache.open(QIODevice::WriteOnly) && cache.write(body) == body.size())
                    cache.commit();
                emit manifestReady(false);
                return;
            }
        }
        QFile cache(manifestCachePath());
        if (cache.open(QIODevice::ReadOnly) && parseManifest(cache.readAll())) {
            emit manifestReady(true);
            return;
        }
        emit manifestFailed(networkError ? reply->errorString() : tr("Invalid manifest"));
    });
}

bool VersionManager::parseManifest(const QByteArray &data)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const QJsonValue versionsValue = root.value(QStringLiteral("versions"));
    if (!versionsValue.isArray())
        return false;

    QList<GameVersion> versions;
    for (const QJsonValue &element : versionsValue.toArray()) {
        const QJsonObject obj = element.toObject();
        GameVersion version { obj.value(QStringLiteral("id")).toString(),
            obj.value(QStringLiteral("url")).toString(),
            obj.value(QStringLiteral("sha256")).toString(),
            obj.value(QStringLiteral("released")).toString() };
        // The id names a folder under the game directory: one plain name only.
        if (version.id.isEmpty() || version.url.isEmpty() || version.id.contains(QLatin1Char('/'))
            || version.id == QLatin1String(".") || version.id == QLatin1String(".."))
            continue;
        versions.append(version);
    }
    m_versions = versions;

    QList<NewsItem> news;
    for (const QJsonValue &element : root.value(QStringLiteral("news")).toArray()) {
        const QJsonObject obj = element.toObject();
        NewsItem item { obj.value(QStringLiteral("title")).toString(),
            obj.value(QStringLiteral("date")).toString(),
            obj.value(QStringLiteral("body")).toString() };
        if (item.title.isEmpty())
            continue;
        news.append(item);
    }
    m_news = news;
    return true;
}

QString VersionManager::jarPath(const QString &versionId) const
{
    // One multi-argument arg(): a "%" inside the directory or the id stays as it is.
    return QStringLiteral("%1/versions/%2/tarnwick-%2.jar")
        .arg(Settings::get().gameDir(), versionId);
}

bool VersionManager::isInstalled(const QString &versionId) const
{
    return QFileInfo::exists(jarPath(versionId));
}

bool VersionManager::needsInstall(const GameVersion &version) const
{
    const QString path = jarPath(version.id);
    if (!QFileInfo::exists(path))
        return true;
    if (version.sha256.isEmpty())
        return false;
    return !Sha256::matches(Sha256::fileHex(path), version.sha256);
}

QString VersionManager::sha256Hex(const QByteArray &data)
{
    return Sha256::hex(data);
}

void VersionManager::failLater(const QString &error)
{
    // Callers expect the outcome after install() has returned, never inside it.
    QTimer::singleShot(0, this, [this, error] {
        emit installFailed(error);
    });
}

void VersionManager::install(const GameVersion &version)
{
    const QString checksumError = tr("Checksum mismatch — download corrupted");
    // Without a published digest nothing could ever be verified: refuse before downloading.
    if (version.sha256.isEmpty()) {
        failLater(checksumError);
        return;
    }

    auto job = std::make_shared<JarDownload>();
    job->version = version;
    job->path = jarPath(version.id);
    const QString folder = QFileInfo(job->path).path();
    job->createdFolders = missingFolders(folder);
    QDir().mkpath(folder);
    job->file = std::make_unique<QTemporaryFile>(job->path + QStringLiteral(".XXXXXX"));
    if (!job->file->open()) {
        job->discard();
        failLater(tr("Cannot write ") + job->path);
        return;
    }

    QNetworkRequest request(QUrl(version.url, QUrl::TolerantMode));
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(m_transferTimeout);
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(DOWNLOAD_CHUNK);

    auto drain = [job, reply] {
        const bool errorBody =
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(DOWNLOAD_CHUNK);
            if (chunk.isEmpty())
                return;
            if (errorBody)
                continue;
            job->hash.addData(chunk);
            if (job->file->write(chunk) != chunk.size()) {
                job->writeFailed = true;
                return;
            }
        }
    };

    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        emit downloadProgress(received, total);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, job, reply, drain] {
        if (job->done)
            return;
        drain();
        if (job->writeFailed) {
            job->done = true;
            job->discard();
            reply->abort();
            emit installFailed(tr("Cannot write ") + job->path);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, job, reply, drain, checksumError] {
        reply->deleteLater();
        if (job->done)
            return;
        job->done = true;
        if (reply->error() != QNetworkReply::NoError) {
            job->discard();
            emit installFailed(reply->errorString());
            return;
        }
        drain();
        if (job->writeFailed) {
            job->discard();
            emit installFailed(tr("Cannot write ") + job->path);
            return;
        }
        if (!Sha256::matches(job->hash.hexDigest(), job->version.sha256)) {
            job->discard();
            emit installFailed(checksumError);
            return;
        }
        if (!job->commit()) {
            job->discard();
            emit installFailed(tr("Cannot write ") + job->path);
            return;
        }
        emit installFinished(job->version.id);
    });
}

bool VersionManager::launch(const QString &versionId, QString *error, const QList<QString> &args)
{
    const QString jar = jarPath(versionId);
    if (!QFileInfo::exists(jar)) {
        if (error)
            *error = tr("Version not installed");
        return false;
    }

    QString program = Settings::get().javaPath();
    if ((program.isEmpty() || program == QLatin1String("java")) && RuntimeManager::isInstalled())
        program = RuntimeManager::javaExe();

    const QString gameDir = Settings::get().gameDir();
    QDir().mkpath(gameDir);

    QStringList arguments;
    QStringList gameArgs;
    for (const QString &arg : args) {
        if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")))
            arguments.append(arg);
        else
            gameArgs.append(arg);
    }
    arguments << QStringLiteral("-jar") << jar << gameArgs;

    auto output = std::make_shared<GameOutput>();
    QStringList shown = arguments;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--token")) {
            shown[i + 1] = MASK;
            if (!arguments.at(i + 1).isEmpty())
                output->secrets.append(arguments.at(i + 1));
        }
    }

    auto *process = new QProcess(this);
    process->setWorkingDirectory(gameDir);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A larger pipe lets a chatty game write on while the launcher is busy drawing,
    // and the launcher read in fewer, larger pieces. Best effort: the kernel may refuse.
    process->setChildProcessModifier([] {
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, GAME_PIPE_SIZE);
    });

    emit gameLog(
        masked(QStringLiteral("> ") + program + QLatin1Char(' ') + shown.join(QLatin1Char(' ')),
            output->secrets));
    emit gameLog(QStringLiteral("  (working dir: ") + gameDir + QLatin1Char(')'));

    auto *partialTimer = new QTimer(process);
    partialTimer->setSingleShot(true);
    partialTimer->setInterval(PARTIAL_LINE_DELAY_MS);

    connect(partialTimer, &QTimer::timeout, this, [this, output] {
        logGameOutput(this, *output, nullptr, true);
    });
    connect(
        process, &QProcess::readyReadStandardOutput, this, [this, process, partialTimer, output] {
            logGameOutput(this, *output, process, false);
            if (output->bytes.isEmpty())
                partialTimer->stop();
            else
                partialTimer->start();
        });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError kind) {
        if (kind != QProcess::FailedToStart)
            return;
        emit gameLog(tr("FAILED TO START: ") + process->errorString()
            + tr(" — check the java path in Settings"));
        process->deleteLater();
    });
    connect(process,
        &QProcess::finished,
        this,
        [this, process, partialTimer, output](int exitCode, QProcess::ExitStatus status) {
            partialTimer->stop();
            logGameOutput(this, *output, process, true);
            if (status == QProcess::CrashExit)
                emit gameLog(
                    tr("process CRASHED (code ") + QString::number(exitCode) + QLatin1Char(')'));
            else
                emit gameLog(
                    tr("process exited (code ") + QString::number(exitCode) + QLatin1Char(')'));
            emit gameExited(exitCode);
            process->deleteLater();
        });

    process->start(program, arguments, QIODevice::ReadWrite);
    if (!process->waitForStarted(5000)) {
        if (error)
            *error = tr("Failed to start java — check java path in settings");
        // A process that never started reports no exit.
        disconnect(process, nullptr, this, nullptr);
        process->deleteLater();
        return false;
    }
    return true;
}
