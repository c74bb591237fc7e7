#include "base/game/gamelog.h"

#include "base/utils/nofollow.h"
#include "base/utils/resultposter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lines go to the worker at least this often, so a launcher that dies loses little.
constexpr int HAND_OVER_MS = 500;
constexpr qsizetype HAND_OVER_CHARS = 256 * 1024;
// What the worker may be behind by; past it lines are left out rather than held in memory.
constexpr qsizetype MAX_BACKLOG = 8 * 1024 * 1024;
// How long the end of a log may hold up its owner's destruction before the worker is left to
// finish alone (a disk that hangs rather than fails).
constexpr auto FINISH_WAIT = std::chrono::seconds(2);

const QString ERROR_MARK = QStringLiteral("[stderr] ");
const QByteArray NOTE_MARK = QByteArrayLiteral("[log] ");
const QString DATED_FORMAT = QStringLiteral("yyyy-MM-dd_HH-mm-ss");

std::atomic<qint64> defaultLimit { GameLog::SIZE_LIMIT };

const QRegularExpression &datedName()
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(-\\d+)?\\.log$"));
    return pattern;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool occupied(const QString &path)
{
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

// The logs folder is the game folder's own. One that is a link out of it (onto another
// program's folder, say) gets nothing written, renamed or removed in it.
bool leadsOut(const QString &folder)
{
    const QFileInfo info(folder);
    return info.exists() && !NoFollow::staysInside(info.absolutePath(), info.absoluteFilePath());
}

// A new, empty log at path, written only through a file of the log's own: a link in its place
// is removed (never what it leads to), and so is a file with more names than this one, as
// emptying it would empty the others too. Anything else there (a device, a pipe) is used as
// it is. -1 with errno set otherwise.
int openLog(const QString &path)
{
    const QByteArray name = native(path);
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    // Each round removes what was in the way; something that keeps coming back wins.
    for (int round = 0; round < 3; ++round) {
        int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        fd = ::open(name.constData(), flags);
        if (fd < 0) {
            if (errno == ELOOP) {
                if (::unlink(name.constData()) != 0 && errno != ENOENT)
                    return -1;
            } else if (errno != ENOENT) {
                return -1;
            }
            continue;
        }
        struct stat st;
        bool keep = ::fstat(fd, &st) == 0;
        if (keep && S_ISREG(st.st_mode)) {
            keep = st.st_nlink == 1;
            if (keep && ::ftruncate(fd, 0) != 0) {
                const int failure = errno;
                ::close(fd);
                errno = failure;
                return -1;
            }
        }
        if (keep)
            return fd;
        ::close(fd);
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

}

// The worker and what it shares with the log. It lives on in the worker thread's hands until
// the thread ends.
struct GameLog::Writer
{
    std::mutex mutex;
    std::condition_variable wake;
    QByteArray backlog;
    std::condition_variable finished;
    bool closing = false;
    bool done = false;
    // Set by the worker only; the log hears of it through the poster.
    bool failed = false;
    int fd = -1;
    std::thread thread;
    std::function<void(const QString &reason)> onFailure;

    void run()
    {
        QByteArray chunk;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] {
                    return closing || !backlog.isEmpty();
                });
                if (backlog.isEmpty())
                    break;
                chunk.swap(backlog);
            }
            if (!writeAll(chunk))
                break;
            chunk.clear();
        }
        ::close(fd);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    }

    bool writeAll(const QByteArray &chunk)
    {
        const char *data = chunk.constData();
        qsizetype left = chunk.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    failed = true;
                    backlog.clear();
                }
                onFailure(reason);
                return false;
            }
            data += written;
            left -= written;
        }
        return true;
    }
};

GameLog::GameLog(QObject *parent)
    : QObject(parent)
    , m_sizeLimit(defaultLimit.load())
{
    m_poster = new ResultPoster(this);
    m_handOver = new QTimer(this);
    m_handOver->setSingleShot(true);
    m_handOver->setInterval(HAND_OVER_MS);
    connect(m_handOver, &QTimer::timeout, this, &GameLog::handOver);
}

GameLog::~GameLog()
{
    close();
    if (!m_writer)
        return;
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(m_writer->mutex);
        done = m_writer->finished.wait_for(lock, FINISH_WAIT, [this] {
            return m_writer->done;
        });
    }
    if (done)
        m_writer->thread.join();
    else
        m_writer->thread.detach();
}

void GameLog::setDefaultSizeLimit(qint64 bytes)
{
    defaultLimit.store(bytes);
}

qint64 GameLog::defaultSizeLimit()
{
    return defaultLimit.load();
}

QString GameLog::folder(const QString &gameDir)
{
    return gameDir + QStringLiteral("/logs");
}

