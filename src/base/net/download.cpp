#include "base/net/download.h"

#include "base/crypto/backgroundsha256.h"
#include "base/utils/resultposter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reply keeps at most this much in memory; the rest waits in the socket.
constexpr qint64 CHUNK = BoundedReply::READ_BUFFER_SIZE;
// Speed and time left are recomputed for the eye, not for every piece.
constexpr qint64 REPORT_INTERVAL_MS = 250;
// The identity note is a URL and a digest; anything larger is not ours.
constexpr qint64 SOURCE_LIMIT = 64 * 1024;

bool isConnectionLoss(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// A header sent twice is joined by Qt: the last value counts.
QByteArray lastHeader(const QNetworkReply *reply, const QByteArray &name)
{
    return reply->rawHeader(name).split(',').constLast().trimmed();
}

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirect(const QNetworkReply *reply)
{
    switch (httpStatus(reply)) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return reply->hasRawHeader("Location");
    default:
        return false;
    }
}

// The file at path opened with flags, never through a link at its place; nullptr for anything
// but a regular file, and for a file that has other names too (its bytes are someone else's).
std::unique_ptr<QFile> openOwnFile(const QString &path, int flags, QIODevice::OpenMode mode)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// A new, empty file at path, in place of whatever was there (a link goes, its target stays).
std::unique_ptr<QFile> createOwnFile(const QString &path)
{
    ::unlink(QFile::encodeName(path).constData());
    return openOwnFile(path, O_WRONLY | O_CREAT | O_EXCL, QIODevice::WriteOnly);
}

// "bytes <first>-<last>/<size>"; size -1 for "*", first -1 when unreadable.
void parseContentRange(const QByteArray &header, qint64 *first, qint64 *size)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    *first = -1;
    *size = -1;
    if (!match.hasMatch())
        return;
    *first = match.captured(1).toLongLong();
    if (match.captured(3) != QLatin1String("*"))
        *size = match.captured(3).toLongLong();
}

}

Download::Download(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_stall(new QTimer(this))
    , m_pause(new QTimer(this))
    , m_progressLimit(new QTimer(this))
    , m_poster(new ResultPoster(this))
{
    m_stall->setSingleShot(true);
    m_pause->setSingleShot(true);
    m_progressLimit->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, [this] {
        if (!m_reply)
            return;
        m_stalled = true;
        m_reply->abort();
    });
    connect(m_pause, &QTimer::timeout, this, &Download::request);
    connect(m_progressLimit, &QTimer::timeout, this, [this] {
        if (m_running)
            fail(Failure::Stalled, noProgressText(m_progressTimeout));
    });
}

Download::~Download()
{
    stopChecking();
    stopTimers();
    stopReply();
    if (!m_running)
        return;
    if (m_identity.isEmpty()) {
        removeFiles();
        return;
    }
    // Kept with its note, so the next start with the same identity goes on from here.
    if (m_file) {
        m_file->flush();
        m_file->close();
    }
}

QString Download::stallText(int msecs)
{
    return tr("no data received for %1 seconds").arg(msecs / 1000.0);
}

QString Download::noProgressText(int msecs)
{
    return tr("the download made no progress for %1 seconds").arg(msecs / 1000.0);
}

QString Download::startOversText()
{
    return tr("the server keeps sending other parts of the file than those asked for");
}

QString Download::attemptsText(int attempts)
{
    return tr("the download did not complete in %1 attempts").arg(attempts);
}

QString Download::redirectsText()
{
    return tr("too many redirects (more than %1)").arg(MAX_REDIRECTS);
}

QString Download::insecureRedirectText()
{
    return tr("the server redirected a secure address to an insecure one");
}

QString Download::sourcePath() const
{
    return m_path + QStringLiteral(".source");
}

