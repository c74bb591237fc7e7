#include "base/game/gameprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString MASK = QStringLiteral("********");

// An unfinished line is shown once the game has been quiet for this long.
constexpr int PARTIAL_LINE_DELAY_MS = 500;
constexpr int GAME_PIPE_SIZE = 1 << 20;
// A backlog is worked off in slices for at most this long per turn of the event loop, so the
// window answers between turns.
constexpr qint64 READ_SLICE = 32 * 1024;
constexpr qint64 TURN_BUDGET_MS = 8;

QString masked(QString line, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (line.contains(secret))
            line.replace(secret, MASK);
    }
    return line;
}

}

// Output of the process on its way into the log.
struct GameProcess::Output
{
    // Bytes read but not yet logged: the start of an unfinished line. The buffer is reused
    // from read to read, so a flood of output allocates little.
    QByteArray bytes;
    // What QString::fromLocal8Bit uses, kept instead of being set up for every read.
    QStringDecoder decoder { QStringDecoder::System, QStringDecoder::Flag::Stateless };
    QProcess::ProcessChannel channel;
    GameProcess::Stream stream;
};

GameProcess::GameProcess(QObject *parent)
    : QObject(parent)
    , m_stdout(std::make_unique<Output>())
    , m_stderr(std::make_unique<Output>())
{
    m_stdout->channel = QProcess::StandardOutput;
    m_stdout->stream = Stream::Output;
    m_stderr->channel = QProcess::StandardError;
    m_stderr->stream = Stream::Error;
}

GameProcess::~GameProcess() = default;

qsizetype GameProcess::lineCount(QStringView lines)
{
    // Whoever keeps batches counts them, so this runs over all of a flood's output: eight
    // characters at a time where the processor allows, several times faster than one by one.
    const char16_t *at = lines.utf16();
    const char16_t *const end = at + lines.size();
    qsizetype count = 1;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi16('\n');
    while (end - at >= 8) {
        // Sixteen-bit sums, added up before any of them can overflow.
        __m128i sums = _mm_setzero_si128();
        for (int n = 0; n < 0x7fff && end - at >= 8; ++n, at += 8) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            sums = _mm_sub_epi16(sums, _mm_cmpeq_epi16(chars, newline));
        }
        alignas(16) qint32 lanes[4];
        _mm_store_si128(
            reinterpret_cast<__m128i *>(lanes), _mm_madd_epi16(sums, _mm_set1_epi16(1)));
        count += qsizetype(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; at != end; ++at)
        count += *at == u'\n' ? 1 : 0;
    return count;
}

void GameProcess::start(const QString &program,
    const QStringList &arguments,
    const QString &workingDir,
    const QStringList &secrets)
{
    // Output is masked a batch of lines at a time. A secret holding a line feed can never
    // match within one line, but could across two of a batch: it is left out there.
    m_secrets.clear();
    m_secretBytes.clear();
    for (const QString &secret : secrets) {
        if (!secret.contains(QLatin1Char('\n'))) {
            m_secrets.append(secret);
            m_secretBytes.append(secret.toLocal8Bit());
        }
    }
    QStringList shown;
    for (const QString &argument : arguments)
        shown.append(masked(argument, secrets));

    m_process = new QProcess(this);
    m_process->setWorkingDirectory(workingDir);
    // The channels are read apart so that errors stay recognisable; each keeps its own order
    // and its own unfinished line, and lines of the two interleave in the order they are read.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // A larger pipe lets a chatty game write on while the launcher is busy drawing, and the
    // launcher read in fewer, larger pieces. Best effort: the kernel may refuse.
    m_process->setChildProcessModifier([] {
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, GAME_PIPE_SIZE);
        ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, GAME_PIPE_SIZE);
    });

    emit lines(
        masked(QStringLiteral("> ") + program + QLatin1Char(' ') + shown.join(QLatin1Char(' ')),
            secrets),
        Stream::Launcher);
    emit lines(tr("  (working dir: %1)").arg(workingDir), Stream::Launcher);

    m_partialTimer = new QTimer(this);
    m_partialTimer->setSingleShot(true);
    m_partialTimer->setInterval(PARTIAL_LINE_DELAY_MS);
    connect(m_partialTimer, &QTimer::timeout, this, [this] {
        logOutput(*m_stdout, false, Rest::Paused);
        logOutput(*m_stderr, false, Rest::Paused);
    });
    // A flood is read in slices with the event loop running between them, so the window
    // answers while a backlog is worked off; the exit is reported once it is gone.
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, [this] {
        readChannel(*m_stdout);
        readChannel(*m_stderr);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        readChannel(*m_stdout);
    });
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        readChannel(*m_stderr);
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError kind) {
        if (kind != QProcess::FailedToStart)
            return;
        emit lines(tr("FAILED TO START: %1 — check the java path in Settings")
                       .arg(m_process->errorString()),
            Stream::Launcher);
        // A process that never started reports no exit.
        disconnect(m_process, nullptr, this, nullptr);
        // QProcess may fail inside start(); whoever started this hears of it afterwards.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit failedToStart();
                deleteLater();
            },
            Qt::QueuedConnection);
    });
    connect(m_process, &QProcess::started, this, &GameProcess::started);
    connect(
        m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            m_exit = { exitCode, status };
            m_partialTimer->stop();
            readChannel(*m_stdout);
            readChannel(*m_stderr);
        });

    m_process->start(program, arguments, QIODevice::ReadWrite);
}

void GameProcess::stop(int graceMs)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    // Owned by the process, the timer goes with it once the game is gone.
    auto *kill = new QTimer(m_process);
    kill->setSingleShot(true);
    // Never before the grace period is over (a coarse timer may fire early).
    kill->setTimerType(Qt::PreciseTimer);
    connect(kill, &QTimer::timeout, m_process, &QProcess::kill);
    kill->start(graceMs);
}