void GameLog::rotate(const QString &folder, int keep)
{
    if (leadsOut(folder))
        return;
    QDir dir(folder);
    const QString latest = dir.filePath(latestName());
    struct stat st;
    if (::lstat(native(latest).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Not a log of ours: the link goes, and what it leads to stays as it is.
            ::unlink(native(latest).constData());
        } else if (S_ISREG(st.st_mode)) {
            const QString stem =
                QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec).toString(DATED_FORMAT);
            QString name = stem + QStringLiteral(".log");
            for (int n = 1; occupied(dir.filePath(name)); ++n)
                name = stem + QStringLiteral("-%1.log").arg(n);
            dir.rename(latestName(), name);
        }
    }
    const QFileInfoList logs =
        dir.entryInfoList({ QStringLiteral("*.log") }, QDir::Files | QDir::NoSymLinks, QDir::Time);
    int kept = 0;
    for (const QFileInfo &log : logs) {
        if (!datedName().match(log.fileName()).hasMatch())
            continue;
        if (++kept > keep)
            QFile::remove(log.filePath());
    }
}

QString GameLog::fileLine(const QString &line, GameProcess::Stream stream)
{
    if (stream == GameProcess::Stream::Error)
        return ERROR_MARK + line;
    return line;
}

bool GameLog::open(const QString &path, QString *error)
{
    if (m_writer) {
        if (error)
            *error = tr("The log is open already");
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (leadsOut(folder)) {
        if (error)
            *error = tr("The logs folder %1 is a link out of the game folder; nothing is "
                        "written there")
                         .arg(folder);
        return false;
    }
    const int fd = openLog(path);
    if (fd < 0) {
        if (error)
            *error =
                tr("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_writer = std::make_shared<Writer>();
    m_writer->fd = fd;
    // The worker may outlive the log; what it posts after that is dropped.
    m_writer->onFailure = [poster = m_poster->handle(), this](const QString &reason) {
        poster.post([this, reason] {
            if (m_stopped || m_closed)
                return;
            m_stopped = true;
            emit stopped(reason);
        });
    };
    // The thread holds its own reference, so the writer outlives a log that goes first.
    m_writer->thread = std::thread([writer = m_writer] {
        writer->run();
    });
    return true;
}

bool GameLog::isOpen() const
{
    return m_writer && !m_stopped && !m_closed && !m_full;
}

void GameLog::write(const QString &lines, GameProcess::Stream stream)
{
    if (!isOpen())
        return;
    // Gathered as text and encoded once per hand-over: far cheaper than once per line.
    if (stream == GameProcess::Stream::Error) {
        // The mark goes before every line of the batch.
        QStringView rest(lines);
        for (;;) {
            m_buffer += ERROR_MARK;
            const qsizetype newline = rest.indexOf(QLatin1Char('\n'));
            if (newline < 0)
                break;
            m_buffer += rest.first(newline + 1);
            rest = rest.sliced(newline + 1);
        }
        m_buffer += rest;
    } else {
        m_buffer += lines;
    }
    m_buffer += QLatin1Char('\n');
    if (m_buffer.size() >= HAND_OVER_CHARS)
        handOver();
    else if (!m_handOver->isActive())
        m_handOver->start();
}

void GameLog::handOver()
{
    m_handOver->stop();
    if (!isOpen())
        return;
    Writer &writer = *m_writer;
    QString note;
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        // Nobody writes it any more; the failure is on its way to this thread.
        if (!writer.failed && !m_buffer.isEmpty()) {
            if (writer.backlog.size() + m_buffer.size() * 3 > MAX_BACKLOG) {
                // Counted only here: every line in the buffer ends in a line feed.
                m_droppedLines += m_buffer.count(QLatin1Char('\n'));
            } else {
                QByteArray data;
                if (m_droppedLines > 0) {
                    data += tr("[log] %n line(s) left out: the disk could not keep up",
                                nullptr,
                                int(qMin<qint64>(m_droppedLines, INT_MAX)))
                                .toUtf8()
                        + '\n';
                    m_droppedLines = 0;
                }
                data += m_buffer.toUtf8();
                if (m_handed + data.size() > m_sizeLimit) {
                    // Whole lines up to the limit, then the note where the file ends.
                    const qsizetype room = qsizetype(qMax<qint64>(0, m_sizeLimit - m_handed));
                    data.truncate(room > 0 ? data.lastIndexOf('\n', room - 1) + 1 : 0);
                    note = tr("The log file reached %1; later lines are not written to it")
                               .arg(QLocale().formattedDataSize(m_sizeLimit));
                    data += NOTE_MARK + note.toUtf8() + '\n';
                    m_full = true;
                }
                m_handed += data.size();
                writer.backlog += data;
            }
        }
    }
    m_buffer.truncate(0);
    writer.wake.notify_one();
    if (!note.isNull())
        emit filled(note);
}

void GameLog::close()
{
    if (!m_writer || m_closed)
        return;
    handOver();
    m_closed = true;
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        m_writer->closing = true;
    }
    m_writer->wake.notify_one();
}