void Download::start(const QUrl &url, const QString &path, const QByteArray &identity)
{
    Q_ASSERT(!m_running);
    m_url = url;
    m_path = path;
    m_identity = identity;
    m_digest.clear();
    m_retry = 0;
    m_attempts = 0;
    m_startOvers = 0;
    m_sinceProgress = 0;
    m_writeFailed = false;
    m_running = true;
    m_clock.start();
    m_lastReport = -1;
    m_file.reset();
    m_hash = std::make_unique<BackgroundSha256>();
    m_written = 0;
    m_resumedFrom = 0;
    m_best = 0;
    if (!BoundedReply::isAllowedUrl(url)) {
        // Nothing on disk is touched for an address that is never fetched.
        const QString error = BoundedReply::refusedUrlText(kind());
        QTimer::singleShot(0, this, [this, error] {
            if (m_running && !m_reply)
                refuse(error);
        });
        return;
    }
    if (resumeExisting())
        return;
    // Our own partial file or note, from a download that cannot be resumed, or whatever stands
    // in its place; a link is removed itself, never what it points to.
    QFile::remove(m_path);
    QFile::remove(sourcePath());
    begin();
}

void Download::begin()
{
    m_progressLimit->start(m_progressTimeout);
    request();
}

// A partial file of an earlier run with the same identity: its bytes are hashed on a thread of
// their own, then kept, and the request goes out. False when there is none to resume.
bool Download::resumeExisting()
{
    if (m_identity.isEmpty())
        return false;
    const std::unique_ptr<QFile> note = openOwnFile(sourcePath(), O_RDONLY, QIODevice::ReadOnly);
    if (!note || note->read(SOURCE_LIMIT) != m_identity)
        return false;
    // One open for reading the kept bytes and writing the rest, so what is hashed is what
    // grows; a link in place of the part is refused here.
    std::unique_ptr<QFile> file = openOwnFile(m_path, O_RDWR, QIODevice::ReadWrite);
    if (!file)
        return false;
    const qint64 kept = file->size();
    m_file = std::move(file);
    m_checking = std::make_shared<std::atomic<bool>>(false);
    // The thread has the hash and the descriptor to itself until it posts its result; both stay
    // until it is joined.
    const std::shared_ptr<std::atomic<bool>> stop = m_checking;
    const int fd = m_file->handle();
    BackgroundSha256 *hash = m_hash.get();
    const ResultPoster::Handle poster = m_poster->handle();
    m_checker = std::thread([=] {
        QByteArray block(int(CHUNK), Qt::Uninitialized);
        qint64 done = 0;
        bool whole = true;
        while (done < kept && !stop->load()) {
            const ssize_t got = ::pread(fd, block.data(), size_t(qMin(CHUNK, kept - done)), done);
            if (got <= 0) {
                whole = false;
                break;
            }
            hash->addData(block.left(int(got)));
            done += got;
            poster.post([this, stop, done, kept] {
                if (m_checking == stop)
                    emit checkingPart(done, kept);
            });
        }
        poster.post([this, stop, done, whole] {
            if (m_checking == stop)
                keptPartChecked(done, whole);
        });
    });
    return true;
}

void Download::keptPartChecked(qint64 kept, bool whole)
{
    stopChecking();
    if (!whole) {
        // Unreadable: fetched afresh.
        m_file.reset();
        QFile::remove(m_path);
        QFile::remove(sourcePath());
        m_hash = std::make_unique<BackgroundSha256>();
        kept = 0;
    } else {
        // Written from where the kept bytes end.
        m_file->seek(kept);
    }
    m_written = kept;
    m_resumedFrom = kept;
    m_best = kept;
    begin();
}

void Download::stopChecking()
{
    if (!m_checking)
        return;
    m_checking->store(true);
    m_checking.reset();
    if (m_checker.joinable())
        m_checker.join();
}

void Download::request()
{
    ++m_attempts;
    m_current = m_url;
    m_hops = 0;
    m_urls = { m_url };
    sendRequest();
}