void GameProcess::readChannel(Output &output)
{
    QElapsedTimer spent;
    spent.start();
    do {
        logOutput(output, true, Rest::Kept);
        m_process->setReadChannel(output.channel);
    } while (m_process->bytesAvailable() > 0 && spent.elapsed() < TURN_BUDGET_MS);
    if (m_process->bytesAvailable() > 0) {
        m_more->start();
        return;
    }
    if (m_more->isActive())
        return;
    if (m_exit) {
        finish();
        return;
    }
    if (m_stdout->bytes.isEmpty() && m_stderr->bytes.isEmpty())
        m_partialTimer->stop();
    else
        m_partialTimer->start();
}

void GameProcess::finish()
{
    for (Output *output : { m_stdout.get(), m_stderr.get() }) {
        m_process->setReadChannel(output->channel);
        if (m_process->bytesAvailable() > 0) {
            m_more->start();
            return;
        }
    }
    const auto [exitCode, status] = *std::exchange(m_exit, std::nullopt);
    logOutput(*m_stdout, false, Rest::Ended);
    logOutput(*m_stderr, false, Rest::Ended);
    if (status == QProcess::CrashExit)
        emit lines(tr("process CRASHED (code %1)").arg(exitCode), Stream::Launcher);
    else
        emit lines(tr("process exited (code %1)").arg(exitCode), Stream::Launcher);
    emit exited(exitCode);
    deleteLater();
}

// Lines are cut at line feeds; the bytes after the last one wait for the rest of their
// line, so neither a line nor a token in it is split by the pipe's chunking. A line that
// outgrows MAX_LINE_PIECE goes out in pieces, and one the game leaves unfinished while it
// pauses goes out as it stands; either cut is moved back to keep a secret whole in the next
// piece, since each piece is masked on its own. At the end what is left goes out as well.
// Without read, only what is buffered. What is logged goes out as one batch.
void GameProcess::logOutput(Output &output, bool read, Rest unfinished)
{
    QProcess *process = m_process;
    QByteArray &bytes = output.bytes;
    if (read) {
        process->setReadChannel(output.channel);
        const qsizetype kept = bytes.size();
        const qint64 available = qMin<qint64>(process->bytesAvailable(), READ_SLICE);
        if (available > 0) {
            bytes.resize(kept + available);
            bytes.resize(kept + qMax<qint64>(0, process->read(bytes.data() + kept, available)));
        }
    }
    qsizetype usable = bytes.lastIndexOf('\n') + 1;
    if (unfinished == Rest::Ended) {
        usable = bytes.size();
    } else if (unfinished == Rest::Paused || bytes.size() - usable > MAX_LINE_PIECE) {
        qsizetype at = bytes.size();
        if (at - usable > MAX_LINE_PIECE) {
            at = usable + MAX_LINE_PIECE;
            // Not inside a UTF-8 sequence: each piece is decoded on its own.
            for (int back = 0; back < 3 && at > usable && (bytes.at(at) & 0xc0) == 0x80; ++back)
                --at;
        }
        usable = cutOutsideSecrets(bytes, usable, at);
    }
    if (usable == 0)
        return;

    // One decoding per read: a line feed byte never occurs inside a UTF-8 sequence, so
    // decoding before splitting gives the same lines as splitting first.
    const QByteArrayView chunk(bytes.constData(), usable);
    QString batch(output.decoder.requiredSpace(chunk.size()), Qt::Uninitialized);
    QChar *const data = batch.data();
    const qsizetype size = output.decoder.appendToBuffer(data, chunk) - data;
    bytes.remove(0, usable);

    // Each line trimmed and empty ones left out, in place: the batch only ever shrinks, and
    // output that needs no trimming is not moved at all.
    qsizetype kept = 0;
    for (qsizetype from = 0; from < size;) {
        const QStringView rest(data + from, size - from);
        const qsizetype newline = rest.indexOf(QLatin1Char('\n'));
        const qsizetype end = newline < 0 ? size : from + newline;
        const QStringView piece = QStringView(data + from, end - from).trimmed();
        from = end + 1;
        if (piece.isEmpty())
            continue;
        if (kept > 0)
            data[kept++] = QLatin1Char('\n');
        const qsizetype at = piece.data() - data;
        if (at != kept)
            std::memmove(data + kept, piece.data(), size_t(piece.size()) * sizeof(QChar));
        kept += piece.size();
    }
    if (kept == 0)
        return;
    batch.truncate(kept);
    // A receiver may keep the batch for a while: it should not hold much more than it shows.
    if (batch.capacity() > 2 * kept)
        batch.squeeze();
    if (!m_secrets.isEmpty())
        batch = masked(std::move(batch), m_secrets);
    emit lines(batch, output.stream);
}

qsizetype GameProcess::cutOutsideSecrets(
    const QByteArray &bytes, qsizetype from, qsizetype at) const
{
    // Moving back can land inside another secret (or another match of the same one), so
    // until no secret is split.
    for (bool moved = true; moved && at > from;) {
        moved = false;
        for (const QByteArray &secret : m_secretBytes) {
            for (qsizetype start = qMax(from, at - secret.size() + 1); start < at; ++start) {
                // What of the secret the buffer holds from start: all of it, or its beginning.
                const qsizetype length = qMin(secret.size(), bytes.size() - start);
                if (QByteArrayView(bytes).sliced(start, length)
                    == QByteArrayView(secret).first(length)) {
                    at = start;
                    moved = true;
                    break;
                }
            }
        }
    }
    return at;
}
