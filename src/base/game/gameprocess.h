#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <QProcess>

#include <memory>
#include <optional>
#include <utility>

class QTimer;

// One run of the game: the Java process, its output cut into lines with the session's secrets
// masked, and its exit. It deletes itself once the process has ended.
//
// Output goes out in batches: one signal per piece read from a stream, carrying its whole lines
// joined by '\n' (none empty, no line feed at the end), so a flood costs one string and one
// signal per read rather than per line. A single line, such as the launcher's own, is just that
// line.
class GameProcess : public QObject
{
    Q_OBJECT

public:
    // Where a line comes from: the launcher's own lines (command, exit) or the game's two
    // output channels, read apart so that errors can be told from ordinary output.
    enum class Stream {
        Launcher,
        Output,
        Error,
    };
    Q_ENUM(Stream)

    // A line longer than this many bytes is shown in pieces of at most this size; no cut
    // between two pieces falls inside a secret.
    static constexpr qsizetype MAX_LINE_PIECE = 1 << 20;

    explicit GameProcess(QObject *parent = nullptr);
    ~GameProcess() override;

    // How many lines a batch holds: one more than its line feeds.
    static qsizetype lineCount(QStringView lines);
    // Hands each line of a batch after its first `skip` to `take`, in order, as a view into
    // the batch.
    template <typename Take> static void forEachLine(QStringView lines, qsizetype skip, Take &&take)
    {
        for (; skip > 0; --skip)
            lines = lines.sliced(lines.indexOf(QLatin1Char('\n')) + 1);
        for (;;) {
            const qsizetype newline = lines.indexOf(QLatin1Char('\n'));
            if (newline < 0)
                break;
            take(lines.first(newline));
            lines = lines.sliced(newline + 1);
        }
        take(lines);
    }

    // Logs the command line (secrets masked) and starts the process without waiting for it:
    // started or failedToStart follows, never before start() has returned. After
    // failedToStart no exit follows.
    void start(const QString &program,
        const QStringList &arguments,
        const QString &workingDir,
        const QStringList &secrets);

    // Asks the game to end (SIGTERM, so that it can save) and kills it if it is still there
    // after graceMs. The exit is reported as any other.
    void stop(int graceMs);

signals:
    // One or more lines of one stream, joined by '\n'.
    void lines(QString lines, GameProcess::Stream stream);
    void started();
    void failedToStart();
    void exited(int exitCode);

private:
    struct Output;
    // What becomes of an unfinished line: it waits for its end (an overlong one goes out in
    // pieces), goes out but for a secret's beginning at its end (the game paused), or goes out
    // whole (the game ended).
    enum class Rest {
        Kept,
        Paused,
        Ended,
    };
    void logOutput(Output &output, bool read, Rest unfinished);
    // Moves a cut in bytes[from, at) back to the start of any secret, whole or begun, that it
    // would split.
    qsizetype cutOutsideSecrets(const QByteArray &bytes, qsizetype from, qsizetype at) const;
    void readChannel(Output &output);
    // Reports the exit once both channels are read to their end.
    void finish();

    QProcess *m_process = nullptr;
    QTimer *m_partialTimer = nullptr;
    QTimer *m_more = nullptr;
    std::optional<std::pair<int, QProcess::ExitStatus>> m_exit;
    std::unique_ptr<Output> m_stdout;
    std::unique_ptr<Output> m_stderr;
    // Masked over whole batches: only secrets that fit within one line.
    QStringList m_secrets;
    // The same secrets as the game writes them, to keep them whole when a line is cut.
    QList<QByteArray> m_secretBytes;
};