void Download::sendRequest()
{
    QNetworkRequest request(m_current);
    // Qt would follow a redirect inside the same reply, without its read buffer bound.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Byte ranges and sizes refer to the bytes as stored, not to a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");
    m_offset = m_written;
    if (m_offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
    m_answerChecked = false;
    m_keep = false;
    m_startingOver = false;
    m_stalled = false;
    m_expected = -1;
    m_meter.restart(m_clock.elapsed(), m_written);

    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(CHUNK);
    // A length above the bound or the free space is refused before a byte of the body comes.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (isRedirect(m_reply)) {
            followRedirect();
            return;
        }
        const int status = httpStatus(m_reply);
        if (m_bound && !m_answerChecked && status >= 200 && status < 300) {
            // A look ahead: the count starts when the body is taken.
            SizeBound ahead(m_bound->kind());
            checkAnnounced(ahead, announcedSize(), status == 206 ? m_offset : 0);
        }
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &Download::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Download::onProgress);
    connect(m_reply, &QNetworkReply::finished, this, &Download::onFinished);
    m_stall->start(m_stallTimeout);
}

// The redirect's body is never read: the next hop is a request of its own.
void Download::followRedirect()
{
    const QUrl target = BoundedReply::redirectTarget(m_current, m_reply);
    stopReply();
    if (!BoundedReply::isAllowedUrl(target)) {
        refuse(BoundedReply::refusedUrlText(kind()));
        return;
    }
    if (m_current.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
        fail(Failure::Http, insecureRedirectText());
        return;
    }
    if (m_hops >= MAX_REDIRECTS) {
        fail(Failure::Http, redirectsText());
        return;
    }
    ++m_hops;
    m_current = target;
    m_urls.append(target);
    sendRequest();
}

// Decides from the answer's head where its body goes; false for a body that is not the file.
bool Download::acceptAnswer()
{
    const int status = httpStatus(m_reply);
    if (status != 0 && (status < 200 || status >= 300))
        return false;
    if (status == 206) {
        qint64 first = -1;
        qint64 size = -1;
        parseContentRange(lastHeader(m_reply, "Content-Range"), &first, &size);
        if (first == m_offset) {
            m_expected = size;
            if (m_bound && !checkAnnounced(*m_bound, m_expected, m_written))
                return false;
            if (!openFile(false))
                m_writeFailed = true;
            return !m_writeFailed;
        }
        // Some other part than the one asked for: begin again with the whole file.
        startOver();
        return false;
    }
    m_expected = announcedSize();
    if (m_bound && !checkAnnounced(*m_bound, m_expected, 0))
        return false;
    // The whole body: whatever was kept is superseded.
    if (!openFile(true)) {
        m_writeFailed = true;
        return false;
    }
    m_meter.restart(m_clock.elapsed(), 0);
    return true;
}

// The whole file's size as the answer's head gives it; -1 when it does not.
qint64 Download::announcedSize() const
{
    if (httpStatus(m_reply) == 206) {
        qint64 first = -1;
        qint64 size = -1;
        parseContentRange(lastHeader(m_reply, "Content-Range"), &first, &size);
        return first == m_offset ? size : -1;
    }
    // A chunked body's length is that of its chunks.
    if (m_reply->hasRawHeader("Transfer-Encoding"))
        return -1;
    bool known = false;
    const qint64 length = lastHeader(m_reply, "Content-Length").toLongLong(&known);
    return known && length >= 0 ? length : -1;
}

bool Download::checkAnnounced(SizeBound &bound, qint64 expected, qint64 kept)
{
    switch (bound.announce(expected, kept, QFileInfo(m_path).absolutePath())) {
    case SizeBound::Verdict::Fits:
        return true;
    case SizeBound::Verdict::TooLarge:
        refuse(BoundedReply::tooLargeText(bound.kind()));
        return false;
    case SizeBound::Verdict::NoSpace:
        refuse(BoundedReply::noSpaceText(bound.kind(), bound.needed()));
        return false;
    }
    return false;
}

void Download::refuse(const QString &error)
{
    fail(Failure::Refused, error);
}

