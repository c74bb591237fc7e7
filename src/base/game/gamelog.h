#pragma once

#include "base/game/gameprocess.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class ResultPoster;

// The file record of one game run. Lines are gathered on the caller's thread and written by a
// worker of the log's own, so a slow disk never holds up the window; a disk that fails stops
// the log, not the game.
class GameLog : public QObject
{
    Q_OBJECT

public:
    // How many earlier runs' logs are kept beside latest.log.
    static constexpr int KEEP = 10;
    // Past this many bytes latest.log ends with a note and takes no more lines.
    static constexpr qint64 SIZE_LIMIT = qint64(256) * 1024 * 1024;

    explicit GameLog(QObject *parent = nullptr);
    // Hands over what is left and waits a little for the worker to write it.
    ~GameLog() override;

    // The logs folder of a game directory.
    static QString folder(const QString &gameDir);
    static QString latestName() { return QStringLiteral("latest.log"); }
    // Moves latest.log aside to a name made of its date and removes the oldest such files
    // beyond `keep`; other files in the folder are left alone.
    static void rotate(const QString &folder, int keep = KEEP);
    // A line as it stands in a log file: errors carry a mark, as they have no colour there.
    static QString fileLine(const QString &line, GameProcess::Stream stream);

    // Creates (or empties) the file and starts the worker; false with *error set otherwise.
    bool open(const QString &path, QString *error = nullptr);
    bool isOpen() const;
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    qint64 sizeLimit() const { return m_sizeLimit; }
    // The limit logs made from now on start with (SIZE_LIMIT unless set).
    static void setDefaultSizeLimit(qint64 bytes);
    static qint64 defaultSizeLimit();
    // Appends a batch of lines joined by '\n', as GameProcess sends them.
    void write(const QString &lines, GameProcess::Stream stream);
    // Hands the rest to the worker, which writes it and closes the file without being waited
    // for; later writes are dropped.
    void close();

signals:
    // The log could not go on; the text says why. Emitted once.
    void stopped(QString reason);
    // The file reached its size limit; the text says so, ready to show. Emitted once.
    void filled(QString note);

private:
    struct Writer;
    void handOver();

    std::shared_ptr<Writer> m_writer;
    // Whole lines, each ending in '\n'.
    QString m_buffer;
    qint64 m_droppedLines = 0;
    qint64 m_sizeLimit;
    // Bytes handed to the worker.
    qint64 m_handed = 0;
    bool m_full = false;
    bool m_stopped = false;
    bool m_closed = false;
    QTimer *m_handOver = nullptr;
    // Brings the worker's failure to this thread.
    ResultPoster *m_poster = nullptr;
};
