#include "base/gameprocess.h"

#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString MASK = QStringLiteral("********");

// A line that never ends is shown in pieces of this size rather than held for ever.
constexpr int MAX_PARTIAL_LINE = 1 << 20;
// An unfinished line is shown once the game has been quiet for this long.
constexpr int PARTIAL_LINE_DELAY_MS = 500;
constexpr int GAME_PIPE_SIZE = 1 << 20;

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
    // Bytes read but not yet logged: the start of an unfinished line. The buffers are
    // reused from read to read, so a flood of output allocates little.
    QByteArray bytes;
    QString text;
    // What QString::fromLocal8Bit uses, kept instead of being set up for every read.
    QStringDecoder decoder { QStringDecoder::System, QStringDecoder::Flag::Stateless };
    QStringList secrets;
};

GameProcess::GameProcess(QObject *parent)
    : QObject(parent)
    , m_output(std::make_unique<Output>())
{
}

GameProcess::~GameProcess() = default;

bool GameProcess::start(const QString &program,
    const QStringList &arguments,
    const QString &workingDir,
    const QStringList &secrets)
{
    m_output->secrets = secrets;
    QStringList shown;
    for (const QString &argument : arguments)
        shown.append(masked(argument, secrets));

    m_process = new QProcess(this);
    m_process->setWorkingDirectory(workingDir);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A larger pipe lets a chatty game write on while the launcher is busy drawing, and the
    // launcher read in fewer, larger pieces. Best effort: the kernel may refuse.
    m_process->setChildProcessModifier([] {
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, GAME_PIPE_SIZE);
    });

    emit line(masked(
        QStringLiteral("> ") + program + QLatin1Char(' ') + shown.join(QLatin1Char(' ')), secrets));
    emit line(QStringLiteral("  (working dir: ") + workingDir + QLatin1Char(')'));

    m_partialTimer = new QTimer(this);
    m_partialTimer->setSingleShot(true);
    m_partialTimer->setInterval(PARTIAL_LINE_DELAY_MS);
    connect(m_partialTimer, &QTimer::timeout, this, [this] {
        logOutput(false, true);
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, [this] {
        logOutput(true, false);
        if (m_output->bytes.isEmpty())
            m_partialTimer->stop();
        else
            m_partialTimer->start();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError kind) {
        if (kind != QProcess::FailedToStart)
            return;
        emit line(tr("FAILED TO START: ") + m_process->errorString()
            + tr(" — check the java path in Settings"));
    });
    connect(
        m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            m_partialTimer->stop();
            logOutput(true, true);
            if (status == QProcess::CrashExit)
                emit line(
                    tr("process CRASHED (code ") + QString::number(exitCode) + QLatin1Char(')'));
            else
                emit line(
                    tr("process exited (code ") + QString::number(exitCode) + QLatin1Char(')'));
            emit exited(exitCode);
            deleteLater();
        });

    m_process->start(program, arguments, QIODevice::ReadWrite);
    if (!m_process->waitForStarted(5000)) {
        // A process that never started reports no exit.
        disconnect(m_process, nullptr, this, nullptr);
        return false;
    }
    return true;
}

// Lines are cut at line feeds; the bytes after the last one wait for the rest of their
// line, so neither a line nor a token in it is split by the pipe's chunking. With
// complete set, what is left is logged as well; without read, only what is buffered.
void GameProcess::logOutput(bool read, bool complete)
{
    Output &output = *m_output;
    QProcess *process = m_process;
    QByteArray &bytes = output.bytes;
    if (read) {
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
        emit this->line(line);
    }
    output.text = std::move(text);
}