bool Download::openFile(bool truncate)
{
    if (m_file && !truncate)
        return true;
    m_file.reset();
    if (m_makeFolders)
        QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Without a file open nothing is kept: the body begins the file either way.
    std::unique_ptr<QFile> file = createOwnFile(m_path);
    if (!file)
        return false;
    m_written = 0;
    m_hash = std::make_unique<BackgroundSha256>();
    m_file = std::move(file);
    if (!m_identity.isEmpty()) {
        const std::unique_ptr<QFile> note = createOwnFile(sourcePath());
        if (!note || note->write(m_identity) != m_identity.size())
            return false;
    }
    return true;
}

bool Download::fileInPlace() const
{
    struct stat held = {};
    struct stat named = {};
    return m_file && ::fstat(m_file->handle(), &held) == 0
        && ::lstat(QFile::encodeName(m_path).constData(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void Download::startOver()
{
    if (m_startOvers >= MAX_START_OVERS) {
        fail(Failure::Http, startOversText());
        return;
    }
    if (m_attempts >= MAX_ATTEMPTS) {
        fail(Failure::Http, attemptsText(m_attempts));
        return;
    }
    ++m_startOvers;
    stopReply();
    m_startingOver = true;
    m_file.reset();
    QFile::remove(m_path);
    m_written = 0;
    m_hash = std::make_unique<BackgroundSha256>();
    // Not counted as a retry: nothing failed, the partial file was just of no use. A server
    // that never answers what was asked runs out of start-overs instead.
    QTimer::singleShot(0, this, [this] {
        if (m_running && m_startingOver)
            request();
    });
}

void Download::drain()
{
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(CHUNK);
        if (chunk.isEmpty())
            return;
        // Held to the announced size and the kind's bound before a byte of it is written.
        if (m_bound && !m_bound->take(chunk.size())) {
            refuse(BoundedReply::tooLargeText(m_bound->kind()));
            return;
        }
        if (m_file->write(chunk) != chunk.size()) {
            m_writeFailed = true;
            m_reply->abort();
            return;
        }
        m_hash->addData(chunk);
        noteWritten(chunk.size());
    }
}

void Download::noteWritten(qint64 bytes)
{
    m_written += bytes;
    // Only getting clearly further than ever before earns the retries back.
    if (m_written >= m_best + PROGRESS_STEP) {
        m_best = m_written;
        m_retry = 0;
    }
    m_sinceProgress += bytes;
    if (m_sinceProgress >= PROGRESS_STEP) {
        m_sinceProgress = 0;
        m_progressLimit->start(m_progressTimeout);
    }
}

void Download::onReadyRead()
{
    if (!m_reply)
        return;
    m_stall->start(m_stallTimeout);
    if (!m_answerChecked) {
        m_answerChecked = true;
        m_keep = acceptAnswer();
        if (m_writeFailed) {
            m_reply->abort();
            return;
        }
    }
    if (!m_reply)
        return;
    if (!m_keep || m_writeFailed) {
        m_reply->skip(m_reply->bytesAvailable());
        return;
    }
    drain();
}

void Download::onProgress(qint64 received, qint64 total)
{
    if (!m_reply)
        return;
    m_stall->start(m_stallTimeout);
    const int status = httpStatus(m_reply);
    if (status != 0 && (status < 200 || status >= 300))
        return;
    const qint64 base = status == 206 ? m_offset : 0;
    const qint64 whole = base + received;
    const qint64 size = total > 0 ? base + total : -1;
    emit progress(whole, size);

    const qint64 now = m_clock.elapsed();
    m_meter.sample(now, whole, size);
    if (m_lastReport < 0 || now - m_lastReport >= REPORT_INTERVAL_MS
        || (size > 0 && whole >= size)) {
        m_lastReport = now;
        emit progressed(m_meter.progress());
    }
}

void Download::onFinished()
{
    QNetworkReply *reply = m_reply.data();
    if (!reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    m_stall->stop();
    if (!m_running || m_startingOver)
        return;

    // A redirect whose head came with its end in one go.
    if (!m_answerChecked && isRedirect(reply)) {
        m_reply = reply;
        followRedirect();
        return;
    }
    if (!m_answerChecked && reply->error() == QNetworkReply::NoError) {
        m_answerChecked = true;
        m_reply = reply;
        m_keep = acceptAnswer();
        m_reply = nullptr;
    }
    if (m_keep && !m_writeFailed && m_running) {
        m_reply = reply;
        drain();
        m_reply = nullptr;
    }
    // Refused on the way.
    if (!m_running)
        return;
    if (m_writeFailed) {
        fail(Failure::Write, tr("Cannot write %1").arg(m_path));
        return;
    }
    // startOver() asks again.
    if (m_startingOver)
        return;
    if (m_stalled) {
        retryOrFail(Failure::Stalled, stallText(m_stallTimeout));
        return;
    }
    const int status = httpStatus(reply);
    if (reply->error() != QNetworkReply::NoError) {
        if (status == 416 && m_offset > 0) {
            // The partial file is not a prefix of what the server has now.
            startOver();
            return;
        }
        if (status >= 500)
            retryOrFail(Failure::Http, reply->errorString());
        else if (status >= 400)
            fail(Failure::Http, reply->errorString());
        else if (isConnectionLoss(reply->error()))
            retryOrFail(Failure::Network, reply->errorString());
        else
            fail(Failure::Network, reply->errorString());
        return;
    }
    if (!m_keep) {
        fail(Failure::Http, tr("unexpected answer %1 from the server").arg(status));
        return;
    }
    // Qt may take a connection cut short for the end of the body.
    if (m_expected >= 0 && m_written < m_expected) {
        retryOrFail(Failure::Network, tr("connection lost"));
        return;
    }
    // An empty body still makes a file.
    if (!m_file && !openFile(true)) {
        fail(Failure::Write, tr("Cannot write %1").arg(m_path));
        return;
    }
    const bool flushed = m_file->flush();
    // Whoever put something else at the path meanwhile gets it removed, not installed.
    const bool inPlace = fileInPlace();
    m_file->close();
    if (!flushed || !inPlace || m_file->error() != QFileDevice::NoError) {
        fail(Failure::Write, tr("Cannot write %1").arg(m_path));
        return;
    }
    m_file.reset();
    m_digest = m_hash->hexDigest();
    m_hash.reset();
    QFile::remove(sourcePath());
    m_progressLimit->stop();
    m_running = false;
    emit finished();
}

void Download::retryOrFail(Failure failure, const QString &error)
{
    // A connection that breaks now and then but gets further each time is worth keeping at;
    // noteWritten() gives the retries back, up to the bound on all attempts.
    if (m_retry >= m_pauses.size()) {
        QString text = error;
        if (failure == Failure::Network && !m_pauses.isEmpty())
            text = tr("connection lost after %1 attempts").arg(m_retry + 1);
        fail(failure, text);
        return;
    }
    if (m_attempts >= MAX_ATTEMPTS) {
        fail(failure, attemptsText(m_attempts));
        return;
    }
    ++m_retry;
    emit retrying(m_retry, int(m_pauses.size()));
    m_pause->start(m_pauses.at(m_retry - 1));
}

void Download::stopTimers()
{
    m_pause->stop();
    m_progressLimit->stop();
}

void Download::fail(Failure failure, const QString &error)
{
    stopChecking();
    stopTimers();
    stopReply();
    removeFiles();
    m_hash.reset();
    m_running = false;
    emit failed(failure, error);
}

void Download::cancel()
{
    if (!m_running)
        return;
    stopChecking();
    stopTimers();
    stopReply();
    removeFiles();
    m_hash.reset();
    m_running = false;
    emit cancelled();
}

void Download::stopReply()
{
    m_stall->stop();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply.data();
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void Download::removeFiles()
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    QFile::remove(m_path);
    QFile::remove(sourcePath());
}
